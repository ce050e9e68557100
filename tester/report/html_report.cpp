/*
 * Turns the gathered figures of a lot into the markup of its report page, as strings that the
 * caller joins. The functions keep no state between calls, but some pieces fit together only in
 * order: PageStart ends inside the open yield table, YieldRow adds rows to it and
 * PageAfterYieldRows closes it. Small helpers build cells, headings, swatches and link targets,
 * and the section builders combine them with SVG drawn either here or by HistogramSvg. Text is
 * escaped with XmlText where it enters the HTML, since the helpers insert what they are given
 * unchanged.
 */
#include "html_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "tester/core/format.h"
#include "tester/report/map_page.h"
#include "tester/report/safety_section.h"
#include "tester/report/svg_parts.h"
#include "tester/report/test_table.h"
#include "tester/report/wafer_map.h"

namespace vt {
namespace {

// The report's charts are 600 px wide.
constexpr double kChartWidth = 600, kChartHeight = 250;
// These margins leave a plot of 600 - 56 - 16 = 528 by 250 - 34 - 44 = 172 px. The Pareto chart
// uses a wider right margin of its own, for the label of its second scale.
constexpr double kPlotLeft = 56, kPlotRight = 16, kPlotTop = 34, kPlotBottom = 44;

// PageStart puts this into a style element without a CDATA section, so a bare < or & added here
// would stop the page from being well-formed XML. The doubled backslashes leave a single one in
// the page, which CSS reads as the start of a character escape.
const char kStyle[] =
    "body{font-family:sans-serif;margin:24px;color:#222;max-width:1400px}\n"
    "h1{font-size:24px;margin-bottom:4px}\n"
    "h2{font-size:18px;margin-top:36px;border-bottom:1px solid #ccc;padding-bottom:4px}\n"
    "table{border-collapse:collapse;margin:8px 0}\n"
    "td,th{border:1px solid #ccc;padding:3px 8px;text-align:right}\n"
    "th{background:#eee}\n"
    "td.l,th.l{text-align:left}\n"
    "table.sortable th{cursor:pointer}\n"
    "table.sortable th[aria-sort=ascending]::after{content:' \\25B2'}\n"
    "table.sortable th[aria-sort=descending]::after{content:' \\25BC'}\n"
    "table.tests td{font-variant-numeric:tabular-nums}\n"
    "tr.flag td{background:#fff3cd}\n"
    ".swatch{display:inline-block;width:12px;height:12px;border:1px solid #444;vertical-align:middle;"
    "margin-right:6px}\n"
    ".yield{font-size:20px}\n"
    ".warning{background:#fde2e1;border:1px solid #c00;padding:8px 12px;font-weight:bold}\n"
    ".note,figcaption,footer{color:#555;font-size:13px}\n"
    "figure{display:inline-block;vertical-align:top;margin:8px 16px 16px 0}\n"
    "figcaption{max-width:600px}\n"
    "details.hist{margin:2px 0}\n"
    "details.hist>summary{cursor:pointer;font-size:14px;padding:2px 0}\n"
    "details.hist>summary .fails{color:#c00}\n";

// The text goes in as markup, so callers can pass links and swatches but must escape plain text
// themselves.
std::string Cell(const std::string& text, bool left = false)
{
    return std::string(left ? "<td class=\"l\">" : "<td>") + text + "</td>";
}

// A cell that sorts by `value`, not by its text.
std::string SortCell(const std::string& text, double value)
{
    // NaN or an infinity gives an empty data-v, which is how callers mark a cell that has no value
    // to sort by.
    return "<td data-v=\"" + (std::isfinite(value) ? FormatDouble(value) : std::string("")) + "\">" + text + "</td>";
}

std::string Head(const std::string& text, bool left = false)
{
    return std::string(left ? "<th class=\"l\">" : "<th>") + text + "</th>";
}

std::string Swatch(int bin, char passFail)
{
    return "<span class=\"swatch\" style=\"background:" + BinColour(bin, passFail) + "\"></span>";
}

// TestTableHtml links to this id and TestHistogram sets it on its details element; both must take
// it from here or the links lead nowhere.
std::string Anchor(const ReportTest& t) { return "hist-" + FormatInt(t.number); }

// ---- the table of every test ----------------------------------------------

// Six significant digits without the zeros that add nothing ("-4", not "-4.00000").
std::string Stat(const TestStats& s, double v)
{
    // Without finite results there is no statistic to show, so the cell stays empty instead of
    // printing a placeholder number.
    if (!s.finite)
        return "";
    std::string text = Significant(v, 6);
    // Zeros are dropped only behind a decimal point: "2.50000" becomes "2.5", while "100000" has
    // no point and keeps its zeros. The point also stops the loop, so the text cannot run empty.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        // When every decimal was a zero the point is left over: "-4.00000" is now "-4." and
        // becomes "-4".
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

// Gives nine cells, from N to Cpk, in the order of the headings in TestTableHtml; a change to one
// needs the same change in the other.
std::string StatCells(const TestStats& s, const TestLimits& limits)
{
    // NaN stands for "no value": SortCell turns it into an empty sort key.
    const double none = std::numeric_limits<double>::quiet_NaN();
    // Either index can be absent, so both are tested before they are read; an absent one gives an
    // empty cell rather than 0, which would look like a very bad process.
    const auto cp = Cp(s, limits), cpk = Cpk(s, limits);
    return SortCell(FormatInt(s.count), static_cast<double>(s.count)) +
           SortCell(Stat(s, s.mean), s.finite ? s.mean : none) + SortCell(Stat(s, s.sigma), s.finite ? s.sigma : none) +
           SortCell(Stat(s, s.min), s.finite ? s.min : none) + SortCell(Stat(s, s.max), s.finite ? s.max : none) +
           SortCell(FormatInt(s.below), static_cast<double>(s.below)) +
           SortCell(FormatInt(s.above), static_cast<double>(s.above)) +
           SortCell(cp ? FormatFixed(*cp, 2) : "", cp ? *cp : none) +
           SortCell(cpk ? FormatFixed(*cpk, 2) : "", cpk ? *cpk : none);
}

// A negative `site` selects the figures of all sites together; otherwise it is an index into the
// row's `sites`, not a site number, and must be within its range. `id` becomes the id of the
// table, so it must differ for each table on the page.
std::string TestTableHtml(const TestTable& table, int site, const std::string& id, bool histograms)
{
    std::string out = "<table class=\"sortable tests\" id=\"" + id + "\">\n<thead><tr>" + Head("Test") +
                      Head("Name", true) + Head("Item", true) + Head("Unit", true) + Head("Low") + Head("High") +
                      Head("N") + Head("Mean") + Head("Sigma") + Head("Min") + Head("Max") + Head("Below") +
                      Head("Above") + Head("Cp") + Head("Cpk");
    // The shift compares sites with one another, so it has no place in the table of a single site.
    // The rows below test the same condition, which keeps cells and headings in step.
    if (site < 0)
        out += Head("Site shift");
    out += "</tr></thead>\n<tbody>\n";
    const double none = std::numeric_limits<double>::quiet_NaN();
    for (size_t k = 0; k < table.rows.size(); ++k) {
        const TestTableRow& r = table.rows[k];
        const ReportTest& t = *r.test;
        // A name is linked only if its histogram is on the page: rows 0 to kMostHistograms - 1
        // have one, later rows get plain text. This relies on the histograms being written in the
        // order of table.rows.
        const std::string name = histograms && k < kMostHistograms
                                     ? "<a href=\"#" + Anchor(t) + "\">" + XmlText(t.label) + "</a>"
                                     : XmlText(t.label);
        // The shading marks a site shift, so it is left out of the tables of single sites, where
        // that column is missing. The limit cells that follow are empty, with an empty sort key,
        // when the test lacks that limit.
        out += std::string(site < 0 && r.flagged ? "<tr class=\"flag\">" : "<tr>") +
               SortCell(FormatInt(t.number), t.number) + Cell(name, true) + Cell(XmlText(t.item), true) +
               Cell(XmlText(t.units), true) + SortCell(t.hasLow ? FloatText(t.low) : "", t.hasLow ? t.low : none) +
               SortCell(t.hasHigh ? FloatText(t.high) : "", t.hasHigh ? t.high : none) +
               StatCells(site < 0 ? r.all : r.sites[static_cast<size_t>(site)], r.limits);
        // The flag sign is added to the text only; the sort key remains the plain shift, so
        // flagged rows sort by size among the others.
        if (site < 0)
            out += SortCell(r.siteShift ? FormatFixed(*r.siteShift, 2) + (r.flagged ? " \u2691" : "") : "",
                            r.siteShift ? *r.siteShift : none);
        out += "</tr>\n";
    }
    return out + "</tbody>\n</table>\n";
}

}  // namespace

std::string TestsSection(const TestTable& table, const std::string& csvName)
{
    std::string out = "<h2 id=\"tests\">Tests</h2>\n";
    if (table.rows.empty())
        return out + "<p class=\"note\">No test results in this datalog.</p>\n";
    long long flagged = 0;
    // `flagged` adds as 0 or 1, so the sum is the number of shaded rows in the table of all sites.
    for (const TestTableRow& r : table.rows)
        flagged += r.flagged;
    out += "<p class=\"note\">Every test of the datalog, all sites together; click a heading to sort. Below and "
           "Above: results beyond the low and the high limit. Cp = (high &#8722; low) / 6&#963;; Cpk = the nearer "
           "limit's distance from the mean / 3&#963;; both empty where a limit is missing or &#963; is 0. Site "
           "shift: the largest difference between the sites' means in units of the sigma they share (pooled); "
           "a shift of " + FormatFixed(kSiteShiftFlag, 1) + " or more is flagged (&#9873;, shaded): " +
           FormatInt(flagged) + " test(s). The same figures, at full precision and per site, are in " +
           XmlText(csvName) + ".</p>\n";
    // Only this table links to the histograms, which show the sites together; the tables per site
    // below pass false.
    out += TestTableHtml(table, -1, "tests-all", true);
    // The ids count from 1 by position in table.sites, so the first site's table is "tests-site-1"
    // whatever the site's own number is. The site index passed to TestTableHtml counts from 0.
    for (size_t k = 0; k < table.sites.size(); ++k)
        out += "<details class=\"site-tests\"><summary>" + XmlText(SiteName(table, k)) + " only</summary>\n" +
               TestTableHtml(table, static_cast<int>(k), "tests-site-" + FormatInt(static_cast<long long>(k) + 1),
                             false) +
               "</details>\n";
    return out;
}

// ---- a histogram of every test ---------------------------------------------


std::vector<BandLabel> TrimBands(const std::map<int, std::pair<double, double>>& extent)
{
    std::vector<BandLabel> bands;
    // The label spells the code as three bits, T1 first: code 6 = 4 + 2 gives "110", code 1 gives
    // "001". TrimSection labels its bars the same way.
    for (const auto& [code, range] : extent)
        bands.push_back({range.first, range.second,
                         std::string(code & 4 ? "1" : "0") + (code & 2 ? "1" : "0") + (code & 1 ? "1" : "0")});
    // The map yields the bands by code; the sort puts them in order of their lower ends along the
    // axis.
    std::sort(bands.begin(), bands.end(), [](const BandLabel& a, const BandLabel& b) { return a.from < b.from; });
    return bands;
}

void TrimExtent::add(int code, double v)
{
    // A negative code means that the die has none. Non-finite values are skipped because a NaN
    // stored first would survive every later min and max, and an infinity would stretch the band
    // without end.
    if (code < 0 || !std::isfinite(v))
        return;
    // The first value of a code sets both ends, so no artificial starting range is needed. For
    // example 1.20, 1.18 and 1.25 under one code leave the pair (1.18, 1.25).
    auto [it, isNew] = codes.try_emplace(code, v, v);
    it->second.first = std::min(it->second.first, v);
    it->second.second = std::max(it->second.second, v);
}

// The match is on the exact name, not on the label that the page shows.
bool ShowsTrimBands(const ReportTest& test) { return test.name == "Vref1"; }

// Draws one test as a collapsed block: the summary line can be read without opening it, and the
// figure holds the chart and its caption. counts.sites must have an entry for each of table.sites,
// in the same order, because the loop below indexes both with k unchecked.
std::string TestHistogram(const TestTable& table, const TestTableRow& row, const TestHistogramCounts& counts)
{
    const ReportTest& test = *row.test;
    const Histogram& all = counts.all;
    std::vector<Series> series;
    for (size_t k = 0; k < table.sites.size(); ++k)
        series.push_back({SiteName(table, k), SiteColour(table.sites[k].second), counts.sites[k]});
    // Without any site the chart would have no series to draw, so the histogram of all results
    // stands in as the only one.
    if (series.empty())
        series.push_back({"all", SiteColour(1), all});

    std::vector<Marker> markers;
    const bool trim = ShowsTrimBands(test);
    const std::vector<BandLabel> bands = trim ? TrimBands(counts.trim.codes) : std::vector<BandLabel>{};
    if (test.hasLow)
        markers.push_back({test.low, "low " + FloatText(test.low), "#c00", false});
    if (test.hasHigh)
        markers.push_back({test.high, "high " + FloatText(test.high), "#c00", false});
    // Mean, sigma and Cpk come from the statistics of the results, not from the binned counts, so
    // the number of bins does not affect them.
    const TestStats& s = row.all;
    if (s.finite) {
        markers.push_back({s.mean, "mean", "#222", false});
        // With a sigma of 0 both lines would fall on the mean, so they are left out. With mean 1.2
        // and sigma 0.01 they stand at 1.17 and 1.23.
        if (s.sigma > 0) {
            markers.push_back({s.mean - 3 * s.sigma, "\u22123\u03c3", "#777", true});
            markers.push_back({s.mean + 3 * s.sigma, "+3\u03c3", "#777", true});
        }
    }

    const auto cpk = Cpk(s, row.limits);
    std::string summary = "<b>" + FormatInt(test.number) + " " + XmlText(test.label) + "</b>" +
                          (test.units.empty() ? "" : " (" + XmlText(test.units) + ")") + ": " + FormatInt(s.count) +
                          " results";
    if (s.finite)
        summary += ", mean " + XmlText(WithUnit(Significant(s.mean, 5), test.units)) + ", sigma " +
                   XmlText(WithUnit(Significant(s.sigma, 3), test.units));
    if (cpk)
        summary += ", Cpk " + FormatFixed(*cpk, 2);
    // These count results beyond the test's limits, unlike all.below and all.above further down,
    // which count results beyond the range of the axis.
    if (s.below || s.above)
        summary += ", <span class=\"fails\">" + FormatInt(s.below) + " below, " + FormatInt(s.above) +
                   " above the limits</span>";

    std::string caption = FormatInt(s.count) + " results of test " + FormatInt(test.number);
    if (!test.item.empty())
        caption += " in " + XmlText(test.item);
    caption += "; limits " + XmlText(test.hasLow ? FloatText(test.low) : "none") + " to " +
               XmlText(WithUnit(test.hasHigh ? FloatText(test.high) : "none", test.units)) + ", " +
               FormatInt(test.fails) + " failing. Red: the limits; black: the mean; grey: &#177;3&#963;.";
    // The end bins hold these results too, so a tall end bin may stand for values far outside the
    // axis; the caption says how many.
    if (all.below || all.above)
        caption += " Beyond the range shown, in the bins at the ends: " + FormatInt(all.below) + " below, " +
                   FormatInt(all.above) + " above.";
    // The comparisons are negated so that a NaN limit, for which >= and <= are both false, also
    // counts as outside the range.
    if ((test.hasLow && !(test.low >= all.low)) || (test.hasHigh && !(test.high <= all.high)))
        caption += " A limit far from every result lies outside the range shown.";
    // Such results have no place on the axis, so the caption is where they are mentioned.
    if (all.invalid)
        caption += " " + FormatInt(all.invalid) + " not a number.";
    // The explanation appears only when there is something shaded; a test that shows bands may
    // still have no die with a code.
    if (trim && !bands.empty())
        caption += " Shaded: where the dice of each trim code T1 T2 T3 lay before trimming.";
    return "<details class=\"hist\" id=\"" + Anchor(test) + "\"><summary>" + summary + "</summary>\n<figure>" +
           HistogramSvg(all, series, FormatInt(test.number) + " " + test.label, test.units, markers, bands) +
           "<figcaption>" + caption + "</figcaption></figure></details>\n";
}

std::string HistogramSectionHead(const TestTable& table)
{
    std::string out = "<h2 id=\"distributions\">Distributions</h2>\n";
    if (table.rows.empty())
        return out + "<p class=\"note\">No test results in this datalog.</p>\n";
    return out + "<p class=\"note\">One histogram per test, each site in its own colour; open one by its line, or "
                 "<button type=\"button\" id=\"open-all\">open all</button>. Results far outside the bulk are "
                 "counted in the bins at the ends (&lt; and &gt;) instead of stretching the axis; a limit that dice "
                 "lie beyond is always within the range.</p>\n";
}

std::string HistogramSectionTail(const TestTable& table)
{
    // The early return also protects the subtraction below, which is unsigned and would wrap
    // around for fewer rows. With 450 rows and a maximum of 400 the note speaks of 50 more tests.
    if (table.rows.size() <= kMostHistograms)
        return "";
    return "<p class=\"note\">" + FormatInt(static_cast<long long>(table.rows.size() - kMostHistograms)) +
           " more tests are in the table above only: the page draws the first " +
           FormatInt(static_cast<long long>(kMostHistograms)) + ".</p>\n";
}

namespace {

std::string Header(const ReportData& data, const std::string& source)
{
    // The value is inserted as markup, so each caller escapes text from the datalog before passing
    // it.
    auto row = [](const std::string& name, const std::string& value) {
        return "<tr>" + Head(name, true) + Cell(value, true) + "</tr>\n";
    };
    std::string tester = XmlText(data.testerType);
    if (!data.node.empty())
        tester += " (node " + XmlText(data.node) + ")";
    long long records = 0;
    for (const auto& [name, count] : data.records)
        records += count;
    std::string out = "<table class=\"info\">\n";
    out += row("Part type", XmlText(data.partType));
    out += row("Program", XmlText(data.jobName));
    out += row("Tester", tester);
    if (!data.operatorName.empty())
        out += row("Operator", XmlText(data.operatorName));
    out += row("Setup", FormatUtc(data.setupTime));
    out += row("Start", FormatUtc(data.startTime));
    out += row("Finish", FormatUtc(data.finishTime));
    if (data.hasWafer) {
        // data.units is the index into this table; entry 0 and values outside 0 to 4 give no unit,
        // so an odd value in the datalog cannot read past the end.
        static const char* const kUnits[] = {"", " in", " cm", " mm", " mil"};
        const char* unit = data.units >= 0 && data.units <= 4 ? kUnits[data.units] : "";
        std::string flat = data.flat == 'D' ? "down" : data.flat == 'U' ? "up" : data.flat == 'L' ? "left"
                           : data.flat == 'R' ? "right" : "not given";
        out += row("Wafer", FloatText(data.waferSize) + unit + ", dice " + FloatText(data.dieWidth) + " x " +
                                FloatText(data.dieHeight) + unit + ", flat " + flat);
    }
    // The skipped records are named separately only when there are some; the first number is the
    // sum over data.records alone.
    out += row("Datalog", XmlText(source) + ": " + FormatInt(records) + " records" +
                              (data.skippedRecords ? ", " + FormatInt(data.skippedRecords) + " of other types" : ""));
    out += "</table>\n";
    return out;
}

// Leaves its table open after the heading row. The rows come from YieldRow, whose six cells must
// match these headings, and PageAfterYieldRows writes the closing tag.
std::string YieldSectionHead(const ReportData& data)
{
    const long long dice = data.diceCount, passed = data.passedCount;
    std::string out = "<h2 id=\"yield\">Yield</h2>\n<p class=\"yield\">" + FormatInt(passed) + " of " +
                      FormatInt(dice) + " dice pass: <b>" + Percent(passed, dice) + "</b></p>\n";
    return out + "<table>\n<tr>" + Head("Wafer", true) + Head("Dice") + Head("Pass") + Head("Yield") +
           Head("Touchdowns") + Head("Start", true) + "</tr>\n";
}

std::string BinSection(const ReportData& data)
{
    const auto& perSite = data.siteBins;
    bool heads = false;
    // True as soon as one key has another head than the first. Only then do the column headings
    // name the head, as in "Head 1 site 2" instead of "Site 2". With no entries the body does not
    // run, so begin() is not read.
    for (const auto& [s, bins] : perSite)
        heads = heads || s.first != perSite.begin()->first.first;
    bool mismatch = false;
    // A negative `recorded` means that the bin has no summary count, which is not a mismatch. The
    // extra column and the note appear if at least one recorded count differs from the counted
    // dice.
    for (const ReportBin& b : data.bins)
        mismatch = mismatch || (b.recorded >= 0 && b.recorded != b.dice);

    const long long dice = data.diceCount;
    std::string out = "<h2 id=\"bins\">Bins</h2>\n<table class=\"bins\">\n<tr>" + Head("Bin") + Head("Name", true) +
                      Head("P/F") + Head("Dice") + Head("Share");
    for (const auto& [at, bins] : perSite)
        out += Head((heads ? "Head " + FormatInt(at.first) + " site " : "Site ") + FormatInt(at.second));
    if (mismatch)
        out += Head("In HBR");
    out += "</tr>\n";
    for (const ReportBin& b : data.bins) {
        out += "<tr>" + Cell(FormatInt(b.number)) + Cell(Swatch(b.number, b.passFail) + XmlText(b.name), true) +
               Cell(XmlText(std::string(1, b.passFail))) + Cell(FormatInt(b.dice)) + Cell(Percent(b.dice, dice));
        // Walks perSite in the same order as the heading loop, so each count lands under its own
        // site. A bin missing from a site's map had no dice there and shows as 0.
        for (const auto& [at, bins] : perSite) {
            const auto it = bins.find(b.number);
            out += Cell(FormatInt(it == bins.end() ? 0 : it->second));
        }
        if (mismatch)
            out += Cell(b.recorded >= 0 ? FormatInt(b.recorded) : "-");
        out += "</tr>\n";
    }
    out += "</table>\n";
    if (mismatch)
        out += "<p class=\"note\">The file's bin summary (HBR) does not agree with its part results (PRR) for "
               "every bin; the dice are counted from the part results.</p>\n";
    return out;
}

std::string ParetoSection(const ReportData& data)
{
    std::vector<const ReportBin*> failing;
    long long total = 0;
    // Any bin not marked 'P' counts as failing, also one with an unknown mark. Bins without dice
    // are left out, so once the list is not empty both `total` and the largest count are above 0
    // and can be divisors. The pointers refer into data.bins.
    for (const ReportBin& b : data.bins)
        if (b.passFail != 'P' && b.dice > 0) {
            failing.push_back(&b);
            total += b.dice;
        }
    // Most dice first; the stable sort keeps bins with equal counts in their order in data.bins,
    // so the same data gives the same page.
    std::stable_sort(failing.begin(), failing.end(),
                     [](const ReportBin* a, const ReportBin* b) { return a->dice > b->dice; });
    std::string out = "<h2 id=\"pareto\">Pareto of failing bins</h2>\n";
    if (failing.empty())
        return out + "<p class=\"note\">No die failed.</p>\n";

    // The 44 px on the right make room for the "100%" label and leave a plot 600 - 56 - 44 = 500
    // px wide; four failing bins get slots of 125 px.
    const double plotW = kChartWidth - kPlotLeft - 44, plotH = kChartHeight - kPlotTop - kPlotBottom;
    const double slot = plotW / static_cast<double>(failing.size());
    // The list is sorted, so the first bin has the highest count and its bar fills the plot.
    const long long most = failing.front()->dice;
    std::string svg = SvgOpen(kChartWidth, kChartHeight, "Pareto of failing bins");
    std::string points;
    long long cumulative = 0;
    for (size_t k = 0; k < failing.size(); ++k) {
        const ReportBin& b = *failing[k];
        cumulative += b.dice;
        // Bars and line have different scales: bars are relative to the largest bin, the line to
        // all failures. For counts 6, 3 and 1 the bars are 100%, 50% and 17% of the plot height,
        // while the line passes 60%, 90% and 100%.
        const double height = plotH * static_cast<double>(b.dice) / static_cast<double>(most);
        const double x = kPlotLeft + slot * static_cast<double>(k);
        svg += SvgRect(x + slot * 0.15, kPlotTop + plotH - height, slot * 0.7, height, BinColour(b.number, b.passFail),
                    "bin " + FormatInt(b.number) + " " + b.name + ": " + FormatInt(b.dice) + " dice");
        svg += SvgText(x + slot / 2, kPlotTop + plotH + 14, FormatInt(b.number), "middle");
        svg += SvgText(x + slot / 2, kPlotTop + plotH + 27, b.name, "middle", " font-size=\"9\"");
        // SVG's y grows downwards, hence the 1 minus the share: at 60% the point lies at 34 + 172
        // * 0.4 = 102.8, and the last one reaches the top of the plot at 34.
        const double cy = kPlotTop + plotH * (1 - static_cast<double>(cumulative) / static_cast<double>(total));
        points += (points.empty() ? "" : " ") + SvgNumber(x + slot / 2) + "," + SvgNumber(cy);
    }
    svg += SvgLine(kPlotLeft, kPlotTop + plotH, kPlotLeft + plotW, kPlotTop + plotH, "stroke=\"#333\"");
    svg += SvgText(kPlotLeft - 6, kPlotTop + 8, FormatInt(most), "end");
    svg += SvgText(kPlotLeft - 6, kPlotTop + plotH, "0", "end");
    svg += SvgText(kPlotLeft + plotW + 4, kPlotTop + 8, "100%", "start");
    svg += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"#333\" stroke-width=\"1.5\"/>\n";
    svg += "</svg>\n";

    out += "<figure>" + svg + "<figcaption>Failing dice by bin, most first; the line is the cumulative share of "
           "the failures.</figcaption></figure>\n";
    out += "<table>\n<tr>" + Head("Bin") + Head("Name", true) + Head("Dice") + Head("Of failures") +
           Head("Cumulative") + "</tr>\n";
    // The chart's loop left this at the total, so it has to start again for the table.
    cumulative = 0;
    for (const ReportBin* b : failing) {
        cumulative += b->dice;
        out += "<tr>" + Cell(FormatInt(b->number)) + Cell(Swatch(b->number, b->passFail) + XmlText(b->name), true) +
               Cell(FormatInt(b->dice)) + Cell(Percent(b->dice, total)) + Cell(Percent(cumulative, total)) +
               "</tr>\n";
    }
    out += "</table>\n";
    return out;
}

std::string TrimSection(const ReportData& data)
{
    const std::array<long long, 8>& codes = data.trimCodes;
    long long trimmed = 0;
    for (long long c : codes)
        trimmed += c;
    const long long untrimmed = data.untrimmed;
    std::string out = "<h2 id=\"trim\">Trim codes</h2>\n";
    // No trimmed dice means no chart, and the count of untrimmed dice is not shown either.
    if (!trimmed)
        return out + "<p class=\"note\">No die carries the three trim rows T1, T2 and T3.</p>\n";
    const double plotW = kChartWidth - kPlotLeft - kPlotRight, plotH = kChartHeight - kPlotTop - kPlotBottom;
    const double slot = plotW / 8;
    // Starting at 1 keeps the divisor of the bar heights above 0 whatever the counts are.
    long long most = 1;
    for (long long c : codes)
        most = std::max(most, c);
    std::string svg = SvgOpen(kChartWidth, kChartHeight, "Trim codes");
    // The index into `codes` is the code itself. All eight are drawn, in 66 px slots (528 / 8); a
    // code without dice has a bar of height 0 with "0" above it, so gaps stay visible.
    for (int code = 0; code < 8; ++code) {
        const std::string bits = std::string(code & 4 ? "1" : "0") + (code & 2 ? "1" : "0") + (code & 1 ? "1" : "0");
        const double height = plotH * static_cast<double>(codes[code]) / static_cast<double>(most);
        const double x = kPlotLeft + slot * code;
        svg += SvgRect(x + slot * 0.15, kPlotTop + plotH - height, slot * 0.7, height, "#59a14f",
                    "code " + bits + ": " + FormatInt(codes[code]) + " dice");
        svg += SvgText(x + slot / 2, kPlotTop + plotH + 14, bits, "middle");
        svg += SvgText(x + slot / 2, kPlotTop + plotH - height - 4, FormatInt(codes[code]), "middle");
    }
    svg += SvgLine(kPlotLeft, kPlotTop + plotH, kPlotLeft + plotW, kPlotTop + plotH, "stroke=\"#333\"");
    svg += SvgText(kPlotLeft + plotW / 2, kChartHeight - 8, "code T1 T2 T3", "middle");
    svg += "</svg>\n";
    out += "<figure>" + svg + "<figcaption>Trim code per die (T1 raises, T2 and T3 count the steps); " +
           FormatInt(trimmed) + " dice trimmed, " + FormatInt(untrimmed) +
           " failed before trimming.</figcaption></figure>\n";
    return out;
}

// `h` holds the touchdown times in ms, while the item times in `data` are in seconds and are
// multiplied by 1000 for display. The two halves are independent: a datalog without item times
// still gets its touchdown chart.
std::string TimeSection(const ReportData& data, const Histogram& h)
{
    std::string out = "<h2 id=\"time\">Virtual test time</h2>\n";
    if (data.itemTimes.empty()) {
        out += "<p class=\"note\">The datalog gives no test times per item.</p>\n";
    } else {
        double longest = 0;
        for (const ReportItemTime& t : data.itemTimes)
            longest = std::max(longest, t.meanSeconds);
        // The labels take 110 px on the left and 90 px stay free for the time behind the longest
        // bar, so that bar is 400 px long.
        const double rowH = 22, labelW = 110, barMax = kChartWidth - labelW - 90;
        // The chart grows with the number of items instead of squeezing them: five items make 5 *
        // 22 + 10 = 120 px.
        const double height = rowH * static_cast<double>(data.itemTimes.size()) + 10;
        std::string svg = SvgOpen(kChartWidth, height, "Mean virtual time per item");
        double y = 6;
        for (const ReportItemTime& t : data.itemTimes) {
            // If every mean is 0 there is nothing to scale by, and the width is set to 0 rather
            // than dividing by it.
            const double w = longest > 0 ? barMax * t.meanSeconds / longest : 0;
            const std::string ms = FormatFixed(t.meanSeconds * 1000, 2) + " ms";
            svg += SvgText(labelW - 6, y + 14, t.name, "end");
            // A bar is at least half a pixel wide, so that a very short item still leaves a mark.
            // The label after it uses the unadjusted width.
            svg += SvgRect(labelW, y + 2, std::max(w, 0.5), rowH - 6, "#f28e2b", t.testName + ": " + ms);
            svg += SvgText(labelW + w + 6, y + 14, ms);
            y += rowH;
        }
        svg += "</svg>\n";
        out += "<figure>" + svg + "<figcaption>Mean virtual time of each item per touchdown that ran it (both "
               "sites at once); Dice: how many went through the item. EOT_TextMode1, which powers the die "
               "down after every touchdown, is not among them: the time per touchdown below includes it."
               "</figcaption></figure>\n";
        out += "<table>\n<tr>" + Head("Test") + Head("Item", true) + Head("Export", true) + Head("Dice") +
               Head("Mean") + "</tr>\n";
        for (const ReportItemTime& t : data.itemTimes)
            out += "<tr>" + Cell(FormatInt(t.testNumber)) + Cell(XmlText(t.name), true) +
                   Cell(XmlText(t.testName), true) + Cell(FormatInt(t.runs)) +
                   Cell(FormatFixed(t.meanSeconds * 1000, 2) + " ms") + "</tr>\n";
        out += "</table>\n";
    }

    // Returns before the figures below, as a mean, a lowest and a highest time mean nothing
    // without touchdowns.
    if (data.touchdowns == 0)
        return out + "<p class=\"note\">No touchdowns in this datalog.</p>\n";
    const double total = data.touchdownSumMs;
    const double low = data.touchdownMinMs, high = data.touchdownMaxMs;
    // The same histogram serves as the total and as its single series, since touchdowns are not
    // split by site here.
    out += "<figure>" + HistogramSvg(h, {{"touchdowns", "#4e79a7", h}}, "Virtual time per touchdown", "ms", {}, {}) +
           "<figcaption>" +
           FormatInt(data.touchdowns) + " touchdowns, mean " + FormatFixed(h.mean, 2) +
           " ms (from " + FormatFixed(low, 0) + " to " + FormatFixed(high, 0) + " ms), " +
           FormatFixed(total / 1000, 2) + " s in all" +
           (h.below || h.above ? "; beyond the range shown: " + FormatInt(h.below) + " below, " +
                                     FormatInt(h.above) + " above"
                               : "") +
           ". A touchdown's time is the longest test time of its dice.</figcaption></figure>\n";
    return out;
}

}  // namespace

// Computes the date with integer arithmetic alone, so time zone and locale settings play no part.
// For 1700000000 s there are 19675 whole days and 80000 s left, which become 2023-11-14 and
// 22:13:20.
std::string FormatUtc(unsigned long long seconds)
{
    if (seconds == 0)
        return "not given";
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    long long days = static_cast<long long>(seconds / 86400);
    const long long rest = static_cast<long long>(seconds % 86400);
    // Moves the day count to start at 1 March of year 0. With years starting in March the leap day
    // is the last day of a year, which keeps the month lengths regular. The count cannot be
    // negative, as the input is unsigned.
    days += 719468;
    // The calendar repeats after 400 years, or 146097 days. In the example 19675 + 719468 = 739143
    // gives era 5 and day 8658 within it.
    const long long era = days / 146097;
    const long long doe = days - era * 146097;
    // The corrections take out the leap days before dividing by 365, giving a year from 0 to 399
    // within the era: (8658 - 5) / 365 = 23.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Day of the year counted from 1 March as 0: 8658 - (365 * 23 + 5) = 258.
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March as 0; five months from March or from August have 153 days, which this
    // division uses. Day 258 gives (1290 + 2) / 153 = 8, and the next line gives 258 - 245 + 1 =
    // 14.
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    // Months 0 to 9 are March to December, 10 and 11 are January and February; 8 becomes November.
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began before them, so they add 1 to
    // get the calendar year.
    const long long year = yoe + era * 400 + (month <= 2);
    auto two = [](long long v) { return (v < 10 ? "0" : "") + FormatInt(v); };
    return FormatInt(year) + "-" + two(month) + "-" + two(day) + " " + two(rest / 3600) + ":" + two(rest / 60 % 60) +
           ":" + two(rest % 60) + " UTC";
}

// Opens html, body and the yield table and leaves them open; later pieces close them. The warnings
// come before the lot's details, so a reader sees them before any figure.
std::string PageStart(const ReportData& data, const std::string& source)
{
    const std::string lot = data.lot.empty() ? std::string("(no lot id)") : data.lot;
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>Lot " +
                      XmlText(lot) + ": test report</title>\n<style>\n" + kStyle + MapStyle() +
                      "</style>\n</head>\n<body>\n";
    out += "<h1>Lot " + XmlText(lot) + "</h1>\n";
    if (!data.incomplete.empty())
        out += "<p class=\"warning\" id=\"incomplete\">Incomplete datalog: " + XmlText(data.incomplete) +
               ". The report shows what was read before that.</p>\n";
    // A lot that stopped early (interrupted, or its program crashed) says
    // so in its MRR.
    if (!data.lotException.empty())
        out += "<p class=\"warning\" id=\"lot-exception\">" + XmlText(data.lotException) + "</p>\n";
    out += Header(data, source);
    return out + YieldSectionHead(data);
}

// `k` counts from 0; a wafer without an id is shown by its position from 1, so the first becomes
// "1".
std::string YieldRow(const ReportWafer& w, std::size_t k)
{
    return "<tr>" + Cell(XmlText(w.id.empty() ? FormatInt(static_cast<long long>(k) + 1) : w.id), true) +
           Cell(FormatInt(w.count)) + Cell(FormatInt(w.passed)) + Cell(Percent(w.passed, w.count)) +
           Cell(FormatInt(w.touchdowns)) + Cell(FormatUtc(w.startTime), true) + "</tr>\n";
}

// The closing tag ends the table that YieldSectionHead opened, so this is needed even if no
// YieldRow was written.
std::string PageAfterYieldRows(const ReportData& data)
{
    return "</table>\n" + BinSection(data) + ParetoSection(data);
}

std::string PageAfterHistograms(const ReportData& data, const Histogram& touchdowns, const std::string& source)
{
    return TrimSection(data) + TimeSection(data, touchdowns) + SafetySection(data.safety, source) +
           "<footer><p>Made by the virtual tester from " + XmlText(source) + ".</p></footer>\n";
}

std::string PageEnd()
{
    // The CDATA section lets the script contain < and & while the page stays well-formed XML; the
    // // before its marks hides them from JavaScript when the page is read as HTML. The script
    // must not contain "]]>" or a closing script tag.
    return "<script>//<![CDATA[\n" + std::string(PageScript()) + "//]]>\n</script>\n</body>\n</html>\n";
}

// Cuts at the last dot only, so "a.b.stdf" gives "a.b_tests.csv". A leading dot is not taken for
// an extension: ".stdf" gives ".stdf_tests.csv". Expects a file name, as a dot in a directory name
// could otherwise be the one it cuts at.
std::string TestsCsvName(const std::string& source)
{
    const size_t dot = source.rfind('.');
    return (dot == std::string::npos || dot == 0 ? source : source.substr(0, dot)) + "_tests.csv";
}

}  // namespace vt
