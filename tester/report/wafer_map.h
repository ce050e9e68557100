// The wafer map as SVG: every die a square in its bin's colour, the wafer
// outline with its flat, a legend of every bin; hovering a die shows its
// coordinates, bin, site and part id (a <title> per die, no script).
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

#include "tester/report/report_data.h"

namespace vt {

// Text fit for XML and HTML, in content and in attribute values: & < > " '
// escaped; control characters and bytes that are not UTF-8 become U+FFFD.
std::string XmlText(std::string_view text);

// A coordinate: at most two decimals, no trailing zeros, never "-0".
std::string SvgNumber(double value);

// A value read from an R4 field, as its shortest float text ("2.475").
std::string FloatText(double value);

// Fill colour of a bin: 1 green, other passing bins a lighter green, the
// failing ones from a fixed palette by number.
std::string BinColour(int bin, char passFail);

// One wafer of `data` (index into data.wafers) as an <svg> element.
std::string WaferMapSvg(const ReportData& data, std::size_t wafer);

// Every wafer of the lot, two to a row, as a standalone SVG document.
std::string LotMapSvg(const ReportData& data);

}  // namespace vt
