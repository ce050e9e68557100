// The lot's datalogs written as the lot runs: the text and CSV datalogs
// and the STDF get each wafer as it runs, made on a thread of their own
// from each touchdown's dice (wafer_pipeline.h), and the summary keeps
// totals, so memory does not grow with the number of wafers' rows.  The
// wafer map and the report are made at the end from the finished STDF file.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tester/core/job_thread.h"
#include "tester/flow/lot.h"
#include "tester/report/outputs.h"
#include "tester/safety/safety_event.h"
#include "tester/report/lot_report.h"
#include "tester/report/stdf_datalog.h"
#include "tester/report/text_out.h"
#include "tester/report/wafer_pipeline.h"
#include "tester/stdf/stdf_file.h"

namespace vt {

class OutputSet;

// A file written front to back; the first failure is kept.
class AppendFile : public TextOut {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    std::string open(const std::string& path);
    void write(std::string_view text) override;
    void append(std::string_view text) { write(text); }
    // Appends the whole of another file; "" or the failure, naming both.
    std::string appendFile(const std::string& from);
    void flush();
    std::string close();  // "" or the first failure, naming the path

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    int errno_ = 0;
};

class LotDatalogs {
public:
    LotDatalogs(const LotInfo& info, OutputSet& set);
    ~LotDatalogs();
    // Opens the three datalogs in the set's staging folder, headers written.
    std::string open();
    // A touchdown's dice as it ends: their rows are taken (the dice stay
    // without them) and go into the datalogs while the wafer runs on.
    void addTouchdown(const WaferResult& wafer, std::span<DieResult> dice);
    // The wafer as it ended, once every datalog has it; "" or the error.
    std::string addWafer(const WaferResult& wafer);
    // Closes the datalogs (the STDF with the lot's summaries and `end`),
    // then makes the map and the report from the STDF as written.  The
    // report's first pass has read the STDF on a thread of its own while
    // it was written; the second reads it here.
    std::string finish(const LotEnd& end);
    // What the safety monitor found, for the report (the log beside the
    // STDF holds the same, for `report`): asked for late (LotReport::safety).
    std::function<std::optional<SafetyTotals>()> safety;

    const LotTotals& totals() const { return totals_; }
    // The set's file names, in the order they are put in place.
    std::vector<std::string> names() const;

private:
    // Encodes a part of the STDF (the header, a wafer, the summaries) and
    // puts its bytes in the file.
    std::string writeStdf(const std::function<void(const LotStdfStream::Out&)>& part);
    // Whole records, as encoded.
    std::string writeStdf(const std::uint8_t* bytes, std::size_t size);
    // The wafer's part of the STDF, from its records as encoded, or the
    // whole wafer from the pieces of the worker that ran it; on the
    // datalogs' thread.
    std::string addStdf(const WaferResult& wafer, const WaferStdf& encoded);
    std::string addPieces(const WaferResult& wafer);
    std::string addStdfPieces(const WaferResult& wafer);
    std::string flushed(std::string error);

    LotInfo info_;
    OutputSet& set_;
    AppendFile text_, csv_;
    stdf::StdfFileWriter stdf_;
    LotStdfStream stdfStream_;
    LotTotals totals_;
    // After stdf_: it reads stdf_'s file, and ends first.
    struct FirstPass;
    std::unique_ptr<FirstPass> firstPass_;
    // After the text and the CSV, which they append to.
    struct PieceCopies {
        PieceCopies() : text(1), csv(1) {}
        JobThread text, csv;
    };
    std::optional<PieceCopies> pieceCopies_;
    // Last: its thread ends before what it writes to.
    WaferPipeline pipeline_;
};

// The wafer map, the table of tests and the report of a scanned datalog
// (lot_report.h), written as <stem>_map.svg, <stem>_tests.csv and
// <stem>_report.html into the set's staging folder, with a scratch file
// there while they are made; `source` is the file name the report names.
// "" or the error.
std::string WriteMapAndReport(LotReport& report, const std::string& source, const std::string& stem, OutputSet& set);
// The names WriteMapAndReport writes.
std::vector<std::string> MapAndReportNames(const std::string& stem);

}  // namespace vt
