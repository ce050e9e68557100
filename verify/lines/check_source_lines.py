#!/usr/bin/env python3
"""Each measurement hands the host the source line of its own call, so that
the host's datalog can point an engineer at the statement.  Runs a
scenario with the lines shown and checks every ViMeasure and DpsMeasure
against the program's sources: the line it names holds that call, in a
file of the calling item's test area, and every measurement call in the
sources is named at least once.

usage: check_source_lines.py --scenario S -- TESTER... PROGRAM"""
import argparse, glob, os, re, sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tester_run import run_traced

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CALLS = ("ViMeasure", "DpsMeasure")

def area_sources():
    """{export: [files of its area]} and {(file, line): call} of every call."""
    exports, sites = {}, {}
    for def_file in glob.glob(os.path.join(ROOT, "program", "items", "*", "exports.def")):
        area = os.path.dirname(def_file)
        files = sorted(glob.glob(os.path.join(area, "*.cpp")))
        with open(def_file) as f:
            for line in f:
                name = line.split(";")[0].strip()
                if name and name.upper() != "EXPORTS":
                    exports[name] = files
        for path in files:
            with open(path) as f:
                for n, text in enumerate(f, 1):
                    for call in CALLS:
                        if re.search(r"\b%s\s*\(" % call, text):
                            sites[(path, n)] = call
    return exports, sites

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scenario", required=True)
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    cmd = a.command[1:] if a.command[:1] == ["--"] else a.command
    exports, sites = area_sources()
    status, said, lines = run_traced(cmd[:-1] + ["--scenario", a.scenario, "--trace", "@TRACE@", cmd[-1]])
    if status != 0:
        sys.stderr.write(said)
        print(f"tester exited with {status}")
        return 1

    problems, named, export = [], set(), None
    for text in lines:
        m = re.match(r">> (\w+)\(", text)
        if m:
            export = m.group(1)
            continue
        m = re.match(r"(%s)\(.*, L(\S+)\)" % "|".join(CALLS), text)
        if not m:
            if text.startswith(CALLS):
                problems.append(f"no source line shown: {text}")
            continue
        call, line = m.group(1), m.group(2)
        files = exports.get(export, [])
        at = [p for p in files if line.isdigit() and sites.get((p, int(line))) == call]
        if not at:
            problems.append(f"{export}: {call} names line {line}, which holds no {call} call in "
                            f"{', '.join(os.path.relpath(p, ROOT) for p in files) or 'its sources'}")
        named.update((p, int(line)) for p in at)
    for (path, n), call in sorted(sites.items()):
        if (path, n) not in named:
            problems.append(f"{os.path.relpath(path, ROOT)}:{n}: {call} never named by the run")
    for p in problems:
        print(p)
    print(f"{len(named)} measurement calls, {len(problems)} problems")
    return 1 if problems else 0

if __name__ == "__main__":
    sys.exit(main())
