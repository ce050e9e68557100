#!/usr/bin/env python3
"""Checks a test-program DLL as the tester will load it, from objdump -p:
its exports are exactly the undecorated names of program/frame/probe_program.def
and each test area's exports.def,
it imports TR6800.EXE's operations by ordinal only (the ordinals of
program/frame/tr6800.def), and it needs no DLL beyond Windows' own."""
import argparse, glob, os, re, subprocess, sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}

def def_names(path):
    names = []
    with open(path) as f:
        body = False
        for line in f:
            line = line.split(";")[0].strip()
            if line.upper() == "EXPORTS":
                body = True
            elif body and line:
                names.append(line.split()[0])
    return names

def def_ordinals(path):
    with open(path) as f:
        return {int(m.group(1)) for m in re.finditer(r"@(\d+)", f.read())}

def parse(dump):
    imports, dll = {}, None
    for line in dump.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1)
            imports.setdefault(dll, [])
            continue
        m = re.match(r"^\t[0-9a-f]+\t\s*(\d+)\s+(\S+)\s*$", line)
        if dll and m:
            imports[dll].append((int(m.group(1)), m.group(2)))
        if line.startswith("There is an export table") or line.startswith("The Export Tables"):
            dll = None
    exports = []
    table = dump.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) == 2:
        for line in table[1].splitlines()[1:]:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if not m:
                break
            exports.append(m.group(1))
    return imports, exports

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    ap.add_argument("dll")
    a = ap.parse_args()
    dump = subprocess.run([a.objdump, "-p", a.dll], capture_output=True, text=True, check=True).stdout
    imports, exports = parse(dump)
    problems = []

    if "file format pei-i386" not in subprocess.run([a.objdump, "-f", a.dll], capture_output=True,
                                                    text=True).stdout:
        problems.append("not a 32-bit PE (pei-i386)")
    want = def_names(os.path.join(ROOT, "program", "frame", "probe_program.def"))
    for area in sorted(glob.glob(os.path.join(ROOT, "program", "items", "*", "exports.def"))):
        with open(area) as f:
            want += [l.split(";")[0].strip() for l in f if l.split(";")[0].strip()]
    if sorted(exports) != sorted(want):
        problems.append(f"exports {sorted(exports)} differ from {sorted(want)}")
    decorated = [e for e in exports if "@" in e or e.startswith("_")]
    if decorated:
        problems.append(f"decorated exports: {decorated}")

    host = imports.get("TR6800.EXE")
    if host is None:
        problems.append("no import from TR6800.EXE")
    else:
        named = [n for o, n in host if n != "<none>"]
        if named:
            problems.append(f"TR6800.EXE imported by name: {named}")
        got = {o for o, _ in host}
        allowed = def_ordinals(os.path.join(ROOT, "program", "frame", "tr6800.def"))
        if not got <= allowed:
            problems.append(f"unknown TR6800.EXE ordinals {sorted(got - allowed)}")
        if got != allowed:
            problems.append(f"TR6800.EXE ordinals {sorted(allowed - got)} never bound")
    for dll in imports:
        low = dll.lower()
        if low != "tr6800.exe" and low not in SYSTEM_DLLS and not low.startswith("api-ms-win-crt-"):
            problems.append(f"depends on {dll}, which a tester PC does not have")

    print(f"{os.path.basename(a.dll)}: exports {', '.join(exports)}")
    for dll, rows in imports.items():
        shown = ", ".join(str(o) if n == "<none>" else n for o, n in rows)
        print(f"  imports {dll}: {shown}")
    for p in problems:
        print("PROBLEM: " + p)
    return 1 if problems else 0

if __name__ == "__main__":
    sys.exit(main())
