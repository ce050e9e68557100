/*
 * Turns a datalog's totals, wafers and dice into strings of HTML, SVG and JSON for the caller to
 * join in page order. Several pieces leave elements open for a later one: MapSectionAfterMaps
 * closes MapSectionHead's box, YieldChartTail the chart, PageDataTail the script. StackedPositions
 * must have taken in the dice before StackedMap reads it, and one WaferBinColumns has to serve
 * both the table's head and its rows. Base64Floats holds up to two bytes between calls, so its
 * digits are complete only after finish.
 */
#include "map_page.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "tester/core/format.h"
#include "tester/report/svg_parts.h"
#include "tester/report/wafer_map.h"

namespace vt {
namespace {

// A failing bin's column in the table of bins per wafer: beyond this many
// the rest share one column.
constexpr std::size_t kMostBinColumns = 16;

// The text goes in as it is, so names have to pass through XmlText first.
std::string Cell(const std::string& text, bool left = false)
{
    return std::string(left ? "<td class=\"l\">" : "<td>") + text + "</td>";
}

std::string Head(const std::string& text, bool left = false)
{
    return std::string(left ? "<th class=\"l\">" : "<th>") + text + "</th>";
}

// A wafer without an id is named by its place counted from one: k = 0 gives "1".
std::string WaferLabel(const ReportWafer& wafer, size_t k)
{
    return wafer.id.empty() ? FormatInt(static_cast<long long>(k) + 1) : wafer.id;
}

}  // namespace

// Deals each position into a layer by its failures, layer 0 holding those that never failed. Up to
// five wafers get a layer per count; more get five bands of 20% each, so 3 failures out of 10 go
// to band (3 * 5 + 9) / 10 = 2, named 21% to 40%.
std::string StackedMap(const ReportData& data, const StackedPositions& at)
{
    const long long wafers = data.waferCount;
    // A band per count of failures for a few wafers, else per share of them
    // (each up to and including its share).
    static const char* const kColours[] = {"#2ca02c", "#ffe08a", "#fdae61", "#f46d43", "#d73027", "#67001f"};
    constexpr long long kBands = 5;
    const bool counted = wafers <= kBands;
    const long long bands = counted ? wafers : kBands;
    MapView view;
    for (long long k = 0; k <= bands; ++k) {
        MapLayer layer;
        layer.key = FormatInt(k);
        // Spreads fewer bands over the whole colour range: with 3 wafers the layers take colours
        // 0, 1, 3 and 5. Without wafers the division would be by zero, hence the fixed first
        // colour.
        layer.colour = kColours[bands ? k * kBands / bands : 0];
        if (k == 0)
            layer.name = "never failed";
        else if (counted)
            layer.name = "failed on " + FormatInt(k) + " of " + FormatInt(wafers) + " wafers";
        else
            layer.name = "failed on " + FormatInt((k - 1) * 100 / kBands + 1) + "% to " + FormatInt(k * 100 / kBands) +
                         "% of the wafers";
        view.layers.push_back(std::move(layer));
    }
    for (const auto& [position, counts] : at.positions) {
        const auto [tested, failed] = counts;
        // The division needs tested to be at least 1, which add ensures by counting a die as soon
        // as it makes the entry.
        long long k = counted ? failed : (failed * kBands + tested - 1) / tested;  // share rounded up to a band
        // A position met more than once on a wafer can have more failures than there are wafers,
        // so the index is held to the last layer.
        view.layers[static_cast<size_t>(std::clamp(k, 0LL, bands))].dice.push_back(position);
    }
    for (MapLayer& layer : view.layers) {
        layer.count = static_cast<long long>(layer.dice.size());
        layer.legend = layer.name + ": " + FormatInt(layer.count);
    }
    view.title = "Stacked map";
    view.heading = "All " + FormatInt(wafers) + " wafers: failures per position";
    view.legendHeading = "Positions";
    view.attributes = " data-stacked=\"1\"";
    if (at.left)
        view.notes.push_back(FormatInt(at.left) + " dice at positions past the first " +
                             FormatInt(static_cast<long long>(kMostStackedPositions)) + " are not in it");
    return MapSvg(data, view, "");
}

// Counts one die at its position. Once the limit is reached, new positions are refused and left
// counts their dice, while positions already held go on counting. A die without a position enters
// neither.
void StackedPositions::add(const ReportDie& d)
{
    if (!d.hasPosition)
        return;
    auto it = positions.find({d.x, d.y});
    if (it == positions.end()) {
        if (positions.size() >= kMostStackedPositions) {
            ++left;
            return;
        }
        it = positions.emplace(std::make_pair(d.x, d.y), std::make_pair(0LL, 0LL)).first;
    }
    ++it->second.first;
    it->second.second += !d.pass;
}

namespace {

}  // namespace

// The columns point into data.bins, so that vector must neither change nor go away while they are
// in use. With 17 failing bins, 15 keep a column of their own and the shared one makes 16.
WaferBinColumns BinColumns(const ReportData& data)
{
    // The failing bins with dice, the most frequent first when they do not
    // all fit.
    WaferBinColumns c;
    for (const ReportBin& b : data.bins)
        if (b.passFail != 'P' && b.dice > 0)
            c.bins.push_back(&b);
    if (c.bins.size() > kMostBinColumns) {
        // Stable, so bins with equal dice keep their order in data.bins and the cut falls the same
        // way each time.
        std::stable_sort(c.bins.begin(), c.bins.end(),
                         [](const ReportBin* a, const ReportBin* b) { return a->dice > b->dice; });
        c.bins.resize(kMostBinColumns - 1);
        // The choice was by frequency; the chosen columns go back to the order of bin numbers.
        std::sort(c.bins.begin(), c.bins.end(),
                  [](const ReportBin* a, const ReportBin* b) { return a->number < b->number; });
        c.rest = true;
    }
    return c;
}

std::string WaferBinsHead(const WaferBinColumns& columns)
{
    std::string out = "<table class=\"sortable\" id=\"wafer-bins\">\n<thead><tr>" + Head("Wafer", true) +
                      Head("Dice") + Head("Pass") + Head("Yield");
    for (const ReportBin* b : columns.bins)
        out += Head(FormatInt(b->number) + (b->name.empty() ? "" : " " + XmlText(b->name)));
    if (columns.rest)
        out += Head("Other bins");
    return out + "</tr></thead>\n<tbody>\n";
}

// The cells must follow the order of WaferBinsHead: label, dice, passed, yield, the chosen bins,
// the rest. A bin missing from perBin had no dice on this wafer and shows 0.
std::string WaferBinsRow(const WaferBinColumns& columns, const ReportWafer& wafer, size_t k,
                         const std::map<int, long long>& perBin)
{
    const long long dice = wafer.count, passed = wafer.passed;
    // Starts at the passed dice so that the last column is what remains: 100 dice with 80 passed
    // and 15 in the listed bins leave 5.
    long long shown = passed;
    // The data-v attribute carries the unrounded share beside the percentage text; a wafer without
    // dice gets 0.
    std::string out = "<tr>" + Cell(XmlText(WaferLabel(wafer, k)), true) + Cell(FormatInt(dice)) +
                      Cell(FormatInt(passed)) + "<td data-v=\"" +
                      FormatDouble(dice ? static_cast<double>(passed) / static_cast<double>(dice) : 0.0) + "\">" +
                      Percent(passed, dice) + "</td>";
    for (const ReportBin* b : columns.bins) {
        const auto it = perBin.find(b->number);
        const long long n = it == perBin.end() ? 0 : it->second;
        out += Cell(FormatInt(n));
        shown += n;
    }
    if (columns.rest)
        out += Cell(FormatInt(dice - shown));
    return out + "</tr>\n";
}

namespace {

// The yield chart's frame: 600 x 220 px, the plot inside the margins.
constexpr double kYieldWidth = 600, kYieldHeight = 220, kYieldLeft = 46, kYieldRight = 12, kYieldTop = 20,
                 kYieldBottom = 40;
// With these margins the plot is 542 x 160 px.
constexpr double kYieldPlotW = kYieldWidth - kYieldLeft - kYieldRight, kYieldPlotH = kYieldHeight - kYieldTop - kYieldBottom;

}  // namespace

// Draws the grid and leaves the figure and its svg open for the bars and YieldChartTail.
std::string YieldChartHead()
{
    std::string svg = SvgOpen(kYieldWidth, kYieldHeight, "Yield per wafer");
    for (int pct = 0; pct <= 100; pct += 25) {
        // SVG's y grows downwards, so 75% lies at 20 + 160 * 0.25 = 60.
        const double y = kYieldTop + kYieldPlotH * (1 - pct / 100.0);
        svg += SvgLine(kYieldLeft, y, kYieldLeft + kYieldPlotW, y, "stroke=\"#ddd\"");
        svg += SvgText(kYieldLeft - 6, y + 4, FormatInt(pct) + "%", "end");
    }
    return "<figure>" + svg;
}

// Gives each wafer an equal slot of the plot's width. The bar takes the middle 70% of it, but at
// least half a pixel so that it does not vanish in a large lot.
std::string YieldBar(const ReportData& data, const ReportWafer& wafer, size_t k)
{
    const size_t n = static_cast<size_t>(data.waferCount);
    const double slot = kYieldPlotW / static_cast<double>(n);
    // Keeps labels at least 40 px apart: 25 wafers have slots of 21.68 px, so every second one is
    // labelled; 100 wafers have 5.42 px, so every eighth.
    const size_t every = std::max<size_t>(1, static_cast<size_t>(std::ceil(40 / std::max(slot, 1e-9))));
    const long long passed = wafer.passed, dice = wafer.count;
    const double share = dice ? static_cast<double>(passed) / static_cast<double>(dice) : 0.0;
    const double x = kYieldLeft + slot * static_cast<double>(k);
    std::string svg = SvgRect(x + slot * 0.15, kYieldTop + kYieldPlotH * (1 - share), std::max(slot * 0.7, 0.5),
                              kYieldPlotH * share, "#59a14f",
                              WaferLabel(wafer, k) + ": " + Percent(passed, dice) + " (" + FormatInt(passed) + " of " +
                                  FormatInt(dice) + ")");
    if (k % every == 0)
        svg += SvgText(x + slot / 2, kYieldTop + kYieldPlotH + 14, WaferLabel(wafer, k), "middle", " font-size=\"9\"");
    return svg;
}

// The lot's line comes from the dice totals, not from the mean of the wafers' yields: 90 of 100
// and 10 of 50 give 66.7%, not 55%. Drawn after the bars, it lies on top of them.
std::string YieldChartTail(const ReportData& data)
{
    const long long dice = data.diceCount;
    const double lot = dice ? static_cast<double>(data.passedCount) / static_cast<double>(dice) : 0.0;
    const double left = kYieldLeft, top = kYieldTop, plotW = kYieldPlotW, plotH = kYieldPlotH;
    std::string svg = SvgLine(left, top + plotH * (1 - lot), left + plotW, top + plotH * (1 - lot),
                              "stroke=\"#222\" stroke-dasharray=\"5 3\"");
    svg += SvgText(left + plotW, top + plotH * (1 - lot) - 4, "lot " + Percent(data.passedCount, dice), "end");
    svg += SvgLine(left, top + plotH, left + plotW, top + plotH, "stroke=\"#333\"");
    svg += "</svg>\n";
    return svg + "<figcaption>Yield of each wafer in test order; the dashed line is the lot's."
                 "</figcaption></figure>\n";
}

namespace {

}  // namespace

// Shifting gives the lowest byte first whatever the host's byte order: 1.0 has the bits 0x3F800000
// and goes in as 00 00 80 3F, which finish completes to AACAPw==.
void Base64Floats::add(std::uint32_t bits)
{
    for (int k = 0; k < 4; ++k)
        push(static_cast<std::uint8_t>(bits >> (8 * k)));
}

// Pads the one or two bytes still held and resets the state, so the object can begin a new stream.
// It belongs at the end of a stream only, since padding in the middle would break the base 64.
std::string Base64Floats::finish()
{
    // One byte fills a digit and two bits of the next: 0x3F gives digits 15 and 48, which are P
    // and w.
    if (pending_ == 1)
        out_ += std::string{kDigits[(held_ >> 2) & 63], kDigits[(held_ & 3) << 4], '=', '='};
    else if (pending_ == 2)
        out_ += std::string{kDigits[(held_ >> 10) & 63], kDigits[(held_ >> 4) & 63], kDigits[(held_ & 15) << 2], '='};
    pending_ = 0;
    held_ = 0;
    return take();
}

// Gives the same digits as pushing each byte, but writes whole groups straight into out_. With one
// byte pending and 9 coming, two complete the group, six make two groups and the last is left
// pending.
void Base64Floats::addBytes(std::string_view bytes)
{
    // A char may be signed; going through uint8_t first keeps 0xFF at 255 instead of filling the
    // upper bits with ones.
    auto byte = [&bytes](size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])); };
    size_t i = 0;
    // The direct writing below bypasses held_, so a group begun earlier has to be completed first
    // to keep the bytes in order.
    for (; i < bytes.size() && pending_ != 0; ++i)
        push(static_cast<std::uint8_t>(bytes[i]));
    // Whole groups of three bytes, four digits each, written in place.
    const size_t groups = (bytes.size() - i) / 3;
    const size_t at = out_.size();
    out_.resize(at + 4 * groups);
    // Taken after the resize, which may move the buffer.
    char* digits = out_.data() + at;
    for (size_t g = 0; g < groups; ++g, i += 3, digits += 4) {
        const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        // The group has 24 bits, so its top digit needs no mask.
        digits[0] = kDigits[v >> 18];
        digits[1] = kDigits[(v >> 12) & 63];
        digits[2] = kDigits[(v >> 6) & 63];
        digits[3] = kDigits[v & 63];
    }
    for (; i < bytes.size(); ++i)
        push(static_cast<std::uint8_t>(bytes[i]));
}

