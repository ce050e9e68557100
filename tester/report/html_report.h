// The lot report: one self-contained HTML page (inline CSS and SVG, no
// script, nothing fetched) with the lot and wafer header, yield, the bin
// table and Pareto, the wafer maps, histograms of the reference, leakage,
// supply current and converter items, the trim-code distribution and the
// virtual test time per item and per touchdown.  It is well-formed XML as
// well as HTML, and every text from the datalog is escaped.
#pragma once

#include <string>
#include <vector>

#include "tester/report/report_data.h"

namespace vt {

// `source` names the datalog on the page (a file name, not a path, so that
// the page does not depend on where it was made).
std::string HtmlReport(const ReportData& data, const std::string& source);

// A histogram as the report draws it.  The range shown is the median +- 6
// robust sigmas (from the interquartile range) within the values' extent,
// so that a few wild dice do not squash the rest into one bar; a limit
// within one range's width of it widens it.  Values outside the range are
// counted, not drawn.
struct Histogram {
    double low = 0.0, high = 1.0;  // range shown
    std::vector<long long> counts;
    long long below = 0, above = 0, invalid = 0;  // invalid: NaN, +-inf
    long long finite = 0;
    double mean = 0.0, sigma = 0.0;               // of the finite values
};
Histogram MakeHistogram(const std::vector<double>& values, bool hasLow, double low, bool hasHigh, double high,
                        int bins);

// "2023-11-14 22:13:20 UTC" for seconds since 1970; "not given" for 0.
std::string FormatUtc(unsigned long long seconds);

}  // namespace vt
