#!/usr/bin/env python3
"""The tester's host-operation table (--list-host-ops) against the import
definition the test program links with (program/frame/tr6800.def): the same
operations, in the same order, at the same ordinals, each imported by
ordinal only.  The parameters of each row are held to host_api.h when the
tester compiles; this holds the ordinals.

usage: check_host_ops.py -- TESTER..."""
import os, re, sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tester_run import listing

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEF = os.path.join(ROOT, "program", "frame", "tr6800.def")


def def_imports(path):
    """(name, ordinal, NONAME) of each EXPORTS line."""
    rows, body = [], False
    with open(path) as f:
        for line in f:
            line = line.split(";")[0].strip()
            if line.upper() == "EXPORTS":
                body = True
            elif body and line:
                m = re.fullmatch(r"(\w+)\s+@(\d+)(\s+NONAME)?", line)
                if not m:
                    raise SystemExit(f"FAIL {path}: cannot read '{line}'")
                rows.append((m.group(1), int(m.group(2)), bool(m.group(3))))
    return rows


def main():
    argv = sys.argv[1:]
    tester = argv[argv.index("--") + 1:] if "--" in argv else []
    if not tester:
        raise SystemExit(__doc__)
    table = [(words[0], int(words[1])) for words in listing(tester, "--list-host-ops")]
    imports = def_imports(DEF)
    problems = []
    if table != [(name, ordinal) for name, ordinal, _ in imports]:
        only_table = sorted(set(table) - {(n, o) for n, o, _ in imports})
        only_def = sorted({(n, o) for n, o, _ in imports} - set(table))
        problems.append(f"the table and tr6800.def differ: only in the table {only_table}, "
                        f"only in tr6800.def {only_def} (or the order differs)")
    named = [name for name, _, noname in imports if not noname]
    if named:
        problems.append(f"tr6800.def imports by name: {named}")
    for p in problems:
        print("FAIL " + p)
    if not problems:
        print(f"ok   the host-operation table is tr6800.def: {len(table)} operations by ordinal")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
