#!/usr/bin/env python3
"""The safety monitor from the command line, natively or under Wine: each
faulty program fires its own rule and no other, named at the right call
of the trace; --safety strict turns a violation into exit status 1; the
real program fires warnings only; --safety recheck finds what the
monitor kept; --board replaces the built-in board;
`report` finds the safety log beside the STDF.

usage: check_safety.py --program PROGRAM --faulty DIR EXT -- TESTER...
"""
import argparse, os, re, sys, tempfile, tomllib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tester_run import Checks, run_to_file  # noqa: E402

SMALL = ["--diameter", "15", "--start-time", "1700000000"]

# faulty program    rule it breaks        severity     call that starts it
FAULTS = [
    ("hot_switch",          "hot-switch",        "violation", 'SetRelay("RL_XZ", 1'),
    ("fuse_supplies_up",    "fuse-supplies-up",  "violation", 'ViForceVoltage("Trim_T1", 5,'),
    ("overdrive_unpowered", "pad-injection",     "violation", 'ViForceVoltage("AUX", 2.7,'),
    ("release_at_voltage",  "hot-release",       "violation", 'DpsSet("VCC", 2.7, 0, 0, 0, 4, 0.09, 0, 0, 0,'),
    ("pattern_unpowered",   "back-power",        "violation", "RunPattern(13, 22,"),
]

check = Checks()


