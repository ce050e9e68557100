#!/usr/bin/env python3
"""Virtual test time against its floor, the sum of the waits the program
itself asks for.

The tester's summary prints per item the mean virtual time and, in
brackets, the mean waits; the text datalog prints each die's touchdown time
to the microsecond.  This script recomputes both from the trace of the same run (every
Delay the program made, every host call by kind) and holds the tester to
them:

  check   with no operation cost, time equals floor per item and per
          touchdown; with a cost per kind, time equals floor plus cost times
          the calls of that kind, per item and per touchdown, and the floor
          the same as with costs off.
  report  a default wafer with costs off and with a modelled cost per kind:
          what each item adds over its floor, and which kinds add it.

  test_time.py check  --program PROG -- TESTER...
  test_time.py report --program PROG [--out-json F] -- TESTER...
"""
import argparse, collections, json, os, re, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "verify"))
from tester_run import listing

# Filled from the tester's own tables by load_tables().
FLOW = []  # export, short name as the summary prints it
EXPORT_SHORT = {}

KIND = {}  # host operation -> the --op-cost kind it is charged as
KINDS = []  # the kinds, in the order of the table

# Per-call costs of a real tester, as modelled: read for the report from
# the table the safety monitor's clock is built from.
COSTS_HEADER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                            "tester", "safety", "modelled_cost.h")
COSTS_TABLE = "inline constexpr ModelledCost kModelledCosts[] = {"
COSTS_ROW = re.compile(r'\s*\{"([a-z][a-z-]*)",\s*((?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\},\s*(?://.*)?$')


class FormatError(Exception):
    pass


def read_modelled(path=COSTS_HEADER):
    """{kind: seconds a call} from the header's table, in its order.  Every
    line inside the table must be a row, a comment or blank: a table whose
    form has changed stops here with its file and line, never with a cost
    left out."""
    costs, start = {}, None
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            text = line.strip()
            if start is None:
                if text == COSTS_TABLE:
                    start = n
                continue
            if text == "};":
                if not costs:
                    raise FormatError(f"{path}:{start}: the table of modelled costs has no rows")
                return costs
            if not text or text.startswith("//"):
                continue
            m = COSTS_ROW.match(line)
            if not m:
                raise FormatError(f'{path}:{n}: not a row of the modelled costs ({{"kind", seconds}},): {text}')
            if m.group(1) in costs:
                raise FormatError(f"{path}:{n}: a second row for {m.group(1)}")
            costs[m.group(1)] = float(m.group(2))
    if start is None:
        raise FormatError(f"{path}: no line '{COSTS_TABLE}'")
    raise FormatError(f"{path}:{start}: the table of modelled costs has no end '}};'")


# Enough defects that touchdowns end early and items run on one site.
SMALL_WAFER = ["--diameter", "40", "--die", "2.5x2.5", "--edge", "3", "--seed", "7", "--defects", "8"]


class Failure(Exception):
    pass


def load_tables(tester):
    """The flow's items and the host operations from the tester that is
    checked."""
    FLOW[:] = [(item[0], item[1]) for item in listing(tester, "--list-flow")]
    EXPORT_SHORT.update(FLOW)
    for name, _, _, _, kind in listing(tester, "--list-host-ops"):
        KIND[name] = kind
        if kind not in KINDS:
            KINDS.append(kind)


def run_tester(tester, program, args, tmp, tag):
    out = os.path.join(tmp, tag)
    trace = os.path.join(tmp, tag + ".trace")
    cmd = tester + ["--out", out, "--trace", trace] + args + [program]
    # Output to files, not pipes: under Wine its server and services inherit
    # a pipe and keep it open for seconds after the tester has exited.
    with open(os.path.join(tmp, tag + ".out"), "w+") as so, open(os.path.join(tmp, tag + ".err"), "w+") as se:
        code = subprocess.run(cmd, stdout=so, stderr=se, stdin=subprocess.DEVNULL, timeout=600).returncode
        so.seek(0)
        se.seek(0)
        if code != 0:
            raise Failure(f"{' '.join(cmd)} exited with {code}:\n{se.read()}")
        return so.read(), trace, os.path.join(out, "LOT1_datalog.txt")


def parse_summary(text):
    m = re.search(r"^Virtual test time per touchdown: (\S+) ms$", text, re.M)
    if not m:
        raise Failure("the summary has no virtual test time per touchdown:\n" + text)
    items = {}
    for short in list(EXPORT_SHORT.values()) + ["EOT"]:
        m2 = re.search(r"^  " + re.escape(short) + r"\s+(\d+) runs\s+(\S+) ms  \((\S+) ms\)$", text, re.M)
        if not m2:
            raise Failure(f"the summary has no line for {short}:\n" + text)
        items[short] = {"runs": int(m2.group(1)), "time": m2.group(2), "floor": m2.group(3)}
    return {"touchdown": m.group(1), "items": items}


def new_part():
    return {"wait": 0.0, "calls": collections.Counter(), "sites": None}


