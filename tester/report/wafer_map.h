// The wafer map as SVG: every die a square in its bin's colour (one path
// per bin, so that a wafer of 66,000 dice stays small and fast), the wafer
// outline with its flat, die coordinates along two edges, a legend of the
// bins; hovering a bin's dice names the bin.  The report's page adds the
// die under the pointer and its results.
//
// Placement follows the WCR: die (x, y) is drawn DIE_WID x DIE_HT from the
// wafer centre, which lies at the corner of die (CENTER_X, CENTER_Y) toward
// lower coordinates; POS_X 'L' or POS_Y 'U' mirror the axis (we write 'R'
// and 'D': x to the right, y downwards).  Without a WCR, or without a
// centre die, the dice are centred in a circle that holds them.
//
// Also the few text helpers the HTML report shares with the map.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tester/report/report_data.h"

namespace vt {

// Text as XML may hold it: control characters (but tab and line breaks)
// and bytes that are not UTF-8 become U+FFFD.
std::string CleanText(std::string_view text);
// Text fit for XML and HTML, in content and in attribute values: cleaned,
// and & < > " ' escaped.
std::string XmlText(std::string_view text);

// A coordinate: at most two decimals, no trailing zeros, never "-0".
std::string SvgNumber(double value);

// A value read from an R4 field, as its shortest float text ("2.475").
std::string FloatText(double value);

// Fill colour of a bin: 1 green, other passing bins a lighter green, the
// failing ones from a fixed palette by number.
std::string BinColour(int bin, char passFail);

// A legend this long at most: more layers (bins) than this are summed up
// in its last line.
constexpr std::size_t kMostLegendRows = 30;
// The map file draws this many wafers at most; the report's tables hold
// them all.
constexpr std::size_t kMostWaferMaps = 25;

// Dice of one colour: a bin, a band of values, a count of failures.
struct MapLayer {
    std::string key;     // data-layer: the bin number, the band
    std::string name;    // shown when the layer is hovered
    std::string legend;  // its line in the legend
    std::string colour;
    std::vector<std::pair<int, int>> dice;  // x, y
    long long count = 0;
};

struct MapView {
    std::string title, heading, legendHeading;
    std::vector<MapLayer> layers;  // drawn in order, the legend in order
    std::vector<std::string> notes;
    std::string attributes;        // more attributes of the <svg>, each with a leading space
    double minHeight = 0;          // px; maps side by side share a height
};

// The dice of a layer as one path of unit squares in die coordinates.
std::string DiePath(const std::vector<std::pair<int, int>>& dice);

// A map of `view`'s layers placed by the geometry of `data`, as an <svg>
// with a viewBox: it scales to whatever width it is given.  Die
// coordinates run along the top and the left; dice get a border only
// where they are large enough for one.
std::string MapSvg(const ReportData& data, const MapView& view, const std::string& placement);

// One wafer by bin: a layer per bin of the datalog, with this wafer's
// count in the legend; `wafer` holds its dice.
MapView BinView(const ReportData& data, const ReportWafer& wafer, std::size_t index);

// One wafer of a full view (index into data.wafers) by bin, as an <svg>.
std::string WaferMapSvg(const ReportData& data, std::size_t wafer);

// The wafers of the lot by bin, two to a row, as a standalone SVG
// document of at most kMostWaferMaps of them: its head, each drawn wafer
// (BinView, in order from the first) and its tail.
std::string LotMapHead(const ReportData& data);
std::string LotMapWafer(const ReportData& data, MapView view, std::size_t index);
std::string LotMapTail(const ReportData& data);

}  // namespace vt
