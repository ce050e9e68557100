// The lot report: one self-contained HTML page (inline CSS, SVG and
// script, nothing fetched) with the lot and wafer header, a warning for a
// datalog that stops early, yield, the bin table and Pareto, the wafer
// maps (by bin or by any test's value, each die's results on a click; for
// a lot also the stacked map, bins per wafer and the yield per wafer), the
// table of every test, a histogram of every test, the trim-code
// distribution and the virtual test time per item and per touchdown.  It
// is well-formed XML as well as HTML, and every text from the datalog is
// escaped.
#pragma once

#include <string>
#include <vector>

#include "tester/report/histogram.h"
#include "tester/report/report_data.h"

namespace vt {

// `source` names the datalog on the page (a file name, not a path, so that
// the page does not depend on where it was made).
std::string HtmlReport(const ReportData& data, const std::string& source);

// "LOT1_tests.csv" for "LOT1.stdf": the table of every test beside the page.
std::string TestsCsvName(const std::string& source);

// "2023-11-14 22:13:20 UTC" for seconds since 1970; "not given" for 0.
std::string FormatUtc(unsigned long long seconds);

}  // namespace vt
