#!/usr/bin/env python3
"""The compare subcommand against builds that differ in one known place.

  same     PROGRAM and PROGRAM_TMP over the default wafer: exit 0, "No
           difference", a well-formed page;
  changes  (natively) over a small wafer whose reference spreads wide:
    - tighter limit: exit 1; the limit reported once; the dice whose bin
      changed are exactly those whose bins differ between the two wafer
      runs' CSV datalogs, each with the limited test as its first change;
      the same from the two runs' STDF files, which name both builds;
    - longer wait: exit 1; the first differing call is the wait, in every
      touchdown; the item and the touchdown take 10 ms more; no bin moves;
    - one more call: exit 1; the extra supply measurement is B's first
      differing call;
    - bad input: datalogs of different dice, a datalog beside a program,
      an option a datalog compare does not take, a missing file: exit 2,
      one line.

usage: check_compare.py same TESTER... PROGRAM PROGRAM_TMP
       check_compare.py changes TESTER... PROGRAM TIGHTER_LIMIT LONGER_WAIT EXTRA_CALL"""
import csv, os, re, sys, tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "report"))
from tester_run import Checks, run_to_file
from check_golden import content_hash

check = Checks()
# Small, with the reference spread so wide that the tighter limit moves dice.
WAFER = ["--diameter", "40", "--seed", "1", "--process", "reference-sigma=0.05"]


def compare(command, a, b, out, extra=()):
    status, said = run_to_file(command + ["compare", a, b, "--out", out] + list(extra), 600)
    return status, said.replace("\r", "")


def page(out):
    """The one page compare wrote to `out`, well-formed and self-contained; "" otherwise."""
    pages = [f for f in os.listdir(out) if f.endswith("_compare.html")] if os.path.isdir(out) else []
    if len(pages) != 1:
        return ""
    text = open(os.path.join(out, pages[0]), encoding="utf-8").read()
    ET.fromstring(text.split("\n", 1)[1])  # well-formed past the doctype
    return text if "<script" not in text and "<link" not in text and "src=" not in text else ""


def wafer_bins(command, program, out):
    status, said = run_to_file(command + WAFER + ["--start-time", "1700000000", "--out", out, program], 300)
    if status != 0:
        raise SystemExit(f"FAIL the wafer run of {program}: {said.strip()}")
    with open(os.path.join(out, "LOT1_datalog.csv"), newline="") as f:
        return {(int(r["x"]), int(r["y"])): r["bin"] for r in csv.DictReader(f)}


def same(command, program, tmp_program, tmp):
    out = os.path.join(tmp, "same")
    status, said = compare(command, program, tmp_program, out)
    check(status == 0 and "No difference: the same host calls, bins, results and test times." in said
          and re.search(r"The same wafer \(seed 1, 150 mm, 1 wafer\(s\)\): 2456 dice", said),
          f"the two builds over the default wafer: exit {status}, no difference")
    check(page(out) != "", "the page is written, well-formed and self-contained")


