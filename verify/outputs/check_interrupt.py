#!/usr/bin/env python3
"""A run stopped by a signal or by a program that does not come back
keeps what was tested:
  - Ctrl-C (SIGINT) and SIGTERM stop after the touchdown in hand: exit 130
    or 143, the datalogs of the dice tested put in place as a set, marked
    incomplete in the summary, the report and the STDF's MRR, whose parts
    and untested dice add up to the lot;
  - a second Ctrl-C ends the run at once: the earlier set stays, byte for
    byte, and the next run clears what it left;
  - a program that crashes or hangs in an export: one line naming the
    export, the touchdown and the last host call, the datalog of the
    touchdowns before kept as above, exit 4 or 5; one that calls exit in
    an export: one line, exit 6, the earlier set kept; in a scenario's
    call, plain or modal, one line (exit 6, or 1 for a crash) and the trace
    up to that call.
Under Wine a SIGTERM ends the process at once (Wine turns it into no
event a program can catch): exit 143 and the earlier set kept.

usage: check_interrupt.py [--wine] --program P --faulting F -- TESTER..."""
import argparse, os, re, signal, sys, tempfile, time

from lot_files import Run, folder_files, lot_exception, part_count, run
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tester_run import Checks  # noqa: E402

LOT = ["--diameter", "20", "--start-time", "1700000000", "--wafers", "2"]
SMALL = LOT + ["--jobs", "1"]
# Delay waits on the wall clock: a wafer takes 2 s, long enough to be
# stopped in the middle; one process, or two workers with a wafer each.
SLOW = SMALL + ["--real-time"]
SLOW_JOBS = LOT + ["--jobs", "2", "--real-time"]
# Runs of a program that calls exit in an export, beyond the first.
EXIT_REPEATS = 20


def started(out, timeout=30):
    """Waits until a run has its first wafer in its staging folder (each
    datalog has each wafer as it ends), or its workers their first
    touchdown."""
    end = time.time() + timeout
    while time.time() < end:
        for name in os.listdir(out) if os.path.isdir(out) else []:
            path = os.path.join(out, name, "LOT1_datalog.txt")
            if name.startswith("tr6800-unfinished.") and (
                    (os.path.exists(path) and os.path.getsize(path) > 200)
                    or os.path.exists(os.path.join(out, name, "workers", "progress-1"))):
                return True
        time.sleep(0.02)
    return False


