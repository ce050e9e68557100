// The report page's wafer section and what its script works from: the
// wafer maps (by bin, or coloured by any test's value), the die under the
// pointer and all of a die's results on a click; for a lot, the stacked
// map, the bins of every wafer and the yield per wafer.
#pragma once

#include <cstddef>
#include <string>

#include "tester/report/report_data.h"

namespace vt {

// The page embeds every result for the drill-down up to this many dice x
// tests (the 300 mm wafer of 1 mm dice holds 2.3 M); past it the maps and
// tooltips stay, and the drill-down says where the results are.
constexpr std::size_t kMostEmbeddedResults = 4'000'000;

std::string MapStyle();
std::string MapSection(const ReportData& data);
// <script type="application/json" id="report-data">: the tests, the dice
// and their results (null past `mostResults` dice x tests), as the page's
// script reads them.
std::string PageData(const ReportData& data, std::size_t mostResults = kMostEmbeddedResults);
// The page's script (no fetch, no network).
const char* PageScript();

}  // namespace vt