def parse_trace(path):
    """Touchdowns in order: per item and for EOT the waits and the calls by
    kind, and the whole touchdown's."""
    touchdowns, td, part, counted = [], None, None, False
    op = re.compile(r"^([A-Za-z]+)\(")
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("# wafer "):
                m = re.match(r"# wafer (\d+) touchdown (\d+):", line)
                td = {"key": (int(m.group(1)), int(m.group(2))), "items": {}, "eot": None, "all": new_part()}
                touchdowns.append(td)
            elif line.startswith(">> "):
                name = line[3:line.index("(")]
                part = new_part()
                counted = td is not None and (name in EXPORT_SHORT or name == "EOT_TextMode1")
                if td is not None and name in EXPORT_SHORT:
                    td["items"][EXPORT_SHORT[name]] = part
                elif td is not None and name == "EOT_TextMode1":
                    td["eot"] = part
            elif line.startswith("<< "):
                if line.startswith("<< EOT_TextMode1"):
                    td = None
                part, counted = None, False
            elif part is not None:
                m = op.match(line)
                if not m or m.group(1) not in KIND:
                    continue  # MessageBoxA, comments
                kind = KIND[m.group(1)]
                if m.group(1) == "GetActiveSites" and part["sites"] is None:
                    part["sites"] = line.split(" -> ", 1)[-1].strip()
                wait = 0.0
                if kind == "delay":
                    seconds = float(line[line.index("(") + 1:line.rindex(")")])
                    if 0 < seconds < 1e6:  # what the host waits for; nonsense waits are none
                        wait = seconds
                for p in (part, td["all"]) if counted else (part,):
                    p["calls"][kind] += 1
                    p["wait"] += wait
    return touchdowns


def parse_datalog(path):
    """Test time of each touchdown (ms) from the text datalog's dice."""
    times, wafer, key = {}, 0, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"=== Wafer \S+-(\d+) ===", line)
            if m:
                wafer = int(m.group(1))
            m = re.match(r"Die \(.*\)  site \d  touchdown (\d+)  part", line)
            if m:
                key = (wafer, int(m.group(1)))
            m = re.search(r"  test time (\S+) ms$", line)
            if m:
                times.setdefault(key, []).append(float(m.group(1)))
    return times


def cost_of(calls, costs):
    return sum(costs.get(k, 0.0) * n for k, n in calls.items())


def mean_of(parts, costs):
    """Runs, mean floor and mean expected time (ms) and mean calls by kind
    of the runs of one export."""
    n = len(parts)
    return {
        "runs": n,
        "floor": 1000 * sum(p["wait"] for p in parts) / n if n else 0.0,
        "time": 1000 * sum(p["wait"] + cost_of(p["calls"], costs) for p in parts) / n if n else 0.0,
        "calls": {k: sum(p["calls"][k] for p in parts) / n if n else 0.0 for k in KINDS},
    }


def means(touchdowns, costs):
    """Per item from the trace, and for EOT after every touchdown."""
    out = {short: mean_of([td["items"][short] for td in touchdowns if short in td["items"]], costs)
           for short in EXPORT_SHORT.values()}
    out["EOT"] = mean_of([td["eot"] for td in touchdowns if td["eot"] is not None], costs)
    return out


def close(printed, value, what, problems):
    # The summary prints two decimals in ms; allow its rounding only.
    if abs(float(printed) - value) > 0.005 + 1e-9:
        problems.append(f"{what}: the summary prints {printed} ms, the trace gives {value:.6f} ms")


def check_run(tester, program, tmp, tag, options, costs, problems):
    """options: the --op-cost settings given; costs: what they must amount
    to per kind."""
    args = list(SMALL_WAFER)
    for kind, seconds in options.items():
        args += ["--op-cost", f"{kind}={seconds!r}"]
    summary_text, trace, datalog = run_tester(tester, program, args, tmp, tag)
    summary = parse_summary(summary_text)
    touchdowns = parse_trace(trace)
    if not touchdowns:
        raise Failure(f"{tag}: the trace holds no touchdown")
    expected = means(touchdowns, costs)
    early = sum(1 for td in touchdowns if len(td["items"]) < len(FLOW))
    one_site = sum(1 for td in touchdowns for p in td["items"].values() if p["sites"] not in (None, "1, 1"))
    for short, want in expected.items():
        got = summary["items"][short]
        if got["runs"] != want["runs"]:
            problems.append(f"{tag} {short}: {got['runs']} runs in the summary, {want['runs']} in the trace")
        close(got["floor"], want["floor"], f"{tag} {short} floor", problems)
        close(got["time"], want["time"], f"{tag} {short} time", problems)
        if not costs and got["time"] != got["floor"]:
            problems.append(f"{tag} {short}: time {got['time']} ms is not its floor {got['floor']} ms")
    # Every touchdown's time from the datalog, which prints it to the us.
    times = parse_datalog(datalog)
    total = 0.0
    for td in touchdowns:
        want = 1000 * (td["all"]["wait"] + cost_of(td["all"]["calls"], costs))
        total += want
        for got in times.get(td["key"], []):
            if abs(got - want) > 0.0005 + 1e-9 * max(1.0, want):
                problems.append(f"{tag} wafer {td['key'][0]} touchdown {td['key'][1]}: datalog test time "
                                f"{got!r} ms, trace gives {want!r} ms")
        if td["key"] not in times:
            problems.append(f"{tag}: touchdown {td['key']} has no die in the datalog")
    close(summary["touchdown"], total / len(touchdowns), f"{tag} touchdown", problems)
    floors = {short: summary["items"][short]["floor"] for short in expected}
    return len(touchdowns), early, one_site, floors


