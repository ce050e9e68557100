#include "wafer_map.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "tester/core/format.h"

namespace vt {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the UTF-8 sequence at s[i] that XML may hold, 0 if none.
size_t Utf8Length(std::string_view s, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = byte(i);
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    const unsigned c1 = byte(i + 1);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
        return 0;  // overlong, a surrogate, or beyond U+10FFFF
    if (c == 0xEF && c1 == 0xBF && byte(i + 2) >= 0xBE)
        return 0;  // U+FFFE and U+FFFF are not characters of XML
    return n;
}

// The outline's flat cuts this share of the diameter off, as the wafer
// geometry does.
constexpr double kFlatDepth = 0.038;

constexpr double kMapSize = 520;     // px across the wafer area
constexpr double kLegendWidth = 260;
constexpr double kTitleHeight = 34;
constexpr double kMapWidth = kMapSize + 20 + kLegendWidth;
constexpr double kLegendLine = 20;

// Where dice go: sizes in wafer units, the centre in die coordinates.
struct Frame {
    double diameter = 1, width = 1, height = 1;
    double centerX = 0, centerY = 0;
    bool mirrorX = false, mirrorY = false;
    char flat = ' ';

    // Top-left corner of a die, in wafer units from the centre, y downwards.
    double left(int x) const { return mirrorX ? -(x + 1 - centerX) * width : (x - centerX) * width; }
    double top(int y) const { return mirrorY ? -(y + 1 - centerY) * height : (y - centerY) * height; }
};

Frame FrameOf(const ReportData& data)
{
    Frame f;
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool any = false;
    for (const ReportWafer& w : data.wafers)
        for (const ReportDie& d : w.dice)
            if (d.hasPosition) {
                minX = any ? std::min(minX, d.x) : d.x;
                maxX = any ? std::max(maxX, d.x) : d.x;
                minY = any ? std::min(minY, d.y) : d.y;
                maxY = any ? std::max(maxY, d.y) : d.y;
                any = true;
            }
    const bool sized = data.hasWafer && data.dieWidth > 0 && data.dieHeight > 0 && std::isfinite(data.dieWidth) &&
                       std::isfinite(data.dieHeight);
    if (sized) {
        f.width = data.dieWidth;
        f.height = data.dieHeight;
    }
    f.mirrorX = data.posX == 'L';
    f.mirrorY = data.posY == 'U';
    f.flat = data.flat;
    if (data.centerX != -32768 && data.centerY != -32768 && data.hasWafer) {
        f.centerX = data.centerX;
        f.centerY = data.centerY;
    } else {
        f.centerX = (minX + maxX + 1) / 2.0;
        f.centerY = (minY + maxY + 1) / 2.0;
    }
    if (sized && data.waferSize > 0 && std::isfinite(data.waferSize)) {
        f.diameter = data.waferSize;
    } else {
        // The circle through the corners of the dice's extent, a little wider.
        double reach = 0;
        for (double x : {f.left(minX), f.left(maxX) + f.width})
            for (double y : {f.top(minY), f.top(maxY) + f.height})
                reach = std::max(reach, std::sqrt(x * x + y * y));
        f.diameter = std::max(2.2 * reach, 2 * std::max(f.width, f.height));
    }
    return f;
}

std::string Percent(long long part, long long whole)
{
    return FormatFixed(whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0, 1) + "%";
}

// The wafer's edge with its flat, centred on (cx, cy), radius r px.
std::string Outline(char flat, double cx, double cy, double r)
{
    double ux = 0, uy = 0;  // towards the flat, y downwards
    switch (flat) {
    case 'D': uy = 1; break;
    case 'U': uy = -1; break;
    case 'L': ux = -1; break;
    case 'R': ux = 1; break;
    default:
        return "<circle class=\"wafer\" cx=\"" + SvgNumber(cx) + "\" cy=\"" + SvgNumber(cy) + "\" r=\"" +
               SvgNumber(r) + "\" fill=\"#f2f2f2\" stroke=\"#444\" stroke-width=\"1.5\"/>\n";
    }
    const double d = r * (1 - 2 * kFlatDepth);  // centre to the flat
    const double h = std::sqrt(r * r - d * d);  // half the flat's length
    // From one end of the flat the long way round to the other, then along it.
    const double px = -uy, py = ux;
    const double x1 = cx + d * ux + h * px, y1 = cy + d * uy + h * py;
    const double x2 = cx + d * ux - h * px, y2 = cy + d * uy - h * py;
    return "<path class=\"wafer\" d=\"M " + SvgNumber(x1) + " " + SvgNumber(y1) + " A " + SvgNumber(r) + " " +
           SvgNumber(r) + " 0 1 1 " + SvgNumber(x2) + " " + SvgNumber(y2) +
           " Z\" fill=\"#f2f2f2\" stroke=\"#444\" stroke-width=\"1.5\"/>\n";
}

const char* FlatWord(char flat)
{
    switch (flat) {
    case 'D': return "flat down";
    case 'U': return "flat up";
    case 'L': return "flat left";
    case 'R': return "flat right";
    default: return "no flat given";
    }
}

double MapHeight(const ReportData& data)
{
    return kTitleHeight + std::max(kMapSize, 10 + kLegendLine * static_cast<double>(data.bins.size() + 3)) + 10;
}

std::string MapElement(const ReportData& data, size_t index, const std::string& placement)
{
    const ReportWafer& wafer = data.wafers[index];
    const Frame f = FrameOf(data);
    const double height = MapHeight(data);
    const double scale = kMapSize / (f.diameter * 1.04);
    const double cx = 10 + kMapSize / 2, cy = kTitleHeight + kMapSize / 2;

    long long passed = 0, unplaced = 0;
    std::map<int, long long> perBin;
    for (const ReportDie& d : wafer.dice) {
        passed += d.pass;
        ++perBin[d.hardBin];
        unplaced += !d.hasPosition;
    }
    const long long dice = static_cast<long long>(wafer.dice.size());
    std::map<int, std::string> colour;
    std::map<int, std::string> name;
    for (const ReportBin& b : data.bins) {
        colour[b.number] = BinColour(b.number, b.passFail);
        name[b.number] = b.name;
    }
    const std::string label = wafer.id.empty() ? "wafer " + FormatInt(static_cast<long long>(index) + 1) : wafer.id;

    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\"" + placement + " width=\"" + SvgNumber(kMapWidth) +
                      "\" height=\"" + SvgNumber(height) + "\" viewBox=\"0 0 " + SvgNumber(kMapWidth) + " " +
                      SvgNumber(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out += "<title>Wafer " + XmlText(label) + "</title>\n";
    out += "<text x=\"10\" y=\"22\" font-size=\"15\" font-weight=\"bold\">Wafer " + XmlText(label) + ": " +
           FormatInt(passed) + " of " + FormatInt(dice) + " dice pass (" + Percent(passed, dice) + ")</text>\n";
    out += Outline(f.flat, cx, cy, f.diameter / 2 * scale);

    const std::string w = SvgNumber(f.width * scale), h = SvgNumber(f.height * scale);
    out += "<g class=\"dice\" stroke=\"#ffffff\" stroke-width=\"0.4\">\n";
    for (const ReportDie& d : wafer.dice) {
        if (!d.hasPosition)
            continue;
        std::string tip = "(" + FormatInt(d.x) + ", " + FormatInt(d.y) + ") bin " + FormatInt(d.hardBin);
        if (!name[d.hardBin].empty())
            tip += " " + name[d.hardBin];
        tip += ", site " + FormatInt(d.site);
        if (!d.partId.empty())
            tip += ", part " + d.partId;
        out += "<rect class=\"die\" x=\"" + SvgNumber(cx + f.left(d.x) * scale) + "\" y=\"" +
               SvgNumber(cy + f.top(d.y) * scale) + "\" width=\"" + w + "\" height=\"" + h + "\" fill=\"" +
               (colour.count(d.hardBin) ? colour[d.hardBin] : BinColour(d.hardBin, d.pass ? 'P' : 'F')) +
               "\"><title>" + XmlText(tip) + "</title></rect>\n";
    }
    out += "</g>\n";

    // Legend: every bin of the datalog, with this wafer's count.
    const double lx = 20 + kMapSize;
    double ly = kTitleHeight + 10;
    out += "<g class=\"legend\">\n<text x=\"" + SvgNumber(lx) + "\" y=\"" + SvgNumber(ly + 12) +
           "\" font-weight=\"bold\">Bin</text>\n";
    for (const ReportBin& b : data.bins) {
        ly += kLegendLine;
        std::string text = FormatInt(b.number) + (b.name.empty() ? "" : " " + b.name) + ": " +
                           FormatInt(perBin[b.number]) + " (" + Percent(perBin[b.number], dice) + ")";
        out += "<g class=\"bin\"><title>" + XmlText(text) + "</title><rect x=\"" + SvgNumber(lx) + "\" y=\"" +
               SvgNumber(ly) + "\" width=\"14\" height=\"14\" fill=\"" + colour[b.number] +
               "\" stroke=\"#444\" stroke-width=\"0.5\"/><text x=\"" + SvgNumber(lx + 20) + "\" y=\"" +
               SvgNumber(ly + 12) + "\">" + XmlText(text) + "</text></g>\n";
    }
    out += "</g>\n";
    ly += 2 * kLegendLine;
    out += "<text x=\"" + SvgNumber(lx) + "\" y=\"" + SvgNumber(ly) + "\" fill=\"#555\">" + FlatWord(f.flat) + "; x " +
           (f.mirrorX ? "to the left" : "to the right") + ", y " + (f.mirrorY ? "upwards" : "downwards") +
           "</text>\n";
    if (unplaced)
        out += "<text x=\"" + SvgNumber(lx) + "\" y=\"" + SvgNumber(ly + kLegendLine) + "\" fill=\"#555\">" +
               FormatInt(unplaced) + " dice without coordinates</text>\n";
    out += "</svg>\n";
    return out;
}

}  // namespace

std::string XmlText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t n = Utf8Length(text, i);
            if (n) {
                out.append(text.substr(i, n));
                i += n;
            } else {
                out += kReplacement;
                ++i;
            }
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += kReplacement;
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

std::string SvgNumber(double value)
{
    if (!std::isfinite(value))
        return "0";
    std::string s = FormatFixed(value, 2);
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s == "-0" || s.empty() ? "0" : s;
}

std::string FloatText(double value)
{
    if (!std::isfinite(value))
        return FormatDouble(value);
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, static_cast<float>(value));
    return std::string(buf, result.ptr);
}

