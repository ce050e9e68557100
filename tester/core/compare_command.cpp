/*
 * Compares two STDF datalogs, or two test programs run over one wafer, and turns the outcome into
 * an exit status. RunCompare fills one Side for A and one for B: datalogs are read straight from
 * disk, while RunProgram runs a program and parses the STDF bytes of its own lot. Both ways end in
 * ReportData, so CompareDatalogs serves either; traces are compared for programs alone. The text
 * report is printed before the HTML page is written.
 */
#include "compare_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli.h"
#include "content_hash.h"
#include "format.h"
#include "module.h"
#include "tester/compare/compare_report.h"
#include "tester/flow/flow_table.h"
#include "tester/report/report_scan.h"
#include "tester/report/output_file.h"
#include "tester/report/stdf_datalog.h"

namespace vt {
namespace {

constexpr int kSame = 0, kDiffers = 1, kBadInput = 2;

struct Side {
    ReportData data;
    std::vector<std::string> trace;
};

// One program over the wafer: its datalog as our reader reads it back and
// its trace, source lines hidden (they move with any edit of the program).
bool RunProgram(const CompareInput& in, const std::string& path, Side& side, std::string& error)
{
    auto module = LoadModule(path, error);
    if (!module)
        return false;
    // A missing export is reported by name here, before a Host exists or the lot starts.
    for (const std::string& name : RequiredExports())
        if (!module->hasExport(name)) {
            error = "test program " + path + " has no export " + name;
            return false;
        }
    Host host;
    host.opCost = in.opCost;
    host.trace.keepInMemory();
    host.trace.setHideSourceLines(true);
    LotResult lot;
    lot.info = in.lot;
    lot.info.jobName = std::filesystem::path(path).stem().string();
    // The hash doubles as a readability check: an empty one means FileContentHash has already set
    // the error.
    lot.info.jobRev = FileContentHash(path, error);
    if (lot.info.jobRev.empty())
        return false;
    if (!RunLot(*module, host, in.run, lot, error)) {
        error = path + ": " + error;
        return false;
    }
    const std::vector<std::uint8_t> bytes = LotStdf(lot);
    stdf::ReadResult read = ReadReportData(bytes.data(), bytes.size(), side.data);
    if (!read.ok()) {
        error = path + ": the STDF datalog does not read back: " + read.error->message;
        return false;
    }
    // The host ends with this function, so the lines go into side, which outlives it.
    side.trace = host.trace.lines();
    return true;
}

std::string Stem(const std::string& path)
{
    return std::filesystem::path(path).stem().string();
}

}  // namespace

bool LooksLikeStdf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stays zeroed if the file is short; a read of fewer than 6 bytes fails and gives false. The
    // length must be stored low byte first (2, 0), and head[4], the CPU type, is not tested.
    char head[6] = {};
    // FAR: REC_LEN 2, REC_TYP 0, REC_SUB 10, CPU_TYP, STDF_VER 4.
    return in.read(head, sizeof head) && head[0] == 2 && head[1] == 0 && head[2] == 0 && head[3] == 10 && head[5] == 4;
}

int RunCompare(const CompareInput& in)
{
    namespace fs = std::filesystem;
    for (const std::string& path : {in.a, in.b}) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            return Fail(kBadInput, "compare: no file at " + path);
    }
    Comparison c;
    c.nameA = in.a;
    c.nameB = in.b;
    Side a, b;
    std::string error;
    if (in.datalogs) {
        c.what = "Two datalogs";
        for (auto [path, side] : {std::pair{&in.a, &a}, std::pair{&in.b, &b}}) {
            stdf::ReadResult read = ReadReportFile(*path, side->data);
            if (!read.ok())
                return Fail(kBadInput, read.error->message);
        }
    } else {
        std::error_code ec;
        // Compares the files themselves, not the spelling of their paths, so a relative and an
        // absolute path to one file match. On an error it gives false and the run goes on.
        if (fs::equivalent(in.a, in.b, ec)) {
            // One file loads once: there is one program, which runs as itself.
            std::printf("A and B are the same file, %s: no difference\n", in.a.c_str());
            return kSame;
        }
        const WaferGeometry& g = in.lot.geometry;
        c.programs = true;
        c.what = "The same wafer (seed " + FormatInt(static_cast<long long>(in.lot.seed)) + ", " +
                 FormatDouble(g.diameterMm) + " mm, " + FormatInt(in.run.wafers) + " wafer(s))";
        // A runs first, and B is not run if A fails, so error holds the first failure.
        if (!RunProgram(in, in.a, a, error) || !RunProgram(in, in.b, b, error))
            return Fail(kBadInput, "compare: " + error);
        c.calls = CompareTraces(a.trace, b.trace);
    }
    if (!CompareDatalogs(a.data, b.data, c.datalog, error))
        return Fail(kBadInput, "compare: " + error);

    std::fputs(ComparisonText(c, a.data, b.data).c_str(), stdout);
    // For old/p1.dll and new/p2.dll the page is p1_vs_p2_compare.html; folders and extensions drop
    // out of the name.
    const std::string page = (fs::path(in.out) / (Stem(in.a) + "_vs_" + Stem(in.b) + "_compare.html")).string();
    error = PrepareOutputFolder(in.out);
    if (error.empty())
        error = WriteFileAtomically(page, ComparisonHtml(c, a.data, b.data));
    if (!error.empty())
        return Fail(kBadInput, "compare: " + error);
    std::printf("\nThe comparison as a page: %s\n", page.c_str());
    // Reached only once the page is written: a failed write returns 2 even when differences were
    // found.
    return c.differs() ? kDiffers : kSame;
}

}  // namespace vt
