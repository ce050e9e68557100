// A wafer's datalogs made on a thread of their own while the wafer runs.
// Each touchdown's dice are handed over as the touchdown ends, their rows
// moved, not copied; the text and CSV lines and the STDF records are made
// from them there, so that the wafer's end waits only for what its last
// touchdowns left, and the records of its own (the lot's part).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tester/core/job_thread.h"
#include "tester/flow/lot.h"
#include "tester/report/stdf_datalog.h"
#include "tester/report/wafer_datalogs.h"

namespace vt {

class WaferPipeline {
public:
    // What becomes of a wafer's datalogs; each is called on the datalogs'
    // thread, in the wafer's order.
    struct Sink {
        // The next of the wafer's lines, in pieces of about a megabyte.
        std::function<void(std::string_view text, std::string_view csv)> lines;
        // The wafer's end, after its last lines: "" or the error the wafer's
        // end reports.
        std::function<std::string(const WaferResult& wafer, const WaferStdf& stdf)> ended;
        // Given: the wafer's records as far as they are encoded, after each
        // few touchdowns (for what can be counted ahead of the wafer's end).
        std::function<void(const WaferStdf& soFar)> encoded = nullptr;
    };
    WaferPipeline(const LotInfo& info, Sink sink);

    // The next touchdown's dice of `wafer` (whole touchdowns, in order): their
    // rows are taken, the dice stay without them.
    void touchdown(const WaferResult& wafer, std::span<DieResult> dice);
    // The wafer as it ended; the dice no touchdown() took are read from it.
    // Waits for the wafer's end; "" or its error.
    std::string endWafer(const WaferResult& wafer);
    // Runs `job` on the datalogs' thread after what was given, and waits
    // (for other work on the sink's files); "" or its error.
    std::string run(std::function<std::string()> job);

private:
    // The wafer in hand, on the datalogs' thread.
    struct Wafer {
        Wafer(const LotInfo& info, const WaferResult& wafer) : lines(info, wafer) {}
        WaferDatalogs lines;
        WaferStdfEncoder stdf;
        std::string text, csv;
    };
    void start(const WaferResult& wafer);
    void give();
    // On the datalogs' thread.
    void format(std::span<const DieResult> dice);
    void spill(std::size_t atLeast);

    LotInfo info_;
    Sink sink_;
    // The giver's: the dice taken of the wafer in hand, and those not yet
    // handed to the thread.
    bool open_ = false;
    std::size_t taken_ = 0;
    std::vector<DieResult> block_;
    // The thread's.
    std::optional<Wafer> wafer_;
    std::string error_;
    // Last, so that it ends before what its jobs use.
    JobThread thread_;
};

}  // namespace vt