// Bytes of an unfinished group stay in held_, so digits can be taken midway and the pieces still
// join into one stream.
std::string Base64Floats::take()
{
    std::string out = std::move(out_);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    out_.clear();
    return out;
}

void Base64Floats::push(std::uint8_t byte)
{
    held_ = held_ << 8 | byte;
    if (++pending_ == 3) {
        out_ += kDigits[(held_ >> 18) & 63];
        out_ += kDigits[(held_ >> 12) & 63];
        out_ += kDigits[(held_ >> 6) & 63];
        out_ += kDigits[held_ & 63];
        pending_ = 0;
        held_ = 0;
    }
}

namespace {

// This and kInvalid are both NaN patterns, so neither can be mistaken for the bits of a finite
// result.
constexpr std::uint32_t kNotTested = 0xFFFFFFFFu;
constexpr std::uint32_t kInvalid = 0x7FC00000u;

// JSON string of cleaned text (CleanText), with < > & as \u escapes, so
// that it is inert in HTML and in XML.
std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : CleanText(text)) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        // Without this, a name holding a closing script tag would end the page's data element
        // early.
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// JSON has no notation for NaN or infinity, so these become null.
std::string JsonNumber(double v) { return std::isfinite(v) ? FormatDouble(v) : "null"; }

}  // namespace

