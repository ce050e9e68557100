// The table of every test: its limits and statistics for all sites and
// for each site, its capability and the shift between the sites, as the
// report shows it and as LOT_tests.csv holds it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tester/report/report_data.h"
#include "tester/report/test_stats.h"

namespace vt {

struct TestTableRow {
    const ReportTest* test = nullptr;
    TestLimits limits;
    TestStats all;
    std::vector<TestStats> sites;     // in the order of TestTable::sites
    std::optional<double> siteShift;  // in pooled sigmas
    bool flagged = false;             // siteShift at or past kSiteShiftFlag
};

struct TestTable {
    std::vector<std::pair<int, int>> sites;  // head, site of every die, in order
    std::vector<TestTableRow> rows;          // by test number
};

// Every head and site that has dice, in order.
std::vector<std::pair<int, int>> TableSites(const ReportData& data);
// A test's row from its statistics, all sites and each site of the table.
TestTableRow MakeTestRow(const ReportTest& test, const TestStats& all, std::vector<TestStats> sites);

// "Site 1", or "Head 2 site 1" when the dice come from more than one head.
std::string SiteName(const TestTable& table, size_t index);

// One line per test for all sites, then one per test and site; numbers at
// full precision, empty cells where a figure does not exist.
std::string TestsCsv(const TestTable& table);

}  // namespace vt
