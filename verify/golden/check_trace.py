#!/usr/bin/env python3
"""Runs the virtual tester on a scenario and compares its trace with the
expected one, line by line.  @TRACE@ in the command is replaced by a
temporary trace file.  With UPDATE_GOLDEN=1 a run given --may-update (the
native run of one module build) rewrites the expected file instead; review
the diff before committing it.  The other runs of a scenario always
compare, so an update cannot hide a difference between the front ends or
the two builds."""
import argparse, difflib, os, subprocess, sys, tempfile

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--expect", required=True)
    ap.add_argument("--may-update", action="store_true")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    cmd = args.command[1:] if args.command[:1] == ["--"] else args.command
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace.txt")
        cmd = [trace if c == "@TRACE@" else c for c in cmd]
        # Output to files, not pipes: Wine's server keeps a pipe open for
        # seconds after the program has exited.
        with open(os.path.join(tmp, "out.txt"), "w+") as out:
            run = subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, timeout=240)
            out.seek(0)
            said = out.read()
        if run.returncode != 0:
            sys.stderr.write(said)
            print(f"tester exited with {run.returncode}")
            return 1
        with open(trace, encoding="utf-8") as f:
            got = f.read().splitlines()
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
