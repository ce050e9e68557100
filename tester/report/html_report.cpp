#include "html_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "tester/core/format.h"
#include "tester/report/wafer_map.h"

namespace vt {
namespace {

// The program's trim windows on the pre-trim reference: where each window
// starts (V) and the code T1 T2 T3 it selects.  The report marks them on the
// "Vref1" histogram; the tester cannot read them from the program.
struct TrimWindow {
    double from;
    const char* code;
};
const TrimWindow kTrimWindows[] = {
    /* from (V)                                  T1 T2 T3 */
    {-std::numeric_limits<double>::infinity(), "111"},
    {2.435,                                      "110"},
    {2.461,                                      "101"},
    {2.487,                                      "000"},
    {2.514,                                      "001"},
    {2.54,                                       "010"},
    {2.566,                                      "011"},
};

// The histograms, in page order.
struct Distribution {
    const char* item;
    const char* what;
    bool trimWindows;
};
const Distribution kDistributions[] = {
    /* item     what it is                                   windows */
    {"Vref1", "Reference before trimming",                   true},
    {"Vref2", "Reference after trimming",                    false},
    {"Ioff",  "Supply leakage, powered down",                false},
    {"Iref1", "VCC current before trimming",                 false},
    {"Iref2", "VCC current after trimming",                  false},
    {"Dout",  "Battery channel: mean converter code",        false},
};

constexpr int kHistogramBins = 40;
constexpr double kChartWidth = 560, kChartHeight = 240;
constexpr double kPlotLeft = 56, kPlotRight = 16, kPlotTop = 34, kPlotBottom = 44;

const char kStyle[] =
    "body{font-family:sans-serif;margin:24px;color:#222;max-width:1240px}\n"
    "h1{font-size:24px;margin-bottom:4px}\n"
    "h2{font-size:18px;margin-top:36px;border-bottom:1px solid #ccc;padding-bottom:4px}\n"
    "table{border-collapse:collapse;margin:8px 0}\n"
    "td,th{border:1px solid #ccc;padding:3px 8px;text-align:right}\n"
    "th{background:#eee}\n"
    "td.l,th.l{text-align:left}\n"
    ".swatch{display:inline-block;width:12px;height:12px;border:1px solid #444;vertical-align:middle;"
    "margin-right:6px}\n"
    ".yield{font-size:20px}\n"
    ".note,figcaption,footer{color:#555;font-size:13px}\n"
    "figure{display:inline-block;vertical-align:top;margin:8px 16px 16px 0}\n"
    "figcaption{max-width:560px}\n";

std::string Percent(long long part, long long whole)
{
    return FormatFixed(whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0, 1) + "%";
}

// About `digits` significant digits, fixed notation.
std::string Significant(double v, int digits)
{
    if (!std::isfinite(v))
        return FormatDouble(v);
    if (v == 0)
        return "0";
    int decimals = digits - 1 - static_cast<int>(std::floor(std::log10(std::fabs(v))));
    return FormatFixed(v, std::clamp(decimals, 0, 9));
}

std::string WithUnit(const std::string& number, const std::string& unit)
{
    return unit.empty() ? number : number + " " + unit;
}

std::string Cell(const std::string& text, bool left = false)
{
    return std::string(left ? "<td class=\"l\">" : "<td>") + text + "</td>";
}

std::string Head(const std::string& text, bool left = false)
{
    return std::string(left ? "<th class=\"l\">" : "<th>") + text + "</th>";
}

std::string Swatch(int bin, char passFail)
{
    return "<span class=\"swatch\" style=\"background:" + BinColour(bin, passFail) + "\"></span>";
}

std::string SvgOpen(double width, double height, const std::string& title)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + SvgNumber(width) + "\" height=\"" +
           SvgNumber(height) + "\" viewBox=\"0 0 " + SvgNumber(width) + " " + SvgNumber(height) +
           "\" font-family=\"sans-serif\" font-size=\"11\"><title>" + XmlText(title) + "</title>\n";
}

std::string Text(double x, double y, const std::string& text, const char* anchor = "start",
                 const std::string& extra = "")
{
    return "<text x=\"" + SvgNumber(x) + "\" y=\"" + SvgNumber(y) + "\" text-anchor=\"" + anchor + "\"" + extra +
           ">" + XmlText(text) + "</text>\n";
}

std::string Line(double x1, double y1, double x2, double y2, const std::string& style)
{
    return "<line x1=\"" + SvgNumber(x1) + "\" y1=\"" + SvgNumber(y1) + "\" x2=\"" + SvgNumber(x2) + "\" y2=\"" +
           SvgNumber(y2) + "\" " + style + "/>\n";
}

std::string Rect(double x, double y, double w, double h, const std::string& fill, const std::string& tip)
{
    return "<rect x=\"" + SvgNumber(x) + "\" y=\"" + SvgNumber(y) + "\" width=\"" + SvgNumber(w) + "\" height=\"" +
           SvgNumber(h) + "\" fill=\"" + fill + "\"><title>" + XmlText(tip) + "</title></rect>\n";
}

// A tick step of 1, 2 or 5 times a power of ten giving about six ticks.
double TickStep(double span)
{
    if (!(span > 0) || !std::isfinite(span))
        return 1;
    const double raw = span / 6;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw)
            return m * power;
    return 10 * power;
}

