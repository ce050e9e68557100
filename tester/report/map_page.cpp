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

std::string Cell(const std::string& text, bool left = false)
{
    return std::string(left ? "<td class=\"l\">" : "<td>") + text + "</td>";
}

std::string Head(const std::string& text, bool left = false)
{
    return std::string(left ? "<th class=\"l\">" : "<th>") + text + "</th>";
}

std::string WaferLabel(const ReportData& data, size_t k)
{
    return data.wafers[k].id.empty() ? FormatInt(static_cast<long long>(k) + 1) : data.wafers[k].id;
}

// Failures per position over all wafers, in bands of the share of wafers
// on which the die there failed.
std::string StackedMap(const ReportData& data)
{
    std::map<std::pair<int, int>, std::pair<long long, long long>> at;  // tested, failed
    for (const ReportWafer& w : data.wafers)
        for (const ReportDie& d : w.dice)
            if (d.hasPosition) {
                auto& [tested, failed] = at[{d.x, d.y}];
                ++tested;
                failed += !d.pass;
            }
    const long long wafers = static_cast<long long>(data.wafers.size());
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
    for (const auto& [position, counts] : at) {
        const auto [tested, failed] = counts;
        long long k = counted ? failed : (failed * kBands + tested - 1) / tested;  // share rounded up to a band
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
    return MapSvg(data, view, "");
}

std::string BinsPerWafer(const ReportData& data)
{
    // The failing bins with dice, the most frequent first when they do not
    // all fit.
    std::vector<const ReportBin*> columns;
    for (const ReportBin& b : data.bins)
        if (b.passFail != 'P' && b.dice > 0)
            columns.push_back(&b);
    bool rest = false;
    if (columns.size() > kMostBinColumns) {
        std::stable_sort(columns.begin(), columns.end(),
                         [](const ReportBin* a, const ReportBin* b) { return a->dice > b->dice; });
        columns.resize(kMostBinColumns - 1);
        std::sort(columns.begin(), columns.end(),
                  [](const ReportBin* a, const ReportBin* b) { return a->number < b->number; });
        rest = true;
    }
    std::string out = "<table class=\"sortable\" id=\"wafer-bins\">\n<thead><tr>" + Head("Wafer", true) +
                      Head("Dice") + Head("Pass") + Head("Yield");
    for (const ReportBin* b : columns)
        out += Head(FormatInt(b->number) + (b->name.empty() ? "" : " " + XmlText(b->name)));
    if (rest)
        out += Head("Other bins");
    out += "</tr></thead>\n<tbody>\n";
    for (size_t k = 0; k < data.wafers.size(); ++k) {
        std::map<int, long long> perBin;
        long long passed = 0;
        for (const ReportDie& d : data.wafers[k].dice) {
            ++perBin[d.hardBin];
            passed += d.pass;
        }
        const long long dice = static_cast<long long>(data.wafers[k].dice.size());
        long long shown = passed;
        out += "<tr>" + Cell(XmlText(WaferLabel(data, k)), true) + Cell(FormatInt(dice)) + Cell(FormatInt(passed)) +
               "<td data-v=\"" + FormatDouble(dice ? static_cast<double>(passed) / static_cast<double>(dice) : 0.0) +
               "\">" + Percent(passed, dice) + "</td>";
        for (const ReportBin* b : columns) {
            out += Cell(FormatInt(perBin[b->number]));
            shown += perBin[b->number];
        }
        if (rest)
            out += Cell(FormatInt(dice - shown));
        out += "</tr>\n";
    }
    return out + "</tbody>\n</table>\n";
}

std::string YieldChart(const ReportData& data)
{
    const double width = 600, height = 220, left = 46, right = 12, top = 20, bottom = 40;
    const double plotW = width - left - right, plotH = height - top - bottom;
    const size_t n = data.wafers.size();
    const double slot = plotW / static_cast<double>(n);
    std::string svg = SvgOpen(width, height, "Yield per wafer");
    for (int pct = 0; pct <= 100; pct += 25) {
        const double y = top + plotH * (1 - pct / 100.0);
        svg += SvgLine(left, y, left + plotW, y, "stroke=\"#ddd\"");
        svg += SvgText(left - 6, y + 4, FormatInt(pct) + "%", "end");
    }
    const size_t every = std::max<size_t>(1, static_cast<size_t>(std::ceil(40 / std::max(slot, 1e-9))));
    for (size_t k = 0; k < n; ++k) {
        long long passed = 0;
        for (const ReportDie& d : data.wafers[k].dice)
            passed += d.pass;
        const long long dice = static_cast<long long>(data.wafers[k].dice.size());
        const double share = dice ? static_cast<double>(passed) / static_cast<double>(dice) : 0.0;
        const double x = left + slot * static_cast<double>(k);
        svg += SvgRect(x + slot * 0.15, top + plotH * (1 - share), std::max(slot * 0.7, 0.5), plotH * share, "#59a14f",
                       WaferLabel(data, k) + ": " + Percent(passed, dice) + " (" + FormatInt(passed) + " of " +
                           FormatInt(dice) + ")");
        if (k % every == 0)
            svg += SvgText(x + slot / 2, top + plotH + 14, WaferLabel(data, k), "middle", " font-size=\"9\"");
    }
    const long long dice = data.dice();
    const double lot = dice ? static_cast<double>(data.passed()) / static_cast<double>(dice) : 0.0;
    svg += SvgLine(left, top + plotH * (1 - lot), left + plotW, top + plotH * (1 - lot),
                   "stroke=\"#222\" stroke-dasharray=\"5 3\"");
    svg += SvgText(left + plotW, top + plotH * (1 - lot) - 4, "lot " + Percent(data.passed(), dice), "end");
    svg += SvgLine(left, top + plotH, left + plotW, top + plotH, "stroke=\"#333\"");
    svg += "</svg>\n";
    return "<figure>" + svg + "<figcaption>Yield of each wafer in test order; the dashed line is the lot's."
           "</figcaption></figure>\n";
}

// Little-endian bytes of each value as an R4, in base 64; a die without
// the result gets the bits FFFFFFFF (a NaN no float conversion makes).
class Base64Floats {
public:
    void add(std::uint32_t bits)
    {
        for (int k = 0; k < 4; ++k)
            push(static_cast<std::uint8_t>(bits >> (8 * k)));
    }
    std::string finish()
    {
        if (pending_ == 1)
            out_ += std::string{kDigits[(held_ >> 2) & 63], kDigits[(held_ & 3) << 4], '=', '='};
        else if (pending_ == 2)
            out_ += std::string{kDigits[(held_ >> 10) & 63], kDigits[(held_ >> 4) & 63], kDigits[(held_ & 15) << 2], '='};
        pending_ = 0;
        return std::move(out_);
    }

private:
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    void push(std::uint8_t byte)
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
    std::string out_;
    std::uint32_t held_ = 0;
    int pending_ = 0;
};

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

std::string JsonNumber(double v) { return std::isfinite(v) ? FormatDouble(v) : "null"; }

}  // namespace

