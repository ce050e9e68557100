#!/usr/bin/env python3
"""Lots that scale:
  - the same 3-wafer lot with --jobs 3 and --jobs 1 writes the same files,
    byte for byte, and prints the same summary (but for the wall time);
  - memory is flat in the number of wafers: the peak resident size of a
    100-wafer lot stays within 10 % of a 1-wafer lot's plus 2 MB, and so
    does that of `report` on the two lots' STDF files, which reads the
    safety log beside each (plus 1 MB there: the scratch file's buffers and
    a few numbers per test, a fixed budget that shows against the small
    process `report` is).  The run's 2 MB are the datalog thread's queue:
    at most ten blocks of 32 dice with their rows wait for it or are in
    hand, about 1.6 MB.  A wafer of these has fewer dice than that, and
    whether the queue fills depends on how busy the machine is (a loaded
    machine held 9.8 MB at 100 wafers against 8.4 MB at one), so the
    queue's room is allowed once, whatever the lot.  The wafers have 120 dice (--diameter 40), 12,000 in the
    lot, each with 34 results and, with the safety monitor on as it is by
    default, about three events (the real program's warnings), 36,000 in
    the lot: a run or a `report` that kept a view of every die and result
    (about 1 KB a die) or every event (about 0.6 KB each, more while
    parsed) would hold some 12 to 20 MB more, several times the limit
    (the tester before the map and the report were made in passes over
    the file went from 7.8 MB to 21.1 MB natively, 18.6 MB to 33.8 MB
    under Wine, and `report` from 5.8 MB to 19.2 MB natively; the tester
    that kept every safety event to the end went from 8.9 MB to 45.5 MB
    natively and 19.2 MB to 43.8 MB under Wine, and its `report`, which
    parsed the whole log, from 8.4 MB to 154.3 MB and 17.6 MB to 128.9 MB).
    Beyond 100 wafers the peak hardly moves (8.8, 8.9 and 8.8 MB natively
    at 1, 100 and 300 wafers on a quiet machine): what the runs gain is
    the queue's and the allocator's high-water marks, not a share of every
    wafer.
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
FLAT = ["--diameter", "40", "--start-time", "1700000000"]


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
            status, said, peaks[wafers] = run(tester + FLAT + ["--wafers", str(wafers), "--jobs", "1", "--out", out,
                                                               program])
            dice = re.search(r"(\d+) dice tested", said)
            check(status == 0 and dice is not None, f"{wafers} wafer(s): exit {status}, {dice and dice.group(0)}")
            status, _, views[wafers] = run(tester + ["report", os.path.join(out, "LOT1.stdf"), "--out",
                                                     os.path.join(tmp, f"report{wafers}")])
            check(status == 0, f"report of {wafers} wafer(s): exit {status}")
        if not memory:
            print("skip memory: a sanitizer's allocator keeps freed memory")
            return check.status()
        check(peaks[100] <= 1.10 * peaks[1] + 2048,
              f"peak memory of 100 wafers {peaks[100]} KB within 10 % and 2 MB of 1 wafer's {peaks[1]} KB")
        check(views[100] <= 1.10 * views[1] + 1024,
              f"peak memory of report on 100 wafers {views[100]} KB within 10 % and 1 MB of report on 1 wafer "
              f"({views[1]} KB)")
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