def errors(said):
    return [l for l in said.replace("\r", "").splitlines() if l.startswith("tr6800:")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("--program", required=True)
    ap.add_argument("--faulting", required=True)
    ap.add_argument("tester", nargs="+")
    a = ap.parse_args()
    check = Checks()

    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out")

        def tester(*args, env=None):
            return a.tester + ["--out", out] + list(args)

        status, said = run(tester(*SMALL, a.program))
        check(status == 0, f"a whole lot runs {errors(said)}")
        lot_dice = int(re.search(r"(\d+) dice tested", said).group(1))
        before, _ = folder_files(out)
        whole_set = sorted(before)

        def check_incomplete(what, status, said, expected_status, reason):
            files, left = folder_files(out)
            if not check(status == expected_status and sorted(files) == whole_set and not left,
                         f"{what}: exit {status} (expected {expected_status}), a whole set, nothing else: "
                         f"{sorted(files)} {left} {errors(said)}"):
                return
            m = re.search(r"INCOMPLETE LOT: (.*); (\d+) dice untested", said)
            parts = part_count(files["LOT1.stdf"])
            exc = lot_exception(files["LOT1.stdf"]) or ""
            check(m is not None and re.search(reason, m.group(1)) is not None,
                  f"{what}: the summary says the lot is incomplete, and why: {m and m.group(0)}")
            check(m is not None and parts + int(m.group(2)) == lot_dice and 0 < parts < lot_dice,
                  f"{what}: parts in the STDF ({parts}) and untested dice add up to the lot ({lot_dice})")
            check(exc.startswith("incomplete lot: ") and re.search(reason, exc) is not None,
                  f"{what}: the MRR says so: {exc!r}")
            check(exc.encode() in files["LOT1_report.html"], f"{what}: the report says so")

        # One request: the run stops after the touchdown in hand.
        stops = [("Ctrl-C", SLOW, signal.SIGINT, 130, r"interrupted \(SIGINT\)"),
                 ("Ctrl-C with two workers", SLOW_JOBS, signal.SIGINT, 130, r"interrupted \(SIGINT\)")]
        if not a.wine:
            stops.append(("SIGTERM", SLOW, signal.SIGTERM, 143, r"terminated \(SIGTERM\)"))
        for what, options, sig, expected, reason in stops:
            r = Run(tester(*options, a.program))
            started(out)
            time.sleep(0.2)
            r.proc.send_signal(sig)
            status, said = r.wait()
            check_incomplete(what, status, said, expected, reason)

        # Whatever ends the run at once leaves the earlier set.
        status, _ = run(tester(*SMALL, a.program))
        before, _ = folder_files(out)
        sudden = [("a second Ctrl-C", [signal.SIGINT, signal.SIGINT], (130,))]
        if a.wine:
            # Wine ends the process with the signal itself (143 in a shell).
            sudden.append(("SIGTERM under Wine", [signal.SIGTERM], (143, -signal.SIGTERM)))
        for what, sigs, expected in sudden:
            r = Run(tester(*SLOW, a.program))
            started(out)
            time.sleep(0.2)
            for sig in sigs:
                r.proc.send_signal(sig)
                time.sleep(0.05)
            status, said = r.wait()
            files, left = folder_files(out)
            check(status in expected and files == before and len(left) <= 1,
                  f"{what}: exit {status} (expected {expected}), the earlier set whole, at most one run folder: "
                  f"{left} {errors(said)}")
            status, _ = run(tester(*SMALL, a.program))
            files, left = folder_files(out)
            check(status == 0 and files == before and not left,
                  f"{what}: the next run clears what it left: {left}")

        # A program that does not come back from an export.
        faults = [("crash", 4, r"crashed \((SIGSEGV|access violation)\)"),
                  ("hang", 5, r"hung: no return within the export timeout of 1 s"),
                  ("exit", 6, r"called exit inside")]
        for fault, expected, pattern in faults:
            before, _ = folder_files(out)
            env = dict(os.environ, TR6800_FAULT=fault, TR6800_FAULT_AT="2")
            status, said = run(tester(*SMALL, "--export-timeout", "1", a.faulting), env=env)
            lines = errors(said)
            where = r"in(side)? Ioff_Ioff_test \(wafer 1, touchdown 2; last host call Delay\)"
            check(len(lines) == 1 and re.search(pattern, lines[0]) and re.search(where, lines[0]),
                  f"{fault}: one line naming what, the export, the touchdown and the last host call: {lines}")
            if fault == "exit":
                files, left = folder_files(out)
                check(status == expected and files == before and len(left) <= 1,
                      f"{fault}: exit {status} (expected {expected}), the earlier set kept: {left}")
                # The process ends itself from inside the export while the
                # watchdog thread is there too; under Wine that once raced
                # into a SIGSEGV now and then, so a few more runs.
                statuses = [run(tester(*SMALL, "--export-timeout", "1", a.faulting), env=env)[0]
                            for _ in range(EXIT_REPEATS)]
                check(statuses == [expected] * EXIT_REPEATS,
                      f"{fault}: {EXIT_REPEATS} more runs each exit {expected}: {statuses}")
            else:
                check_incomplete(fault, status, said, expected, pattern)

        # The same in workers: a crash keeps what they tested, an exit fails
        # the run with the worker's message and keeps the earlier set.
        env = dict(os.environ, TR6800_FAULT="crash", TR6800_FAULT_AT="2")
        status, said = run(tester(*LOT, "--jobs", "2", a.faulting), env=env)
        check_incomplete("crash in a worker", status, said, 4, r"crashed")
        before, _ = folder_files(out)
        env = dict(os.environ, TR6800_FAULT="exit", TR6800_FAULT_AT="2")
        status, said = run(tester(*LOT, "--jobs", "2", a.faulting), env=env)
        files, left = folder_files(out)
        check(status == 6 and files == before and any("called exit inside" in l for l in errors(said))
              and any("a worker failed" in l for l in errors(said)),
              f"exit in a worker: exit {status}, the worker's message, the earlier set kept: {errors(said)} {left}")

        # And in a scenario's calls, plain and modal: under Wine a modal
        # export runs on a second thread while the first waits for its box,
        # and an exit there ends the process from that thread, so a few runs
        # of it.  Each leaves one line and the trace up to where it ended.
        trace = os.path.join(tmp, "fault.trace")
        entered = [">> Ioff_Ioff_test(0)", "Delay(0.001)"]
        exited = (r"tr6800: the program called exit inside Ioff_Ioff_test \(last host call Delay\)$", entered)
        crashed = (r"tr6800: .*\.scn:1: Ioff_Ioff_test: crashed \((SIGSEGV|access violation)\)$",
                   entered + ["<< Ioff_Ioff_test = 0"])
        # (call, fault, runs, exit status, (its line, the trace left))
        steps = {"plain": "call Ioff_Ioff_test", "modal": 'modal Ioff_Ioff_test "TR6800--User Program Sample"'}
        cases = [("plain", "exit", 1, 6, exited), ("modal", "exit", 5, 6, exited),
                 ("plain", "crash", 1, 1, crashed), ("modal", "crash", 1, 1, crashed)]
        for what, fault, runs, expected, (line, calls_left) in cases:
            scenario = os.path.join(tmp, what + ".scn")
            with open(scenario, "w", encoding="utf-8") as f:
                f.write(steps[what] + "\n")
            env = dict(os.environ, TR6800_FAULT=fault)
            wrong = []
            for _ in range(runs):
                if os.path.exists(trace):
                    os.remove(trace)
                status, said = run(a.tester + ["--scenario", scenario, "--trace", trace, a.faulting], env=env)
                calls = None
                if os.path.exists(trace):
                    with open(trace, encoding="utf-8") as f:
                        calls = f.read().splitlines()
                lines = errors(said)
                if not (status == expected and len(lines) == 1 and re.match(line, lines[0]) and calls == calls_left):
                    wrong.append((status, lines, calls))
            check(not wrong, f"{fault} in a scenario's {what} call, {runs} run(s): exit {expected}, one line "
                             f"naming it, the trace up to there: {wrong[0] if wrong else 'as expected'}")

    return check.status()


if __name__ == "__main__":
    sys.exit(main())
