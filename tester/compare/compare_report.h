// What `compare` shows: the text on the terminal and the self-contained
// HTML page (inline CSS and SVG, no script) with a map of the dice whose
// bin changed.
#pragma once

#include <string>
#include <vector>

#include "tester/compare/datalog_compare.h"
#include "tester/compare/trace_compare.h"
#include "tester/report/report_data.h"

namespace vt {

struct Comparison {
    std::string nameA, nameB;  // the two files as given
    std::string what;          // "two datalogs" or the wafer both programs ran
    bool programs = false;     // two programs were run: the host calls were compared
    std::vector<CallDifference> calls;
    DatalogComparison datalog;
    bool differs() const { return !calls.empty() || datalog.differs(); }
};

std::string ComparisonText(const Comparison& c, const ReportData& a, const ReportData& b);
// `b` places the dice on the map.
std::string ComparisonHtml(const Comparison& c, const ReportData& a, const ReportData& b);

}  // namespace vt
