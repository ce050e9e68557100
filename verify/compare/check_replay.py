#!/usr/bin/env python3
"""Recording a wafer run (--record) and replaying it (--scenario).

  - the recording of a small wafer, replayed against the same program,
    gives the recorded run's trace byte for byte and says every call had
    its answer; each call's verdicts are printed;
  - replayed against the build that reads the supply current twice, the
    replay exits 1 and names the first call without a recorded answer;
  - that build's recording replayed against the program lists the
    recorded answers it left unused;
  - scenario hygiene: a misspelt measurement name is warned of with its
    line, and wafer options given with --scenario are refused;
  - with --recorded-by, a recording the other front end made replays here
    to the same trace as that front end's run.

usage: check_replay.py [--wafers ARGS] [--recorded-by "TESTER PROGRAM"] -- TESTER... PROGRAM EXTRA_CALL_PROGRAM
(ARGS: wafer options, one string, repeatable; default the 15 mm wafer)"""
import argparse, os, re, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tester_run import Checks, run_to_file

check = Checks()


def record(command, program, wafer, tmp, name):
    scn, trace = os.path.join(tmp, name + ".scn"), os.path.join(tmp, name + ".trace")
    status, said = run_to_file(command + wafer + ["--start-time", "1700000000", "--hide-source-lines",
                                                  "--out", os.path.join(tmp, name), "--trace", trace,
                                                  "--record", scn, program], 300)
    if status != 0:
        raise SystemExit(f"FAIL recording {name}: exit {status}: {said.strip()}")
    return scn, open(trace, "rb").read()


def replay(command, program, scn, tmp, name):
    trace = os.path.join(tmp, name + ".trace")
    status, said = run_to_file(command + ["--scenario", scn, "--hide-source-lines", "--trace", trace, program], 300)
    return status, said.replace("\r", ""), open(trace, "rb").read() if os.path.exists(trace) else b""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wafers", action="append", default=[])
    ap.add_argument("--recorded-by")
    ap.add_argument("rest", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    rest = a.rest[1:] if a.rest[:1] == ["--"] else a.rest
    command, program, extra = rest[:-2], rest[-2], rest[-1]
    with tempfile.TemporaryDirectory() as tmp:
        for k, wafer in enumerate(a.wafers or ["--diameter 15"]):
            wafer = wafer.split()
            scn, recorded = record(command, program, wafer, tmp, f"run{k}")
            calls = sum(1 for l in open(scn) if l.startswith("call "))
            status, said, replayed = replay(command, program, scn, tmp, f"replay{k}")
            verdicts = re.findall(r"^\S+ += \d  .*$", said, re.M)
            check(status == 0 and replayed == recorded and "every host call had its recorded answer" in said,
                  f"{' '.join(wafer)}: the replay's trace is the recorded run's ({len(recorded)} bytes, exit {status})")
            check(len(verdicts) == calls and any("site 1 pass" in v or "site 1 fail" in v for v in verdicts),
                  f"{' '.join(wafer)}: a verdict line for each of the {calls} calls")

        if a.recorded_by:
            *other, other_program = a.recorded_by.split()
            scn, recorded = record(other, other_program, ["--diameter", "15"], tmp, "other")
            status, said, replayed = replay(command, program, scn, tmp, "other_replay")
            check(status == 0 and replayed == recorded,
                  f"the other front end's recording replays here to its trace ({len(recorded)} bytes, exit {status})")

        scn, _ = record(command, program, ["--diameter", "15"], tmp, "plain")
        status, said, _ = replay(command, extra, scn, tmp, "changed")
        check(status == 1 and re.search(r"first call without a recorded answer: DpsMeasure \"VCC\" in "
                                        r"Vref_Pre_Vref_Pre_test \(line \d+\), wafer 1 touchdown 1: ", said),
              f"a build with one more call: exit {status}, the first unanswered call named: "
              f"{next((l for l in said.splitlines() if 'first call' in l), said.strip()[-200:])!r}")

        scn, _ = record(command, extra, ["--diameter", "15"], tmp, "extra")
        status, said, _ = replay(command, program, scn, tmp, "fewer")
        unused = re.findall(r"^    .*\.scn:\d+: meas VCC, recorded for Vref_Pre_Vref_Pre_test .*$", said, re.M)
        check(status == 1 and "recorded answers not used: 2" in said and len(unused) == 2,
              f"a build with one call fewer: exit {status}, 2 unused answers listed ({len(unused)} seen)")

        hygiene = os.path.join(tmp, "hygiene.scn")
        with open(hygiene, "w") as f:
            f.write("active 1 1\nmeas Vrfe s1=2.5 s2=2.5\nmeas BAT s1=-0.6 s2=-0.6\ncall Vdown_Vdown_test\n")
        status, said, _ = replay(command, program, hygiene, tmp, "hygiene")
        check(status == 0 and re.search(r"hygiene\.scn:2: meas Vrfe: scripted answer never used", said)
              and "hygiene.scn:3" not in said
              and re.search(r"^Vdown_Vdown_test += 1  site 1 fail, site 2 fail$", said, re.M),
              f"a misspelt name is warned of, the used answer is not, the verdicts printed: {said.strip()!r}")

        for option in (["--seed", "2"], ["--diameter", "15"], ["--die-at", "0,0"], ["--record", "r.scn"],
                       ["--out", os.path.join(tmp, "never")]):
            status, said = run_to_file(command + ["--scenario", hygiene] + option + [program], 120)
            check(status == 2 and f"{option[0]} is an option of the wafer run" in said
                  and not os.path.exists(os.path.join(tmp, "never")) and not os.path.exists("r.scn"),
                  f"--scenario with {' '.join(option)}: exit {status}, refused")
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
