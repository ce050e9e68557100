// Any bytes as an STDF file handed to `report`: the reader either reads
// them or refuses them with a message naming the offset, never reading
// outside the data, and the wafer map, the table of tests and the HTML
// report of whatever it reads are made without a fault, also of data that
// stops early.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tester/report/html_report.h"
#include "tester/report/stdf_datalog.h"
#include "tester/report/test_table.h"
#include "tester/report/wafer_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vt::ReportData report;
    const vt::stdf::ReadResult read = vt::ReadReportData(data, size, report);
    if (!read.ok()) {
        if (read.error->message.empty() || read.error->offset > size) {
            std::fprintf(stderr, "fuzz_report: an error without a message or past the data (offset %zu of %zu)\n",
                         read.error->offset, size);
            std::abort();
        }
        // A datalog that stops early is still reported, as `report` does.
        if (report.incomplete.empty())
            return 0;
    }
    const std::string svg = vt::LotMapSvg(report);
    const std::string csv = vt::TestsCsv(vt::MakeTestTable(report));
    const std::string html = vt::HtmlReport(report, "fuzz.stdf");
    if (svg.find("</svg>") == std::string::npos || html.find("</html>") == std::string::npos ||
        csv.rfind("test_number,", 0) != 0) {
        std::fprintf(stderr, "fuzz_report: the map, the table of tests or the report is not whole\n");
        std::abort();
    }
    return 0;
}