def check(tester, program):
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        n, early, one_site, floors = check_run(tester, program, tmp, "costs-off", {}, {}, problems)
        if early == 0 or one_site == 0:
            problems.append("the small wafer no longer has touchdowns that end early or items on one site")
        # Distinct costs per kind, so that a call charged as the wrong kind
        # changes the sum.
        distinct = {k: (i + 1) * 1e-5 for i, k in enumerate(KINDS)}
        runs = {"cost-per-kind": check_run(tester, program, tmp, "cost-per-kind", distinct, distinct, problems)}
        # "all" sets every kind.
        runs["cost-all"] = check_run(tester, program, tmp, "cost-all", {"all": 1e-4}, {k: 1e-4 for k in KINDS},
                                     problems)
        # A cost lengthens the touchdown, never the waits the program makes.
        for tag, (_, _, _, costed) in runs.items():
            if costed != floors:
                problems.append(f"{tag}: floors {costed} differ from the floors with costs off {floors}")
    for p in problems[:40]:
        print(p)
    if problems:
        print(f"{len(problems)} differences")
        return 1
    print(f"virtual time equals the waits with costs off and waits plus cost times calls with costs on, "
          f"per item and for each of {n} touchdowns ({early} ending early, {one_site} item runs on one site)")
    return 0


def report(tester, program, out_json):
    modelled = read_modelled()
    with tempfile.TemporaryDirectory() as tmp:
        off_text, trace, _ = run_tester(tester, program, [], tmp, "off")
        args = []
        for kind, seconds in modelled.items():
            args += ["--op-cost", f"{kind}={seconds!r}"]
        on_text, _, _ = run_tester(tester, program, args, tmp, "modelled")
        touchdowns = parse_trace(trace)
    off, on = parse_summary(off_text), parse_summary(on_text)
    derived = means(touchdowns, modelled)

    print("Modelled cost per call: " + ", ".join(
        f"{k} {v * 1e6:g} us" for k, v in modelled.items()))
    print(f"\nDefault wafer, {len(touchdowns)} touchdowns. Times in ms, mean per touchdown that ran the item.")
    print(f"{'item':10} {'runs':>5} {'floor':>8} {'costs off':>9} {'modelled':>9} {'adds':>7} {'adds %':>6}"
          f"  largest kinds (calls a run)")
    rows = []
    for _, short in FLOW:
        f, t0, t1 = off["items"][short]["floor"], off["items"][short]["time"], on["items"][short]["time"]
        adds = float(t1) - float(f)
        calls = derived[short]["calls"]
        share = sorted(((modelled[k] * calls[k] * 1000, k) for k in KINDS if calls[k]), reverse=True)[:3]
        kinds = ", ".join(f"{k} {ms:.2f} ({calls[k]:.1f})" for ms, k in share)
        pct = 100 * adds / float(f) if float(f) else 0.0
        print(f"{short:10} {off['items'][short]['runs']:>5} {f:>8} {t0:>9} {t1:>9} {adds:>7.2f} {pct:>5.0f}%  {kinds}")
        rows.append({"item": short, "runs": off["items"][short]["runs"], "floor_ms": float(f),
                     "off_ms": float(t0), "modelled_ms": float(t1), "adds_ms": adds,
                     "calls": calls})
    floor_td = 1000 * sum(td["all"]["wait"] for td in touchdowns) / len(touchdowns)
    td_adds = float(on["touchdown"]) - float(off["touchdown"])
    print(f"{'touchdown':10} {len(touchdowns):>5} {floor_td:>8.2f} {off['touchdown']:>9} {on['touchdown']:>9} "
          f"{td_adds:>7.2f} {100 * td_adds / floor_td:>5.0f}%  (EOT included)")
    if out_json:
        with open(out_json, "w", encoding="utf-8") as f:
            json.dump({"modelled": modelled, "items": rows, "touchdown": {
                "floor_ms": floor_td, "off_ms": float(off["touchdown"]), "modelled_ms": float(on["touchdown"])}},
                f, indent=1)
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["check", "report"])
    ap.add_argument("--program", required=True)
    ap.add_argument("--out-json")
    argv = sys.argv[1:]
    if "--" not in argv:
        ap.error("no tester command after --")
    cut = argv.index("--")
    args, tester = ap.parse_args(argv[:cut]), argv[cut + 1:]
    if not tester:
        ap.error("no tester command after --")
    load_tables(tester)
    try:
        if args.mode == "check":
            return check(tester, args.program)
        return report(tester, args.program, args.out_json)
    except (Failure, FormatError) as e:
        print(e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