int TickDecimals(double step)
{
    return std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
}

struct Marker {
    double at;
    std::string label;  // above the plot; empty: a line only
    std::string colour;
};

struct BandLabel {
    double from, to;
    std::string text;
};

std::string HistogramSvg(const Histogram& h, const std::string& title, const std::string& unit,
                         const std::vector<Marker>& markers, const std::vector<BandLabel>& bands)
{
    const double plotW = kChartWidth - kPlotLeft - kPlotRight, plotH = kChartHeight - kPlotTop - kPlotBottom;
    const double span = h.high - h.low;
    auto xOf = [&](double v) { return kPlotLeft + (v - h.low) / span * plotW; };
    long long most = 1;
    for (long long c : h.counts)
        most = std::max(most, c);

    std::string out = SvgOpen(kChartWidth, kChartHeight, title);
    const double n = static_cast<double>(h.counts.size());
    const double barW = plotW / n;
    for (size_t i = 0; i < h.counts.size(); ++i) {
        if (!h.counts[i])
            continue;
        const double a = h.low + span * static_cast<double>(i) / n, b = h.low + span * static_cast<double>(i + 1) / n;
        const double height = plotH * static_cast<double>(h.counts[i]) / static_cast<double>(most);
        out += Rect(kPlotLeft + barW * static_cast<double>(i), kPlotTop + plotH - height, std::max(barW - 1, 0.5),
                    height, "#4e79a7",
                    Significant(a, 4) + " to " + WithUnit(Significant(b, 4), unit) + ": " +
                        FormatInt(h.counts[i]));
    }
    out += Line(kPlotLeft, kPlotTop + plotH, kPlotLeft + plotW, kPlotTop + plotH, "stroke=\"#333\"");
    out += Line(kPlotLeft, kPlotTop, kPlotLeft, kPlotTop + plotH, "stroke=\"#333\"");
    const double step = TickStep(span);
    const int decimals = TickDecimals(step);
    int ticks = 0;  // about six; the bound keeps absurd ranges finite
    for (double t = std::ceil(h.low / step) * step; t <= h.high + step * 1e-9 && ticks++ < 20; t += step) {
        const double shown = std::fabs(t) < step * 1e-6 ? 0.0 : t;
        out += Line(xOf(t), kPlotTop + plotH, xOf(t), kPlotTop + plotH + 4, "stroke=\"#333\"");
        out += Text(xOf(t), kPlotTop + plotH + 16, FormatFixed(shown, decimals), "middle");
    }
    out += Text(kPlotLeft + plotW / 2, kChartHeight - 6, unit.empty() ? "value" : unit, "middle");
    out += Text(kPlotLeft - 6, kPlotTop + 8, FormatInt(most), "end");
    out += Text(kPlotLeft - 6, kPlotTop + plotH, "0", "end");
    for (const BandLabel& b : bands) {
        const double from = std::max(b.from, h.low), to = std::min(b.to, h.high);
        if (!(to > from))
            continue;
        out += Text((xOf(from) + xOf(to)) / 2, kPlotTop - 18, b.text, "middle", " fill=\"#666\" font-size=\"10\"");
    }
    for (const Marker& m : markers) {
        if (!(m.at >= h.low && m.at <= h.high))
            continue;
        out += Line(xOf(m.at), kPlotTop, xOf(m.at), kPlotTop + plotH,
                    "stroke=\"" + m.colour + "\" stroke-width=\"1.2\" stroke-dasharray=\"4 3\"");
        // Labels near an end of the axis lean inwards.
        const double x = xOf(m.at);
        const char* anchor = x > kPlotLeft + plotW - 40 ? "end" : x < kPlotLeft + 40 ? "start" : "middle";
        if (!m.label.empty())
            out += Text(x, kPlotTop - 4, m.label, anchor, " fill=\"" + m.colour + "\"");
    }
    out += "</svg>\n";
    return out;
}

