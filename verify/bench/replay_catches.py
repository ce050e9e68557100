#!/usr/bin/env python3
"""The replay check behind the overhead figure must refuse a recording that
the module does not match call for call: one call fewer, one more, one
word a bit off.  Each case alters touchdown 1 of the recording and runs
`probe_bench --check-only` on it, which must fail; the recording as made
must pass.

usage: replay_catches.py PROBE_BENCH RECORDING"""
import math, os, re, subprocess, sys, tempfile

def first_index(lines, start, pattern):
    for k in range(start, len(lines)):
        if re.match(pattern, lines[k]):
            return k
    raise SystemExit(f"no line matching {pattern!r} after line {start + 1} of the recording")

def main():
    bench, recording = sys.argv[1:3]
    with open(recording, encoding="utf-8") as f:
        lines = f.read().splitlines()
    td = first_index(lines, 0, r"# wafer 1 touchdown 1:")
    vup = first_index(lines, td, r">> Vup_Vup_test\(")
    delay = first_index(lines, vup, r"Delay\(")
    last = first_index(lines, td, r"<< SER_VBAT_SER_VBAT ")
    row = first_index(lines, td, r"DataLog\(")
    words = lines[row].split(", ")
    value = float(words[5])
    words[5] = repr(math.nextafter(value, math.inf))
    cases = [
        ("the recording as made", lines, 0),
        ("one call fewer", lines[:delay] + lines[delay + 1:], 1),
        ("one call twice", lines[:delay + 1] + lines[delay:], 1),
        ("one call more at the end of the last item", lines[:last] + ["Delay(0.001)"] + lines[last:], 1),
        ("a datalog value one bit off", lines[:row] + [", ".join(words)] + lines[row + 1:], 1),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for what, text, must_fail in cases:
            path = os.path.join(tmp, "recording.trace")
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(text) + "\n")
            run = subprocess.run([bench, "--check-only", "--recording", path], capture_output=True, text=True)
            said = (run.stdout + run.stderr).strip().splitlines()
            ok = (run.returncode != 0) == bool(must_fail)
            failures += not ok
            print(f"{'ok  ' if ok else 'FAIL'} {what}: exit {run.returncode}: {said[-1] if said else ''}")
    return 1 if failures else 0

if __name__ == "__main__":
    sys.exit(main())
