#!/usr/bin/env python3
"""A default wafer's STDF datalog, map and report, end to end.

Natively (--native TESTER PROGRAM):
  - round trip: `TESTER report` reads the run's STDF back and counts
    PIR = PRR = dice and PTR = datalog rows (both from the CSV datalog), and
    bins (from the part results and from the HBR summary) adding up to the
    dice, bin by bin as in the CSV;
  - `report` gives the same map and report, byte for byte, as the run;
  - the SVG and the HTML are well-formed (XML and HTML parsers), hold every
    die of the CSV at its place in its bin, every bin in the legend and the
    bin table, and nothing outside the page (no script, link or source);
  - the reader's errors: the real file cut inside a record header, inside a
    PTR, before the MRR, and with a string running past its record; each
    gives exit 2, one line naming the offset of the bad record, no output;
  - bad --dice lists and bad `report` command lines: exit 2, one line, no
    output; an STDF file that cannot be put in place: exit 1, one line,
    and none of the set put in place;
  - no .tmp file is left behind.
With --wine EXE DLL, in place of the checks above: the same wafer run as
TR6800.EXE under Wine writes the same STDF, map and report as the native
run, and its `report` reads the native STDF into the same ones.

usage: check_report.py --native TESTER PROGRAM [--wine EXE DLL]"""
import argparse, csv, html.parser, math, os, re, shutil, struct, subprocess, sys, tempfile
import xml.etree.ElementTree as ET

from check_golden import content_hash, mask_job_rev, record, records

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tester_run import Checks, listing

RUN = ["--start-time", "1700000000", "--node", "check"]
SVG = "{http://www.w3.org/2000/svg}"
OUTPUTS = ["LOT1.stdf", "LOT1_map.svg", "LOT1_tests.csv", "LOT1_report.html"]

check = Checks()


def run(cmd, timeout=300):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)


class TagBalance(html.parser.HTMLParser):
    """Every element closed in order, as an HTML parser sees the page."""
    VOID = {"meta", "br", "hr", "img", "input", "link"}

    def __init__(self):
        super().__init__()
        self.stack, self.problems = [], []

    def handle_starttag(self, tag, attrs):
        if tag not in self.VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        pass

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            self.problems.append(f"</{tag}> closes <{self.stack[-1] if self.stack else 'nothing'}> at {self.getpos()}")
        else:
            self.stack.pop()


def csv_dice(path):
    dice, rows = {}, 0
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            rows += 1
            dice[int(row["part_id"])] = (int(row["x"]), int(row["y"]), int(row["bin"]), row["bin_name"])
    return dice, rows


def parse_report_stdout(text):
    counts = dict(re.findall(r"\b([A-Z]{3}) (\d+)", text.split("Records:")[1].splitlines()[0]))
    bins = {}
    for line in text.splitlines():
        m = re.match(r"\s*(\d+)\s+(\S*)\s+(\d+)\s+(\d+|-)\s*$", line)
        if m:
            bins[int(m.group(1))] = (m.group(2), int(m.group(3)), None if m.group(4) == "-" else int(m.group(4)))
    return {k: int(v) for k, v in counts.items()}, bins


def path_dice(d):
    """The dice of a layer's path: unit squares "Mx yh1v1h-1z" in die coordinates."""
    squares = re.findall(r"M(-?\d+) (-?\d+)h1v1h-1z", d)
    check("".join(f"M{x} {y}h1v1h-1z" for x, y in squares) == d, "a layer's path holds unit squares only")
    return [(int(x), int(y)) for x, y in squares]


def check_map(svg_path, dice, bins):
    root = ET.parse(svg_path).getroot()
    check(root.tag == SVG + "svg", "the map is an SVG document")
    drawn, twice = {}, []
    for path in root.iter(SVG + "path"):
        if path.get("class") == "layer":
            for position in path_dice(path.get("d")):
                if position in drawn:
                    twice.append(position)
                drawn[position] = int(path.get("data-layer"))
    check(not twice, f"each die drawn once {twice[:5]}")
    want = {(x, y): b for x, y, b, _ in dice.values()}
    check(drawn == want, f"the map draws every die at its place in its bin ({len(drawn)} of {len(want)})")
    legend = [t.text for g in root.iter(SVG + "g") if g.get("class") == "entry" for t in g.iter(SVG + "title")]
    missing = [f"{n} {name}" for n, (name, _, _) in bins.items() if not any(l.startswith(f"{n} {name}:") for l in legend)]
    check(not missing and len(legend) == len(bins), f"the map's legend lists every bin ({len(legend)}) {missing}")
    for svg in root.iter(SVG + "svg"):
        if svg is not root:
            check(svg.get("viewBox") is not None, "each wafer's map has a viewBox")


