#!/usr/bin/env python3
"""A die or a touchdown of a seeded wafer tested alone is the one of the
whole wafer's run.

One small wafer with many defects is run whole, with its trace; then
  - --die-at for every failing die and one passing die on each site: each
    named die has the bin and exactly the datalog rows (test, item, value,
    limits, pass) it has in the whole run, no other die is tested, and each
    keeps its touchdown's number;
  - --touchdown N for a touchdown with a failing die: its trace is the
    whole run's INIT, that touchdown's calls and EOW, line for line, and
    nothing else;
  - bad selections are refused with exit 2 and one line.

usage: die_alone.py TESTER... PROGRAM"""
import csv, os, re, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tester_run import Checks, run_to_file

WAFER = ["--diameter", "30", "--defects", "5", "--seed", "3", "--start-time", "1700000000", "--hide-source-lines"]
check = Checks()


def run(command, program, out, extra):
    trace = out + ".trace"
    status, said = run_to_file(command + WAFER + extra + ["--out", out, "--trace", trace, program], 300)
    if status != 0:
        raise SystemExit(f"FAIL {' '.join(extra) or 'the whole wafer'}: exit {status}: {said.strip()}")
    dice = {}
    with open(os.path.join(out, "LOT1_datalog.csv"), newline="") as f:
        for r in csv.DictReader(f):
            die = dice.setdefault((int(r["x"]), int(r["y"])), {"bin": r["bin"], "touchdown": r["touchdown"],
                                                               "site": r["site"], "rows": []})
            die["rows"].append((r["test_number"], r["item"], r["value"], r["low"], r["high"], r["pass"]))
    with open(trace) as f:
        return dice, f.read().splitlines()


def sections(trace):
    """The trace cut at each '# wafer W touchdown N' line: (head, {N: lines}, tail)."""
    head, parts, current = [], {}, None
    for line in trace:
        m = re.match(r"# wafer \d+ touchdown (\d+):", line)
        if m:
            current = parts.setdefault(int(m.group(1)), [])
        (current if current is not None else head).append(line)
    # EOW follows the last touchdown's EOT.
    last = parts[max(parts)]
    eow = next(k for k, l in enumerate(last) if l.startswith(">> EOW_TextMode1"))
    return head, parts, last[eow:]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.split("\n\n")[-1])
    command, program = sys.argv[1:-1], sys.argv[-1]
    with tempfile.TemporaryDirectory() as tmp:
        whole, trace = run(command, program, os.path.join(tmp, "whole"), [])
        head, parts, eow = sections(trace)
        failing = [xy for xy, d in whole.items() if d["bin"] != "1"]
        passing = [next(xy for xy, d in whole.items() if d["bin"] == "1" and d["site"] == s) for s in ("1", "2")]
        check(len(failing) >= 5 and any(whole[xy]["site"] == "2" for xy in failing),
              f"the wafer has failing dice on both sites ({len(failing)} of {len(whole)})")

        named = failing + passing
        alone, _ = run(command, program, os.path.join(tmp, "alone"),
                       [a for x, y in named for a in ("--die-at", f"{x},{y}")])
        check(sorted(alone) == sorted(named), f"--die-at tests the {len(named)} named dice and no other")
        for xy in named:
            a, w = alone.get(xy, {}), whole[xy]
            check(a.get("bin") == w["bin"] and a.get("rows") == w["rows"] and a.get("touchdown") == w["touchdown"],
                  f"die {xy} alone: bin {a.get('bin')}, {len(a.get('rows', []))} rows, touchdown "
                  f"{a.get('touchdown')}, as in the whole wafer")

        # A touchdown in the middle of the wafer (the datalog numbers them
        # from 1, as the trace does), so that EOW is not its own.
        n = next(int(whole[xy]["touchdown"]) for xy in failing[len(failing) // 2:]
                 if int(whole[xy]["touchdown"]) < max(parts))
        one, one_trace = run(command, program, os.path.join(tmp, "touchdown"), ["--touchdown", str(n)])
        check(sorted(one) == sorted(xy for xy, d in whole.items() if int(d["touchdown"]) == n),
              f"--touchdown {n} tests that touchdown's dice")
        want = head + (parts[n] if n == max(parts) else parts[n] + eow)
        check(one_trace == want, f"--touchdown {n} traces INIT, its {len(parts[n])} lines and EOW, as the whole "
                                 f"wafer's trace has them ({len(one_trace)} lines, wanted {len(want)})")

        for extra, message in [
            (["--die-at", "99,0"], r"--die-at 99,0: no such die on the wafer"),
            (["--die-at", "1;2"], r"bad value for --die-at: '1;2'"),
            (["--die-at", "0,0", "--die-at", "0,0"], r"--die-at 0,0 is given twice"),
            (["--touchdown", "27"], r"--touchdown 27: the wafer has 26 touchdowns"),
            (["--touchdown", "0"], r"bad number for --touchdown"),
            (["--touchdown", "1", "--die-at", "0,0"], r"give one of them"),
        ]:
            out = os.path.join(tmp, "refused")
            status, said = run_to_file(command + WAFER + extra + ["--out", out, program], 120)
            lines = said.strip().splitlines()
            check(status == 2 and len(lines) == 1 and re.search(message, said) and not os.path.exists(out),
                  f"{' '.join(extra)}: exit {status}, {said.strip()!r}, nothing written")
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