std::string DistributionFigure(const ReportData& data, const Distribution& d)
{
    const ReportTest* test = data.test(d.item);
    if (!test)
        return "<p class=\"note\">No \"" + XmlText(d.item) + "\" results in this datalog.</p>\n";
    const Histogram h = MakeHistogram(test->values, test->hasLow, test->low, test->hasHigh, test->high,
                                      kHistogramBins);
    std::vector<Marker> markers;
    std::vector<BandLabel> bands;
    if (d.trimWindows) {
        const size_t n = sizeof kTrimWindows / sizeof kTrimWindows[0];
        for (size_t k = 0; k < n; ++k) {
            const double to = k + 1 < n ? kTrimWindows[k + 1].from : std::numeric_limits<double>::infinity();
            bands.push_back({kTrimWindows[k].from, to, kTrimWindows[k].code});
            if (k > 0)
                markers.push_back({kTrimWindows[k].from, "", "#888"});
        }
    }
    if (test->hasLow)
        markers.push_back({test->low, "low " + FloatText(test->low), "#c00"});
    if (test->hasHigh)
        markers.push_back({test->high, "high " + FloatText(test->high), "#c00"});

    const std::string title = std::string(d.item) + ": " + d.what;
    std::string caption = "<b>" + XmlText(d.item) + "</b> (test " + FormatInt(test->number) +
                          (test->units.empty() ? "" : ", " + XmlText(test->units)) + "): " + XmlText(d.what) + ". " +
                          FormatInt(static_cast<long long>(test->values.size())) + " results";
    if (h.finite)
        caption += ", mean " + XmlText(WithUnit(Significant(h.mean, 5), test->units)) + ", sigma " +
                   XmlText(WithUnit(Significant(h.sigma, 3), test->units));
    caption += "; " + FormatInt(test->fails) + " outside the limits";
    if (test->hasLow || test->hasHigh)
        caption += " (" + XmlText(test->hasLow ? FloatText(test->low) : "-") + " to " +
                   XmlText(WithUnit(test->hasHigh ? FloatText(test->high) : "-", test->units)) + ")";
    caption += ".";
    if (h.below || h.above)
        caption += " Beyond the range shown: " + FormatInt(h.below) + " below, " + FormatInt(h.above) + " above.";
    if (h.invalid)
        caption += " " + FormatInt(h.invalid) + " not a number.";
    if (d.trimWindows)
        caption += " Grey lines: the trim windows, each labelled with the code T1 T2 T3 it selects.";
    return "<figure>" + HistogramSvg(h, title, test->units, markers, bands) + "<figcaption>" + caption +
           "</figcaption></figure>\n";
}

