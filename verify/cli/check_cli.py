#!/usr/bin/env python3
"""The virtual tester's command line under bad input: each case must give
one clear line on stderr naming what is wrong, the expected exit status,
and leave no output file behind that looks complete.

usage: check_cli.py --program P --incomplete P2 -- TESTER..."""
import argparse, os, re, shutil, subprocess, sys, tempfile

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--incomplete", required=True, help="a program that lacks the test items")
    ap.add_argument("tester", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    tester = a.tester[1:] if a.tester[:1] == ["--"] else a.tester

    with tempfile.TemporaryDirectory() as tmp:
        return check(a, tester, tmp)

def check(a, tester, tmp):
    not_pe = os.path.join(tmp, "not_a_program.dll")
    with open(not_pe, "w") as f:
        f.write("this is text, not a program\n")
    calls_item = os.path.join(tmp, "calls_item.scn")
    with open(calls_item, "w") as f:
        f.write("active 1 1\ncall Vdown_Vdown_test\n")
    out = os.path.join(tmp, "out")
    small = ["--diameter", "20", "--out", out]
    # A rejected run must not leave even an empty trace behind.
    trace = os.path.join(tmp, "trace.txt")
    traced = ["--trace", trace]
    cases = [
        # (what, arguments, exit status, stderr pattern)
        ("unknown option", ["--frobnicate", a.program], 2, r"unknown option --frobnicate"),
        ("bad number", ["--wafers", "two", a.program], 2, r"bad number for --wafers: 'two'"),
        ("number out of range", ["--wafers", "0", a.program], 2, r"--wafers: '0'"),
        ("bad die size", ["--die", "2.5", a.program], 2, r"bad value for --die: '2.5'"),
        ("unknown defect", ["--defect", "bogus=0.1", a.program], 2, r"unknown defect 'bogus'"),
        ("option without value", [a.program, "--seed"], 2, r"option --seed needs a value"),
        ("no program", ["--wafers", "1"], 2, r"no test program given"),
        ("missing program", small + [os.path.join(tmp, "missing.dll")], 2, r"no test program at .*missing\.dll"),
        ("not a program", small + [not_pe], 2, r"cannot load test program .*not_a_program\.dll"),
        ("missing export", small + [a.incomplete], 2, r"has no export Vdown_Vdown_test"),
        ("unwritable folder", traced + ["--diameter", "20", "--out", "/etc/passwd/out", a.program], 2,
         r"output folder /etc/passwd/out"),
        ("wafer that holds no die", traced + ["--diameter", "10", "--out", out, a.program], 2,
         r"no die of 2.5x2.5 mm fits on a 10 mm wafer with 3 mm edge exclusion"),
        ("missing die list", traced + small + ["--dice", os.path.join(tmp, "none.dice"), a.program], 2,
         r"none\.dice"),
        ("missing scenario", traced + ["--scenario", os.path.join(tmp, "none.scn"), a.program], 2,
         r"cannot read scenario"),
        ("scenario calling a missing export", traced + ["--scenario", calls_item, a.incomplete], 2,
         r"calls_item\.scn:2: test program .* has no export Vdown_Vdown_test"),
        ("lot name with a folder in it", small + ["--lot", "a/b", a.program], 2, r"bad lot name for --lot: 'a/b'"),
        ("empty lot name", small + ["--lot", "", a.program], 2, r"bad lot name for --lot: ''"),
        ("unknown process parameter", ["--process", "bogus=1", a.program], 2,
         r"unknown process parameter 'bogus' for --process \(diode, "),
        ("process parameter out of range", ["--process", "reference=9", a.program], 2,
         r"bad number for --process reference: '9' \(from 1.5 to 3.5\)"),
        ("operation cost without a value", ["--op-cost", "relay", a.program], 2, r"--op-cost.*'relay'"),
        ("unknown operation kind", ["--op-cost", "bogus=1e-4", a.program], 2, r"unknown operation kind 'bogus' for --op-cost \(relay, .*, all\)"),
        ("negative operation cost", ["--op-cost", "relay=-1", a.program], 2, r"--op-cost.*'-1'"),
        ("operation cost that is no number", ["--op-cost", "relay=nan", a.program], 2, r"--op-cost.*'nan'"),
        ("option where a value belongs", small + ["--lot", "--seed", "3", a.program], 2,
         r"option --lot needs a value, got option --seed"),
        ("full disk for the trace", small + ["--trace", "/dev/full", a.program], 1,
         r"cannot write trace file /dev/full"),
        # A folder in the way of one output: it cannot be put in place after
        # the whole wafer has run, and none of the set is.
        ("output in the way", small + [a.program], 1, r"cannot put .*LOT1\.stdf in place: something other than a file",
         "LOT1.stdf"),
        ("map in the way", small + [a.program], 1, r"cannot put .*LOT1_map\.svg in place: ", "LOT1_map.svg"),
    ]
    failures = 0
    env = dict(os.environ)
    for what, args, status, pattern, *blocked in cases:
        if blocked:
            os.makedirs(os.path.join(out, blocked[0]))
        run = subprocess.run(tester + args, capture_output=True, text=True, timeout=120, env=env)
        err = [l for l in run.stderr.replace("\r", "").splitlines() if l.strip()]
        problems = []
        if run.returncode != status:
            problems.append(f"exit {run.returncode}, expected {status}")
        if len(err) != 1:
            problems.append(f"{len(err)} lines on stderr, expected one: {err}")
        elif not re.search(pattern, err[0]):
            problems.append(f"message {err[0]!r} does not match {pattern!r}")
        if status == 2 and os.path.exists(trace):
            problems.append("left a trace file behind")
            os.remove(trace)
        if blocked:
            # The outputs land as a set: with one in the way, none is put
            # in place, and the run's staging folder goes with it.
            left = sorted(os.listdir(out))
            if not os.path.isdir(os.path.join(out, blocked[0])):
                problems.append(f"{blocked[0]} was replaced")
            if left != [blocked[0]]:
                problems.append(f"left more than what was in the way: {left}")
            shutil.rmtree(out)
        elif os.path.isdir(out):
            left = [f for f in os.listdir(out)]
            if left:
                problems.append(f"left output behind: {left}")
        print(("ok   " if not problems else "FAIL ") + what + (": " + "; ".join(problems) if problems else ""))
        failures += bool(problems)
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0

if __name__ == "__main__":
    sys.exit(main())