std::string BinColour(int bin, char passFail)
{
    // Failing bins by number; neighbours differ strongly.
    static const char* const kFailColours[] = {
        "#d62728", "#ff7f0e", "#9467bd", "#1f77b4", "#e377c2", "#8c564b", "#bcbd22", "#17becf", "#7f7f7f",
        "#393b79", "#e7ba52", "#843c39",
    };
    constexpr int kCount = sizeof kFailColours / sizeof kFailColours[0];
    if (bin == 1 && passFail != 'F')
        return "#2ca02c";
    if (passFail == 'P')
        return "#98df8a";
    return kFailColours[((bin - 2) % kCount + kCount) % kCount];
}

std::string WaferMapSvg(const ReportData& data, std::size_t wafer)
{
    return MapElement(data, wafer, "");
}

std::string LotMapSvg(const ReportData& data)
{
    const size_t n = data.wafers.size();
    const size_t columns = n < 2 ? 1 : 2;
    const size_t rows = n == 0 ? 1 : (n + columns - 1) / columns;
    const double height = MapHeight(data);
    const double totalWidth = kMapWidth * static_cast<double>(columns);
    const double totalHeight = height * static_cast<double>(rows);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      SvgNumber(totalWidth) + "\" height=\"" + SvgNumber(totalHeight) + "\" viewBox=\"0 0 " +
                      SvgNumber(totalWidth) + " " + SvgNumber(totalHeight) + "\">\n";
    out += "<title>Lot " + XmlText(data.lot) + ": wafer map</title>\n";
    if (n == 0)
        out += "<text x=\"10\" y=\"30\" font-family=\"sans-serif\">No dice in this datalog</text>\n";
    for (size_t k = 0; k < n; ++k) {
        const std::string placement = " x=\"" + SvgNumber(kMapWidth * static_cast<double>(k % columns)) + "\" y=\"" +
                                      SvgNumber(height * static_cast<double>(k / columns)) + "\"";
        out += MapElement(data, k, placement);
    }
    out += "</svg>\n";
    return out;
}

}  // namespace vt
