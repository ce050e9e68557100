/*
 * Builds single SVG elements as strings and picks number formats and tick steps for charts.
 * Coordinates pass through SvgNumber and shown text through XmlText, but anchor, style, fill and
 * extra go in as they are, so callers must hand over well-formed attribute text. A step from
 * TickStep is meant to go on to TickDecimals, which needs it above zero.
 */
#include "svg_parts.h"

#include <algorithm>
#include <cmath>

#include "tester/core/format.h"
#include "tester/report/wafer_map.h"

namespace vt {

std::string SvgOpen(double width, double height, const std::string& title)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + SvgNumber(width) + "\" height=\"" +
           SvgNumber(height) + "\" viewBox=\"0 0 " + SvgNumber(width) + " " + SvgNumber(height) +
           "\" font-family=\"sans-serif\" font-size=\"11\"><title>" + XmlText(title) + "</title>\n";
}

std::string SvgText(double x, double y, const std::string& text, const char* anchor, const std::string& extra)
{
    return "<text x=\"" + SvgNumber(x) + "\" y=\"" + SvgNumber(y) + "\" text-anchor=\"" + anchor + "\"" + extra +
           ">" + XmlText(text) + "</text>\n";
}

std::string SvgLine(double x1, double y1, double x2, double y2, const std::string& style)
{
    return "<line x1=\"" + SvgNumber(x1) + "\" y1=\"" + SvgNumber(y1) + "\" x2=\"" + SvgNumber(x2) + "\" y2=\"" +
           SvgNumber(y2) + "\" " + style + "/>\n";
}

std::string SvgRect(double x, double y, double w, double h, const std::string& fill, const std::string& tip,
                    const std::string& extra)
{
    return "<rect x=\"" + SvgNumber(x) + "\" y=\"" + SvgNumber(y) + "\" width=\"" + SvgNumber(w) + "\" height=\"" +
           SvgNumber(h) + "\" fill=\"" + fill + "\"" + extra + "><title>" + XmlText(tip) + "</title></rect>\n";
}

std::string Significant(double v, int digits)
{
    if (!std::isfinite(v))
        return FormatDouble(v);
    // Zero has no finite logarithm to take the decimals from.
    if (v == 0)
        return "0";
    // For 428.15 the logarithm rounds down to 2, so five digits leave 5 - 1 - 2 = 2 decimals.
    int decimals = digits - 1 - static_cast<int>(std::floor(std::log10(std::fabs(v))));
    // Large values keep their whole integer part even when it has more digits than asked for, and
    // tiny ones stop at nine decimals.
    return FormatFixed(v, std::clamp(decimals, 0, 9));
}

std::string WithUnit(const std::string& number, const std::string& unit)
{
    return unit.empty() ? number : number + " " + unit;
}

std::string Percent(long long part, long long whole)
{
    return FormatFixed(whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0, 1) + "%";
}

double TickStep(double span, double ticks)
{
    // Written as a negation so that a NaN span also gets the step of 1.
    if (!(span > 0) || !std::isfinite(span))
        return 1;
    const double raw = span / ticks;
    // A span of 100 with 6 ticks gives raw 16.7 and power 10; 1 x 10 is too small, so the step is
    // 20.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw)
            return m * power;
    // Reached when raw lies above 5 times the power: 8.3 gives 10.
    return 10 * power;
}

int TickDecimals(double step)
{
    // A step of 0.2 has the logarithm -0.7, rounded down to -1: one decimal. The 1e-9 keeps a
    // power of ten whose logarithm comes out a hair low from gaining a decimal.
    return std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
}

}  // namespace vt