def changes(command, program, tighter, longer, extra, tmp):
    # Tighter limit: the changed dice against the two runs' own datalogs.
    bins_a = wafer_bins(command, program, os.path.join(tmp, "run_a"))
    bins_b = wafer_bins(command, tighter, os.path.join(tmp, "run_b"))
    moved = {xy for xy in bins_a if bins_a[xy] != bins_b[xy]}
    out = os.path.join(tmp, "limit")
    status, said = compare(command, program, tighter, out, WAFER)
    listed = {(int(x), int(y)) for x, y in re.findall(r"^  1 +\((-?\d+), (-?\d+)\) +\d \S+ +5 Vref_Pre +"
                                                        r"Vref1 \(401\): \S+ pass -> \S+ fail$", said, re.M)}
    limits = re.findall(r"^  .*\(\d+\): .* -> .*$", said.split("Limits changed:")[-1].split("\n\n")[0], re.M)
    check(status == 1 and limits == ["  Vref1 (401): 2.35 .. 2.65 V -> 2.41 .. 2.59 V"],
          f"tighter limit: exit {status}, the limit once: {limits}")
    check(len(moved) >= 3 and listed == moved and f"Dice whose bin changed: {len(moved)} of {len(bins_a)}" in said,
          f"tighter limit: the {len(moved)} dice whose bin moved in the wafer runs are listed, Vref1 first "
          f"({len(listed)} listed)")
    check(f"now bin 5 Vref_Pre: {len(moved)}" in page(out), "tighter limit: the page maps the dice whose bin changed")

    status, said = compare(command, os.path.join(tmp, "run_a", "LOT1.stdf"), os.path.join(tmp, "run_b", "LOT1.stdf"),
                           os.path.join(tmp, "stdf"))
    listed_stdf = {(int(x), int(y)) for x, y in re.findall(r"^  1 +\((-?\d+), (-?\d+)\) +\d \S+ +5 Vref_Pre", said, re.M)}
    check(status == 1 and listed_stdf == moved and f"(build {content_hash(program)})" in said
          and f"(build {content_hash(tighter)})" in said,
          f"the two runs' STDF files: exit {status}, the same dice, both builds named")

    # Every touchdown that reaches the item waits 10 ms longer, and no other.
    status, said = compare(command, program, longer, os.path.join(tmp, "wait"), WAFER)
    wait = re.search(r"Host calls: 1 difference .*\n  Vref_Pre_Vref_Pre_test, call \d+, in (\d+) touchdown\(s\): "
                     r".*\n    A: Delay\(0.01\)\n    B: Delay\(0.02\)\n", said)
    touchdowns = re.search(r"touchdown +\S+ ms -> \S+ ms \(\+\d+\.\d\d ms; (\d+) of (\d+) touchdowns changed\)", said)
    check(status == 1 and wait is not None and touchdowns is not None and wait.group(1) == touchdowns.group(1)
          and int(wait.group(1)) > int(touchdowns.group(2)) * 9 // 10
          and re.search(r"^  Vref_Pre +48\.00 +58\.00 +\+10\.00$", said, re.M) is not None
          and "Dice whose bin changed: 0 of" in said and "Limits changed" not in said,
          f"longer wait: exit {status}, the wait is the one difference, in each touchdown that reaches the item "
          f"({wait and wait.group(1)}), whose time changes; 10 ms more per run of the item; no bin moves")

    status, said = compare(command, program, extra, os.path.join(tmp, "extra"), WAFER)
    check(status == 1 and re.search(r"  Vref_Pre_Vref_Pre_test, call \d+, in \d+ touchdown\(s\): .*\n"
                                    r"    A: DataLog\(1, \"Iref1\".*\n    B: DpsMeasure\(\"VCC\"", said) is not None,
          f"one more call: exit {status}, B's extra supply measurement is the first difference")

    small = os.path.join(tmp, "small")
    run_to_file(command + ["--diameter", "30", "--out", small, program], 300)
    for name, args, message in [
        ("different dice", [os.path.join(tmp, "run_a", "LOT1.stdf"), os.path.join(small, "LOT1.stdf")],
         r"the datalogs hold different dice: A has \d+, B \d+; die \(-?\d+, -?\d+\) of wafer 1 is only in A"),
        ("a datalog and a program", [os.path.join(small, "LOT1.stdf"), program], r"is not an STDF datalog"),
        ("a datalog compare with a wafer option",
         [os.path.join(small, "LOT1.stdf"), os.path.join(small, "LOT1.stdf"), "--seed", "2"],
         r"compare of two datalogs takes no --seed"),
        ("a missing file", [program, os.path.join(tmp, "nothing.so")], r"compare: no file at"),
    ]:
        out = os.path.join(tmp, "refused")
        status, said = run_to_file(command + ["compare"] + args + ["--out", out], 120)
        check(status == 2 and len(said.strip().splitlines()) == 1 and re.search(message, said)
              and not os.path.exists(out), f"{name}: exit {status}, {said.strip()!r}")


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("same", "changes"):
        sys.exit(__doc__.split("\n\n")[-1])
    mode, args = sys.argv[1], sys.argv[2:]
    programs = 2 if mode == "same" else 4
    command, given = args[:-programs], args[-programs:]
    with tempfile.TemporaryDirectory() as tmp:
        (same if mode == "same" else changes)(command, *given, tmp)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
