#!/usr/bin/env python3
"""The report in a real browser (headless Chromium, see headless.py).

  - the default wafer's page runs without a script error; pointing at a
    named die (one of each failing bin, from the CSV datalog) shows its
    coordinates, bin, site and failing test with the datalog's value, and a
    click lists every result of that die with the datalog's values and
    fails;
  - colouring by a test's value recolours the dice: the die with the
    lowest result in the first band, the highest in the last;
  - a datalog cut short shows its warning with the offset;
  - a 3-wafer lot gets its stacked map, yield chart and bins per wafer;
  - a wafer of 66,000 dice (300 mm, 1 mm dice; a made-up datalog of two
    tests per die, so that the check stays cheap) opens, and a die at its
    edge answers the pointer.
Load times and page sizes are printed; --shots DIR keeps screenshots of the
default wafer, the lot and the large wafer (--big runs the real 300 mm
wafer through the tester for them: about 15 s and 430 MB of outputs).

usage: check_browser.py --native TESTER PROGRAM [--shots DIR] [--big]"""
import argparse, csv, os, re, shutil, struct, sys, tempfile, time

from check_golden import record, records
from check_report import RUN, check, run
from headless import Browser

def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def same_r4(text, value):
    """The page's text of a result reads back as the datalog's value stored as an R4."""
    try:
        return f32(float(text)) == f32(value)
    except ValueError:
        return text == "NaN" and value != value


def datalog_dice(path):
    """Per (x, y): bin, bin name, site and its rows (test number, value, pass) from the CSV datalog."""
    dice = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            d = dice.setdefault((int(row["x"]), int(row["y"])), {"bin": int(row["bin"]), "name": row["bin_name"],
                                                                  "site": int(row["site"]), "rows": []})
            d["rows"].append((int(row["test_number"]), float(row["value"]), row["pass"] == "1"))
    return dice


# The centre of die (x, y) of wafer `w` in the page's coordinates, after
# scrolling the map into view (if asked) and letting the scroll settle.
DIE_CENTRE = """(async () => {
  const svg = document.querySelector('svg.wafermap[data-wafer="%d"]');
  if (%s) svg.scrollIntoView({block: "center"});
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const g = svg.querySelector("g.dice"), m = g.getScreenCTM();
  const p = svg.createSVGPoint(); p.x = %d + 0.5; p.y = %d + 0.5;
  const q = p.matrixTransform(m);
  return [q.x, q.y];
})()"""

DETAIL_ROWS = """Array.from(document.querySelectorAll("#die-detail tr[data-test]")).map(r =>
  [+r.getAttribute("data-test"), r.cells[2].textContent, r.className === "fail"])"""


