// Histograms as the report draws them: the range and bins chosen from all
// of a test's results, each site's results counted into the same bins,
// and the chart with the results beyond the range in bins of their own at
// the edges.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vt {

// The range shown is the median +- 6 robust sigmas (from the interquartile
// range) within the values' extent, so that a few wild dice do not squash
// the rest into one bar; a limit within one range's width of it widens it,
// and so does a limit that dice lie beyond.  Values outside the range are
// counted in below and above.
struct Histogram {
    double low = 0.0, high = 1.0;  // range shown
    std::vector<long long> counts;
    long long below = 0, above = 0, invalid = 0;  // invalid: NaN, +-inf
    long long finite = 0;
    double mean = 0.0, sigma = 0.0;               // of the finite values
};
Histogram MakeHistogram(const std::vector<double>& values, bool hasLow, double low, bool hasHigh, double high,
                        int bins);

// The same from what the range is chosen from, for values read in passes:
// the finite values' count and extent, whether all are whole numbers
// (WholeValue), and `at(p)`, the value at place floor(p (n - 1)) of them in
// ascending order.  The bins come empty; Count adds each value (the mean
// and sigma stay 0).
struct ValueSpread {
    long long finite = 0;
    double min = 0.0, max = 0.0;
    bool whole = true;
    std::function<double(double)> at;
};
Histogram HistogramShape(const ValueSpread& values, bool hasLow, double low, bool hasHigh, double high, int bins);
void Count(Histogram& h, double v);
bool WholeValue(double v);
// `values` counted into the bins of `shape` (its range and bin count).
Histogram CountLike(const Histogram& shape, const std::vector<double>& values);

struct Marker {
    double at;
    std::string label;  // above the plot; empty: a line only
    std::string colour;
    bool dashed = true;
};

struct BandLabel {
    double from, to;
    std::string text;
};

// One series per site, all of the same bins, drawn side by side in each
// bin; the series' names go in a legend when there is more than one.
struct Series {
    std::string name;
    std::string colour;
    Histogram counts;
};

std::string HistogramSvg(const Histogram& all, const std::vector<Series>& series, const std::string& title,
                         const std::string& unit, const std::vector<Marker>& markers,
                         const std::vector<BandLabel>& bands);

// The colour of site k (1, 2, ...) in every chart.
std::string SiteColour(int site);

}  // namespace vt