std::string MapStyle()
{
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

std::string MapSection(const ReportData& data)
{
    std::string out = "<h2 id=\"map\">Wafer map</h2>\n";
    if (data.wafers.empty())
        return out + "<p class=\"note\">No dice in this datalog.</p>\n";
    out += "<div class=\"map-controls\"><label>Colour the dice by <select id=\"map-colour\">"
           "<option value=\"\">bin</option>";
    for (size_t k = 0; k < data.tests.size(); ++k)
        out += "<option value=\"" + FormatInt(static_cast<long long>(k)) + "\">" + FormatInt(data.tests[k].number) +
               " " + XmlText(data.tests[k].label) + "</option>";
    out += "</select></label> <span class=\"note\">Point at a die for its bin and failing test; click it for all "
           "its results.</span><div id=\"map-legend\"></div></div>\n";
    const size_t drawn = std::min(data.wafers.size(), kMostWaferMaps);
    out += std::string(drawn == 1 ? "<div class=\"maps one\">" : "<div class=\"maps\">") + "\n";
    for (size_t k = 0; k < drawn; ++k) {
        MapView view = BinView(data, k);
        view.attributes = " data-wafer=\"" + FormatInt(static_cast<long long>(k)) + "\"";
        out += "<div class=\"map\">" + MapSvg(data, view, "") + "</div>\n";
    }
    out += "</div>\n";
    if (drawn < data.wafers.size())
        out += "<p class=\"note\">" + FormatInt(static_cast<long long>(data.wafers.size() - drawn)) +
               " more wafers are not drawn: the page draws " + FormatInt(static_cast<long long>(kMostWaferMaps)) +
               ". The stacked map and the table below hold every wafer.</p>\n";
    out += "<div id=\"die-tip\"></div>\n<div id=\"die-detail\"><p class=\"note\">Click a die to see its results."
           "</p></div>\n";
    if (data.wafers.size() > 1) {
        out += "<h3 id=\"stacked\">Stacked map</h3>\n<div class=\"maps one\"><div class=\"map\">" + StackedMap(data) +
               "</div></div>\n<p class=\"note\">Each position coloured by the share of the wafers on which its die "
               "failed.</p>\n";
        out += "<h3 id=\"wafer-yield\">Yield per wafer</h3>\n" + YieldChart(data);
        out += "<h3 id=\"wafer-bin-table\">Bins per wafer</h3>\n" + BinsPerWafer(data);
    }
    return out;
}

std::string PageData(const ReportData& data, std::size_t mostResults)
{
    const long long dice = data.dice();
    const bool results = static_cast<double>(dice) * static_cast<double>(data.tests.size()) <=
                         static_cast<double>(mostResults);
    std::string out = "<script type=\"application/json\" id=\"report-data\">{\"tests\":[";
    std::map<std::uint32_t, size_t> testIndex;
    for (size_t k = 0; k < data.tests.size(); ++k) {
        const ReportTest& t = data.tests[k];
        testIndex[t.number] = k;
        out += std::string(k ? "," : "") + "{\"n\":" + FormatInt(t.number) + ",\"label\":" + JsonText(t.label) +
               ",\"unit\":" + JsonText(t.units) + ",\"lo\":" + (t.hasLow ? JsonNumber(t.low) : "null") +
               ",\"hi\":" + (t.hasHigh ? JsonNumber(t.high) : "null") + "}";
    }
    out += "],\"bins\":{";
    for (size_t k = 0; k < data.bins.size(); ++k)
        out += std::string(k ? "," : "") + "\"" + FormatInt(data.bins[k].number) + "\":" + JsonText(data.bins[k].name);
    out += "},\"wafers\":[";
    for (size_t k = 0; k < data.wafers.size(); ++k)
        out += std::string(k ? "," : "") + "{\"id\":" + JsonText(WaferLabel(data, k)) + ",\"first\":" +
               FormatInt(data.wafers[k].dice.empty() ? 0 : data.wafers[k].dice.front().ordinal) + ",\"count\":" +
               FormatInt(static_cast<long long>(data.wafers[k].dice.size())) + "}";
    const std::vector<const ReportDie*> all = data.diceByOrdinal();
    std::string x, y, bin, site, fail, part;
    for (size_t k = 0; k < all.size(); ++k) {
        const ReportDie& d = *all[k];
        const std::string sep = k ? "," : "";
        x += sep + (d.hasPosition ? FormatInt(d.x) : "null");
        y += sep + (d.hasPosition ? FormatInt(d.y) : "null");
        bin += sep + FormatInt(d.hardBin);
        site += sep + FormatInt(d.site);
        auto t = d.hasFailure ? testIndex.find(d.failTest) : testIndex.end();
        fail += sep + (t == testIndex.end() ? "-1" : FormatInt(static_cast<long long>(t->second)));
        part += sep + JsonText(d.partId);
    }
    out += "],\"x\":[" + x + "],\"y\":[" + y + "],\"bin\":[" + bin + "],\"site\":[" + site + "],\"fail\":[" + fail +
           "],\"part\":[" + part + "],\"results\":";
    if (!results) {
        out += "null";
    } else {
        out += "[";
        for (size_t k = 0; k < data.tests.size(); ++k) {
            const ReportTest& t = data.tests[k];
            std::vector<std::uint32_t> bits(all.size(), kNotTested);
            for (size_t i = 0; i < t.values.size(); ++i)
                if (t.dice[i] < bits.size() && bits[t.dice[i]] == kNotTested)
                    bits[t.dice[i]] = std::isnan(t.values[i])
                                          ? kInvalid
                                          : std::bit_cast<std::uint32_t>(static_cast<float>(t.values[i]));
            Base64Floats encoded;
            for (std::uint32_t b : bits)
                encoded.add(b);
            out += std::string(k ? "," : "") + "\"" + encoded.finish() + "\"";
        }
        out += "]";
    }
    out += ",\"limit\":" + FormatInt(static_cast<long long>(mostResults)) + "}</script>\n";
    return out;
}

}  // namespace vt
