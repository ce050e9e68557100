// The files made from a datalog as read back: the wafer map, the table of
// every test and the report page.  A wafer run and `report` write the
// same ones.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tester/report/report_data.h"

namespace vt {

struct ReportOutput {
    std::string suffix;                 // after the datalog's stem: "_map.svg"
    std::function<std::string()> make;  // the file's content
};

// `source`: the datalog's file name, as the page names it.  `data` must
// outlive the makers.
std::vector<ReportOutput> ReportOutputs(const ReportData& data, const std::string& source);
// Their suffixes, in the same order.
std::vector<std::string> ReportOutputSuffixes();

}  // namespace vt
