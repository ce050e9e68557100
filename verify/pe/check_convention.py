#!/usr/bin/env python3
"""TR6800.EXE under Wine against a DLL that breaks the calling convention:
an export that leaves its argument on the stack, one that leaves a value on
the x87 stack and one whose result byte is 0 are each reported as a convention fault (exit 1, one line naming the
export), while junk in the upper bytes of EAX is accepted.

usage: check_convention.py EXE DLL"""
import os, re, subprocess, sys, tempfile

CASES = [
    # (export, exit status, stderr pattern or None)
    ("LeavesItsArgument", 1, r"LeavesItsArgument: convention fault: the export left the stack 4 bytes off"),
    ("ReturnsFalse", 1, r"ReturnsFalse: convention fault: result byte AL is 0, not 1"),
    ("LeavesX87Value", 1, r"LeavesX87Value: convention fault: the export left the x87 stack 1 deep"),
    ("ReturnsTrueInAl", 0, None),
]

def main():
    exe, dll = sys.argv[1:3]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for export, status, pattern in CASES:
            scn = os.path.join(tmp, export + ".scn")
            with open(scn, "w") as f:
                f.write(f"call {export}\n")
            err_path = os.path.join(tmp, export + ".err")
            with open(err_path, "w+") as err:
                run = subprocess.run(["wine", exe, "--scenario", scn, dll], stdout=subprocess.DEVNULL,
                                     stderr=err, timeout=120)
                err.seek(0)
                lines = [l for l in err.read().replace("\r", "").splitlines() if l.strip()]
            problems = []
            if run.returncode != status:
                problems.append(f"exit {run.returncode}, expected {status}")
            if pattern and not (len(lines) == 1 and re.search(pattern, lines[0])):
                problems.append(f"stderr {lines} does not say {pattern!r}")
            if not pattern and lines:
                problems.append(f"unexpected stderr {lines}")
            print(("ok   " if not problems else "FAIL ") + export + (": " + "; ".join(problems) if problems else ""))
            failures += bool(problems)
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0

if __name__ == "__main__":
    sys.exit(main())
