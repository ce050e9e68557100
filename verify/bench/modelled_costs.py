#!/usr/bin/env python3
"""The modelled costs bench/test_time.py reads from the tester's header:
one for every kind the tester charges, and a table whose form has changed
stops the reader at its file and line instead of losing a cost.

  modelled_costs.py -- TESTER...
"""
import os, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "bench"))
from tester_run import Checks, listing
import test_time


def first_line(lines, start):
    return next(n for n, line in enumerate(lines) if line.startswith(start))


def main():
    tester = sys.argv[sys.argv.index("--") + 1:]
    check = Checks()
    costs = test_time.read_modelled()
    kinds = {row[4] for row in listing(tester, "--list-host-ops")}
    check(set(costs) == kinds, f"a modelled cost for each kind the tester charges: {sorted(costs)}")

    with open(test_time.COSTS_HEADER, encoding="utf-8") as f:
        header = f.read().splitlines()
    table = first_line(header, test_time.COSTS_TABLE)
    relay = first_line(header, '    {"relay"')
    end = next(n for n in range(table, len(header)) if header[n] == "};")

    def changed(at, *lines):
        return header[:at] + list(lines) + header[at + 1:]

    # (what, the header changed, the line the error must name; None: the file alone)
    cases = [
        ("a cost as an expression", changed(relay, '    {"relay", 0.25e-3 * 2},'), relay),
        ("a cost with a suffix", changed(relay, '    {"relay", 0.5e-3f},'), relay),
        ("a row over two lines", changed(relay, '    {"relay",', "     0.5e-3},"), relay),
        ("a second row of a kind", changed(relay + 1, header[relay]), relay + 1),
        ("two rows on a line", changed(relay + 1, header[relay + 1] + ' {"judge", 10e-6},'), relay + 1),
        ("the table renamed", changed(table, header[table].replace("kModelledCosts", "kCosts")), None),
        ("the file ending inside the table", header[:end], table),
        ("no rows", header[:table + 1] + header[end:], table),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "modelled_cost.h")
        for what, lines, line in cases:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
            try:
                got = test_time.read_modelled(path)
                check(False, f"{what}: refused (read {got})")
            except test_time.FormatError as e:
                where = path + (f":{line + 1}: " if line is not None else ": ")
                check(str(e).startswith(where), f"{what}: {e}" + ("" if str(e).startswith(where) else f" (not at {where})"))
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
