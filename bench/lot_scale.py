#!/usr/bin/env python3
"""Lot figures for docs/benchmarks.md, each paired in one run with what it
is measured against:
  - a 25-wafer default lot with --jobs 1 and with --jobs of all the cores
    available (the default), natively and under Wine: wall time of the
    whole process and touchdowns a second;
  - the peak resident memory of 1, 25 and 100 default wafers (--jobs 1),
    beside the peak of `report` on the same lot's STDF (copied to a folder
    of its own, so that `report` makes the map and the report only, without
    the safety log that it would read whole from beside the file), natively
    and under Wine.
Peaks from GNU time (%M).

usage: lot_scale.py NATIVE_TESTER NATIVE_PROGRAM [WINE_EXE DLL]  (WINEPREFIX etc. in the environment)"""
import os, re, shutil, subprocess, sys, tempfile, time


def timed(cmd):
    """(seconds, peak KB, output) of one run."""
    with tempfile.NamedTemporaryFile(mode="r") as peak, tempfile.TemporaryFile(mode="w+") as out:
        start = time.time()
        status = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name] + cmd, stdout=out,
                                stderr=subprocess.STDOUT).returncode
        took = time.time() - start
        out.seek(0)
        said = out.read()
        if status != 0:
            sys.exit(f"{cmd}: exit {status}\n{said[-2000:]}")
        return took, int(open(peak.name).read().split()[-1]), said


def main():
    fronts = [("native", [sys.argv[1]], sys.argv[2])]
    if len(sys.argv) == 5:
        fronts.append(("Wine", ["wine", sys.argv[3]], sys.argv[4]))
    with tempfile.TemporaryDirectory() as tmp:
        print("| front end | 25 wafers, --jobs 1 | 25 wafers, --jobs all cores | speed-up |")
        print("|---|---|---|---|")
        for name, tester, program in fronts:
            row = []
            for jobs in ("1", None):
                cmd = tester + ["--wafers", "25", "--start-time", "1700000000", "--out", os.path.join(tmp, "lot")]
                cmd += ["--jobs", jobs] if jobs else []
                took, _, said = timed(cmd + [program])
                touchdowns = int(re.search(r"in (\d+) touchdowns", said).group(1))
                row.append((took, touchdowns / took))
            print(f"| {name} | {row[0][0]:.2f} s, {row[0][1]:.0f} touchdowns/s | {row[1][0]:.2f} s, "
                  f"{row[1][1]:.0f} touchdowns/s | {row[0][0] / row[1][0]:.1f}x |")
        print()
        print("| front end | wafers | run's peak | against 1 wafer | `report` of its STDF | run beyond `report`'s growth |")
        print("|---|---|---|---|---|---|")
        for name, tester, program in fronts:
            base = view0 = None
            for wafers in (1, 25, 100):
                out = os.path.join(tmp, f"m{wafers}")
                _, peak, _ = timed(tester + ["--wafers", str(wafers), "--jobs", "1", "--start-time", "1700000000",
                                             "--out", out, program])
                alone = os.path.join(tmp, f"stdf{wafers}")
                os.makedirs(alone, exist_ok=True)
                shutil.copyfile(os.path.join(out, "LOT1.stdf"), os.path.join(alone, "LOT1.stdf"))
                _, view, _ = timed(tester + ["report", os.path.join(alone, "LOT1.stdf"), "--out",
                                             os.path.join(tmp, f"r{wafers}")])
                base = base or peak
                view0 = view0 or view
                beyond = peak - (view - view0)
                print(f"| {name} | {wafers} | {peak / 1024:.1f} MB | {100.0 * peak / base - 100:+.1f} % | "
                      f"{view / 1024:.1f} MB | {100.0 * beyond / base - 100:+.1f} % |")


if __name__ == "__main__":
    main()