def check_default_wafer(browser, out, shots):
    page = os.path.join(out, "LOT1_report.html")
    seconds = browser.open(page)
    print(f"     default wafer: {os.path.getsize(page)} bytes, loaded in {seconds:.2f} s")
    check(not browser.script_errors(), f"the page runs without a script error {browser.script_errors()[:1]}")
    dice = datalog_dice(os.path.join(out, "LOT1_datalog.csv"))
    named = {}
    for position, d in sorted(dice.items()):
        named.setdefault(d["bin"], position)
    for bin_number, (x, y) in sorted(named.items()):
        d = dice[(x, y)]
        cx, cy = browser.evaluate(DIE_CENTRE % (0, "true", x, y))
        browser.point(cx, cy)
        tip = browser.evaluate("document.getElementById('die-tip').style.display === 'block' ? "
                               "document.getElementById('die-tip').textContent : ''")
        want = [f"({x}, {y}) on LOT1-1", f"bin {bin_number} {d['name']}, site {d['site']}"]
        failed = next(((n, v) for n, v, ok in d["rows"] if not ok), None)
        shown = re.search(r"failed (\d+) .*?: (\S+)", tip)
        tip_ok = all(w in tip for w in want) and (
            (failed is None and "failed" not in tip) or
            (shown is not None and int(shown.group(1)) == failed[0] and same_r4(shown.group(2), failed[1])))
        check(tip_ok, f"the tooltip of die ({x}, {y}) shows its place, bin, site and failing result: {tip!r}")

        browser.click(cx, cy)
        rows = browser.evaluate(DETAIL_ROWS)
        heading = browser.evaluate("document.querySelector('#die-detail h3').textContent")
        want_rows = [(n, v, not ok) for n, v, ok in d["rows"]]
        rows_ok = (len(rows) == len(want_rows) and
                   all(n == wn and same_r4(v, wv) and fail == wfail
                       for (n, v, fail), (wn, wv, wfail) in zip(rows, sorted(want_rows))))
        check(rows_ok and f"Die ({x}, {y})" in heading,
              f"a click on die ({x}, {y}) lists its {len(want_rows)} results as the datalog has them ({len(rows)})")
    if shots:
        browser.evaluate("document.getElementById('map').scrollIntoView()")
        browser.point(*browser.evaluate(DIE_CENTRE % (0, "false", *named[max(named)])))
        browser.screenshot(os.path.join(shots, "default_wafer.png"))
        browser.evaluate("document.getElementById('die-detail').scrollIntoView()")
        browser.screenshot(os.path.join(shots, "default_wafer_die.png"))

    # The table of tests sorts by a click on a heading, empty cells last.
    column = """(() => { const t = document.getElementById('tests-all');
        const k = Array.from(t.tHead.rows[0].cells).findIndex(c => c.textContent === 'Cpk');
        return Array.from(t.tBodies[0].rows).map(r => r.cells[k].textContent); })()"""
    click_cpk = """(() => { const t = document.getElementById('tests-all');
        Array.from(t.tHead.rows[0].cells).find(c => c.textContent === 'Cpk').click(); })()"""
    for direction in ("ascending", "descending"):
        browser.evaluate(click_cpk)
        cells = browser.evaluate(column)
        values = [float(c) for c in cells if c]
        ordered = values == sorted(values, reverse=direction == "descending")
        empty_last = all(cells[:len(values)]) and not any(cells[len(values):])
        check(len(cells) > 30 and ordered and empty_last,
              f"the table of tests sorts by Cpk, {direction}, empty cells last: {cells[:3]} ... {cells[-2:]}")

    # Colour by Vref1: the lowest result lands in the first band, the highest in the last.
    results = [(v, p) for p, d in dice.items() for n, v, _ in d["rows"] if n == 401]
    low, high = min(results)[1], max(results)[1]
    index = browser.evaluate("Array.from(document.querySelectorAll('#map-colour option'))"
                             ".findIndex(o => o.textContent.startsWith('401 ')) - 1")
    browser.evaluate(f"""(() => {{ const s = document.getElementById('map-colour');
        s.value = '{index}'; s.dispatchEvent(new Event('change')); }})()""")
    bands = browser.evaluate("""Array.from(document.querySelectorAll('svg.wafermap[data-wafer="0"] g.param path'))
        .map(p => [+p.getAttribute('data-band'), p.getAttribute('fill'), p.getAttribute('d')])""")
    hidden = browser.evaluate("""Array.from(document.querySelectorAll('svg.wafermap[data-wafer="0"] path.layer'))
        .every(p => getComputedStyle(p).display === 'none')""")
    band_of = lambda p: next((b for b, _, d in bands if f"M{p[0]} {p[1]}h1v1h-1z" in d), None)
    # The dice keep their size: a border as wide as the bins' (in px), not
    # one that the die's own scale blows up over it.
    strokes = browser.evaluate("""(() => {
        const svg = document.querySelector('svg.wafermap[data-wafer="0"]');
        const layer = svg.querySelector('path.layer'), band = svg.querySelector('g.param path');
        return [getComputedStyle(layer).vectorEffect, getComputedStyle(band).vectorEffect]; })()""")
    check(strokes[0] == strokes[1], f"the bands' borders are drawn as the bins' are: {strokes}")
    check(hidden and len({fill for _, fill, _ in bands}) >= 8 and band_of(low) == 0 and band_of(high) == 9,
          f"colouring by Vref1 recolours the dice: {len(bands)} bands, lowest in band {band_of(low)}, "
          f"highest in band {band_of(high)}")
    legend = browser.evaluate("document.getElementById('map-legend').textContent")
    check(legend.startswith("401 Vref1 (V)"), f"the value legend names the test: {legend[:40]!r}")
    if shots:
        browser.evaluate("document.getElementById('map').scrollIntoView()")
        browser.screenshot(os.path.join(shots, "default_wafer_vref1.png"))


