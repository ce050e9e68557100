// The report subcommand: the wafer map and HTML report of any STDF V4
// datalog our reader understands, and its yield, record counts and bins on
// standard output.
#include "report_command.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "cli.h"
#include "format.h"
#include "input_file.h"
#include "tester/report/html_report.h"
#include "tester/report/lot_datalogs.h"
#include "tester/report/lot_report.h"
#include "tester/report/report_scan.h"
#include "tester/report/output_set.h"
#include "tester/report/stdf_datalog.h"
#include "tester/report/wafer_map.h"
#include "tester/stdf/stdf_reader.h"
#include "tester/stdf/stdf_file.h"
#include "tester/safety/safety_log.h"
#include "tester/stdf/stdf_records.h"

namespace vt {
namespace {

// A name from a datalog, fit for a terminal: control characters become '?'.
std::string Printable(std::string s)
{
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return s;
}

// The record types our reader knows, in the order of the record variant.
template <typename>
struct RecordNames;
template <typename... Record>
struct RecordNames<std::variant<Record...>> {
    static constexpr const char* kNames[] = {Record::kName...};
};

// A file is read whole only once its first record has been found to be a
// FAR we read: /dev/zero or gigabytes of anything else are refused at once.
bool LooksLikeStdf(const std::string& path, std::string& error)
{
    if (!CheckInputFile(path, "STDF file", UINTMAX_MAX, error))
        return false;
    std::uint8_t head[6] = {};
    std::size_t n = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    }
    // Six bytes hold the FAR; the reader's verdict on them is the same as on
    // the whole file, unless it only missed what follows.
    const stdf::ReadResult r = stdf::ReadStdf(head, n, [](stdf::StdfRecord&&) {});
    if (r.ok() || r.error->offset >= n)
        return true;
    error = path + ": " + r.error->message;
    return false;
}

}  // namespace

int RunReportCommand(int argc, char** argv, const char* usage)
{
    namespace fs = std::filesystem;
    std::string file, out;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (a == "--out") {
            if (k + 1 >= argc)
                return Fail(2, "option --out needs a value (see --help)");
            // "--out --help" is a forgotten value, not a folder named "--help".
            if (std::string(argv[k + 1]).rfind("--", 0) == 0)
                return Fail(2, "option --out needs a value, got option " + std::string(argv[k + 1]) + " (see --help)");
            out = argv[++k];
        } else if (a.size() > 1 && a[0] == '-') {
            return Fail(2, "unknown option " + a + " for report (see --help)");
        } else if (file.empty()) {
            file = a;
        } else {
            return Fail(2, "more than one STDF file given: " + file + " and " + a + " (see --help)");
        }
    }
    if (file.empty())
        return Fail(2, "no STDF file given for report (see --help)");
    if (out.empty()) {
        out = fs::path(file).parent_path().string();
        if (out.empty())
            out = ".";
    }

    std::string error;
    if (!LooksLikeStdf(file, error))
        return Fail(2, error);
    LotReport report;
    stdf::ReadResult read = report.scan(DatalogFile(file));
    ReportData& data = report.data();
    if (!read.ok() && data.incomplete.empty())
        return Fail(2, read.error->message);
    if (data.diceCount == 0)
        return Fail(2, stdf::PathText(file) + ": no part results (PRR) to report" +
                           (data.emptyParts ? " (" + FormatInt(data.emptyParts) + " PRR without a bin)" : "") +
                           (data.incomplete.empty() ? "" : "; the data stops early, " + data.incomplete));
    if (!data.incomplete.empty())
        std::fprintf(stderr, "tr6800: warning: %s: the datalog is incomplete (%s); the map and the report show "
                     "the %lld dice read before that\n",
                     stdf::PathText(file).c_str(), data.incomplete.c_str(), data.diceCount);
    if (std::string safetyError; !ReadSafetyLogBeside(file, data.safety, safetyError))
        return Fail(2, safetyError);
    OutputSet set;
    error = set.open(out);
    if (!error.empty())
        return Fail(set.busy() ? kExitBusy : 2, error);

    const std::string stem = fs::path(file).stem().string();
    const std::string source = fs::path(file).filename().string();
    error = WriteMapAndReport(report, source, stem, set);
    if (error.empty())
        error = set.commit(MapAndReportNames(stem));
    if (!error.empty())
        return Fail(1, error);

    const long long dice = data.diceCount, passed = data.passedCount;
    std::string text = source + ": lot " + Printable(data.lot) + ", " + FormatInt(data.waferCount) +
                       " wafer(s), " + FormatInt(dice) + " dice, " + FormatInt(passed) + " pass (" +
                       FormatFixed(dice ? 100.0 * static_cast<double>(passed) / static_cast<double>(dice) : 0.0, 1) +
                       "%)\nRecords:";
    for (const char* type : RecordNames<stdf::StdfRecord>::kNames) {
        auto it = data.records.find(type);
        text += std::string(" ") + type + " " + FormatInt(it == data.records.end() ? 0 : it->second) + ",";
    }
    text += " other " + FormatInt(data.skippedRecords) + "\n\nBin  Name         Dice    HBR\n";
    for (const ReportBin& b : data.bins) {
        std::string number = FormatInt(b.number), count = FormatInt(b.dice);
        std::string recorded = b.recorded >= 0 ? FormatInt(b.recorded) : "-";
        std::string binName = Printable(b.name);
        binName.resize(std::max<size_t>(binName.size(), 11), ' ');
        text += std::string(number.size() < 3 ? 3 - number.size() : 0, ' ') + number + "  " + binName +
                std::string(count.size() < 6 ? 6 - count.size() : 0, ' ') + count + " " +
                std::string(recorded.size() < 6 ? 6 - recorded.size() : 0, ' ') + recorded + "\n";
    }
    std::string written;
    for (const std::string& name : MapAndReportNames(stem))
        written += (written.empty() ? "" : ", ") + name;
    text += "\nOutputs in " + out + ": " + written + "\n";
    std::fputs(text.c_str(), stdout);
    return 0;
}


}  // namespace vt