std::string Header(const ReportData& data, const std::string& source)
{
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
        static const char* const kUnits[] = {"", " in", " cm", " mm", " mil"};
        const char* unit = data.units >= 0 && data.units <= 4 ? kUnits[data.units] : "";
        std::string flat = data.flat == 'D' ? "down" : data.flat == 'U' ? "up" : data.flat == 'L' ? "left"
                           : data.flat == 'R' ? "right" : "not given";
        out += row("Wafer", FloatText(data.waferSize) + unit + ", dice " + FloatText(data.dieWidth) + " x " +
                                FloatText(data.dieHeight) + unit + ", flat " + flat);
    }
    out += row("Datalog", XmlText(source) + ": " + FormatInt(records) + " records" +
                              (data.skippedRecords ? ", " + FormatInt(data.skippedRecords) + " of other types" : ""));
    out += "</table>\n";
    return out;
}

std::string YieldSection(const ReportData& data)
{
    const long long dice = data.dice(), passed = data.passed();
    std::string out = "<h2 id=\"yield\">Yield</h2>\n<p class=\"yield\">" + FormatInt(passed) + " of " +
                      FormatInt(dice) + " dice pass: <b>" + Percent(passed, dice) + "</b></p>\n";
    out += "<table>\n<tr>" + Head("Wafer", true) + Head("Dice") + Head("Pass") + Head("Yield") + Head("Touchdowns") +
           Head("Start", true) + "</tr>\n";
    for (size_t k = 0; k < data.wafers.size(); ++k) {
        const ReportWafer& w = data.wafers[k];
        long long p = 0;
        for (const ReportDie& d : w.dice)
            p += d.pass;
        const long long n = static_cast<long long>(w.dice.size());
        out += "<tr>" + Cell(XmlText(w.id.empty() ? FormatInt(static_cast<long long>(k) + 1) : w.id), true) +
               Cell(FormatInt(n)) + Cell(FormatInt(p)) + Cell(Percent(p, n)) + Cell(FormatInt(w.touchdowns)) +
               Cell(FormatUtc(w.startTime), true) + "</tr>\n";
    }
    out += "</table>\n";
    return out;
}

