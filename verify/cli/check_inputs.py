#!/usr/bin/env python3
"""The tester's inputs under attack: files of any size or kind, counts
beyond what a run can use, outputs aimed at its own inputs.  Each case must
be refused with one line on stderr and the expected exit status, leave
every input as it was, and make no file or folder it names as absent.

usage: check_inputs.py --program P -- TESTER..."""
import argparse, hashlib, os, re, resource, shutil, subprocess, sys, tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tester_run import run_to_file

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--no-memory-limit", action="store_true",
                    help="the tester cannot start under an address-space limit (AddressSanitizer)")
    ap.add_argument("tester", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    tester = a.tester[1:] if a.tester[:1] == ["--"] else a.tester
    with tempfile.TemporaryDirectory() as tmp:
        return check(a.program, tester, tmp, limits=not a.no_memory_limit)

def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()

def check(program, tester, tmp, limits):
    # Natively, an address-space limit shows a file read whole, or a lot
    # run out of memory, as a failure.
    limits = limits and os.path.basename(tester[0]) != "wine"
    bounded = [1 << 30] if limits else []
    prog = os.path.join(tmp, os.path.basename(program))
    shutil.copy(program, prog)
    os.link(prog, os.path.join(tmp, "same_program"))  # another name, the same file
    files = {
        "a.scn": "active 1 1\ncall Vdown_Vdown_test\n",
        "a.dice": "0 0 good\n",
        "repeat.scn": "active 1 1\n# a count no run can use\nmeas VCC x2000000000 s1=1\n",
        "fails.scn": "fails 23 x2147483647\n",
        "exit.scn": "call exit 7\n",
        "nan.scn": "call nan\n",
    }
    for name, text in files.items():
        with open(os.path.join(tmp, name), "w") as f:
            f.write(text)
    # A real datalog, so that report gets as far as its output folder.
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "report", "tiny_lot.stdf"),
                os.path.join(tmp, "x.stdf"))
    sparse = os.path.join(tmp, "sparse")
    with open(sparse, "wb") as f:
        f.truncate(2 << 30)  # 2 GB of holes: no disk used
    os.makedirs(os.path.join(tmp, "o"))
    cwd = os.path.join(tmp, "cwd")  # where a default "out" would appear
    os.makedirs(cwd)
    t = lambda name: os.path.join(tmp, name)
    small = ["--diameter", "15"]
    cases = [
        # (what, arguments, exit status, stderr pattern, paths that must not exist afterwards)
        ("repeat count beyond a run", ["--scenario", t("repeat.scn"), prog], 2,
         r"repeat\.scn:3: bad repeat 'x2000000000'", []),
        ("fail count beyond a run", ["--scenario", t("fails.scn"), prog], 2, r"fails\.scn:1: bad repeat 'x2147483647'", []),
        ("/dev/zero as scenario", ["--scenario", "/dev/zero", prog], 2, r"scenario /dev/zero: (not a regular file|no such file)", []),
        ("/dev/zero as die list", small + ["--dice", "/dev/zero", prog], 2, r"die list /dev/zero: (not a regular file|no such file)",
         [t("cwd/out")]),
        ("/dev/zero as STDF", ["report", "/dev/zero", "--out", t("rep")], 2, r"/dev/zero: (not a regular file|no such file)", [t("rep")]),
        ("2 GB scenario", ["--scenario", sparse, prog], 2, r"scenario .*sparse is 2147483648 bytes, more than", [],
         *bounded),
        ("2 GB die list", small + ["--dice", sparse, prog], 2, r"die list .*sparse is 2147483648 bytes, more than",
         [t("cwd/out")], *bounded),
        ("2 GB STDF", ["report", sparse, "--out", t("rep")], 2, r"sparse: offset 0: .*not an STDF file", [t("rep")],
         *bounded),
        ("folder as scenario", ["--scenario", tmp, prog], 2, r"scenario .*: it is a folder", []),
        ("scenario calls a C library function", ["--scenario", t("exit.scn"), prog], 2,
         r"exit\.scn:1: test program .* has no export exit", []),
        ("scenario calls a maths function", ["--scenario", t("nan.scn"), prog], 2,
         r"nan\.scn:1: test program .* has no export nan", []),
        ("trace onto the scenario", ["--scenario", t("a.scn"), "--trace", t("a.scn"), prog], 2,
         r"--trace .*a\.scn is the same file as --scenario", []),
        ("trace onto the die list", small + ["--dice", t("a.dice"), "--trace", t("./o/../a.dice"), prog], 2,
         r"--trace .*a\.dice is the same file as --dice", [t("cwd/out")]),
        ("trace onto the program", ["--scenario", t("a.scn"), "--trace", t("same_program"), prog], 2,
         r"--trace .*same_program is the same file as the test program", []),
        ("trace onto an output", small + ["--trace", t("o/LOT1.stdf"), "--out", t("o"), prog], 2,
         r"--trace .*LOT1\.stdf is in the output folder .*o, where the run writes its LOT1\* files", [t("o/LOT1.stdf")]),
        ("die list among the outputs", small + ["--dice", t("o/LOT7_datalog.csv"), "--lot", "LOT7", "--out", t("o"), prog],
         2, r"--dice .*LOT7_datalog\.csv is in the output folder", []),
        ("recording onto the die list", small + ["--dice", t("a.dice"), "--record", t("a.dice"), prog], 2,
         r"--record .*a\.dice is the same file as --dice", [t("cwd/out")]),
        ("recording onto the trace", small + ["--trace", t("r.txt"), "--record", t("o/../r.txt"), prog], 2,
         r"--trace .*r\.txt is the same file as --record", [t("r.txt"), t("cwd/out")]),
        ("recording onto an output", small + ["--record", t("o/LOT1_datalog.txt"), "--out", t("o"), prog], 2,
         r"--record .*LOT1_datalog\.txt is in the output folder", [t("o/LOT1_datalog.txt")]),
        ("recording in a missing folder", small + ["--record", t("nowhere/r.scn"), "--out", t("NEW"), prog], 2,
         r"the folder of --record .* does not exist", [t("nowhere"), t("NEW")]),
        ("trace in a missing folder", small + ["--trace", t("nonexistent/t.txt"), prog], 2,
         r"the folder of --trace .*nonexistent/t\.txt does not exist", [t("nonexistent"), t("cwd/out")]),
        ("new output folder, trace in a missing one", small + ["--out", t("NEW"), "--trace", t("no/such/dir/t"), prog],
         2, r"the folder of --trace .* does not exist", [t("NEW"), t("no")]),
        ("trace that cannot be opened", small + ["--out", t("NEW"), "--trace", "/proc/t.txt", prog], 2,
         r"cannot write trace file /proc/t\.txt", [t("NEW")]),
        # Found by fuzzing the command line: a line break in an argument made
        # the message two lines.
        ("line break in an option", ["--frob\nnicate", prog], 2, r"unknown option --frob\\x0anicate", []),
        ("line break in a scenario's name", ["--scenario", t("no\nsuch.scn"), prog], 2,
         r"cannot read scenario .*no\\x0asuch\.scn: no such file", []),
        ("report output folder forgotten", ["report", t("x.stdf"), "--out", "--help"], 2,
         r"option --out needs a value, got option --help", [t("cwd/--help")]),
    ]
    if limits:
        # A wafer that cannot fit is refused with what would fit, instead
        # of running out of memory half-way (a lot holds one wafer at a
        # time, so only a wafer's size can be too large).
        limit = 300 << 20
        cases.append(("wafer larger than memory", ["--diameter", "1000", "--die", "0.5x0.5", "--out", t("big"), prog],
                      2, r"of \d+ dice needs about \d+ MB, .*: test fewer dice per wafer", [t("big")], limit))
    inputs = [prog, sparse, t("x.stdf")] + [t(n) for n in files]
    before = {p: digest(p) for p in inputs if p != sparse}
    failures = 0
    for what, args, status, pattern, absent, *limit in cases:
        def cap():
            if limit:
                resource.setrlimit(resource.RLIMIT_AS, (limit[0], limit[0]))
        # Output to files, not pipes: Wine's server holds an inherited pipe
        # open for seconds after the program has ended.
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+", errors="replace") as said:
            try:
                code = subprocess.run(tester + args, stdout=out, stderr=said, timeout=60, cwd=cwd,
                                      preexec_fn=cap).returncode
            except subprocess.TimeoutExpired:
                code = "timeout"
            said.seek(0)
            stderr = said.read()
        err = [l for l in stderr.replace("\r", "").splitlines() if l.strip()]
        problems = []
        if code != status:
            problems.append(f"exit {code}, expected {status}")
        if len(err) != 1:
            problems.append(f"{len(err)} lines on stderr, expected one: {err[:3]}")
        elif not re.search(pattern, err[0]):
            problems.append(f"message {err[0][:300]!r} does not match {pattern!r}")
        for p in absent:
            if os.path.lexists(p):
                problems.append(f"made {p}")
                shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
        for p, d in before.items():
            if digest(p) != d:
                problems.append(f"changed the input {p}")
        if os.path.getsize(sparse) != 2 << 30:
            problems.append("changed the sparse input")
        print(("ok   " if not problems else "FAIL ") + what + (": " + "; ".join(problems) if problems else ""))
        failures += bool(problems)
        before = {p: digest(p) for p in before}  # one fault is reported once
    # Apart from inputs and outputs, a trace beside the outputs is fine.
    code, said = run_to_file(tester + small + ["--trace", t("o/trace.txt"), "--out", t("o"), prog], timeout=120)
    ok = code == 0 and os.path.getsize(t("o/trace.txt")) > 0 and os.path.exists(t("o/LOT1.stdf"))
    print(("ok   " if ok else "FAIL ") + "trace beside the outputs" + ("" if ok else f": exit {code} {said}"))
    failures += not ok
    print(f"{len(cases) + 1 - failures} passed, {failures} failed")
    return 1 if failures else 0

if __name__ == "__main__":
    sys.exit(main())
