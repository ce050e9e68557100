#!/usr/bin/env python3
"""Simulation speed: a default wafer, natively and as TR6800.EXE under
Wine with the real DLL, several runs each, medians reported.

Three times per run:
  reported  what the tester prints: "Wall time X s after start-up" (the lot
            from INIT to EOW, without loading the program and without
            writing the datalogs) and its touchdowns per second;
  process   the whole process as seen from outside, output files included;
  start     (Wine) the same process doing nothing: TR6800.EXE --help, i.e.
            Wine's own start and exit; process - start is the wafer's time
            after Wine's start.

Wine is timed warm (its server already up from the run before, as when an
engineer runs wafer after wafer) and once cold (after the server has gone).
Last, each build runs with its standard error on a terminal (a pseudo-
terminal from script(1)), as an engineer runs it by hand: the tester then
draws its progress bar, and that is timed too.

With --floor, each native run is paired with the replay floor measured
right after it (probe_bench's compiled floor), and the tester's rate is
given as a ratio to the floor's: absolute times on a shared machine move by
tens of percent between runs, the ratio much less.

  sim_speed.py --runs N --native TR6800 PROG.so [--wine TR6800.EXE PROG.dll] [--floor PROBE_BENCH]
"""
import argparse, json, os, re, shlex, shutil, statistics, subprocess, sys, tempfile, time

REPORTED = re.compile(r"^Wall time (\S+) s after start-up, (\d+) touchdowns per second$", re.M)
TOUCHDOWNS = re.compile(r"dice tested in (\d+) touchdowns")


def timed(cmd):
    # Output goes to files, not pipes: Wine's server and services inherit
    # the pipes and hold them open until they exit, seconds after the
    # program, and a pipe reader would wait for that.
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        t0 = time.perf_counter()
        code = subprocess.run(cmd, stdout=out, stderr=err, stdin=subprocess.DEVNULL, timeout=600).returncode
        elapsed = time.perf_counter() - t0
        out.seek(0)
        err.seek(0)
        if code != 0:
            sys.exit(f"{' '.join(cmd)} exited with {code}:\n{err.read()}")
        return elapsed, out.read()


def wafer(cmd, program, out):
    shutil.rmtree(out, ignore_errors=True)
    elapsed, text = timed(cmd + ["--out", out, program])
    m, n = REPORTED.search(text), TOUCHDOWNS.search(text)
    if not m or not n:
        sys.exit("the tester printed no wall time:\n" + text)
    wall, rate, touchdowns = float(m.group(1)), int(m.group(2)), int(n.group(1))
    # The printed rate must be the touchdowns over the printed time (both
    # rounded: the time to 1 ms).
    low, high = touchdowns / (wall + 0.0005), touchdowns / max(wall - 0.0005, 1e-9)
    if not (low - 1 <= rate <= high + 1):
        sys.exit(f"{rate} touchdowns per second does not follow from {touchdowns} touchdowns in {wall} s")
    if wall > elapsed:
        sys.exit(f"the tester reports {wall} s, longer than its whole process ({elapsed:.3f} s)")
    return {"process": elapsed, "reported": wall, "rate": rate, "touchdowns": touchdowns}


def on_terminal(cmd, program, out, tmp):
    """The reported wall time and the whole process's, with stdout and
    stderr on a pseudo-terminal."""
    shutil.rmtree(out, ignore_errors=True)
    log = os.path.join(tmp, "terminal.log")
    line = " ".join(shlex.quote(c) for c in cmd + ["--out", out, program])
    elapsed, _ = timed(["script", "-qec", line, log])
    with open(log, "rb") as f:
        text = f.read().decode("latin-1")
    # A console draws with cursor movements instead of spaces: drop the
    # escapes and every blank before reading the figure.
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\s", "", text)
    m = re.search(r"Walltime([0-9.]+)safterstart-up,(\d+)touchdownspersecond", text)
    if not m:
        sys.exit("no wall time in the terminal's output")
    return {"reported": float(m.group(1)), "rate": int(m.group(2)), "process": elapsed}


FLOOR = re.compile(r"^floor_compiled_median\s+\S+ \S+\s+(\S+) (ns|us|ms)\b", re.M)


def floor_rate(bench):
    """Touchdowns per second of the replay floor now: probe_bench's compiled
    floor (the touchdown's host calls as literal calls to a host that keeps
    nothing), CPU time, median of a few repetitions."""
    elapsed, text = timed([bench, "--benchmark_filter=^floor_compiled$", "--benchmark_repetitions=5",
                           "--benchmark_min_time=0.05", "--benchmark_report_aggregates_only=true",
                           "--benchmark_color=false"])
    m = FLOOR.search(text)
    if not m:
        sys.exit("probe_bench printed no floor:\n" + text)
    seconds = float(m.group(1)) * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3}[m.group(2)]
    return 1.0 / seconds


