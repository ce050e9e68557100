#!/usr/bin/env python3
"""Lots that scale:
  - the same 3-wafer lot with --jobs 3 and --jobs 1 writes the same files,
    byte for byte, and prints the same summary (but for the wall time);
  - the run keeps nothing of its wafers: the peak resident size of a
    100-wafer lot stays within 20 % of a 1-wafer lot's, beyond what the
    map and the report of its datalog take more (measured as `report` on
    the two lots' STDF files; that view holds a little of every die, and
    `report` reads its file a record at a time, so the file itself is not
    in it; the run builds the same view between its wafers' buffers and
    peaks some 0.5 MB higher, flat from 100 wafers to 200).  The
    wafers have 4 dice: a run that kept its rows would hold about 15 KB a
    die, 6 MB for the 400 dice, over the limit several times (the tester
    before it streamed its wafers went from 4.4 MB to 11.3 MB natively).
Peaks come from GNU time, whose own small size is what a forked child
starts from (a child of Python would start from Python's).

With --no-memory (a sanitizer build, whose allocator holds freed memory
in quarantine) only the --jobs part runs.

usage: check_lot_scale.py [--no-memory] PROGRAM -- TESTER..."""
import os, re, subprocess, sys, tempfile

from lot_files import folder_files
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tester_run import Checks  # noqa: E402

SMALL = ["--diameter", "15", "--start-time", "1700000000"]


def run(cmd):
    """(exit status, output, peak resident KB) of one run."""
    with tempfile.TemporaryDirectory() as tmp, tempfile.TemporaryFile(mode="w+", errors="replace") as out:
        peak = os.path.join(tmp, "peak")
        status = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak] + cmd, stdout=out,
                                stderr=subprocess.STDOUT).returncode
        out.seek(0)
        with open(peak) as f:
            return status, out.read(), int(f.read().split()[-1])


def summary(said):
    return [l for l in said.splitlines() if not l.startswith(("Wall time", "Outputs in"))]


def main():
    args = sys.argv[1:]
    memory = args[0] != "--no-memory"
    if not memory:
        args = args[1:]
    program, tester = args[0], args[2:]
    check = Checks()

    with tempfile.TemporaryDirectory() as tmp:
        runs = {}
        for jobs in (1, 3):
            out = os.path.join(tmp, f"jobs{jobs}")
            status, said, _ = run(tester + SMALL + ["--wafers", "3", "--jobs", str(jobs), "--out", out, program])
            check(status == 0, f"3 wafers with --jobs {jobs}: exit {status}")
            runs[jobs] = folder_files(out)[0], summary(said)
        same = [n for n in runs[1][0] if runs[3][0].get(n) == runs[1][0][n]]
        check(len(runs[1][0]) >= 5 and same == list(runs[1][0]) and sorted(runs[3][0]) == sorted(runs[1][0]),
              f"--jobs 3 writes the files of --jobs 1 byte for byte: {same} of {sorted(runs[1][0])}")
        check(runs[3][1] == runs[1][1], "--jobs 3 prints the summary of --jobs 1")

        peaks, views = {}, {}
        for wafers in (1, 100) if memory else ():
            out = os.path.join(tmp, f"wafers{wafers}")
            status, said, peaks[wafers] = run(tester + SMALL + ["--wafers", str(wafers), "--jobs", "1", "--out", out,
                                                                program])
            dice = re.search(r"(\d+) dice tested", said)
            check(status == 0 and dice is not None, f"{wafers} wafer(s): exit {status}, {dice and dice.group(0)}")
            status, _, views[wafers] = run(tester + ["report", os.path.join(out, "LOT1.stdf"), "--out",
                                                     os.path.join(tmp, f"report{wafers}")])
            check(status == 0, f"report of {wafers} wafer(s): exit {status}")
        if not memory:
            print("skip memory: a sanitizer's allocator keeps freed memory")
            return check.status()
        view = max(0, views[100] - views[1])
        check(peaks[100] <= 1.20 * peaks[1] + view,
              f"peak memory of 100 wafers {peaks[100]} KB within 20 % of 1 wafer's {peaks[1]} KB beyond the "
              f"{view} KB more that the report of 100 takes ({views[1]} KB, {views[100]} KB)")
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