std::string MapStyle()
{
    // The crosshair is tied to data-wafer, which PageWaferMap sets and the stacked map lacks. The
    // tooltip takes no pointer events, so it cannot get between the pointer and the die.
    return ".maps{display:grid;grid-template-columns:repeat(auto-fill,minmax(600px,1fr));gap:12px}\n"
           ".maps.one{grid-template-columns:minmax(0,1000px)}\n"
           "svg.wafermap{width:100%;height:auto;display:block}\n"
           "svg.wafermap[data-wafer]{cursor:crosshair}\n"
           "#die-tip{position:fixed;pointer-events:none;background:#fffff0;border:1px solid #888;padding:4px 8px;"
           "font-size:12px;white-space:pre;display:none;z-index:10;box-shadow:2px 2px 4px #0003}\n"
           "#die-detail table{font-size:13px}\n"
           "#die-detail tr.fail td{color:#c00;font-weight:bold}\n"
           ".map-controls{margin:8px 0}\n"
           "#map-legend span.ramp{display:inline-block;width:34px;height:12px;border:1px solid #444;"
           "vertical-align:middle}\n"
           "#map-legend{font-size:12px;margin:4px 0}\n";
}

// Opens the box of the maps. Without wafers it returns only a note and opens no box, so the
// closing tag of MapSectionAfterMaps must not follow then.
std::string MapSectionHead(const ReportData& data)
{
    std::string out = "<h2 id=\"map\">Wafer map</h2>\n";
    if (data.waferCount == 0)
        return out + "<p class=\"note\">No dice in this datalog.</p>\n";
    out += "<div class=\"map-controls\"><label>Colour the dice by <select id=\"map-colour\">"
           "<option value=\"\">bin</option>";
    // An option's value is the test's place in data.tests, the order in which PageDataHead lists
    // them, not the test's number.
    for (size_t k = 0; k < data.tests.size(); ++k)
        out += "<option value=\"" + FormatInt(static_cast<long long>(k)) + "\">" + FormatInt(data.tests[k].number) +
               " " + XmlText(data.tests[k].label) + "</option>";
    out += "</select></label> <span class=\"note\">Point at a die for its bin and failing test; click it for all "
           "its results.</span><div id=\"map-legend\"></div></div>\n";
    const size_t drawn = std::min(static_cast<size_t>(data.waferCount), kMostWaferMaps);
    return out + std::string(drawn == 1 ? "<div class=\"maps one\">" : "<div class=\"maps\">") + "\n";
}