def median(runs, key):
    return statistics.median(r[key] for r in runs)


def summarise(name, runs, extra=""):
    print(f"{name}: {runs[0]['touchdowns']} touchdowns; median of {len(runs)} runs: "
          f"reported {median(runs, 'reported'):.3f} s after start-up ({median(runs, 'rate'):.0f} touchdowns/s), "
          f"whole process {median(runs, 'process'):.3f} s{extra}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--native", nargs=2, metavar=("TESTER", "PROGRAM"), required=True)
    ap.add_argument("--wine", nargs=2, metavar=("TESTER_EXE", "DLL"))
    ap.add_argument("--floor", metavar="PROBE_BENCH", help="pair each native run with the replay floor")
    ap.add_argument("--terminal-runs", type=int, default=3, help="runs on a terminal per build (0: none)")
    ap.add_argument("--out-json")
    args = ap.parse_args()
    result = {}
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out")
        tester, program = args.native
        wafer([tester], program, out)  # warm the page cache
        native = []
        for _ in range(args.runs):
            run = wafer([tester], program, out)
            if args.floor:
                # Each run paired with the floor measured just after it.
                run["floor_rate"] = floor_rate(args.floor)
                run["floor_ratio"] = run["rate"] / run["floor_rate"]
            native.append(run)
        summarise("native", native)
        if args.floor:
            ratios = sorted(r["floor_ratio"] for r in native)
            print(f"native against the replay floor of the same host calls (probe_bench's compiled floor, run "
                  f"after each wafer): floor median {median(native, 'floor_rate'):.0f} touchdowns/s; tester / floor "
                  f"median {statistics.median(ratios):.4f} (1/{1 / statistics.median(ratios):.0f}), "
                  f"{ratios[0]:.4f} to {ratios[-1]:.4f}")
            rate = median(native, "rate")
            print(f"goal, at least 50000 touchdowns/s natively with all outputs: "
                  f"{'met' if rate >= 50000 else 'NOT met'} ({rate:.0f})")
        result["native"] = native

        if args.wine:
            exe, dll = args.wine
            subprocess.run(["wineserver", "-w"], check=False)
            cold_start, _ = timed(["wine", exe, "--help"])
            subprocess.run(["wineserver", "-w"], check=False)
            cold = wafer(["wine", exe], dll, out)
            warm, starts = [], []
            for _ in range(args.runs):
                starts.append(timed(["wine", exe, "--help"])[0])
                warm.append(wafer(["wine", exe], dll, out))
            start = statistics.median(starts)
            after = median(warm, "process") - start
            summarise("wine (warm)", warm, f", Wine's start {start:.3f} s, so {after:.3f} s after Wine's start")
            print(f"wine (cold, one run): whole process {cold['process']:.3f} s, reported {cold['reported']:.3f} s; "
                  f"a cold Wine start alone {cold_start:.3f} s, so {cold['process'] - cold_start:.3f} s after it")
            goal = max(after, cold["process"] - cold_start)
            result["wine"] = {"warm": warm, "start": starts, "cold": cold, "cold_start": cold_start}

        if args.terminal_runs and shutil.which("script"):
            builds = [("native", [tester], program)]
            if args.wine:
                builds.append(("wine", ["wine", args.wine[0]], args.wine[1]))
            for name, cmd, prog in builds:
                runs = [on_terminal(cmd, prog, out, tmp) for _ in range(args.terminal_runs)]
                print(f"{name} on a terminal (progress bar drawn): median of {len(runs)} runs: reported "
                      f"{median(runs, 'reported'):.3f} s after start-up ({median(runs, 'rate'):.0f} touchdowns/s), "
                      f"whole process {median(runs, 'process'):.3f} s")
                result[name + "_terminal"] = runs
        if args.wine:
            verdict = f"{'met' if goal < 1 else 'NOT met'} with output to files ({goal:.3f} s)"
            if "wine_terminal" in result:
                t = median(result["wine_terminal"], "process") - start
                alone = median(result["wine_terminal"], "reported")
                verdict += (f"; {'met' if t < 1 else 'NOT met'} on a terminal ({t:.3f} s after Wine's start, "
                            f"{alone:.3f} s for the run alone)")
            print(f"goal, a default wafer under Wine in under 1 s after Wine's start: {verdict}")
    if args.out_json:
        with open(args.out_json, "w", encoding="utf-8") as f:
            json.dump(result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
