// The wafer map, the table of tests and the report page of an STDF
// datalog, made from passes over it so that memory does not grow with its
// wafers, dice or results:
//   - the first pass gives the lot's facts and totals (report_scan.h) and
//     each test's sums, all sites and per site;
//   - the second sums the spread about the means (the statistics match
//     those of all values held at once to the bit), draws the wafer maps
//     one wafer at a time, and puts what the page gives per wafer and per
//     die, and each drawn test's values, in a scratch file
//     (scratch_columns.h);
//   - the histograms' ranges come from exact order statistics over those
//     values (value_ranks.h), and the page is written front to back, its
//     per-wafer and per-die parts copied from the scratch file.
// Kept in memory: per test and site a few numbers, the wafer being drawn,
// the stacked map's positions (kMostStackedPositions at most), the scratch
// file's buffers.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tester/report/map_page.h"
#include "tester/report/report_data.h"
#include "tester/report/report_scan.h"
#include "tester/report/test_stats.h"
#include "tester/report/text_out.h"

namespace vt {

class LotReport {
public:
    // The first pass.  On an error, data() holds what came before it (see
    // ScanDatalog).
    stdf::ReadResult scan(const Datalog& datalog) { return scan(datalog, datalog); }
    // The first pass over `first`, the second to come over `again`: the
    // same bytes, e.g. a file as it is written, then where it was put.
    stdf::ReadResult scan(const Datalog& first, const Datalog& again);
    ReportData& data() { return data_; }
    // The page embeds the dice's results up to this many dice x tests.
    std::size_t mostResults = kMostEmbeddedResults;
    // When set, what the safety monitor found, asked for where the page
    // shows it: a run may still be gathering it while the second pass reads
    // the datalog.
    std::function<std::optional<SafetyTotals>()> safety;
    const ReportData& data() const { return data_; }

    // The second pass and the three outputs; `source`: the datalog's file
    // name, as the page names it; `scratch`: the scratch file's path ("" for
    // a nameless temporary one), removed when done.  "" or the error.
    std::string write(const std::string& source, const std::string& scratch, TextOut& map, TextOut& tests,
                      TextOut& page);

private:
    Datalog datalog_;
    ReportData data_;
    // By ReportTest::seen.
    std::vector<RunningStats> all_;
    // Per test, by the site's slot in siteSlots_ (a site the test has no
    // result on: none).
    std::vector<std::vector<std::optional<RunningStats>>> sites_;
    std::map<std::pair<int, int>, std::size_t> siteSlots_;  // in the order first seen
    RunningStats* siteStats(std::size_t test, std::size_t slot);
    std::vector<bool> whole_;  // every finite result a whole number
    std::vector<std::size_t> sorted_;  // seen -> place in data_.tests
    StackedPositions stacked_;
    friend class LotFirstPass;
    friend class LotSecondPass;
};

// The three outputs of a datalog in memory, for checks: the map, the table
// of tests, the page.
struct ReportTexts {
    stdf::ReadResult read;
    ReportData data;
    std::string map, tests, page, error;
};
ReportTexts MakeReportTexts(const std::uint8_t* bytes, std::size_t size, const std::string& source,
                            std::size_t mostResults = kMostEmbeddedResults);

}  // namespace vt
