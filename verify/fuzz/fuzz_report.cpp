// Any bytes as an STDF file handed to `report`: the reader either reads
// them or refuses them with a message naming the offset, never reading
// outside the data, and the wafer map, the table of tests and the HTML
// report of whatever it reads are made without a fault, also of data that
// stops early.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <string>

#include "tester/report/lot_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const vt::ReportTexts report = vt::MakeReportTexts(data, size, "fuzz.stdf");
    const vt::stdf::ReadResult& read = report.read;
    if (!read.ok()) {
        if (read.error->message.empty() || read.error->offset > size) {
            std::fprintf(stderr, "fuzz_report: an error without a message or past the data (offset %zu of %zu)\n",
                         read.error->offset, size);
            std::abort();
        }
    }
    // A datalog that stops early is still reported, as `report` does; every
    // other datalog read is reported whole.
    if ((read.ok() || !report.data.incomplete.empty()) &&
        (!report.error.empty() || report.map.find("</svg>") == std::string::npos ||
         report.page.find("</html>") == std::string::npos || report.tests.rfind("test_number,", 0) != 0)) {
        std::fprintf(stderr, "fuzz_report: the map, the table of tests or the report is not whole: %s\n",
                     report.error.c_str());
        std::abort();
    }
    return 0;
}
