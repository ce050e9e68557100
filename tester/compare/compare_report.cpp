/*
 * Turns a finished comparison of two datalogs, A and B, into a plain text report or an HTML page.
 * The differences are already worked out in the Comparison; both builders walk the same lists in
 * the same order: host calls, changed bins, tests, times. The two ReportData supply bin names, and
 * B's also the dice for the wafer maps. Small formatters shared by both return unescaped text,
 * which the page escapes as it builds its tables. The text stops early when nothing differs, while
 * the page still writes its sections.
 */
#include "tester/compare/compare_report.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "tester/core/format.h"
#include "tester/report/wafer_map.h"

namespace vt {
namespace {

// Counts significant digits, not decimals, and drops trailing zeros: with 6 digits 2.500000 gives
// "2.5" and 0.00001234 gives "1.234e-05".
std::string Num(double v, int digits = 6)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

std::string Fixed(double v, int decimals = 2)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Fixed brings the minus itself, so just the plus is added here. The sign is chosen before
// rounding: 0.001 prints as "+0.00", an exact zero as "0.00".
std::string Signed(double v, int decimals = 2)
{
    return (v > 0 ? "+" : "") + Fixed(v, decimals);
}

// A missing value prints as "-", which keeps it apart from a real 0.00.
std::string Optional(const std::optional<double>& v, int decimals = 2)
{
    return v ? Fixed(*v, decimals) : "-";
}

// Leaves at least one space after the text, so neighbouring columns never touch; an entry as long
// as its column or longer pushes the rest of its row right. The width counts bytes, not
// characters.
std::string Pad(const std::string& s, size_t width)
{
    return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

// Bin names may differ between the datalogs, so a bin of A must be looked up in A's data and a bin
// of B in B's. A bin that is not listed, or has no name, shows its number alone.
std::string BinText(const ReportData& data, int bin)
{
    const ReportBin* b = data.bin(bin);
    return FormatInt(bin) + (b && !b->name.empty() ? " " + b->name : "");
}

// A side without a limit shows "-": a low of 2.475 V with no high gives "2.475 .. - V".
std::string Limits(const TestLimits& l, const std::string& units)
{
    return (l.hasLow ? Num(l.low) : "-") + " .. " + (l.hasHigh ? Num(l.high) : "-") + (units.empty() ? "" : " " + units);
}

std::string Build(const std::string& job, const std::string& build)
{
    return job + (build.empty() ? " (no build named)" : " (build " + build + ")");
}

// The pass flag of a side counts only if that side has a value, so a test that B did not run reads
// like "Vref2: 2.49 pass -> not tested".
std::string ResultChange(const DieChange& d)
{
    if (d.firstTest.empty())
        return "no result changed";
    auto side = [](const std::optional<double>& v, bool pass) {
        return v ? Num(*v) + (pass ? " pass" : " fail") : std::string("not tested");
    };
    return d.firstTest + ": " + side(d.valueA, d.passA) + " -> " + side(d.valueB, d.passB);
}

// The change is taken before rounding, so it can disagree with the two printed times: 10.004 and
// 10.006 print as "10.00 ms -> 10.01 ms" with a change of "+0.00 ms".
std::string TouchdownTime(const DatalogComparison& d)
{
    return Fixed(d.touchdownMsA) + " ms -> " + Fixed(d.touchdownMsB) + " ms (" +
           Signed(d.touchdownMsB - d.touchdownMsA) + " ms; " + FormatInt(d.touchdownsChanged) + " of " +
           FormatInt(d.touchdowns) + " touchdowns changed)";
}

std::string Html(const std::string& s)
{
    return XmlText(s);
}

}  // namespace

std::string ComparisonText(const Comparison& c, const ReportData& a, const ReportData& b)
{
    const DatalogComparison& d = c.datalog;
    std::string out = "A: " + c.nameA + ": " + Build(d.jobA, d.buildA) + "\nB: " + c.nameB + ": " +
                      Build(d.jobB, d.buildB) + "\n" + c.what + ": " + FormatInt(d.dice) + " dice\n";
    if (!c.differs())
        return out + "\nNo difference: the same host calls, bins, results and test times.\n";

    if (c.programs) {
        const long long groups = static_cast<long long>(c.calls.size());
        out += "\nHost calls: " +
               (groups == 0 ? std::string("the same")
                            : FormatInt(groups) + (groups == 1 ? " difference" : " differences") +
                                  " (the first call that differs in each export and touchdown; alike ones together)") +
               "\n";
        for (const CallDifference& call : c.calls) {
            out += "  " + call.exportName + ", call " + FormatInt(call.callIndex) + ", in " +
                   FormatInt(static_cast<long long>(call.touchdowns.size())) + " touchdown(s): " +
                   TouchdownList(call.touchdowns, 12) + "\n";
            // An empty line on one side prints as "(nothing)", so the pair always shows both an A
            // and a B.
            out += "    A: " + (call.lineA.empty() ? std::string("(nothing)") : call.lineA) + "\n";
            out += "    B: " + (call.lineB.empty() ? std::string("(nothing)") : call.lineB) + "\n";
        }
    }

    bool anyLimit = false;
    for (const TestComparison& t : d.tests)
        if (t.limitsChanged()) {
            // The heading goes out with the first test whose limits changed, so it is absent when
            // there is none. The std::string around the choice is needed: two plain character
            // pointers cannot be added.
            out += std::string(anyLimit ? "" : "\nLimits changed:\n") + "  " + t.label + " (" + FormatInt(t.number) +
                   "): " + Limits(t.limitsA, t.units) + " -> " + Limits(t.limitsB, t.units) + "\n";
            anyLimit = true;
        }

    out += "\nDice whose bin changed: " + FormatInt(static_cast<long long>(d.binChanges.size())) + " of " +
           FormatInt(d.dice) + "; dice with a changed result or verdict: " + FormatInt(d.valuesChanged) + "\n";
    if (!d.binChanges.empty())
        out += "  " + Pad("wafer", 7) + Pad("die", 12) + Pad("bin A", 13) + Pad("bin B", 13) + "first changed test\n";
    // Wafers are counted from 0 in the data and from 1 in the report; x and y are printed as they
    // are.
    for (const DieChange& change : d.binChanges)
        out += "  " + Pad(FormatInt(change.wafer + 1), 7) + Pad("(" + FormatInt(change.x) + ", " + FormatInt(change.y) + ")", 12) +
               Pad(BinText(a, change.binA), 13) + Pad(BinText(b, change.binB), 13) + ResultChange(change) + "\n";

    // The rows are collected apart because the line above them needs the number of changed tests,
    // known only after the loop: 8 tests with 6 alike give "2 of 8".
    long long same = 0;
    std::string rows;
    for (const TestComparison& t : d.tests) {
        if (!t.changed()) {
            ++same;
            continue;
        }
        // These widths must match those of the header added below. Sigmas take 4 digits so that a
        // pair such as "1.234e-05/1.234e-05", 19 characters, still fits its 20.
        rows += "  " + Pad(FormatInt(t.number), 6) + Pad(t.label, 12) + Pad(FormatInt(t.a.count) + "/" + FormatInt(t.b.count), 11) +
                Pad(Num(t.a.mean), 12) + Pad(Num(t.b.mean), 12) + Pad(t.shiftSigmas ? Signed(*t.shiftSigmas) : "-", 8) +
                Pad(Num(t.a.sigma, 4) + "/" + Num(t.b.sigma, 4), 20) +
                Pad(FormatInt(t.failsA) + "/" + FormatInt(t.failsB), 9) + Optional(t.cpkA) + "/" + Optional(t.cpkB) + "\n";
    }
    out += "\nTests whose statistics changed: " + FormatInt(static_cast<long long>(d.tests.size()) - same) + " of " +
           FormatInt(static_cast<long long>(d.tests.size())) + " (every test in the HTML page)\n";
    if (!rows.empty())
        out += "  " + Pad("test", 6) + Pad("name", 12) + Pad("N A/B", 11) + Pad("mean A", 12) + Pad("mean B", 12) +
               Pad("shift", 8) + Pad("sigma A/B", 20) + Pad("fails", 9) + "Cpk A/B\n" + rows;

    out += "\nTest time, mean per run (ms):\n";
    // An item that only one side ran shows "-" for the other and no change, since there is nothing
    // to subtract.
    for (const ItemTimeComparison& i : d.items)
        out += "  " + Pad(i.name, 12) + Pad(i.inA ? Fixed(i.msA) : "-", 10) + Pad(i.inB ? Fixed(i.msB) : "-", 10) +
               (i.inA && i.inB ? Signed(i.msB - i.msA) : "") + "\n";
    // The name is spaced by hand to the same 12 columns Pad gives the items above.
    out += "  touchdown   " + TouchdownTime(d) + "\n";
    return out;
}

std::string ComparisonHtml(const Comparison& c, const ReportData& a, const ReportData& b)
{
    const DatalogComparison& d = c.datalog;
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>Compare " + Html(c.nameA) +
        " and " + Html(c.nameB) +
        "</title>\n<style>\nbody{font-family:sans-serif;margin:2em;color:#222}\n"
        "table{border-collapse:collapse;margin:0.5em 0 1.5em}\n"
        "td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}\nth{background:#eee}\n"
        "td.t,th.t{text-align:left}\ntr.changed td{background:#fff3cd}\ncode{font-size:90%}\n"
        "svg.wafermap{max-width:900px;width:100%;height:auto}\n</style>\n</head>\n<body>\n";
    out += "<h1>Compare</h1>\n<table>\n<tr><th class=\"t\"></th><th class=\"t\">file</th><th class=\"t\">program</th>"
           "<th class=\"t\">build</th></tr>\n";
    out += "<tr><td class=\"t\">A</td><td class=\"t\">" + Html(c.nameA) + "</td><td class=\"t\">" + Html(d.jobA) +
           "</td><td class=\"t\">" + Html(d.buildA) + "</td></tr>\n";
    out += "<tr><td class=\"t\">B</td><td class=\"t\">" + Html(c.nameB) + "</td><td class=\"t\">" + Html(d.jobB) +
           "</td><td class=\"t\">" + Html(d.buildB) + "</td></tr>\n</table>\n";
    out += "<p>" + Html(c.what) + ": " + FormatInt(d.dice) + " dice. " +
           (c.differs() ? "Dice whose bin changed: " + FormatInt(static_cast<long long>(d.binChanges.size())) +
                              "; dice with a changed result or verdict: " + FormatInt(d.valuesChanged) + "."
                        : std::string("No difference: the same host calls, bins, results and test times.")) +
           "</p>\n";

    if (c.programs) {
        out += "<h2>Host calls</h2>\n";
        if (c.calls.empty())
            out += "<p>The same, call for call.</p>\n";
        else {
            out += "<table>\n<tr><th class=\"t\">export</th><th>call</th><th class=\"t\">touchdowns</th>"
                   "<th class=\"t\">A</th><th class=\"t\">B</th></tr>\n";
            for (const CallDifference& call : c.calls)
                out += "<tr><td class=\"t\">" + Html(call.exportName) + "</td><td>" + FormatInt(call.callIndex) +
                       "</td><td class=\"t\">" + FormatInt(static_cast<long long>(call.touchdowns.size())) + ": " +
                       Html(TouchdownList(call.touchdowns, 200)) + "</td><td class=\"t\"><code>" + Html(call.lineA) +
                       "</code></td><td class=\"t\"><code>" + Html(call.lineB) + "</code></td></tr>\n";
            out += "</table>\n";
        }
    }

    out += "<h2>Dice whose bin changed</h2>\n";
    // The map: every die of B, those whose bin changed coloured by their
    // bin in B, the rest grey.
    for (size_t w = 0; w < b.wafers.size(); ++w) {
        MapView view;
        // A wafer without an id is titled by its position from 1. The table below the maps always
        // uses that number, so a wafer with an id can appear under two names.
        view.title = view.heading = "Wafer " + (b.wafers[w].id.empty() ? FormatInt(static_cast<long long>(w) + 1) : b.wafers[w].id) +
                                    ": dice whose bin changed";
        view.legendHeading = "Bin in B";
        MapLayer unchanged;
        unchanged.key = "same";
        unchanged.name = unchanged.legend = "bin unchanged";
        unchanged.colour = "#d9d9d9";
        // Bin in B to its index in view.layers. An index stays valid when push_back moves the
        // layers; a pointer or reference would not.
        std::map<int, size_t> layerOf;
        std::map<std::pair<int, int>, int> binB;
        for (const DieChange& change : d.binChanges)
            if (change.wafer == static_cast<int>(w))
                binB[{change.x, change.y}] = change.binB;
        // Must be pushed before the loop: unchanged dice go to layers[0] by index, and the first
        // changed bin then gets index 1.
        view.layers.push_back(unchanged);
        for (const ReportDie& die : b.wafers[w].dice) {
            // A die without a position cannot be drawn, but if its bin changed it still counts in
            // the totals and has its row in the table.
            if (!die.hasPosition)
                continue;
            auto it = binB.find({die.x, die.y});
            if (it == binB.end()) {
                view.layers[0].dice.push_back({die.x, die.y});
                continue;
            }
            // The size before the push is the index the new layer will get, and it is stored only
            // for a bin not met yet. Dice now in bins 5, 7 and 5 go to layers 1, 2 and 1.
            auto [layer, fresh] = layerOf.try_emplace(it->second, view.layers.size());
            if (fresh) {
                MapLayer l;
                l.key = FormatInt(it->second);
                l.name = "now bin " + BinText(b, it->second);
                const ReportBin* bin = b.bin(it->second);
                // A bin that B does not list has no pass or fail flag, so a blank is passed in its
                // place.
                l.colour = BinColour(it->second, bin ? bin->passFail : ' ');
                view.layers.push_back(l);
            }
            view.layers[layer->second].dice.push_back({die.x, die.y});
        }
        // Runs after all dice are placed, as the counts are final only then; it also replaces the
        // grey layer's first legend with one that carries its count.
        for (MapLayer& l : view.layers) {
            l.count = static_cast<long long>(l.dice.size());
            l.legend = l.name + ": " + FormatInt(l.count);
        }
        // Written for each wafer of B, even one with no changed bin, whose map is then all grey.
        out += MapSvg(b, view, "") + "\n";
    }
    if (!d.binChanges.empty()) {
        out += "<table>\n<tr><th>wafer</th><th>x</th><th>y</th><th class=\"t\">bin A</th><th class=\"t\">bin B</th>"
               "<th class=\"t\">first changed test</th></tr>\n";
        for (const DieChange& change : d.binChanges)
            out += "<tr><td>" + FormatInt(change.wafer + 1) + "</td><td>" + FormatInt(change.x) + "</td><td>" +
                   FormatInt(change.y) + "</td><td class=\"t\">" + Html(BinText(a, change.binA)) + "</td><td class=\"t\">" +
                   Html(BinText(b, change.binB)) + "</td><td class=\"t\">" + Html(ResultChange(change)) + "</td></tr>\n";
        out += "</table>\n";
    }

    out += "<h2>Tests</h2>\n<p>Changed rows are marked. Shift: the change of the mean in A's sigmas.</p>\n<table>\n"
           "<tr><th>test</th><th class=\"t\">name</th><th class=\"t\">limits A</th><th class=\"t\">limits B</th>"
           "<th>N A</th><th>N B</th><th>mean A</th><th>mean B</th><th>shift</th><th>sigma A</th><th>sigma B</th>"
           "<th>fails A</th><th>fails B</th><th>Cpk A</th><th>Cpk B</th></tr>\n";
    // Unlike the text, which leaves out unchanged tests, this lists them all and marks the changed
    // rows through the "changed" class of the style sheet above.
    for (const TestComparison& t : d.tests)
        out += std::string(t.changed() ? "<tr class=\"changed\">" : "<tr>") + "<td>" + FormatInt(t.number) +
               "</td><td class=\"t\">" + Html(t.label) + "</td><td class=\"t\">" + Html(Limits(t.limitsA, t.units)) +
               "</td><td class=\"t\">" + Html(Limits(t.limitsB, t.units)) + "</td><td>" + FormatInt(t.a.count) +
               "</td><td>" + FormatInt(t.b.count) + "</td><td>" + Num(t.a.mean) + "</td><td>" + Num(t.b.mean) +
               "</td><td>" + (t.shiftSigmas ? Signed(*t.shiftSigmas) : "-") + "</td><td>" + Num(t.a.sigma, 4) +
               "</td><td>" + Num(t.b.sigma, 4) + "</td><td>" + FormatInt(t.failsA) + "</td><td>" + FormatInt(t.failsB) +
               "</td><td>" + Optional(t.cpkA) + "</td><td>" + Optional(t.cpkB) + "</td></tr>\n";
    out += "</table>\n<h2>Test time</h2>\n<table>\n<tr><th class=\"t\">item</th><th>A (ms)</th><th>B (ms)</th>"
           "<th>change</th></tr>\n";
    for (const ItemTimeComparison& i : d.items)
        out += "<tr><td class=\"t\">" + Html(i.name) + "</td><td>" + (i.inA ? Fixed(i.msA) : "-") + "</td><td>" +
               (i.inB ? Fixed(i.msB) : "-") + "</td><td>" + (i.inA && i.inB ? Signed(i.msB - i.msA) : "") + "</td></tr>\n";
    // The touchdown row closes the table and the document, so any new section has to be added
    // before it.
    out += "<tr><td class=\"t\">touchdown</td><td>" + Fixed(d.touchdownMsA) + "</td><td>" + Fixed(d.touchdownMsB) +
           "</td><td>" + Signed(d.touchdownMsB - d.touchdownMsA) + " (" + FormatInt(d.touchdownsChanged) + " of " +
           FormatInt(d.touchdowns) + " changed)</td></tr>\n</table>\n</body>\n</html>\n";
    return out;
}

}  // namespace vt
