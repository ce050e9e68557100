// The files made from a datalog as read back: the wafer map, the table of
// every test and the report page (lot_report.h).  A wafer run and `report`
// write the same ones.
#pragma once

#include <string>
#include <vector>

namespace vt {

// After the datalog's stem: the map, the table of tests, the page.
std::vector<std::string> ReportOutputSuffixes();

}  // namespace vt
