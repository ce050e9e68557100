/*
 * Chooses a histogram's range and bins, counts values into them and draws the result as an SVG
 * chart. MakeHistogram sorts the finite values so that HistogramShape can ask for their extent and
 * quantiles, then counts all the values into the empty bins it gets back. CountLike reuses the
 * range and bin count of such a shape for another set of values. HistogramSvg takes the axis from
 * one histogram and the bars from the series, so the series must have been counted into the same
 * bins.
 */
#include "histogram.h"

#include <algorithm>
#include <cmath>

#include "tester/core/format.h"
#include "tester/report/svg_parts.h"
#include "tester/report/wafer_map.h"

namespace vt {
namespace {

constexpr double kChartWidth = 600, kChartHeight = 262;
constexpr double kPlotLeft = 56, kPlotRight = 16, kPlotTop = 52, kPlotBottom = 44;
// The bins of the results beyond the range, at either end of the plot.
constexpr double kEdgeBin = 16, kEdgeGap = 8;

// The range and the bins must be set before this runs, since Count places each value by them. The
// mean has to be known before the squares can be summed, hence the second pass over the finite
// values.
void Fill(Histogram& h, const std::vector<double>& values)
{
    double sum = 0;
    std::vector<double> finite;
    for (double v : values) {
        Count(h, v);
        if (std::isfinite(v)) {
            sum += v;
            finite.push_back(v);
        }
    }
    // Without finite values the mean and sigma stay 0 instead of dividing by zero.
    if (!h.finite)
        return;
    h.mean = sum / static_cast<double>(h.finite);
    double squares = 0;
    for (double v : finite)
        squares += (v - h.mean) * (v - h.mean);
    // The sample sigma, with n - 1 below the line; a single value has none and gets 0.
    h.sigma = h.finite > 1 ? std::sqrt(squares / static_cast<double>(h.finite - 1)) : 0.0;
}

}  // namespace

void Count(Histogram& h, double v)
{
    // This test comes first because a NaN fails both range comparisons below and would reach the
    // conversion to an index.
    if (!std::isfinite(v)) {
        ++h.invalid;
        return;
    }
    ++h.finite;
    if (v < h.low) {
        ++h.below;
    } else if (v > h.high) {
        ++h.above;
    } else {
        const double n = static_cast<double>(h.counts.size());
        // Needs high > low and at least one bin. With a range of 0 to 1 and 10 bins, 0.25 gives
        // index 2; a value equal to high gives 10, which the next line brings back to the last
        // bin, 9.
        size_t i = static_cast<size_t>(std::floor((v - h.low) / (h.high - h.low) * n));
        ++h.counts[std::min(i, h.counts.size() - 1)];
    }
}

Histogram HistogramShape(const ValueSpread& values, bool hasLow, double low, bool hasHigh, double high, int bins)
{
    Histogram h;
    // At least one bin, whatever the caller asks for, because Count subtracts 1 from the size.
    h.counts.assign(static_cast<size_t>(std::max(bins, 1)), 0);
    // With nothing to measure, `at` must not be called. The limits serve as the range if both are
    // usable, otherwise the default 0 to 1 stays.
    if (values.finite == 0) {
        if (hasLow && hasHigh && std::isfinite(low) && std::isfinite(high) && high > low) {
            h.low = low;
            h.high = high;
        }
        return h;
    }
    const double median = values.at(0.5);
    // For a normal distribution the interquartile range is about 1.349 sigmas.
    double spread = (values.at(0.75) - values.at(0.25)) / 1.349;
    // The quartiles coincide when at least the middle half of the values are equal; the wider span
    // between the 0.5 % and 99.5 % places then stands in.
    if (!(spread > 0))
        spread = (values.at(0.995) - values.at(0.005)) / 6;
    double lo = std::max(values.min, median - 6 * spread);
    double hi = std::min(values.max, median + 6 * spread);
    // Taken before either edge moves, so that widening to the low limit does not change the test
    // for the high one. For a range of 10 to 20, a low limit of 2 is 8 away and is taken in; one
    // of -5 is 15 away and is left out unless a value lies below it.
    const double width = hi - lo;
    if (hasLow && std::isfinite(low) && low < lo && (lo - low <= width || values.min < low))
        lo = low;
    if (hasHigh && std::isfinite(high) && high > hi && (high - hi <= width || values.max > high))
        hi = high;
    // Below 1e15 a double still holds halves exactly, which the edges at first - 0.5 need.
    if (values.whole && std::fabs(lo) < 1e15 && std::fabs(hi) < 1e15) {
        // Whole numbers (codes, milliseconds): each bin a whole number of
        // them wide and centred on them, so no bin holds one code more than
        // its neighbours by the accident of where the edges fall.
        const double first = std::floor(lo), span = std::ceil(hi) - first + 1;
        // Values 3 to 30 in 10 bins: span 28, step 3, count 10, so the range becomes 2.5 to 32.5.
        // The count can come out below `bins`: 0 to 4 with 40 asked for gives 5 bins, each one
        // wide.
        const double step = std::max(1.0, std::ceil(span / std::max(bins, 1)));
        const double count = std::ceil(span / step);
        lo = first - 0.5;
        hi = lo + count * step;
        h.counts.assign(static_cast<size_t>(count), 0);
    } else if (!(hi > lo)) {
        // All shown values are equal, and Count and the chart divide by the range, so it must get
        // a width: 200.5 is shown from 198.495 to 202.505.
        const double half = std::max(std::fabs(lo) * 0.01, 0.5);
        lo -= half;
        hi += half;
    } else {
        // A margin of 4 % at each end keeps the outermost values and limits off the edges of the
        // plot.
        const double d = (hi - lo) * 0.04;
        lo -= d;
        hi += d;
    }
    h.low = lo;
    h.high = hi;
    return h;
}

bool WholeValue(double v) { return std::fabs(v) < 1e15 && v == std::floor(v); }

Histogram MakeHistogram(const std::vector<double>& values, bool hasLow, double low, bool hasHigh, double high,
                        int bins)
{
    std::vector<double> finite;
    finite.reserve(values.size());
    for (double v : values)
        if (std::isfinite(v))
            finite.push_back(v);
    std::sort(finite.begin(), finite.end());
    ValueSpread spread;
    spread.finite = static_cast<long long>(finite.size());
    if (!finite.empty()) {
        spread.min = finite.front();
        spread.max = finite.back();
    }
    spread.whole = std::all_of(finite.begin(), finite.end(), WholeValue);
    // Refers to the local vector, so the spread must not outlive this call. There is no
    // interpolation: with 5 values, p = 0.25 picks index 1.
    spread.at = [&finite](double p) {
        return finite[static_cast<size_t>(std::floor(p * static_cast<double>(finite.size() - 1)))];
    };
    Histogram h = HistogramShape(spread, hasLow, low, hasHigh, high, bins);
    // Counts the original values, not the sorted copy, so that NaN and infinities show up in
    // `invalid`.
    Fill(h, values);
    return h;
}

Histogram CountLike(const Histogram& shape, const std::vector<double>& values)
{
    Histogram h;
    h.low = shape.low;
    h.high = shape.high;
    h.counts.assign(std::max<size_t>(shape.counts.size(), 1), 0);
    Fill(h, values);
    return h;
}

std::string SiteColour(int site)
{
    static const char* const kColours[] = {"#4e79a7", "#f28e2b", "#59a14f", "#b07aa1", "#76b7b2", "#9c755f"};
    // The double remainder keeps the index in range for numbers below 1 too: site 7 gets the first
    // colour again, site 0 the last.
    return kColours[((site - 1) % 6 + 6) % 6];
}

std::string HistogramSvg(const Histogram& all, const std::vector<Series>& series, const std::string& title,
                         const std::string& unit, const std::vector<Marker>& markers,
                         const std::vector<BandLabel>& bands)
{
    // The plot proper runs from x = 80 to 560, leaving a 16 px edge bin and an 8 px gap on either
    // side.
    const double left = kPlotLeft + kEdgeBin + kEdgeGap;
    const double right = kChartWidth - kPlotRight - kEdgeBin - kEdgeGap;
    const double plotW = right - left, plotH = kChartHeight - kPlotTop - kPlotBottom;
    const double bottom = kPlotTop + plotH;
    const double span = all.high - all.low;
    auto xOf = [&](double v) { return left + (v - all.low) / span * plotW; };
    // Starts at 1 so that empty series do not divide by zero. The edge bins are not looked at, so
    // many results beyond the range cannot flatten the bars; heightOf cuts their own bars off at
    // the plot's top.
    long long most = 1;
    for (const Series& s : series)
        for (long long c : s.counts.counts)
            most = std::max(most, c);
    auto heightOf = [&](long long c) {
        return std::min(plotH, plotH * static_cast<double>(c) / static_cast<double>(most));
    };

    std::string out = SvgOpen(kChartWidth, kChartHeight, title);
    const double bins = static_cast<double>(all.counts.size());
    const double slot = plotW / bins;
    // One pixel of each slot stays free and the series share the rest: 40 bins are 12 px each,
    // which gives two series 5.5 px apiece.
    const double sub = std::max(slot - 1, 0.5) / static_cast<double>(std::max<size_t>(series.size(), 1));
    for (size_t i = 0; i < all.counts.size(); ++i) {
        const double a = all.low + span * static_cast<double>(i) / bins;
        const double b = all.low + span * static_cast<double>(i + 1) / bins;
        for (size_t k = 0; k < series.size(); ++k) {
            // Indexed by the bins of `all`, so each series needs at least as many.
            const long long c = series[k].counts.counts[i];
            if (!c)
                continue;
            out += SvgRect(left + slot * static_cast<double>(i) + sub * static_cast<double>(k), bottom - heightOf(c),
                           std::max(sub - (series.size() > 1 ? 0.3 : 0), 0.4), heightOf(c), series[k].colour,
                           series[k].name + ": " + Significant(a, 4) + " to " + WithUnit(Significant(b, 4), unit) +
                               ": " + FormatInt(c));
        }
    }
    // The results beyond the range: a bin at each end with its count.
    const double edgeX[2] = {kPlotLeft, right + kEdgeGap};
    // Side 0 is below the range, side 1 above. A bar here is at least 2 px high, so that a single
    // stray result remains visible beside a tall plot.
    for (int side = 0; side < 2; ++side) {
        const double x = edgeX[side];
        const double subEdge = kEdgeBin / static_cast<double>(std::max<size_t>(series.size(), 1));
        long long total = 0;
        for (size_t k = 0; k < series.size(); ++k) {
            const long long c = side ? series[k].counts.above : series[k].counts.below;
            total += c;
            if (c)
                out += SvgRect(x + subEdge * static_cast<double>(k), bottom - std::max(heightOf(c), 2.0), subEdge,
                               std::max(heightOf(c), 2.0), series[k].colour,
                               series[k].name + ": " + FormatInt(c) + (side ? " above " : " below ") +
                                   WithUnit(Significant(side ? all.high : all.low, 4), unit));
        }
        out += SvgRect(x, kPlotTop, kEdgeBin, plotH, "none",
                       side ? "beyond the range: above" : "beyond the range: below",
                       " class=\"edge\" stroke=\"#bbb\" stroke-dasharray=\"2 2\"");
        out += SvgText(x + kEdgeBin / 2, bottom + 16, side ? ">" : "<", "middle");
        if (total)
            out += SvgText(x + kEdgeBin / 2, kPlotTop - 4, FormatInt(total), "middle",
                           " class=\"overflow\" fill=\"#c00\" font-weight=\"bold\"");
    }
    out += SvgLine(left, bottom, right, bottom, "stroke=\"#333\"");
    out += SvgLine(kPlotLeft - 2, kPlotTop, kPlotLeft - 2, bottom, "stroke=\"#333\"");
    const double step = TickStep(span);
    const int decimals = TickDecimals(step);
    int ticks = 0;  // about six; the bound keeps absurd ranges finite
    // Starts at the first multiple of the step inside the range; the small allowance keeps a last
    // tick that rounding has pushed just past the end.
    for (double t = std::ceil(all.low / step) * step; t <= all.high + step * 1e-9 && ticks++ < 20; t += step) {
        // Summing steps can leave a tiny remainder where zero belongs, which could print as a
        // negative zero.
        const double shown = std::fabs(t) < step * 1e-6 ? 0.0 : t;
        out += SvgLine(xOf(t), bottom, xOf(t), bottom + 4, "stroke=\"#333\"");
        out += SvgText(xOf(t), bottom + 16, FormatFixed(shown, decimals), "middle");
    }
    out += SvgText(left + plotW / 2, kChartHeight - 6, unit.empty() ? "value" : unit, "middle");
    out += SvgText(kPlotLeft - 6, kPlotTop + 8, FormatInt(most), "end");
    out += SvgText(kPlotLeft - 6, bottom, "0", "end");
    for (const BandLabel& b : bands) {
        // Bands are clipped to the range shown, and one wholly outside it is skipped.
        const double from = std::max(b.from, all.low), to = std::min(b.to, all.high);
        if (!(to >= from))
            continue;
        out += SvgRect(xOf(from), kPlotTop, std::max(xOf(to) - xOf(from), 0.5), plotH, "#000", b.text,
                       " fill-opacity=\"0.05\"");
        out += SvgText((xOf(from) + xOf(to)) / 2, kPlotTop - 40, b.text, "middle", " fill=\"#666\" font-size=\"10\"");
    }
    // Each label goes on the lowest of three lines above the plot where it
    // keeps clear of the labels already there.
    std::vector<std::vector<std::pair<double, double>>> taken(3);  // per line: x extents
    auto place = [&](double x, double width, const char* anchor) {
        const double from = std::string(anchor) == "end" ? x - width : std::string(anchor) == "middle" ? x - width / 2 : x;
        for (size_t line = 0; line < taken.size(); ++line) {
            bool clear = true;
            for (const auto& [a, b] : taken[line])
                clear = clear && (from + width + 4 < a || b + 4 < from);
            if (clear || line + 1 == taken.size()) {
                taken[line].push_back({from, from + width});
                return static_cast<double>(line);
            }
        }
        return 0.0;
    };
    for (const Marker& m : markers) {
        // A marker outside the range gets neither line nor label, as xOf would put it outside the
        // plot.
        if (!(m.at >= all.low && m.at <= all.high))
            continue;
        const double x = xOf(m.at);
        out += SvgLine(x, kPlotTop, x, bottom,
                       "stroke=\"" + m.colour + "\" stroke-width=\"1.2\"" +
                           (m.dashed ? " stroke-dasharray=\"4 3\"" : ""));
        // Within 40 px of either end the label runs inwards from its line.
        const char* anchor = x > right - 40 ? "end" : x < left + 40 ? "start" : "middle";
        if (!m.label.empty()) {
            // About 6 px a character at 11 px.
            const double line = place(x, 6.0 * static_cast<double>(m.label.size()), anchor);
            out += SvgText(x, kPlotTop - 4 - 11 * line, m.label, anchor, " fill=\"" + m.colour + "\"");
        }
    }
    if (series.size() > 1) {  // under the axis, on the left
        double x = kPlotLeft - 40;
        for (const Series& s : series) {
            out += "<rect x=\"" + SvgNumber(x) + "\" y=\"" + SvgNumber(kChartHeight - 15) +
                   "\" width=\"10\" height=\"10\" fill=\"" + s.colour + "\"/>\n";
            out += SvgText(x + 14, kChartHeight - 6, s.name);
            // Advances past the colour box, about 7 px a character and a 12 px gap; the legend
            // does not wrap.
            x += 14 + 7 * static_cast<double>(s.name.size()) + 12;
        }
    }
    out += "</svg>\n";
    return out;
}

}  // namespace vt
