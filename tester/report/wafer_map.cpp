/*
 * Draws wafer maps as SVG and holds the text, number and colour helpers they need. BinView sorts a
 * wafer's dice into coloured layers by hard bin; MapSvg takes such a view, gets the geometry from
 * FrameOf and draws outline, axes, dice, legend and notes. A lot's map is LotMapHead, then
 * LotMapWafer for the drawn wafers, then LotMapTail, which closes the element the head opened.
 * These three take their sizes from the same helpers, so a change to the layout must reach them
 * all.
 */
#include "wafer_map.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "tester/core/format.h"
#include "tester/report/svg_parts.h"

namespace vt {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the UTF-8 sequence at s[i] that XML may hold, 0 if none.
size_t Utf8Length(std::string_view s, size_t i)
{
    // Read as unsigned, since a plain char may be signed and bytes from 0x80 up would then compare
    // as negative.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = byte(i);
    // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 lie beyond Unicode, so
    // they give 0. So does ASCII, which CleanText handles before it calls this.
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    // Bytes after the first must have the form 10xxxxxx.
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

constexpr double kMapSize = 520;     // px across the wafer area, at 1x
constexpr double kAxisRoom = 26;     // px left of and above the wafer for the die coordinates
constexpr double kLegendWidth = 270;
constexpr double kTitleHeight = 34;
// 26 + 520 + 20 + 270 = 836 px.
constexpr double kMapWidth = kAxisRoom + kMapSize + 20 + kLegendWidth;
constexpr double kLegendLine = 20;
// A die smaller than this (px at 1x) gets no border: the borders would
// wash the colours out.
constexpr double kBorderPitch = 6;
// Coordinate labels at least this far apart (px at 1x).
constexpr double kAxisLabelPitch = 30;

// Where dice go: sizes in wafer units, the centre in die coordinates.
struct Frame {
    double diameter = 1, width = 1, height = 1;
    double centerX = 0, centerY = 0;
    bool mirrorX = false, mirrorY = false;
    char flat = ' ';
    int minX = 0, maxX = 0, minY = 0, maxY = 0;  // the dice's extent
    bool any = false;

    // Top-left corner of a die, in wafer units from the centre, y downwards.
    double left(int x) const { return mirrorX ? -(x + 1 - centerX) * width : (x - centerX) * width; }
    // Mirroring turns a die's far edge into its near one, hence the + 1. With centre 0 and height
    // 1, die 2 has its top at 2, but at -3 when mirrored, where it reaches down to -2.
    double top(int y) const { return mirrorY ? -(y + 1 - centerY) * height : (y - centerY) * height; }
};

// Settles scale, centre and direction for one map. Data that is missing or unusable is replaced by
// values worked out from the dice's extent, so a map can be drawn without wafer data.
Frame FrameOf(const ReportData& data)
{
    Frame f;
    f.minX = data.extent.minX;
    f.maxX = data.extent.maxX;
    f.minY = data.extent.minY;
    f.maxY = data.extent.maxY;
    f.any = data.extent.any;
    // Without usable die sizes both stay at 1, and the dice are drawn as squares.
    const bool sized = data.hasWafer && data.dieWidth > 0 && data.dieHeight > 0 && std::isfinite(data.dieWidth) &&
                       std::isfinite(data.dieHeight);
    if (sized) {
        f.width = data.dieWidth;
        f.height = data.dieHeight;
    }
    f.mirrorX = data.posX == 'L';
    // SVG's y runs downwards, so it is the upward axis that needs mirroring.
    f.mirrorY = data.posY == 'U';
    f.flat = data.flat;
    // The given centre is used only when there is wafer data and neither coordinate is -32768; one
    // such coordinate discards both.
    if (data.centerX != -32768 && data.centerY != -32768 && data.hasWafer) {
        f.centerX = data.centerX;
        f.centerY = data.centerY;
    } else {
        // A die covers x to x + 1. Dice 0 to 9 span 0 to 10, so their centre is 5, the border
        // between two dice; dice 0 to 8 give 4.5, the middle of die 4.
        f.centerX = (f.minX + f.maxX + 1) / 2.0;
        f.centerY = (f.minY + f.maxY + 1) / 2.0;
    }
    // The circle through the corners of the dice's extent, a little wider.
    double reach = 0;
    // Tries the four corners, because a given centre need not lie in the middle of the dice.
    for (double x : {f.left(f.minX), f.left(f.maxX) + f.width})
        for (double y : {f.top(f.minY), f.top(f.maxY) + f.height})
            reach = std::max(reach, std::sqrt(x * x + y * y));
    if (sized && data.waferSize > 0 && std::isfinite(data.waferSize) && data.waferSize >= reach)
        f.diameter = data.waferSize;
    else  // no size, or dice beyond it: the dice decide
        f.diameter = std::max(2.2 * reach, 2 * std::max(f.width, f.height));
    return f;
}

// A number with up to six decimals, for transforms that many dice multiply.
std::string Precise(double value)
{
    if (!std::isfinite(value))
        return "0";
    // Rounding errors grow with the die coordinate: 0.005 px per die, which two decimals would
    // allow, is a whole pixel at die 200.
    std::string s = FormatFixed(value, 6);
    // Stops at the decimal point at the latest, so zeros of the integer part stay: "100.000000"
    // ends as "100".
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    // A tiny negative value rounds to "-0.000000", which is trimmed to "-0".
    return s == "-0" ? "0" : s;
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
    // kFlatDepth is a share of the diameter, so twice that share comes off the radius: r = 250
    // gives d = 231 and h = 95.6.
    const double d = r * (1 - 2 * kFlatDepth);  // centre to the flat
    const double h = std::sqrt(r * r - d * d);  // half the flat's length
    // From one end of the flat the long way round to the other, then along it.
    const double px = -uy, py = ux;
    // (px, py) is the direction to the flat turned by a quarter. With the flat down it is (-1, 0),
    // so the path starts at the flat's left end.
    const double x1 = cx + d * ux + h * px, y1 = cy + d * uy + h * py;
    const double x2 = cx + d * ux - h * px, y2 = cy + d * uy - h * py;
    // The arc flags 1 1 choose the longer arc, clockwise on the screen. With the start and end
    // swapped, the arc would no longer follow the wafer's circle. Z draws the flat itself.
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

// A short legend leaves the height to the wafer: 34 + 26 + 520 + 10 = 590 px. A longer one decides
// it, with four lines on top of its rows for what stands below them. Rows past kMostLegendRows add
// nothing, as MapSvg does not draw them.
double MapHeight(size_t legendRows)
{
    return kTitleHeight + kAxisRoom +
           std::max(kMapSize, 10 + kLegendLine * static_cast<double>(std::min(legendRows, kMostLegendRows) + 4)) +
           10;
}


}  // namespace

// One path for many dice keeps the SVG small. Die (3, -2) becomes "M3 -2h1v1h-1z", a unit square
// that needs MapSvg's transform to get its size and place.
std::string DiePath(const std::vector<std::pair<int, int>>& dice)
{
    std::string d;
    // The fixed characters take 10 per die, which leaves 6 for the two coordinates; longer ones
    // only make the string grow.
    d.reserve(dice.size() * 16);
    for (const auto& [x, y] : dice) {
        d += 'M';
        d += std::to_string(x);
        d += ' ';
        d += std::to_string(y);
        d += "h1v1h-1z";
    }
    return d;
}

// placement and view.attributes go into the opening tag as they are, so each must be empty or
// start with a space and be valid attributes. Titles, names, legends and notes are escaped here,
// so views carry plain text.
std::string MapSvg(const ReportData& data, const MapView& view, const std::string& placement)
{
    const Frame f = FrameOf(data);
    // minHeight lets the lot map give its wafers cells of equal height.
    const double height = std::max(MapHeight(view.layers.size()), view.minHeight);
    // Leaves a margin of 4% of the diameter: a diameter of 200 gives 520 / 208 = 2.5 px per unit.
    const double scale = kMapSize / (f.diameter * 1.04);
    const double cx = kAxisRoom + 10 + kMapSize / 2, cy = kTitleHeight + kAxisRoom + kMapSize / 2;
    const double pitchX = f.width * scale, pitchY = f.height * scale;

    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\"" + placement + " class=\"wafermap\" width=\"" +
                      SvgNumber(kMapWidth) + "\" height=\"" + SvgNumber(height) + "\" viewBox=\"0 0 " +
                      SvgNumber(kMapWidth) + " " + SvgNumber(height) +
                      "\" font-family=\"sans-serif\" font-size=\"12\"" + view.attributes + ">\n";
    out += "<title>" + XmlText(view.title) + "</title>\n";
    out += "<text x=\"10\" y=\"22\" font-size=\"15\" font-weight=\"bold\">" + XmlText(view.heading) + "</text>\n";
    out += Outline(f.flat, cx, cy, f.diameter / 2 * scale);

    // Die coordinates along the top and the left, every k-th die so that
    // the labels keep apart.
    if (f.any) {
        out += "<g class=\"axes\" font-size=\"10\" fill=\"#555\">\n";
        // The labels stand 6 px outside the circle, so they move with the wafer's radius.
        const double top = cy - f.diameter / 2 * scale - 6, leftEdge = cx - f.diameter / 2 * scale - 6;
        for (int axis = 0; axis < 2; ++axis) {
            const double pitch = axis == 0 ? pitchX : pitchY;
            long long every = 1;
            while (static_cast<double>(every) * pitch < kAxisLabelPitch && every < (1LL << 40))
                every = every % 10 == 2 ? every / 2 * 5 : every * 2;  // 1 2 5 10 20 50 ...
            const int from = axis == 0 ? f.minX : f.minY, to = axis == 0 ? f.maxX : f.maxY;
            // Rounds up to a multiple of the step, also below zero: from -7 in steps of 5 the
            // first label is -5.
            const long long first = static_cast<long long>(std::ceil(static_cast<double>(from) / static_cast<double>(every))) * every;
            // Counted in long long, as an int could overflow when the step goes past the last die.
            for (long long c = first; c <= to; c += every) {
                const int k = static_cast<int>(c);
                // Labels are centred on the die through the same left() and top() that respect
                // mirroring. The 3.5 px moves the baseline down so that the digits sit about level
                // with the die's middle.
                if (axis == 0)
                    out += "<text x=\"" + SvgNumber(cx + (f.left(k) + f.width / 2) * scale) + "\" y=\"" +
                           SvgNumber(top) + "\" text-anchor=\"middle\">" + FormatInt(k) + "</text>\n";
                else
                    out += "<text x=\"" + SvgNumber(leftEdge) + "\" y=\"" +
                           SvgNumber(cy + (f.top(k) + f.height / 2) * scale + 3.5) + "\" text-anchor=\"end\">" +
                           FormatInt(k) + "</text>\n";
            }
        }
        out += "<text x=\"" + SvgNumber(cx) + "\" y=\"" + SvgNumber(top - 13) +
               "\" text-anchor=\"middle\" font-style=\"italic\">x</text>\n";
        out += "<text x=\"" + SvgNumber(leftEdge - 16) + "\" y=\"" + SvgNumber(cy) +
               "\" text-anchor=\"end\" font-style=\"italic\">y</text>\n</g>\n";
    }

    // Every die as a unit square in die coordinates, one path per layer;
    // the transform places them.
    const double sx = f.mirrorX ? -1 : 1, sy = f.mirrorY ? -1 : 1;
    const double a = sx * pitchX, d = sy * pitchY;
    // The matrix sends x to cx + sx * (x - centerX) * pitchX, the place that left() gives the
    // labels. With cx = 296, centre 5 and pitch 10, e is 246 and die 5 covers 296 to 306;
    // mirrored, e is 346 and it covers 286 to 296.
    const double e = cx - sx * f.centerX * pitchX;
    const double fy = cy - sy * f.centerY * pitchY;
    const bool borders = std::min(pitchX, pitchY) >= kBorderPitch;
    // The non-scaling stroke keeps borders 0.6 px wide; otherwise the matrix would stretch them
    // with the dice.
    out += "<g class=\"dice\" transform=\"matrix(" + Precise(a) + " 0 0 " + Precise(d) + " " + Precise(e) + " " +
           Precise(fy) + ")\"" +
           // Without borders, squares side by side would show seams where
           // their anti-aliased edges meet.
           (borders ? " stroke=\"#ffffff\" stroke-width=\"0.6\" vector-effect=\"non-scaling-stroke\""
                    : " shape-rendering=\"crispEdges\"") +
           ">\n";
    // A layer without dice gets no path but keeps its legend row. vector-effect is not inherited
    // from the group, so the paths repeat it.
    for (const MapLayer& layer : view.layers)
        if (!layer.dice.empty())
            out += "<path class=\"layer\" data-layer=\"" + XmlText(layer.key) + "\" fill=\"" + layer.colour +
                   "\"" + (borders ? " vector-effect=\"non-scaling-stroke\"" : "") + " d=\"" + DiePath(layer.dice) +
                   "\"><title>" + XmlText(layer.name) + "</title></path>\n";
    out += "</g>\n";

    // Legend: every layer with its count, as many as fit.
    const double lx = kAxisRoom + 30 + kMapSize;
    double ly = kTitleHeight + 10;
    out += "<g class=\"legend\">\n<text x=\"" + SvgNumber(lx) + "\" y=\"" + SvgNumber(ly + 12) +
           "\" font-weight=\"bold\">" + XmlText(view.legendHeading) + "</text>\n";
    // When the layers do not fit, one row is given up for the "more" line, so that the legend
    // still takes kMostLegendRows rows, the number MapHeight reckons with.
    const size_t shown = view.layers.size() > kMostLegendRows ? kMostLegendRows - 1 : view.layers.size();
    for (size_t k = 0; k < shown; ++k) {
        const MapLayer& layer = view.layers[k];
        ly += kLegendLine;
        out += "<g class=\"entry\"><title>" + XmlText(layer.legend) + "</title><rect x=\"" + SvgNumber(lx) +
               "\" y=\"" + SvgNumber(ly) + "\" width=\"14\" height=\"14\" fill=\"" + layer.colour +
               "\" stroke=\"#444\" stroke-width=\"0.5\"/><text x=\"" + SvgNumber(lx + 20) + "\" y=\"" +
               SvgNumber(ly + 12) + "\">" + XmlText(layer.legend) + "</text></g>\n";
    }
    if (shown < view.layers.size()) {
        // Sums the dice drawn in the layers left out of the legend; dice without coordinates are
        // in no layer's list.
        long long rest = 0;
        for (size_t k = shown; k < view.layers.size(); ++k)
            rest += static_cast<long long>(view.layers[k].dice.size());
        ly += kLegendLine;
        out += "<text x=\"" + SvgNumber(lx) + "\" y=\"" + SvgNumber(ly + 12) + "\" fill=\"#555\">" +
               FormatInt(static_cast<long long>(view.layers.size() - shown)) + " more, " + FormatInt(rest) +
               " dice</text>\n";
    }
    out += "</g>\n";
    // Two lines down instead of one, to set the orientation and the notes apart from the legend.
    ly += 2 * kLegendLine;
    out += "<text x=\"" + SvgNumber(lx) + "\" y=\"" + SvgNumber(ly) + "\" fill=\"#555\">" + FlatWord(f.flat) +
           "; x " + (f.mirrorX ? "to the left" : "to the right") + ", y " + (f.mirrorY ? "upwards" : "downwards") +
           "</text>\n";
    for (const std::string& note : view.notes) {
        ly += kLegendLine;
        out += "<text x=\"" + SvgNumber(lx) + "\" y=\"" + SvgNumber(ly) + "\" fill=\"#555\">" + XmlText(note) +
               "</text>\n";
    }
    out += "</svg>\n";
    return out;
}

// Sorts one wafer's dice into layers by hard bin. index only serves to name a wafer without an id.
MapView BinView(const ReportData& data, const ReportWafer& wafer, std::size_t index)
{
    MapView view;
    long long passed = 0, unplaced = 0;
    // Bin number to position in view.layers. A position stays valid while the vector grows, which
    // a pointer would not.
    std::map<int, size_t> layerOf;
    // Layers for the listed bins come first and exist even without dice, so the maps of one lot
    // list these bins alike.
    for (const ReportBin& b : data.bins) {
        layerOf[b.number] = view.layers.size();
        MapLayer layer;
        layer.key = FormatInt(b.number);
        layer.colour = BinColour(b.number, b.passFail);
        layer.name = "bin " + FormatInt(b.number) + (b.name.empty() ? "" : " " + b.name);
        view.layers.push_back(std::move(layer));
    }
    for (const ReportDie& d : wafer.dice) {
        // Counted before the position is looked at, so a die without coordinates still counts
        // towards the yield.
        passed += d.pass;
        if (!d.hasPosition) {
            ++unplaced;
            continue;
        }
        auto it = layerOf.find(d.hardBin);
        if (it == layerOf.end()) {  // a bin the data's list lacks: its own layer
            it = layerOf.emplace(d.hardBin, view.layers.size()).first;
            MapLayer layer;
            layer.key = FormatInt(d.hardBin);
            layer.colour = BinColour(d.hardBin, d.pass ? 'P' : 'F');
            layer.name = "bin " + FormatInt(d.hardBin);
            view.layers.push_back(std::move(layer));
        }
        view.layers[it->second].dice.push_back({d.x, d.y});
    }
    // Counted apart from the layers' dice, so that the legend includes dice that cannot be drawn.
    std::map<int, long long> perBin;
    for (const ReportDie& d : wafer.dice)
        ++perBin[d.hardBin];
    const long long dice = wafer.count;
    // Has to run before the sort below, which moves the layers away from the positions held in
    // layerOf.
    for (auto& [bin, k] : layerOf) {
        MapLayer& layer = view.layers[k];
        // substr(4) drops the leading "bin ", so the layer's name must keep that prefix: "bin 3"
        // with 12 of 200 dice reads "3: 12 (6.0%)".
        layer.legend = layer.name.substr(4) + ": " + FormatInt(perBin[bin]) + " (" + Percent(perBin[bin], dice) + ")";
        layer.count = perBin[bin];
    }
    // Too many bins for the legend: the most frequent first.
    if (view.layers.size() > kMostLegendRows)
        std::stable_sort(view.layers.begin(), view.layers.end(),
                         [](const MapLayer& x, const MapLayer& y) { return x.count > y.count; });
    // index counts from 0, the printed number from 1.
    const std::string label = wafer.id.empty() ? "wafer " + FormatInt(static_cast<long long>(index) + 1) : wafer.id;
    view.title = "Wafer " + label;
    view.heading = "Wafer " + label + ": " + FormatInt(passed) + " of " + FormatInt(dice) + " dice pass (" +
                   Percent(passed, dice) + ")";
    view.legendHeading = "Bin";
    if (unplaced)
        view.notes.push_back(FormatInt(unplaced) + " dice without coordinates");
    return view;
}

// Makes any bytes fit for XML. Valid UTF-8 passes unchanged, and what XML may not hold becomes
// U+FFFD, so the result can be longer than the input.
std::string CleanText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t n = Utf8Length(text, i);
            out.append(n ? text.substr(i, n) : std::string_view(kReplacement));
            // After a bad byte, reading resumes at the very next one: 0xC3 followed by "(" gives
            // U+FFFD and keeps the "(".
            i += n ? n : 1;
            continue;
        }
        // XML 1.0 allows no control character below 0x20 but tab, line feed and carriage return,
        // not even in escaped form.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            out += kReplacement;
        else
            out += static_cast<char>(c);
        ++i;
    }
    return out;
}