def check_page(html_path, bins, tests):
    text = open(html_path, encoding="utf-8").read()
    try:
        ET.fromstring(text.split("\n", 1)[1])  # past <!DOCTYPE html>
        check(True, "the report is well-formed XML")
    except ET.ParseError as e:
        check(False, f"the report is well-formed XML: {e}")
    balance = TagBalance()
    balance.feed(text)
    balance.close()
    check(not balance.problems and not balance.stack,
          f"the report's HTML elements are balanced {balance.problems[:3]} {balance.stack}")
    # Its own two scripts (the data and the code) and links within the page
    # only; nothing is loaded from elsewhere.
    scripts = re.findall(r"<script[^>]*>", text)
    check(scripts == ['<script type="application/json" id="report-data">', "<script>"],
          f"the report's scripts are its own two {scripts}")
    outside = re.findall(r"<link|\bsrc=|\bhref=\"(?!#)|url\(|@import|\bfetch\(|XMLHttpRequest|import\(|"
                         r"https?://(?!www\.w3\.org/2000/svg\")", text)
    check(not outside, f"the report is self-contained {outside[:5]}")
    table = re.search(r'<table class="bins">(.*?)</table>', text, re.S).group(1)
    rows = re.findall(r"<tr><td>(\d+)</td><td class=\"l\">.*?</span>([^<]*)</td><td>[PF ]</td><td>(\d+)</td>", table)
    got = {int(n): (name, int(d)) for n, name, d in rows}
    want = {n: (name, d) for n, (name, d, _) in bins.items()}
    check(got == want, f"the bin table holds every bin with its dice ({len(got)} rows)")
    for section in ("yield", "bins", "pareto", "map", "tests", "distributions", "trim", "time"):
        check(f'<h2 id="{section}">' in text, f"the report has its {section} section")
    histograms = dict(re.findall(r'<details class="hist" id="hist-(\d+)"><summary>.*?<title>\1 ([^<]*)</title>',
                                 text, re.S))
    check(sorted(int(n) for n in histograms) == sorted(tests),
          f"every test of the datalog has its histogram ({len(histograms)} of {len(tests)})")
    labels = list(histograms.values())
    check(len(set(labels)) == len(labels), "the tests' names in the report are unique")
    check(sum(1 for l in labels if l.startswith("AUX")) == 2, f"both AUX tests, told apart {[l for l in labels if 'AUX' in l]}")
    tests_table = re.search(r'<table class="sortable tests" id="tests-all">(.*?)</table>', text, re.S).group(1)
    numbers = [int(n) for n in re.findall(r'<tr(?: class="flag")?><td data-v="\d+">(\d+)</td>', tests_table)]
    check(sorted(numbers) == sorted(tests), f"the table of tests has a row per test ({len(numbers)})")


def check_text_datalog(text_path, csv_path):
    """The text datalog holds the CSV's rows, each value to six significant
    digits beside its unit, in columns that line up."""
    rows = list(csv.DictReader(open(csv_path, newline="")))
    lines = [l.rstrip("\n") for l in open(text_path, encoding="utf-8") if re.match(r"  +\d+  ", l)]
    check(len(lines) == len(rows), f"the text datalog has a line per CSV row ({len(lines)} of {len(rows)})")
    bad, ends = [], set()
    row_line = re.compile(r"  +(\d+)  (\S+) +(\S+) (\S*) +(\S+) +(\S+)  (\S+)(?: (\S+))?(  FAIL)?$")
    for line, row in zip(lines, rows):
        m = row_line.match(line)
        if not m:
            bad.append(line)
            continue
        number, item, value, unit, low, high, condition, condition_unit, fail = m.groups()
        want = [row["test_number"], row["item"], f"{float(row['value']):.6g}", row["unit"],
                f"{float(row['low']):.6g}", f"{float(row['high']):.6g}", f"{float(row['condition']):.6g}",
                row["condition_unit"] or None, None if row["pass"] == "1" else "  FAIL"]
        got = [number, item, value, unit, low, high, condition, condition_unit, fail]
        if [g if i not in (2, 4, 5, 6) else float(g) for i, g in enumerate(got)] != \
           [w if i not in (2, 4, 5, 6) else float(w) for i, w in enumerate(want)]:
            bad.append(f"{line!r} against {want}")
        ends.add((m.end(3), m.start(4)))
    check(not bad, f"each line of the text datalog is its CSV row to six digits {bad[:2]}")
    check(len(ends) == 1, f"the values and units of the text datalog line up {sorted(ends)[:4]}")


