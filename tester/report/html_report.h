// The lot report: one self-contained HTML page (inline CSS, SVG and
// script, nothing fetched) with the lot and wafer header, a warning for a
// datalog that stops early, yield, the bin table and Pareto, the wafer
// maps (by bin or by any test's value, each die's results on a click; for
// a lot also the stacked map, bins per wafer and the yield per wafer), the
// table of every test, a histogram of every test, the trim-code
// distribution and the virtual test time per item and per touchdown.  It
// is well-formed XML as well as HTML, and every text from the datalog is
// escaped.
//
// The page is written in pieces, in this order, as passes over the
// datalog give them (lot_report.h puts them together): PageStart, a
// YieldRow per wafer, PageAfterYieldRows, the wafer section (map_page.h),
// TestsSection, HistogramSectionHead, a TestHistogram for each of the
// first kMostHistograms tests, HistogramSectionTail, PageAfterHistograms,
// the page's data (map_page.h), PageEnd.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tester/report/histogram.h"
#include "tester/report/report_data.h"
#include "tester/report/test_table.h"

namespace vt {

// Beyond this many tests the page gives the table only: a histogram is
// about 20 KB.
constexpr std::size_t kMostHistograms = 400;
// Bins of a histogram, but for whole numbers (histogram.h).
constexpr int kHistogramBins = 40;

// `source` names the datalog on the page (a file name, not a path, so that
// the page does not depend on where it was made).
std::string PageStart(const ReportData& data, const std::string& source);
std::string YieldRow(const ReportWafer& wafer, std::size_t index);
std::string PageAfterYieldRows(const ReportData& data);
std::string TestsSection(const TestTable& table, const std::string& csvName);

// The histogram of Vref1 shades where the dice of each trim code lay
// before trimming: the extent of the results of each code's dice.
bool ShowsTrimBands(const ReportTest& test);
struct TrimExtent {
    std::map<int, std::pair<double, double>> codes;  // code -> lowest, highest
    void add(int code, double value);                 // no code: -1
};
std::vector<BandLabel> TrimBands(const std::map<int, std::pair<double, double>>& extent);

// A test's histogram: all its results, each site's (in the order of
// TestTable::sites) in the same bins, the trim extents.
struct TestHistogramCounts {
    Histogram all;
    std::vector<Histogram> sites;
    TrimExtent trim;
};
std::string HistogramSectionHead(const TestTable& table);
std::string TestHistogram(const TestTable& table, const TestTableRow& row, const TestHistogramCounts& counts);
std::string HistogramSectionTail(const TestTable& table);
// `touchdowns`: the histogram of the touchdowns' times, with its mean.
std::string PageAfterHistograms(const ReportData& data, const Histogram& touchdowns, const std::string& source);
std::string PageEnd();

// "LOT1_tests.csv" for "LOT1.stdf": the table of every test beside the page.
std::string TestsCsvName(const std::string& source);

// "2023-11-14 22:13:20 UTC" for seconds since 1970; "not given" for 0.
std::string FormatUtc(unsigned long long seconds);

}  // namespace vt