// Cleans first, then escapes. Going byte by byte is enough, since the bytes of longer UTF-8
// sequences are 0x80 or above and match none of the cases. Both kinds of quote are escaped, so the
// result also fits inside attribute values.
std::string XmlText(std::string_view text)
{
    std::string out;
    for (char c : CleanText(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string SvgNumber(double value)
{
    if (!std::isfinite(value))
        return "0";
    // 12.50 becomes "12.5" and 100.00 becomes "100"; the decimal point stops the trimming there.
    // -0.001 rounds to "-0.00" and ends as "0".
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
    // Gives the shortest digits that read back as the same float. A float 0.1 widened to double
    // would print as 0.10000000149011612; narrowed again, it prints as "0.1".
    auto result = std::to_chars(buf, buf + sizeof buf, static_cast<float>(value));
    return std::string(buf, result.ptr);
}

std::string BinColour(int bin, char passFail)
{
    // Failing bins by number: neighbours differ strongly, and each stands
    // out from the passing green and from the grey of the wafer in hue and
    // in lightness, so that a single die shows at any size.
    static const char* const kFailColours[] = {
        "#e41a1c", "#ff7f00", "#7b3294", "#1f5fbf", "#f781bf", "#1a1a1a", "#ffd92f", "#17becf", "#a65628",
        "#000080", "#999999", "#c51b7d",
    };
    constexpr int kCount = sizeof kFailColours / sizeof kFailColours[0];
    // Bin 1 is the strong green unless it is marked as failing; other bins marked as passing get
    // the lighter one.
    if (bin == 1 && passFail != 'F')
        return "#2ca02c";
    if (passFail == 'P')
        return "#98df8a";
    // The second addition and modulo keep the index in range for bins below 2: bin 0 gives -2,
    // then 10. The list repeats after 12, so bin 14 has the colour of bin 2.
    return kFailColours[((bin - 2) % kCount + kCount) % kCount];
}

// wafer must be a valid index into data.wafers; it is not checked.
std::string WaferMapSvg(const ReportData& data, std::size_t wafer)
{
    return MapSvg(data, BinView(data, data.wafers[wafer], wafer), "");
}

namespace {

size_t DrawnWafers(const ReportData& data) { return std::min(static_cast<size_t>(data.waferCount), kMostWaferMaps); }

// Every wafer's legend has a line per bin of the datalog, which holds the
// bin of every die.
double LotMapHeight(const ReportData& data) { return MapHeight(DrawnWafers(data) ? data.bins.size() : 0); }

// A single wafer, or none, gets one column, so half the page does not stay blank.
size_t LotMapColumns(const ReportData& data) { return DrawnWafers(data) < 2 ? 1 : 2; }

}  // namespace

// Writes the XML declaration and the opening tag with the full size, but leaves the element open
// for the wafers and LotMapTail.
std::string LotMapHead(const ReportData& data)
{
    const size_t n = DrawnWafers(data);
    const size_t columns = LotMapColumns(data);
    // Rounds up: 5 wafers in 2 columns take 3 rows. Without wafers one row remains as room for the
    // message.
    const size_t rows = n == 0 ? 1 : (n + columns - 1) / columns;
    const double height = LotMapHeight(data);
    const double totalWidth = kMapWidth * static_cast<double>(columns);
    // Makes room for the line that LotMapTail adds when some wafers are not drawn.
    const double more = static_cast<size_t>(data.waferCount) > n ? 30 : 0;
    const double totalHeight = height * static_cast<double>(rows) + more;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      SvgNumber(totalWidth) + "\" height=\"" + SvgNumber(totalHeight) + "\" viewBox=\"0 0 " +
                      SvgNumber(totalWidth) + " " + SvgNumber(totalHeight) + "\">\n";
    out += "<title>Lot " + XmlText(data.lot) + ": wafer map</title>\n";
    if (n == 0)
        out += "<text x=\"10\" y=\"30\" font-family=\"sans-serif\">No dice in this datalog</text>\n";
    return out;
}

// Places the k-th drawn wafer row by row: k = 3 in two columns goes to the second column of the
// second row, at x = 836. k has to stay below the number of drawn wafers, or the map lands outside
// the page.
std::string LotMapWafer(const ReportData& data, MapView view, std::size_t k)
{
    const size_t columns = LotMapColumns(data);
    const double height = LotMapHeight(data);
    const std::string placement = " x=\"" + SvgNumber(kMapWidth * static_cast<double>(k % columns)) + "\" y=\"" +
                                  SvgNumber(height * static_cast<double>(k / columns)) + "\"";
    // The view is taken by value so that its height can be set here, stretching a map with a short
    // legend to its grid row.
    view.minHeight = height;
    return MapSvg(data, view, placement);
}

std::string LotMapTail(const ReportData& data)
{
    const size_t n = DrawnWafers(data);
    const size_t columns = LotMapColumns(data);
    const size_t rows = n == 0 ? 1 : (n + columns - 1) / columns;
    // Repeats the head's height with the 30 px for the note, whose baseline then lies 10 px above
    // the page's lower edge. The value is used only when wafers are left out, the case in which
    // the head adds the same 30.
    const double totalHeight = LotMapHeight(data) * static_cast<double>(rows) + 30;
    std::string out;
    if (static_cast<size_t>(data.waferCount) > n)
        out += "<text x=\"10\" y=\"" + SvgNumber(totalHeight - 10) + "\" font-family=\"sans-serif\">" +
               FormatInt(data.waferCount - static_cast<long long>(n)) + " more wafers are not drawn: the map holds " +
               FormatInt(static_cast<long long>(kMostWaferMaps)) + ". The report gives every wafer's bins.</text>\n";
    return out + "</svg>\n";
}

}  // namespace vt
