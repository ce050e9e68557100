/*
 * Builds the list of file name endings anew on each call, in the fixed order map, table of tests,
 * page.
 */
#include "report_outputs.h"

namespace vt {

std::vector<std::string> ReportOutputSuffixes() { return {"_map.svg", "_tests.csv", "_report.html"}; }

}  // namespace vt
