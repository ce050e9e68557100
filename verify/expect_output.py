#!/usr/bin/env python3
"""Runs a command and passes only if it exits 0 and its output (standard
output and error together) matches a pattern. CTest's own pass pattern
ignores the exit status, so a program that prints the right line and then
crashes or reports a fault would pass there.

usage: expect_output.py PATTERN -- COMMAND [ARG...]"""
import re, sys

from tester_run import run_to_file

def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__.split("\n\n")[-1])
    pattern, command = sys.argv[1], sys.argv[3:]
    rc, text = run_to_file(command)
    sys.stdout.write(text)
    problems = []
    if rc != 0:
        problems.append(f"exit status {rc}, wanted 0")
    if not re.search(pattern, text, re.DOTALL):
        problems.append(f"output does not match {pattern!r}")
    for p in problems:
        print(f"expect_output: {command[0]}: {p}", file=sys.stderr)
    sys.exit(1 if problems else 0)

if __name__ == "__main__":
    main()