def csv_results(path):
    """Every datalog row of the CSV: per test number its limits, unit and (site, value)s."""
    tests = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            t = tests.setdefault(int(row["test_number"]), {"item": row["item"], "unit": row["unit"],
                                                           "low": float(row["low"]), "high": float(row["high"]),
                                                           "values": []})
            t["values"].append((int(row["site"]), float(row["value"])))
    return tests


def check_tests_csv(path, results):
    """LOT1_tests.csv against figures computed here from the CSV datalog."""
    rows = list(csv.DictReader(open(path, newline="")))
    by_key = {(int(r["test_number"]), r["site"]): r for r in rows}
    check(len(by_key) == len(rows), "one line per test and site")
    worst = []

    def close(got, want, what, rel=2e-6):
        if got == "" or abs(float(got) - want) > rel * max(1.0, abs(want)):
            worst.append(f"{what}: {got} against {want}")

    for number, t in results.items():
        for site in ("all", "1", "2"):
            values = [v for s, v in t["values"] if site == "all" or s == int(site)]
            r = by_key.get((number, site))
            if r is None:
                worst.append(f"no line for test {number} site {site}")
                continue
            n = len(values)
            mean = sum(values) / n
            sigma = math.sqrt(sum((v - mean) ** 2 for v in values) / (n - 1))
            # The CSV datalog holds the doubles the host measured, the STDF
            # (and so the table) their R4 values: agreement to float precision.
            if int(r["n"]) != n:
                worst.append(f"{number}/{site}: n {r['n']} against {n}")
            close(r["mean"], mean, f"{number}/{site} mean", 1e-6)
            close(r["sigma"], sigma, f"{number}/{site} sigma", 1e-5 if sigma > 1e-3 else 1e-3)
            below = sum(v < t["low"] for v in values)
            above = sum(v > t["high"] for v in values)
            if (int(r["fails_below"]), int(r["fails_above"])) != (below, above):
                worst.append(f"{number}/{site}: fails {r['fails_below']} {r['fails_above']} against {below} {above}")
            if sigma > 0:
                close(r["cp"], (t["high"] - t["low"]) / (6 * sigma), f"{number}/{site} cp", 1e-4)
                close(r["cpk"], min(t["high"] - mean, mean - t["low"]) / (3 * sigma), f"{number}/{site} cpk", 1e-4)
            else:
                if r["cp"] or r["cpk"]:
                    worst.append(f"{number}/{site}: Cp/Cpk {r['cp']} {r['cpk']} with sigma 0")
        s1 = [v for s, v in t["values"] if s == 1]
        s2 = [v for s, v in t["values"] if s == 2]
        if len(s1) > 1 and len(s2) > 1:
            var = lambda xs: sum((v - sum(xs) / len(xs)) ** 2 for v in xs)
            pooled = math.sqrt((var(s1) + var(s2)) / (len(s1) + len(s2) - 2))
            if pooled > 0:
                shift = abs(sum(s1) / len(s1) - sum(s2) / len(s2)) / pooled
                close(by_key[(number, "all")]["site_shift_sigmas"], shift, f"{number} shift", 1e-4)
    check(not worst, f"the table of tests agrees with the CSV datalog ({len(results)} tests) {worst[:4]}")
    check(sorted({int(r["test_number"]) for r in rows}) == sorted(results), "the table of tests holds every test")


