// The pieces the report's charts are drawn with, and the number formats
// they share.
#pragma once

#include <string>

namespace vt {

// An <svg> of width x height px with its title, text in 11 px sans-serif.
std::string SvgOpen(double width, double height, const std::string& title);
std::string SvgText(double x, double y, const std::string& text, const char* anchor = "start",
                    const std::string& extra = "");
std::string SvgLine(double x1, double y1, double x2, double y2, const std::string& style);
// A filled rectangle that shows `tip` when hovered.
// `extra`: more attributes, each with a leading space.
std::string SvgRect(double x, double y, double w, double h, const std::string& fill, const std::string& tip,
                    const std::string& extra = "");

// About `digits` significant digits, fixed notation ("2.4938", "428.15").
std::string Significant(double v, int digits);
std::string WithUnit(const std::string& number, const std::string& unit);
// "95.4%"; 0.0% of nothing.
std::string Percent(long long part, long long whole);

// A tick step of 1, 2 or 5 times a power of ten giving about `ticks` ticks,
// and the decimals its labels need.
double TickStep(double span, double ticks = 6);
int TickDecimals(double step);

}  // namespace vt