// The view is taken by value because its attributes are replaced here with the wafer's index,
// counted from zero.
std::string PageWaferMap(const ReportData& data, MapView view, size_t k)
{
    view.attributes = " data-wafer=\"" + FormatInt(static_cast<long long>(k)) + "\"";
    return "<div class=\"map\">" + MapSvg(data, view, "") + "</div>\n";
}

std::string MapSectionAfterMaps(const ReportData& data)
{
    const size_t wafers = static_cast<size_t>(data.waferCount);
    const size_t drawn = std::min(wafers, kMostWaferMaps);
    std::string out = "</div>\n";
    if (drawn < wafers)
        out += "<p class=\"note\">" + FormatInt(static_cast<long long>(wafers - drawn)) +
               " more wafers are not drawn: the page draws " + FormatInt(static_cast<long long>(kMostWaferMaps)) +
               ". The stacked map and the table below hold every wafer.</p>\n";
    out += "<div id=\"die-tip\"></div>\n<div id=\"die-detail\"><p class=\"note\">Click a die to see its results."
           "</p></div>\n";
    return out;
}

// Ends with the heading of the yield chart, so YieldChartHead's output has to come next.
std::string StackedSection(const ReportData& data, const StackedPositions& positions)
{
    return "<h3 id=\"stacked\">Stacked map</h3>\n<div class=\"maps one\"><div class=\"map\">" +
           StackedMap(data, positions) +
           "</div></div>\n<p class=\"note\">Each position coloured by the share of the wafers on which its die "
           "failed.</p>\n<h3 id=\"wafer-yield\">Yield per wafer</h3>\n";
}