std::string BinSection(const ReportData& data)
{
    std::set<std::pair<int, int>> sites;
    std::map<std::pair<int, int>, std::map<int, long long>> perSite;
    for (const ReportWafer& w : data.wafers)
        for (const ReportDie& d : w.dice) {
            sites.insert({d.head, d.site});
            ++perSite[{d.head, d.site}][d.hardBin];
        }
    bool heads = false;
    for (const auto& s : sites)
        heads = heads || s.first != sites.begin()->first;
    bool mismatch = false;
    for (const ReportBin& b : data.bins)
        mismatch = mismatch || (b.recorded >= 0 && b.recorded != b.dice);

    const long long dice = data.dice();
    std::string out = "<h2 id=\"bins\">Bins</h2>\n<table class=\"bins\">\n<tr>" + Head("Bin") + Head("Name", true) +
                      Head("P/F") + Head("Dice") + Head("Share");
    for (const auto& [head, site] : sites)
        out += Head((heads ? "Head " + FormatInt(head) + " site " : "Site ") + FormatInt(site));
    if (mismatch)
        out += Head("In HBR");
    out += "</tr>\n";
    for (const ReportBin& b : data.bins) {
        out += "<tr>" + Cell(FormatInt(b.number)) + Cell(Swatch(b.number, b.passFail) + XmlText(b.name), true) +
               Cell(XmlText(std::string(1, b.passFail))) + Cell(FormatInt(b.dice)) + Cell(Percent(b.dice, dice));
        for (const auto& s : sites)
            out += Cell(FormatInt(perSite[s][b.number]));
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
    for (const ReportBin& b : data.bins)
        if (b.passFail != 'P' && b.dice > 0) {
            failing.push_back(&b);
            total += b.dice;
        }
    std::stable_sort(failing.begin(), failing.end(),
                     [](const ReportBin* a, const ReportBin* b) { return a->dice > b->dice; });
    std::string out = "<h2 id=\"pareto\">Pareto of failing bins</h2>\n";
    if (failing.empty())
        return out + "<p class=\"note\">No die failed.</p>\n";

    const double plotW = kChartWidth - kPlotLeft - 44, plotH = kChartHeight - kPlotTop - kPlotBottom;
    const double slot = plotW / static_cast<double>(failing.size());
    const long long most = failing.front()->dice;
    std::string svg = SvgOpen(kChartWidth, kChartHeight, "Pareto of failing bins");
    std::string points;
    long long cumulative = 0;
    for (size_t k = 0; k < failing.size(); ++k) {
        const ReportBin& b = *failing[k];
        cumulative += b.dice;
        const double height = plotH * static_cast<double>(b.dice) / static_cast<double>(most);
        const double x = kPlotLeft + slot * static_cast<double>(k);
        svg += Rect(x + slot * 0.15, kPlotTop + plotH - height, slot * 0.7, height, BinColour(b.number, b.passFail),
                    "bin " + FormatInt(b.number) + " " + b.name + ": " + FormatInt(b.dice) + " dice");
        svg += Text(x + slot / 2, kPlotTop + plotH + 14, FormatInt(b.number), "middle");
        svg += Text(x + slot / 2, kPlotTop + plotH + 27, b.name, "middle", " font-size=\"9\"");
        const double cy = kPlotTop + plotH * (1 - static_cast<double>(cumulative) / static_cast<double>(total));
        points += (points.empty() ? "" : " ") + SvgNumber(x + slot / 2) + "," + SvgNumber(cy);
    }
    svg += Line(kPlotLeft, kPlotTop + plotH, kPlotLeft + plotW, kPlotTop + plotH, "stroke=\"#333\"");
    svg += Text(kPlotLeft - 6, kPlotTop + 8, FormatInt(most), "end");
    svg += Text(kPlotLeft - 6, kPlotTop + plotH, "0", "end");
    svg += Text(kPlotLeft + plotW + 4, kPlotTop + 8, "100%", "start");
    svg += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"#333\" stroke-width=\"1.5\"/>\n";
    svg += "</svg>\n";

    out += "<figure>" + svg + "<figcaption>Failing dice by bin, most first; the line is the cumulative share of "
           "the failures.</figcaption></figure>\n";
    out += "<table>\n<tr>" + Head("Bin") + Head("Name", true) + Head("Dice") + Head("Of failures") +
           Head("Cumulative") + "</tr>\n";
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
    std::array<long long, 8> codes{};
    long long trimmed = 0, untrimmed = 0;
    for (const ReportWafer& w : data.wafers)
        for (const ReportDie& d : w.dice) {
            if (d.trimCode >= 0 && d.trimCode < 8) {
                ++codes[d.trimCode];
                ++trimmed;
            } else {
                ++untrimmed;
            }
        }
    std::string out = "<h2 id=\"trim\">Trim codes</h2>\n";
    if (!trimmed)
        return out + "<p class=\"note\">No die carries the three trim rows T1, T2 and T3.</p>\n";
    const double plotW = kChartWidth - kPlotLeft - kPlotRight, plotH = kChartHeight - kPlotTop - kPlotBottom;
    const double slot = plotW / 8;
    long long most = 1;
    for (long long c : codes)
        most = std::max(most, c);
    std::string svg = SvgOpen(kChartWidth, kChartHeight, "Trim codes");
    for (int code = 0; code < 8; ++code) {
        const std::string bits = std::string(code & 4 ? "1" : "0") + (code & 2 ? "1" : "0") + (code & 1 ? "1" : "0");
        const double height = plotH * static_cast<double>(codes[code]) / static_cast<double>(most);
        const double x = kPlotLeft + slot * code;
        svg += Rect(x + slot * 0.15, kPlotTop + plotH - height, slot * 0.7, height, "#59a14f",
                    "code " + bits + ": " + FormatInt(codes[code]) + " dice");
        svg += Text(x + slot / 2, kPlotTop + plotH + 14, bits, "middle");
        svg += Text(x + slot / 2, kPlotTop + plotH - height - 4, FormatInt(codes[code]), "middle");
    }
    svg += Line(kPlotLeft, kPlotTop + plotH, kPlotLeft + plotW, kPlotTop + plotH, "stroke=\"#333\"");
    svg += Text(kPlotLeft + plotW / 2, kChartHeight - 8, "code T1 T2 T3", "middle");
    svg += "</svg>\n";
    out += "<figure>" + svg + "<figcaption>Trim code per die (T1 raises, T2 and T3 count the steps); " +
           FormatInt(trimmed) + " dice trimmed, " + FormatInt(untrimmed) +
           " failed before trimming.</figcaption></figure>\n";
    return out;
}

std::string TimeSection(const ReportData& data)
{
    std::string out = "<h2 id=\"time\">Virtual test time</h2>\n";
    if (data.itemTimes.empty()) {
        out += "<p class=\"note\">The datalog gives no test times per item.</p>\n";
    } else {
        double longest = 0;
        for (const ReportItemTime& t : data.itemTimes)
            longest = std::max(longest, t.meanSeconds);
        const double rowH = 22, labelW = 110, barMax = kChartWidth - labelW - 90;
        const double height = rowH * static_cast<double>(data.itemTimes.size()) + 10;
        std::string svg = SvgOpen(kChartWidth, height, "Mean virtual time per item");
        double y = 6;
        for (const ReportItemTime& t : data.itemTimes) {
            const double w = longest > 0 ? barMax * t.meanSeconds / longest : 0;
            const std::string ms = FormatFixed(t.meanSeconds * 1000, 2) + " ms";
            svg += Text(labelW - 6, y + 14, t.name, "end");
            svg += Rect(labelW, y + 2, std::max(w, 0.5), rowH - 6, "#f28e2b", t.testName + ": " + ms);
            svg += Text(labelW + w + 6, y + 14, ms);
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

    if (data.touchdownMs.empty())
        return out + "<p class=\"note\">No touchdowns in this datalog.</p>\n";
    std::vector<double> ms(data.touchdownMs.begin(), data.touchdownMs.end());
    const Histogram h = MakeHistogram(ms, false, 0, false, 0, kHistogramBins);
    double total = 0;
    for (double v : ms)
        total += v;
    const auto [low, high] = std::minmax_element(ms.begin(), ms.end());
    out += "<figure>" + HistogramSvg(h, "Virtual time per touchdown", "ms", {}, {}) + "<figcaption>" +
           FormatInt(static_cast<long long>(ms.size())) + " touchdowns, mean " + FormatFixed(h.mean, 2) +
           " ms (from " + FormatFixed(*low, 0) + " to " + FormatFixed(*high, 0) + " ms), " +
           FormatFixed(total / 1000, 2) + " s in all" +
           (h.below || h.above ? "; beyond the range shown: " + FormatInt(h.below) + " below, " +
                                     FormatInt(h.above) + " above"
                               : "") +
           ". A touchdown's time is the longest test time of its dice.</figcaption></figure>\n";
    return out;
}

}  // namespace

Histogram MakeHistogram(const std::vector<double>& values, bool hasLow, double low, bool hasHigh, double high,
                        int bins)
{
    Histogram h;
    std::vector<double> finite;
    finite.reserve(values.size());
    for (double v : values) {
        if (std::isfinite(v))
            finite.push_back(v);
        else
            ++h.invalid;
    }
    h.finite = static_cast<long long>(finite.size());
    h.counts.assign(static_cast<size_t>(std::max(bins, 1)), 0);
    if (finite.empty()) {
        if (hasLow && hasHigh && std::isfinite(low) && std::isfinite(high) && high > low) {
            h.low = low;
            h.high = high;
        }
        return h;
    }
    std::sort(finite.begin(), finite.end());
    double sum = 0;
    for (double v : finite)
        sum += v;
    h.mean = sum / static_cast<double>(finite.size());
    double squares = 0;
    for (double v : finite)
        squares += (v - h.mean) * (v - h.mean);
    h.sigma = finite.size() > 1 ? std::sqrt(squares / static_cast<double>(finite.size() - 1)) : 0.0;

    auto quantile = [&](double p) {
        return finite[static_cast<size_t>(std::floor(p * static_cast<double>(finite.size() - 1)))];
    };
    // Median +- 6 robust sigmas (from the interquartile range), within the
    // values' extent: a few wild dice do not squash the rest into one bar.
    const double median = quantile(0.5);
    double spread = (quantile(0.75) - quantile(0.25)) / 1.349;
    if (!(spread > 0))
        spread = (quantile(0.995) - quantile(0.005)) / 6;
    double lo = std::max(finite.front(), median - 6 * spread);
    double hi = std::min(finite.back(), median + 6 * spread);
    // A limit within one range's width of it is shown too, and so is a limit
    // that dice lie beyond: the line the failing dice crossed.
    const double width = hi - lo;
    if (hasLow && std::isfinite(low) && low < lo && (lo - low <= width || finite.front() < low))
        lo = low;
    if (hasHigh && std::isfinite(high) && high > hi && (high - hi <= width || finite.back() > high))
        hi = high;
    const bool codes = std::all_of(finite.begin(), finite.end(),
                                   [](double v) { return std::fabs(v) < 1e15 && v == std::floor(v); });
    if (codes && std::fabs(lo) < 1e15 && std::fabs(hi) < 1e15) {
        // Whole numbers (codes, milliseconds): each bin a whole number of
        // them wide and centred on them, so no bin holds one code more than
        // its neighbours by the accident of where the edges fall.
        const double first = std::floor(lo), span = std::ceil(hi) - first + 1;
        const double step = std::max(1.0, std::ceil(span / std::max(bins, 1)));
        const double count = std::ceil(span / step);
        lo = first - 0.5;
        hi = lo + count * step;
        h.counts.assign(static_cast<size_t>(count), 0);
    } else if (!(hi > lo)) {
        const double half = std::max(std::fabs(lo) * 0.01, 0.5);
        lo -= half;
        hi += half;
    } else {
        const double d = (hi - lo) * 0.04;
        lo -= d;
        hi += d;
    }
    h.low = lo;
    h.high = hi;
    const double n = static_cast<double>(h.counts.size());
    for (double v : finite) {
        if (v < lo) {
            ++h.below;
        } else if (v > hi) {
            ++h.above;
        } else {
            size_t i = static_cast<size_t>(std::floor((v - lo) / (hi - lo) * n));
            ++h.counts[std::min(i, h.counts.size() - 1)];
        }
    }
    return h;
}

std::string FormatUtc(unsigned long long seconds)
{
    if (seconds == 0)
        return "not given";
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    long long days = static_cast<long long>(seconds / 86400);
    const long long rest = static_cast<long long>(seconds % 86400);
    days += 719468;
    const long long era = days / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2);
    auto two = [](long long v) { return (v < 10 ? "0" : "") + FormatInt(v); };
    return FormatInt(year) + "-" + two(month) + "-" + two(day) + " " + two(rest / 3600) + ":" + two(rest / 60 % 60) +
           ":" + two(rest % 60) + " UTC";
}

std::string HtmlReport(const ReportData& data, const std::string& source)
{
    const std::string lot = data.lot.empty() ? std::string("(no lot id)") : data.lot;
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>Lot " +
                      XmlText(lot) + ": test report</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n";
    out += "<h1>Lot " + XmlText(lot) + "</h1>\n";
    out += Header(data, source);
    out += YieldSection(data);
    out += BinSection(data);
    out += ParetoSection(data);

    out += "<h2 id=\"map\">Wafer map</h2>\n";
    if (data.wafers.empty())
        out += "<p class=\"note\">No dice in this datalog.</p>\n";
    for (size_t k = 0; k < data.wafers.size(); ++k)
        out += "<figure>" + WaferMapSvg(data, k) + "</figure>\n";

    out += "<h2 id=\"distributions\">Distributions</h2>\n";
    for (const Distribution& d : kDistributions)
        out += DistributionFigure(data, d);
    out += TrimSection(data);
    out += TimeSection(data);
    out += "<footer><p>Made by the virtual tester from " + XmlText(source) + ".</p></footer>\n</body>\n</html>\n";
    return out;
}

}  // namespace vt
