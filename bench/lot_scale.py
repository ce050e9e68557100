#!/usr/bin/env python3
"""Lot figures for docs/benchmarks.md, each paired in one run with what it
is measured against:
  - a 25-wafer default lot with --jobs 1, 2, 4, 8 and all the cores
    available (the default), natively and under Wine: wall time of the
    whole process and touchdowns a second, and the speed-up over --jobs 1;
  - the peak resident memory of 1, 25 and 100 default wafers (--jobs 1),
    against one wafer's, beside the peak of `report` on the same lot's
    STDF (with its safety log beside it, as a run leaves them) against
    `report` of one wafer's, natively and under Wine.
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
        cores = len(os.sched_getaffinity(0))
        counts = [1] + [n for n in (2, 4, 8) if n < cores] + [None]
        heads = [f"--jobs {n}" if n else f"--jobs {cores} (all cores)" for n in counts]
        print("| front end | " + " | ".join(heads) + " |")
        print("|---|" + "---|" * len(heads))
        for name, tester, program in fronts:
            row = []
            for jobs in counts:
                cmd = tester + ["--wafers", "25", "--start-time", "1700000000", "--out", os.path.join(tmp, "lot")]
                cmd += ["--jobs", str(jobs)] if jobs else []
                took, _, said = timed(cmd + [program])
                touchdowns = int(re.search(r"in (\d+) touchdowns", said).group(1))
                row.append((took, touchdowns / took))
            cells = [f"{t:.2f} s, {r:.0f} td/s, {row[0][0] / t:.1f}x" for t, r in row]
            print(f"| {name} | " + " | ".join(cells) + " |")
        print()
        print("| front end | wafers | run's peak | against 1 wafer | `report` of its datalog | against 1 wafer |")
        print("|---|---|---|---|---|---|")
        for name, tester, program in fronts:
            base = view0 = None
            for wafers in (1, 25, 100):
                out = os.path.join(tmp, f"m{wafers}")
                _, peak, _ = timed(tester + ["--wafers", str(wafers), "--jobs", "1", "--start-time", "1700000000",
                                             "--out", out, program])
                _, view, _ = timed(tester + ["report", os.path.join(out, "LOT1.stdf"), "--out",
                                             os.path.join(tmp, f"r{wafers}")])
                base = base or peak
                view0 = view0 or view
                print(f"| {name} | {wafers} | {peak / 1024:.1f} MB | {100.0 * peak / base - 100:+.1f} % | "
                      f"{view / 1024:.1f} MB | {100.0 * view / view0 - 100:+.1f} % |")
                shutil.rmtree(out)


if __name__ == "__main__":
    main()