std::string WaferBinsSectionHead(const WaferBinColumns& columns)
{
    return "<h3 id=\"wafer-bin-table\">Bins per wafer</h3>\n" + WaferBinsHead(columns);
}

std::string WaferBinsTail() { return "</tbody>\n</table>\n"; }

// Multiplies as doubles so that a huge product cannot wrap round to a small one. The limit is
// inclusive: 2,000,000 dice with 2 tests just fit the default of 4,000,000, with 3 tests they do
// not.
bool EmbedsResults(const ReportData& data, std::size_t mostResults)
{
    return static_cast<double>(data.diceCount) * static_cast<double>(data.tests.size()) <=
           static_cast<double>(mostResults);
}

// Leaves the wafers array open for the entries of PageWaferJson. The array must be closed before
// PageDataTail, which ends only the object and the script.
std::string PageDataHead(const ReportData& data)
{
    std::string out = "<script type=\"application/json\" id=\"report-data\">{\"tests\":[";
    for (size_t k = 0; k < data.tests.size(); ++k) {
        const ReportTest& t = data.tests[k];
        out += std::string(k ? "," : "") + "{\"n\":" + FormatInt(t.number) + ",\"label\":" + JsonText(t.label) +
               ",\"unit\":" + JsonText(t.units) + ",\"lo\":" + (t.hasLow ? JsonNumber(t.low) : "null") +
               ",\"hi\":" + (t.hasHigh ? JsonNumber(t.high) : "null") + "}";
    }
    out += "],\"bins\":{";
    // JSON allows only strings as keys, so the bin numbers are quoted.
    for (size_t k = 0; k < data.bins.size(); ++k)
        out += std::string(k ? "," : "") + "\"" + FormatInt(data.bins[k].number) + "\":" + JsonText(data.bins[k].name);
    return out + "},\"wafers\":[";
}

