#!/usr/bin/env python3
"""One small seeded wafer through the native tester and through TR6800.EXE
under Wine: the summary (less the wall-clock line and the output folder)
and the CSV datalog must be the same, byte for byte.

usage: same_wafer.py --native TESTER PROGRAM --wine EXE DLL [-- tester args]"""
import argparse, os, subprocess, sys, tempfile

def run(cmd, out):
    r = subprocess.run(cmd + ["--out", out], capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        sys.stderr.write(r.stderr)
        raise SystemExit(f"{cmd[0]} exited with {r.returncode}")
    lines = [l for l in r.stdout.replace("\r", "").splitlines()
             if not l.startswith("Wall time") and not l.startswith("Outputs in")]
    return lines

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native", nargs=2, required=True)
    ap.add_argument("--wine", nargs=2, required=True)
    ap.add_argument("args", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    extra = a.args[1:] if a.args[:1] == ["--"] else a.args
    with tempfile.TemporaryDirectory() as tmp:
        return compare(a, extra, tmp)

def compare(a, extra, tmp):
    native = run([a.native[0]] + extra + [a.native[1]], os.path.join(tmp, "native"))
    wine = run(["wine", a.wine[0]] + extra + [a.wine[1]], os.path.join(tmp, "wine"))
    ok = True
    if native != wine:
        ok = False
        for n, w in zip(native + [""] * len(wine), wine + [""] * len(native)):
            if n != w:
                print(f"summary differs:\n  native: {n}\n  wine:   {w}")
                break
    csv = [open(os.path.join(tmp, side, "LOT1_datalog.csv"), "rb").read() for side in ("native", "wine")]
    if csv[0] != csv[1]:
        ok = False
        print("CSV datalogs differ")
    dice = next((l for l in native if "dice tested" in l), "")
    print(("same on both front ends: " if ok else "DIFFERENT: ") + dice)
    return 0 if ok else 1

if __name__ == "__main__":
    sys.exit(main())