def check_incomplete(browser, tester, stdf, tmp):
    data = open(stdf, "rb").read()
    mrr = records(data)[-1]
    cut = os.path.join(tmp, "cut.stdf")
    with open(cut, "wb") as f:
        f.write(data[:mrr[0]])
    out = os.path.join(tmp, "cut_out")
    r = run(tester + ["report", cut, "--out", out])
    check(r.returncode == 0, f"a datalog without its MRR is read: exit {r.returncode} {r.stderr.strip()}")
    browser.open(os.path.join(out, "cut_report.html"))
    warning = browser.evaluate("""(() => { const w = document.getElementById('incomplete');
        return w && w.getBoundingClientRect().height > 0 ? w.textContent : ''; })()""")
    check(f"offset {mrr[0]}:" in warning and "Incomplete" in warning,
          f"the page shows the incomplete-file warning with its offset: {warning!r}")
    check(not browser.script_errors(), "the incomplete datalog's page runs without a script error")


def check_lot(browser, tester, program, tmp, shots):
    out = os.path.join(tmp, "lot")
    r = run(tester + RUN + ["--wafers", "3", "--diameter", "60", "--out", out, program])
    if not check(r.returncode == 0, f"a 3-wafer lot runs {r.stderr.strip()}"):
        return
    page = os.path.join(out, "LOT1_report.html")
    seconds = browser.open(page)
    print(f"     3-wafer lot: {os.path.getsize(page)} bytes, loaded in {seconds:.2f} s")
    check(not browser.script_errors(), "the lot's page runs without a script error")
    got = browser.evaluate("""[document.querySelectorAll('svg.wafermap[data-wafer]').length,
        document.querySelectorAll('svg.wafermap[data-stacked] path.layer').length,
        document.querySelectorAll('#wafer-bins tbody tr').length,
        document.querySelectorAll('#wafer-yield + figure rect').length]""")
    check(got[0] == 3 and got[1] >= 1 and got[2] == 3 and got[3] == 3,
          f"the lot has 3 wafer maps, a stacked map, 3 rows of bins per wafer and 3 yield bars: {got}")
    if shots:
        browser.evaluate("document.getElementById('map').scrollIntoView()")
        browser.screenshot(os.path.join(shots, "lot_3_wafers.png"))
        browser.evaluate("document.getElementById('stacked').scrollIntoView()")
        browser.screenshot(os.path.join(shots, "lot_3_wafers_stacked.png"))


