// The safety monitor's findings as the run leaves them in the output
// folder beside the datalog (LOT_safety.toml), for `report` to read back,
// and as the summary prints them.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "tester/core/job_thread.h"
#include "tester/safety/safety_event.h"

namespace vt {

// LOT_safety.toml beside LOT.stdf (a path or a file name).
constexpr char kSafetyLogSuffix[] = "_safety.toml";
std::string SafetyLogName(const std::string& stdfPath);

std::string SafetyLogText(const SafetyResult& result);
// A log read one table at a time, its events handed on one by one (a
// lot's log need not fit in memory).  False with `error` when it is no
// safety log of ours.
bool ReadSafetyLog(std::istream& in, const std::string& source, SafetyRun& run,
                   const std::function<void(SafetyEvent&&)>& onEvent, std::string& error);
// The same, the events kept.
bool ParseSafetyLog(const std::string& text, const std::string& source, SafetyResult& result, std::string& error);
// The log beside an STDF file as the report shows it, if there is one;
// false with `error` when one is there but does not read.
bool ReadSafetyLogBeside(const std::string& stdfPath, std::optional<SafetyTotals>& result, std::string& error);

// A run's log made as the run goes: each part's events (INIT's, then each
// wafer's, in order) formatted into a scratch file and added to the
// totals as the part ends; the log, its header and relays then the
// scratch file copied on, written once at the end.
class SafetyLogWriter {
public:
    explicit SafetyLogWriter(std::string scratchPath);
    ~SafetyLogWriter();  // the scratch file goes
    SafetyLogWriter(const SafetyLogWriter&) = delete;
    SafetyLogWriter& operator=(const SafetyLogWriter&) = delete;

    // A part, its lines counted from its own start.
    void addPart(const SafetyResult& part);
    void addPart(const PackedPart& part);
    // The same on the writer's own thread, while the caller goes on; the
    // part's texts are copied, since their table may grow meanwhile.
    void addPart(PackedPart&& part);
    // The same piece by piece: its events, then its counts.
    void beginPart();
    void add(SafetyEvent e);
    void endPart(const SafetyRun& part);

    // Each of these first waits for the parts still being written.
    SafetyTotals& totals();
    // The first failure to write the scratch file, or "".
    const std::string& error() const;
    // Writes the log to `path` (through "<path>.tmp"); "" or why not.
    std::string write(const std::string& path);

private:
    static constexpr size_t kFlushBytes = size_t{256} << 10;
    void addPacked(const PackedPart& part);
    void addEvent(SafetyEvent e);
    void addCounts(const SafetyRun& part);
    void put(const PackedEvent& e);
    void flush();

    std::string scratchPath_;
    std::FILE* scratch_ = nullptr;
    // Events' text not yet written: the first used_ characters, the rest
    // room made once.
    std::string pending_ = std::string(kFlushBytes + (size_t{16} << 10), '\0');
    size_t used_ = 0;
    std::vector<std::string> quoted_;  // the totals' texts as the log writes them, by id
    struct Numbers;  // the durations' texts seen lately
    std::unique_ptr<Numbers> numbers_;
    long long offset_ = 0;
    SafetyTotals totals_;
    std::string error_;
    // The parts being written; stopped first as the writer goes.
    std::unique_ptr<JobThread> thread_ = std::make_unique<JobThread>(2);
};

// Counts per rule, the events by kind and the relays' wear, for the summary.
std::string SafetySummary(const SafetyTotals& totals);

}  // namespace vt