def run(tester, args, tmp, name):
    out = os.path.join(tmp, name)
    trace = os.path.join(tmp, name + ".trace")
    # A trace keeps a run in one process: runs in workers go without.
    traced = [] if "--jobs" in args and args[args.index("--jobs") + 1] != "1" else ["--trace", trace]
    status, said = run_to_file(tester + SMALL + ["--out", out] + traced + args, timeout=240)
    log = None
    path = os.path.join(out, "LOT1_safety.toml")
    if os.path.exists(path):
        with open(path, "rb") as f:
            log = tomllib.load(f)
    lines = open(trace, encoding="utf-8").read().splitlines() if os.path.exists(trace) else []
    return status, said, log, lines


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--faulty", nargs=2, metavar=("DIR", "EXT"), required=True)
    p.add_argument("tester", nargs="+")
    a = p.parse_args()
    tester = a.tester
    with tempfile.TemporaryDirectory() as tmp:
        for name, rule, severity, call in FAULTS:
            program = os.path.join(a.faulty[0], "unsafe_" + name + a.faulty[1])
            status, said, log, lines = run(tester, ["--safety", "strict", program], tmp, name)
            check(status == 1 and "safety violations (--safety strict)" in said,
                  f"{name}: --safety strict exits 1 (got {status})")
            events = (log or {}).get("event", [])
            check(events and {e["rule"] for e in events} == {rule},
                  f"{name}: fires {rule} and nothing else: {sorted({e['rule'] for e in events})}")
            firing = [e for e in events if e["severity"] == severity]
            check(firing and all(lines[e["start_line"] - 1].startswith(call) for e in firing),
                  f"{name}: each {severity} starts at {call}... " +
                  (repr(lines[firing[0]["start_line"] - 1]) if firing and lines else "(none)"))
            check(all(lines[e["start_line"] - 1].startswith(e["start_call"] + "(") and
                      lines[e["end_line"] - 1].startswith(e["end_call"] + "(") for e in events),
                  f"{name}: every event's lines hold the calls it names")
            check(re.search(rf"^  {re.escape(rule)} +[1-9]\d* ", said, re.M) is not None,
                  f"{name}: the summary counts it")
            # What the monitor keeps call by call is what working every rule
            # out afresh after each call finds, and the log is the same.
            status, said, again, _ = run(tester, ["--safety", "recheck", program], tmp, name + "_recheck")
            check(status == 0 and again == log, f"{name}: a full re-check after every call agrees ({status}): {said[-300:]}")
        status, said, log, _ = run(tester, [a.faulty[0] + "/unsafe_hot_switch" + a.faulty[1]], tmp, "default")
        check(status == 0 and log and log["event"], f"without --safety strict the violations are reported only ({status})")

        status, said, log, lines = run(tester, ["--safety", "strict", a.program], tmp, "seed")
        check(status == 0, f"the real program passes --safety strict ({status}): {said[-300:]}")
        kinds = {(e["rule"], e["severity"], e["subject"], e["export"], e["start_call"], e["end_call"])
                 for e in (log or {}).get("event", [])}
        check(kinds == {("pad-injection", "warning", "AUX", "Vref_Pre_Vref_Pre_test", "DpsSet", "ViForceVoltage"),
                        ("pad-injection", "warning", "CS", "Vref_Pre_Vref_Pre_test", "DpsSet", "ViForceVoltage"),
                        ("pad-injection", "warning", "Vref", "EOT_TextMode1", "DpsSet", "ViForceVoltage")},
              f"the real program's events are the three warnings: {sorted(kinds)}")
        report = open(os.path.join(tmp, "seed", "LOT1_report.html"), encoding="utf-8").read()
        check('<h2 id="safety">' in report and "Relay wear" in report, "the report has the safety section")

        # Two wafers in two workers: the same log as one process, whose
        # trace holds each event's calls at the lines it names.
        _, _, one, lines = run(tester, ["--wafers", "2", "--jobs", "1", a.program], tmp, "one_process")
        status, _, two, _ = run(tester, ["--wafers", "2", "--jobs", "2", a.program], tmp, "two_workers")
        check(status == 0 and one and two == one, f"two workers leave the log one process leaves ({status})")
        status, said, again, _ = run(tester, ["--wafers", "2", "--safety", "recheck", a.program], tmp, "recheck")
        check(status == 0 and again == one, f"the real program: a full re-check after every call agrees ({status}): {said[-300:]}")
        later = [e for e in (one or {}).get("event", []) if e["wafer"] == 2]
        check(later and all(lines[e["start_line"] - 1].startswith(e["start_call"] + "(") and
                            lines[e["end_line"] - 1].startswith(e["end_call"] + "(") for e in later),
              f"the second wafer's events name their lines in the one process's trace ({len(later)} events)")

        # `report` on the datalog finds the log beside it, and without it shows no section.
        rep = os.path.join(tmp, "again")
        status, said = run_to_file(tester + ["report", os.path.join(tmp, "seed", "LOT1.stdf"), "--out", rep])
        again = open(os.path.join(rep, "LOT1_report.html"), encoding="utf-8").read() if status == 0 else ""
        check(again == report, f"report on the STDF gives the same page, safety section included ({status})")
        os.remove(os.path.join(tmp, "seed", "LOT1_safety.toml"))
        status, said = run_to_file(tester + ["report", os.path.join(tmp, "seed", "LOT1.stdf"), "--out", rep])
        again = open(os.path.join(rep, "LOT1_report.html"), encoding="utf-8").read() if status == 0 else ""
        check(status == 0 and 'id="safety"' not in again, "without the log the page has no safety section")

        # A board that allows a pad 10 us turns the real program's warnings into violations.
        board = os.path.join(tmp, "strict_board.toml")
        with open(board, "w") as f:
            f.write(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tester", "safety",
                                      "default_board.toml")).read().replace("pad_injection = 1e-3", "pad_injection = 1e-5"))
        status, said, log, _ = run(tester, ["--safety", "strict", "--board", board, a.program], tmp, "board")
        check(status == 1 and log and {e["severity"] for e in log["event"]} == {"violation"},
              f"--board replaces the built-in board ({status})")
        with open(board, "a") as f:
            f.write("[[pad]]\nname = \"AUX\"\nrail = \"VCC\"\n")
        status, said, _, _ = run(tester, ["--board", board, a.program], tmp, "bad_board")
        check(status == 2 and "pad AUX is described twice" in said, f"a faulty board is bad input ({status}): {said.strip()}")
        status, said, _, _ = run(tester, ["--safety", "lax", a.program], tmp, "bad_mode")
        check(status == 2 and "bad value for --safety: 'lax'" in said, f"an unknown --safety mode is bad input ({status})")
        status, said, log, _ = run(tester, ["--safety", "off", a.program], tmp, "off")
        check(status == 0 and log is None and not os.path.exists(os.path.join(tmp, "off", "LOT1_safety.toml")),
              "--safety off writes no safety log")
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