std::string PageWaferJson(const ReportWafer& wafer, size_t k)
{
    return std::string(k ? "," : "") + "{\"id\":" + JsonText(WaferLabel(wafer, k)) + ",\"first\":" +
           FormatInt(wafer.first) + ",\"count\":" + FormatInt(wafer.count) + "}";
}

// The comma depends on the die's ordinal, so the die with ordinal 0 must come first in each array.
// A die without a position gives null for x and y; -1 means no failure or a failing test that
// testIndex does not hold.
std::array<std::string, kPageDieFields> PageDieJson(const ReportDie& d,
                                                    const std::map<std::uint32_t, std::size_t>& testIndex)
{
    const std::string sep = d.ordinal ? "," : "";
    auto t = d.hasFailure ? testIndex.find(d.failTest) : testIndex.end();
    return {sep + (d.hasPosition ? FormatInt(d.x) : "null"), sep + (d.hasPosition ? FormatInt(d.y) : "null"),
            sep + FormatInt(d.hardBin), sep + FormatInt(d.site),
            sep + (t == testIndex.end() ? "-1" : FormatInt(static_cast<long long>(t->second))), sep + JsonText(d.partId)};
}

// Same order as the array PageDieJson returns; the two have to change together.
const char* const kPageDieNames[kPageDieFields] = {"x", "y", "bin", "site", "fail", "part"};

// Folds every NaN into kInvalid, because one with all bits set would otherwise read as kNotTested.
std::uint32_t PageResultBits(double value)
{
    return std::isnan(value) ? kInvalid : std::bit_cast<std::uint32_t>(static_cast<float>(value));
}

std::uint32_t PageNoResult() { return kNotTested; }

std::string PageDataTail(std::size_t mostResults)
{
    return ",\"limit\":" + FormatInt(static_cast<long long>(mostResults)) + "}</script>\n";
}

}  // namespace vt
