#include "report_outputs.h"

#include "tester/report/html_report.h"
#include "tester/report/test_table.h"
#include "tester/report/wafer_map.h"

namespace vt {

std::vector<ReportOutput> ReportOutputs(const ReportData& data, const std::string& source)
{
    return {
        {"_map.svg", [&data] { return LotMapSvg(data); }},
        {"_tests.csv", [&data] { return TestsCsv(MakeTestTable(data)); }},
        {"_report.html", [&data, source] { return HtmlReport(data, source); }},
    };
}

std::vector<std::string> ReportOutputSuffixes()
{
    static const ReportData kNone;
    std::vector<std::string> suffixes;
    for (const ReportOutput& r : ReportOutputs(kNone, ""))
        suffixes.push_back(r.suffix);
    return suffixes;
}

}  // namespace vt
