#!/usr/bin/env python3
"""The tiny lot's STDF datalog, byte for byte: seven scripted dice, one per
bin, with node name, setup and start time fixed on the command line.  The
tester writes it to a fresh folder and it must equal the golden file; on a
difference the first record that differs is named.  MIR JOB_REV, the
program file's hash, is left out of the comparison (it depends on the
compiler) and must equal the hash of the program run.  Each die must also have
landed in the bin its kind is made for (from the CSV datalog), so that a
golden file made from a wrong run cannot pass.

usage: check_golden.py --dice FILE --expect GOLDEN [--update] -- TESTER... PROGRAM
With --update the golden file is rewritten from this run (after the bin check)."""
import argparse, csv, os, shutil, struct, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tester_run import listing

# The options that fix everything the datalog would take from the run's
# surroundings.
FIXED = ["--lot", "TINY", "--node", "golden", "--setup-time", "1700000000", "--start-time", "1700000060"]



def expected_bins(command):
    """kind -> the bin it fails into, from the tester's defect table (a
    good die passes)."""
    bins = {"good": 1}
    for words in listing(command, "--list-defects"):
        bins[words[0]] = int(words[3])
    return bins


def record(typ, sub, body):
    """One record's bytes: REC_LEN, REC_TYP, REC_SUB, then the body."""
    return struct.pack("<HBB", len(body), typ, sub) + body


def records(data):
    """(offset, typ, sub, length) of each record, as far as the headers go."""
    pos, out = 0, []
    while pos + 4 <= len(data):
        length, typ, sub = struct.unpack_from("<HBB", data, pos)
        out.append((pos, typ, sub, length))
        pos += 4 + length
    return out


MIR_FIXED = 15  # bytes of MIR before LOT_ID: SETUP_T START_T STAT_NUM MODE_COD RTST_COD PROT_COD BURN_TIM CMOD_COD
MIR_STRINGS_BEFORE_JOB_REV = 5  # LOT_ID PART_TYP NODE_NAM TSTR_TYP JOB_NAM


def mask_job_rev(data):
    """(the file with MIR JOB_REV emptied, the JOB_REV it held).  JOB_REV is
    the program file's hash, which depends on the compiler, so golden
    comparisons leave it out and check it on its own."""
    for pos, typ, sub, length in records(data):
        if (typ, sub) != (1, 10):
            continue
        at = pos + 4 + MIR_FIXED
        for _ in range(MIR_STRINGS_BEFORE_JOB_REV):
            at += 1 + data[at]
        n = data[at]
        rev = data[at + 1:at + 1 + n].decode("latin-1")
        masked = bytearray(data[:at]) + b"\0" + data[at + 1 + n:]
        struct.pack_into("<H", masked, pos, length - n)
        return bytes(masked), rev
    return data, None


def content_hash(path):
    """The build identity the tester writes: FNV-1a 64 of the file, first 12 hex digits."""
    h = 0xcbf29ce484222325
    for byte in open(path, "rb").read():
        h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"[:12]


def first_difference(got, want):
    for a, b in zip(records(got), records(want)):
        ga, gb = got[a[0]:a[0] + 4 + a[3]], want[b[0]:b[0] + 4 + b[3]]
        if a != b or ga != gb:
            return f"record at offset {b[0]} (type {b[1]}/{b[2]}): got {ga.hex(' ')}, expected {gb.hex(' ')}"
    return f"sizes differ: got {len(got)} bytes, expected {len(want)}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dice", required=True)
    ap.add_argument("--expect", required=True)
    ap.add_argument("--update", action="store_true")
    ap.add_argument("tester", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    tester = a.tester[1:] if a.tester[:1] == ["--"] else a.tester
    command, program = tester[:-1], tester[-1]

    tmp = tempfile.mkdtemp()
    try:
        out = os.path.join(tmp, "out")
        run = subprocess.run(command + FIXED + ["--dice", os.path.abspath(a.dice), "--out", out, program],
                             capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            print(f"FAIL the tester exited with {run.returncode}: {run.stderr.strip()}")
            return 1

        problems = []
        expected_bin = expected_bins(command)
        kinds = {}
        with open(a.dice) as f:
            for line in f:
                words = line.split("#")[0].split()
                if words:
                    kinds[(int(words[0]), int(words[1]))] = words[2]
        binned = {}
        with open(os.path.join(out, "TINY_datalog.csv"), newline="") as f:
            for row in csv.DictReader(f):
                binned[(int(row["x"]), int(row["y"]))] = int(row["bin"])
        for where, kind in sorted(kinds.items()):
            if binned.get(where) != expected_bin[kind]:
                problems.append(f"die {where} ({kind}) is in bin {binned.get(where)}, expected {expected_bin[kind]}")
        if sorted(set(binned.values())) != sorted(set(expected_bin.values())):
            problems.append(f"the lot does not hold one die per bin: bins {sorted(binned.values())}")

        got, rev = mask_job_rev(open(os.path.join(out, "TINY.stdf"), "rb").read())
        if rev != content_hash(program):
            problems.append(f"MIR JOB_REV is {rev!r}, expected the program's hash {content_hash(program)!r}")
        if a.update and not problems:
            with open(a.expect, "wb") as f:
                f.write(got)
            print(f"wrote {a.expect}: {len(got)} bytes, {len(records(got))} records")
            return 0
        want, _ = mask_job_rev(open(a.expect, "rb").read())
        if got != want:
            problems.append("TINY.stdf differs from " + os.path.basename(a.expect) + ": " + first_difference(got, want))
        for p in problems:
            print("FAIL " + p)
        if not problems:
            print(f"ok   TINY.stdf equals the golden file ({len(got)} bytes, {len(records(got))} records) "
                  f"but for JOB_REV {rev}, the program's hash; {len(kinds)} dice in their bins")
        return 1 if problems else 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