def check_truncated(tester, stdf, tmp):
    data = open(stdf, "rb").read()
    recs = records(data)
    names = {(15, 10): "PTR", (1, 20): "MRR", (5, 20): "PRR"}
    ptr = next(r for r in recs[len(recs) // 2:] if (r[1], r[2]) == (15, 10))
    prr = next(r for r in recs if (r[1], r[2]) == (5, 20))
    mrr = recs[-1]
    check(names.get((mrr[1], mrr[2])) == "MRR", "the datalog ends with its MRR")
    tail_ptr = next(r for r in recs if (r[1], r[2]) == (15, 10) and r[3] > 20)
    bad_string = bytearray(data[:tail_ptr[0] + 4 + tail_ptr[3]])
    bad_string[tail_ptr[0] + 4 + 12] = 255  # TEST_TXT's length byte: past the record
    first_wir = next(r for r in recs if (r[1], r[2]) == (2, 10))
    dice_before = lambda offset: sum(1 for r in recs if (r[1], r[2]) == (5, 20) and r[0] + 4 + r[3] <= offset)
    far = data[:6]
    cases = [
        # (what, bytes, offset the message must name, pattern, dice read or None for a refusal)
        ("cut inside a PTR", data[:ptr[0] + 9], ptr[0], r"PTR.*runs past the end", dice_before(ptr[0])),
        ("cut before the MRR", data[:mrr[0]], mrr[0], r"without an MRR", dice_before(mrr[0])),
        ("cut inside the first part's header", data[:prr[0] + 2], prr[0], r"no part results.*header cut short",
         None),
        ("no part record at all", data[:first_wir[0] + 4 + first_wir[3]], first_wir[0] + 4 + first_wir[3],
         r"no part results", None),
        ("every record of REC_LEN 0", far + bytes([0, 0, 5, 20, 0, 0, 1, 20]), None,
         r"no part results \(PRR\) to report \(1 PRR without a bin\)", None),
        ("a string past its record", bytes(bad_string), tail_ptr[0], r"PTR.*TEST_TXT", None),
        ("an empty file", b"", 0, r"empty", None),
        ("not an STDF file", b"lot,wafer,x,y\n1,2,3,4\n", 0, r"not an STDF file", None),
    ]
    for what, content, offset, pattern, dice in cases:
        path = os.path.join(tmp, "cut.stdf")
        with open(path, "wb") as f:
            f.write(content)
        out = os.path.join(tmp, "cut_out")
        shutil.rmtree(out, ignore_errors=True)
        r = run(tester + ["report", path, "--out", out])
        err = [l for l in r.stderr.replace("\r", "").splitlines() if l.strip()]
        named = offset is None or (len(err) == 1 and f"offset {offset}:" in err[0])
        if dice is None:
            ok = (r.returncode == 2 and len(err) == 1 and named and re.search(pattern, err[0])
                  and not (os.path.isdir(out) and os.listdir(out)))
            check(ok, f"{what}: refused, exit {r.returncode}, {err}")
            continue
        # Read as far as it goes: a warning naming the offset, on the
        # terminal and in the page, the dice before it, exit 0.
        page = os.path.join(out, "cut_report.html")
        text = open(page, encoding="utf-8").read() if os.path.exists(page) else ""
        shown = re.search(r'<p class="warning" id="incomplete">([^<]*)</p>', text)
        read = re.search(r"(\d+) dice, \d+ pass", r.stdout)
        ok = (r.returncode == 0 and named and re.search(pattern, err[0]) and "warning" in err[0]
              and shown is not None and f"offset {offset}:" in shown.group(1)
              and read is not None and int(read.group(1)) == dice)
        check(ok, f"{what}: read with a warning, exit {r.returncode}, {err}, "
                  f"{read.group(1) if read else '?'} of {dice} dice, page: {shown.group(1) if shown else None}")


def many_bins_and_wafers(path, n=1200):
    """A small datalog of n wafers of one die each, every die in a bin of its own."""

    out = [record(0, 10, bytes([2, 4])), record(1, 10, struct.pack("<IIBc", 0, 0, 1, b" "))]
    for w in range(n):
        out += [record(2, 10, bytes([1, 255])),
                record(5, 20, struct.pack("<BBBHHHhh", 1, 1, 8, 0, 2 + w, 2 + w, w % 40, w // 40)),
                record(2, 20, bytes([1, 255]))]
    out.append(record(1, 20, b""))
    with open(path, "wb") as f:
        f.write(b"".join(out))


def check_bounded(tester, tmp):
    """The map and the page stay small whatever the bins and wafers: a
    35 KB datalog of 1,200 wafers and 1,200 bins."""
    stdf = os.path.join(tmp, "many.stdf")
    many_bins_and_wafers(stdf)
    out = os.path.join(tmp, "many_out")
    r = run(tester + ["report", stdf, "--out", out])
    if not check(r.returncode == 0, f"report reads 1,200 wafers of 1,200 bins {r.stderr.strip()}"):
        return
    svg, page = os.path.join(out, "many_map.svg"), os.path.join(out, "many_report.html")
    sizes = (os.path.getsize(stdf), os.path.getsize(svg), os.path.getsize(page))
    text = open(page, encoding="utf-8").read()
    check(sizes[1] < 1_000_000 and sizes[2] < 4_000_000,
          f"the map and the page stay bounded: STDF {sizes[0]}, SVG {sizes[1]}, page {sizes[2]} bytes")
    check("1175 more wafers are not drawn" in text and "1175 more wafers are not drawn" in open(svg).read(),
          "the map and the page say which wafers they leave out")
    check(re.search(r"\d+ more, \d+ dice</text>", text) is not None, "a legend too long says what it leaves out")
    rows = re.search(r'<table class="sortable" id="wafer-bins">(.*?)</table>', text, re.S).group(1)
    check(rows.count("<tr>") == 1 + 1200 and "Other bins" in rows,
          "the bins per wafer hold every wafer, the rarest bins in one column")


def check_bad_input(tester, program, tmp):
    lists = {"bogus.dice": "0 0 good\n1 0 bogus\n", "off.dice": "0 0 good\n90 0 good\n"}
    for name, text in lists.items():
        with open(os.path.join(tmp, name), "w") as f:
            f.write(text)
    out = os.path.join(tmp, "bad_out")
    cases = [
        # (what, arguments, pattern of the one line on stderr)
        ("missing die list", ["--dice", os.path.join(tmp, "none.dice"), program], r"cannot read die list .*none\.dice"),
        ("unknown die kind", ["--dice", os.path.join(tmp, "bogus.dice"), program],
         r"bogus\.dice:2: unknown die kind 'bogus'"),
        ("die off the wafer", ["--dice", os.path.join(tmp, "off.dice"), program],
         r"off\.dice:2: die \(90, 0\) is not on the wafer"),
        ("report without a file", ["report"], r"no STDF file given"),
        ("report of two files", ["report", "a.stdf", "b.stdf"], r"more than one STDF file given"),
        ("report with an unknown option", ["report", "--bogus", "a.stdf"], r"unknown option --bogus"),
        ("report of a missing file", ["report", os.path.join(tmp, "none.stdf")], r"cannot read STDF file .*none\.stdf: no such file"),
    ]
    for what, args, pattern in cases:
        if args[0] == "report":
            args = args + ["--out", out]
        else:
            args = ["--out", out] + args
        r = run(tester + args)
        err = [l for l in r.stderr.replace("\r", "").splitlines() if l.strip()]
        ok = (r.returncode == 2 and len(err) == 1 and re.search(pattern, err[0])
              and not (os.path.isdir(out) and os.listdir(out)))
        check(ok, f"{what}: exit {r.returncode}, {err}")

    # A folder where the STDF file should go: the rename fails.
    blocked = os.path.join(tmp, "blocked")
    os.makedirs(os.path.join(blocked, "LOT1.stdf", "inside"))
    r = run(tester + ["--diameter", "20", "--out", blocked, program])
    err = [l for l in r.stderr.replace("\r", "").splitlines() if l.strip()]
    check(r.returncode == 1 and len(err) == 1 and re.search(r"cannot put .*LOT1\.stdf in place", err[0])
          and os.listdir(blocked) == ["LOT1.stdf"],
          f"an STDF file that cannot be put in place: exit {r.returncode}, {err}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native", nargs=2, required=True, metavar=("TESTER", "PROGRAM"))
    ap.add_argument("--wine", nargs=2, metavar=("EXE", "DLL"))
    a = ap.parse_args()
    tester, program = [a.native[0]], a.native[1]
    tmp = tempfile.mkdtemp()
    try:
        out = os.path.join(tmp, "run")
        r = run(tester + RUN + ["--out", out, program])
        if not check(r.returncode == 0, f"the default wafer runs natively {r.stderr.strip()}"):
            return 1
        dice, rows = csv_dice(os.path.join(out, "LOT1_datalog.csv"))
        tested = int(re.search(r"(\d+) dice tested", r.stdout).group(1))
        check(tested == len(dice), f"the CSV holds every die ({len(dice)} of {tested})")
        check(sorted(os.listdir(out)) == sorted(OUTPUTS + ["LOT1_datalog.txt", "LOT1_datalog.csv", "LOT1_safety.toml"]),
              f"the run leaves its outputs and nothing else: {sorted(os.listdir(out))}")

        if not a.wine:
            rep = os.path.join(tmp, "report")
            r = run(tester + ["report", os.path.join(out, "LOT1.stdf"), "--out", rep])
            if not check(r.returncode == 0, f"report reads the run's STDF {r.stderr.strip()}"):
                return 1
            counts, bins = parse_report_stdout(r.stdout)
            check(counts.get("PIR") == tested and counts.get("PRR") == tested,
                  f"PIR = PRR = dice: {counts.get('PIR')}, {counts.get('PRR')}, {tested}")
            check(counts.get("PTR") == rows, f"PTR = datalog rows: {counts.get('PTR')}, {rows}")
            check(counts.get("WIR") == counts.get("WRR") == 1 and counts.get("MRR") == 1, "one wafer, one MRR")
            check(sum(d for _, d, _ in bins.values()) == tested, "bins from the part results add up to the dice")
            check(sum(h or 0 for _, _, h in bins.values()) == tested, "HBR counts add up to the dice")
            per_bin = {}
            for x, y, b, name in dice.values():
                per_bin[b] = (name, per_bin.get(b, (name, 0))[1] + 1)
            check(per_bin == {b: (n, d) for b, (n, d, _) in bins.items() if d},
                  "each bin holds the dice the CSV puts there")
            flow_bins = {1} | {int(item[2]) for item in listing(tester, "--list-flow") if item[2] != "0"}
            check(set(bins) == flow_bins and all(d > 0 for _, d, _ in bins.values()),
                  f"every bin of the flow shows on the default wafer: {sorted(bins)}, flow {sorted(flow_bins)}")
            for name in OUTPUTS[1:]:
                check(open(os.path.join(rep, name), "rb").read() == open(os.path.join(out, name), "rb").read(),
                      f"report makes the same {name} as the run")

            check_map(os.path.join(out, "LOT1_map.svg"), dice, bins)
            results = csv_results(os.path.join(out, "LOT1_datalog.csv"))
            check_page(os.path.join(out, "LOT1_report.html"), bins, results)
            check_tests_csv(os.path.join(out, "LOT1_tests.csv"), results)
            check_text_datalog(os.path.join(out, "LOT1_datalog.txt"), os.path.join(out, "LOT1_datalog.csv"))
            check_truncated(tester, os.path.join(out, "LOT1.stdf"), tmp)
            check_bad_input(tester, program, tmp)
            check_bounded(tester, tmp)

        else:
            wout = os.path.join(tmp, "wine")
            r = run(["wine", a.wine[0]] + RUN + ["--out", wout, a.wine[1]], timeout=600)
            if check(r.returncode == 0, f"the default wafer runs under Wine {r.stderr.strip()}"):
                for name in OUTPUTS[1:]:
                    check(open(os.path.join(wout, name), "rb").read() == open(os.path.join(out, name), "rb").read(),
                          f"Wine writes the same {name} as the native run")
                # The STDF names each build by its program's hash; the rest is the same.
                (wine_stdf, wine_rev), (native_stdf, native_rev) = (
                    mask_job_rev(open(os.path.join(d, "LOT1.stdf"), "rb").read()) for d in (wout, out))
                check(wine_stdf == native_stdf, "Wine writes the same LOT1.stdf as the native run but for JOB_REV")
                check((wine_rev, native_rev) == (content_hash(a.wine[1]), content_hash(a.native[1])),
                      f"JOB_REV names each build: {wine_rev} and {native_rev}")
            wrep = os.path.join(tmp, "wine_report")
            r = run(["wine", a.wine[0], "report", os.path.join(out, "LOT1.stdf"), "--out", wrep])
            if check(r.returncode == 0, f"report under Wine reads the native STDF {r.stderr.strip()}"):
                for name in OUTPUTS[1:]:
                    check(open(os.path.join(wrep, name), "rb").read() == open(os.path.join(out, name), "rb").read(),
                          f"report under Wine makes the same {name}")

        left = [os.path.join(d, f) for d, _, fs in os.walk(tmp) for f in fs if f.endswith(".tmp")]
        check(not left, f"no .tmp file left behind {left}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
