#!/usr/bin/env python3
"""Runs the virtual tester on a scenario and compares its trace with the
expected one, line by line.  @TRACE@ in the command is replaced by a
temporary trace file.  With UPDATE_GOLDEN=1 a run given --may-update (the
native run of one module build) rewrites the expected file instead; review
the diff before committing it.  The other runs of a scenario always
compare, so an update cannot hide a difference between the front ends or
the two builds."""
import argparse, difflib, os, sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tester_run import run_traced

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--expect", required=True)
    ap.add_argument("--may-update", action="store_true")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    cmd = args.command[1:] if args.command[:1] == ["--"] else args.command
    status, said, got = run_traced(cmd)
    if status != 0:
        sys.stderr.write(said)
        print(f"tester exited with {status}")
        return 1
    if args.may_update and os.environ.get("UPDATE_GOLDEN") == "1":
        with open(args.expect, "w", encoding="utf-8") as f:
            f.write("\n".join(got) + "\n")
        print(f"rewrote {args.expect}")
        return 0
    with open(args.expect, encoding="utf-8") as f:
        want = f.read().splitlines()
    if got == want:
        print(f"{len(got)} lines match {os.path.basename(args.expect)}")
        return 0
    sys.stdout.writelines(l + "\n" for l in difflib.unified_diff(want, got, "expected", "got", lineterm=""))
    return 1

if __name__ == "__main__":
    sys.exit(main())
