#!/usr/bin/env python3
"""Module overhead in instructions: callgrind counts what one touchdown of
the module executes (its seven items and EOT, the replay host's answers
included) and what one compiled floor executes, so the ratio is free of the
machine's noise.  Each count is taken over every call of the benchmark's
timing loop and divided by the number of calls, so one-time costs (first
calls, page faults) spread over thousands of touchdowns.

  instructions.py PROBE_BENCH [--min-time S]
"""
import argparse, os, re, subprocess, sys, tempfile

MODULE = ["Vdown_Vdown_test", "Vup_Vup_test", "Ioff_Ioff_test", "Vref_Pre_Vref_Pre_test",
          "Trim_Fuse_Trim_Fuse_test", "Vref_Aft_Vref_Aft_test", "SER_VBAT_SER_VBAT", "EOT_TextMode1"]
FLOOR = "bench::CompiledTouchdown("


def calls_of(path, name):
    """How often `name` was called, from a callgrind output file."""
    names, total, target = {}, 0, None
    for line in open(path, encoding="utf-8", errors="replace"):
        m = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?", line)
        if m:
            if m.group(3):
                names[m.group(2)] = m.group(3).strip()
            if m.group(1) == "cfn":
                target = names.get(m.group(2), "")
        elif line.startswith("calls=") and target and target.startswith(name):
            total += int(line.split("=")[1].split()[0])
    return total


def collected(path):
    for line in open(path, encoding="utf-8", errors="replace"):
        if line.startswith("summary:") or line.startswith("totals:"):
            return int(line.split()[1])
    sys.exit(f"no totals in {path}")


def count(bench, benchmark, toggles, tmp, min_time):
    out = os.path.join(tmp, benchmark + ".callgrind")
    cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + \
          [f"--toggle-collect={t}*" for t in toggles] + \
          [bench, f"--benchmark_filter=^{benchmark}$", f"--benchmark_min_time={min_time}"]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bench")
    ap.add_argument("--min-time", type=float, default=0.5, help="seconds of each benchmark under callgrind")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        m = count(args.bench, "module_touchdown", MODULE, tmp, args.min_time)
        f = count(args.bench, "floor_compiled", [FLOOR], tmp, args.min_time)
        touchdowns, floors = calls_of(m, "EOT_TextMode1"), calls_of(f, FLOOR)
        module = collected(m) / touchdowns
        floor = collected(f) / floors
    print(f"Instructions a touchdown (callgrind, over {touchdowns} and {floors} touchdowns): "
          f"module {module:.0f}, compiled floor {floor:.0f}; ratio module / compiled floor {module / floor:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