def large_wafer_stdf(path, diameter=300, die=1.0, edge=3):
    """A datalog of every die of a 300 mm wafer of 1 mm dice, two results each."""


    def cn(s):
        return bytes([len(s)]) + s.encode()

    out = [record(0, 10, bytes([2, 4])), record(1, 10, struct.pack("<IIBc", 0, 0, 1, b" ") + cn("BIG")),
           record(2, 30, struct.pack("<fffBchhcc", diameter, die, die, 3, b"D", 0, 0, b"R", b"D")),
           record(2, 10, bytes([1, 255]) + struct.pack("<I", 0) + cn("BIG-1"))]
    reach = diameter / 2 - edge
    n = int(reach // die) + 1
    count = 0
    tail = cn("") + struct.pack("<Bbbbff", 0x0E, 0, 0, 0, 0.0, 1.0) + cn("V")  # ALARM_ID, OPT_FLAG ... UNITS
    for y in range(-n, n):
        for x in range(-n, n):
            if max((x + (x >= 0)) ** 2, x * x) + max((y + (y >= 0)) ** 2, y * y) > (reach / die) ** 2:
                continue
            if (y + 1) * die > diameter / 2 * (1 - 2 * 0.038) - edge:  # the flat, down
                continue
            site = 1 + count % 2
            value = ((x * 7 + y * 13) % 100) / 100.0
            fail = (x * 31 + y * 17) % 97 == 0
            out.append(record(5, 10, bytes([1, site])))
            for number, v in ((1, value), (2, value * 2 if fail else value / 2)):
                flag = 0x80 if v > 1.0 else 0
                body = struct.pack("<IBBBBf", number, 1, site, flag, 0xC0, v) + cn("A" if number == 1 else "B")
                out.append(record(15, 10, body + (tail if count == 0 else b"")))
            out.append(record(5, 20, struct.pack("<BBBHHHhh", 1, site, 8 if fail else 0, 2, 3 if fail else 1,
                                              3 if fail else 1, x, y)))
            count += 1
    out.append(record(2, 20, bytes([1, 255]) + struct.pack("<II", 0, count)))
    out.append(record(1, 20, struct.pack("<I", 0)))
    with open(path, "wb") as f:
        f.write(b"".join(out))
    return count


def check_large(browser, page, dice, shots, name):
    seconds = browser.open(page)
    painted = time.monotonic()
    browser.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
    paint = time.monotonic() - painted
    print(f"     {name}: {dice} dice, {os.path.getsize(page)} bytes, loaded in {seconds:.2f} s, "
          f"painted {paint:.2f} s later")
    check(not browser.script_errors(), f"the {name}'s page runs without a script error")
    # The die at the left end of the middle row answers the pointer.
    x, y = browser.evaluate("""(() => { const d = JSON.parse(document.getElementById('report-data').textContent);
        let best = 0; for (let k = 1; k < d.x.length; ++k)
          if (d.y[k] === 0 && d.x[k] < d.x[best] || d.y[best] !== 0) best = k;
        return [d.x[best], d.y[best]]; })()""")
    cx, cy = browser.evaluate(DIE_CENTRE % (0, "true", x, y))
    browser.point(cx, cy)
    tip = browser.evaluate("document.getElementById('die-tip').style.display === 'block' ? "
                           "document.getElementById('die-tip').textContent : ''")
    check(tip.startswith(f"({x}, {y}) "), f"the {name}'s edge die ({x}, {y}) answers the pointer: {tip[:30]!r}")
    check(seconds < 15, f"the {name}'s page opens within a few seconds ({seconds:.2f} s)")
    if shots:
        browser.evaluate("document.getElementById('map').scrollIntoView()")
        browser.point(*browser.evaluate(DIE_CENTRE % (0, "false", x, y)))
        browser.screenshot(os.path.join(shots, name.replace(" ", "_") + ".png"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native", nargs=2, required=True, metavar=("TESTER", "PROGRAM"))
    ap.add_argument("--shots")
    ap.add_argument("--big", action="store_true")
    a = ap.parse_args()
    tester, program = [a.native[0]], a.native[1]
    if a.shots:
        os.makedirs(a.shots, exist_ok=True)
    tmp = tempfile.mkdtemp()
    began = time.monotonic()
    try:
        out = os.path.join(tmp, "run")
        r = run(tester + RUN + ["--out", out, program])
        if not check(r.returncode == 0, f"the default wafer runs {r.stderr.strip()}"):
            return 1
        with Browser() as browser:
            check_default_wafer(browser, out, a.shots)
            check_incomplete(browser, tester, os.path.join(out, "LOT1.stdf"), tmp)
            check_lot(browser, tester, program, tmp, a.shots)
            big = os.path.join(tmp, "big.stdf")
            dice = large_wafer_stdf(big)
            r = run(tester + ["report", big, "--out", tmp])
            if check(r.returncode == 0, f"report reads the large wafer's datalog {r.stderr.strip()}"):
                check_large(browser, os.path.join(tmp, "big_report.html"), dice, a.shots, "large wafer")
            if a.big:
                bout = os.path.join(tmp, "300mm")
                r = run(tester + RUN + ["--diameter", "300", "--die", "1x1", "--out", bout, program], timeout=900)
                if check(r.returncode == 0, f"the 300 mm wafer of 1 mm dice runs {r.stderr.strip()}"):
                    n = int(re.search(r"(\d+) dice tested", r.stdout).group(1))
                    check_large(browser, os.path.join(bout, "LOT1_report.html"), n, a.shots, "300 mm wafer")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{time.monotonic() - began:.1f} s")
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
