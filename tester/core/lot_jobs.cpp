/*
 * Splits a lot over processes that talk only through files in one folder and through exit
 * statuses. RunWorker sets hooks on the run settings and lets RunLot test its wafers; the hooks
 * write a wafer's pieces, then its safety part, then its .bin file, which marks the wafer as
 * ready. RunLotInWorkers starts the workers and polls: it merges ready wafers strictly in number
 * order, watches for ended workers and passes a stop on through the stop file. After the last
 * merge it works out how the lot ended.
 */
#include "lot_jobs.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <thread>

#include "cli.h"
#include "format.h"
#include "module.h"
#include "stop_request.h"
#include "tester/flow/wafer_record.h"
#include "tester/report/outputs.h"
#include "tester/report/output_file.h"
#include "tester/report/stdf_datalog.h"
#include "tester/report/wafer_pipeline.h"
#include "tester/safety/worker_parts.h"
#include "worker_process.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Spaces out the file accesses on both sides: the worker's look for the stop file and its progress
// writes, and the run's reading of the counts.
constexpr auto kLookEvery = std::chrono::milliseconds(200);

std::string WaferFile(const std::string& dir, int wafer) { return (fs::path(dir) / ("wafer-" + FormatInt(wafer) + ".bin")).string(); }
std::string ProgressFile(const std::string& dir, int worker) { return (fs::path(dir) / ("progress-" + FormatInt(worker))).string(); }
// A worker's wafer in pieces, beside its wafer file.
WaferResult::Pieces PiecesOf(const std::string& dir, int wafer)
{
    const std::string stem = (fs::path(dir) / ("wafer-" + FormatInt(wafer))).string();
    return {stem + ".txt", stem + ".csv", stem + ".stdf", stem + ".stdfx"};
}
std::string StopFile(const std::string& dir) { return (fs::path(dir) / "stop").string(); }

// A file that is missing or does not parse counts as 0, since a worker may not have reported yet.
long long ReadCount(const std::string& path)
{
    std::string text;
    long long n = 0;
    return ReadWholeFile(path, text) && ParseInt(text, n) ? n : 0;
}

// An exit inside an export (status 6) is not among these, so the run treats it as a failed worker
// and gives up the lot.
bool IsProgramAbort(int status) { return status == kExitProgramCrashed || status == kExitProgramHung; }

}  // namespace

int RunWorker(Module& module, Host& host, RunSettings settings, LotResult& lot, const WorkerRole& role)
{
    // Wafers count from 1 and workers from 0: worker 1 of 3 in a lot of 8 takes wafers 2, 5 and 8.
    for (int w = role.index + 1; w <= settings.wafers; w += role.count)
        settings.onlyWafers.push_back(w);
    // With more workers than wafers some get none: worker 4 of 5 in a lot of 4 would start at
    // wafer 5.
    if (settings.onlyWafers.empty())
        return 0;
    long long done = 0;
    Clock::time_point lastLook = Clock::now();
    auto report = [&] { WriteFileAtomically(ProgressFile(role.dir, role.index), FormatInt(done)); };
    settings.progress = [&](long long d, long long) {
        done = d;
        if (Clock::now() - lastLook >= kLookEvery)
            report();
    };
    // The run asks for a stop through a file; a run that ended at once
    // leaves its workers nobody to hand wafers to.
    settings.stopReason = [&]() -> std::string {
        if (Clock::now() - lastLook < kLookEvery)
            return "";
        lastLook = Clock::now();
        std::string why;
        // An empty answer means no stop, so an empty stop file still has to yield a word.
        if (ReadWholeFile(StopFile(role.dir), why))
            return why.empty() ? "stopped" : why;
        return ProcessGone(role.parent) ? "the run that started this worker ended" : "";
    };
    // A requested stop must end the worker with 0, because the run kills all workers on any status
    // other than 0, a crash or a hang.
    settings.stopStatus = [] { return 0; };
    std::string error;
    // The datalogs' pieces are made on a thread of their own as each wafer
    // runs, side by side with the other workers; the run appends them file
    // to file.  The wafer's own file goes last: the run takes a wafer once
    // it is there.
    std::string text, csv;
    WaferPipeline datalogs(lot.info, {[&](std::string_view t, std::string_view c) {
                                          text += t;
                                          csv += c;
                                      },
                                      [&](const WaferResult& wafer, const WaferStdf& stdf) {
                                          const WaferResult::Pieces files = PiecesOf(role.dir, wafer.number);
                                          const std::string_view body(reinterpret_cast<const char*>(stdf.body.data()),
                                                                      stdf.body.size());
                                          const std::string index = WaferStdfIndex(stdf);
                                          std::string why;
                                          for (const auto& [path, bytes] :
                                               {std::pair<std::string, std::string_view>{files.text, text},
                                                {files.csv, csv},
                                                {files.stdf, body},
                                                {files.stdfIndex, index}})
                                              if (why.empty())
                                                  why = WriteFileAtomically(path, bytes);
                                          text.clear();
                                          csv.clear();
                                          return why;
                                      }});
    settings.touchdownDone = [&](const WaferResult& wafer, std::span<DieResult> dice) {
        datalogs.touchdown(wafer, dice);
    };
    // The first step that fails skips the others, so the .bin file never appears for a wafer whose
    // pieces or safety part could not be written.
    settings.waferDone = [&](const WaferResult& wafer, std::string& why) {
        why = datalogs.endWafer(wafer);
        if (why.empty())
            why = WriteSafetyParts(host, role.dir, wafer.number);
        if (why.empty())
            why = WriteFileAtomically(WaferFile(role.dir, wafer.number),
                                      EncodeWafer(wafer, lot.end, WaferRows::kLeftOut));
        // Written without regard to the interval, as the last count may have been held back.
        report();
        return why.empty();
    };
    if (!RunLot(module, host, settings, lot, error))
        return Fail(1, error);
    return IsProgramAbort(lot.end.exitStatus) ? lot.end.exitStatus : 0;
}

bool RunLotInWorkers(const std::vector<std::string>& args, int jobs, const std::string& dir,
                     const RunSettings& settings, LotResult& lot, std::string& error, int& status)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot make the workers' folder " + dir + ": " + ec.message();
        status = 1;
        return false;
    }
    std::vector<std::unique_ptr<WorkerProcess>> workers;
    for (int k = 0; k < jobs; ++k) {
        std::vector<std::string> own = args;
        for (const std::string& a : {std::string("--worker"), FormatInt(k) + "/" + FormatInt(jobs),
                                     std::string("--worker-dir"), dir, std::string("--worker-parent"),
                                     FormatInt(static_cast<long long>(OwnId()))})
            own.push_back(a);
        workers.push_back(std::make_unique<WorkerProcess>());
        error = workers.back()->start(own);
        if (!error.empty()) {
            status = 1;
            return false;
        }
    }

    const WaferShare share = TestedPerWafer(settings, lot.info);
    long long mergedDice = 0;
    double elapsed = 0.0;
    int next = 1;
    bool stopping = false;
    LotEnd stoppedBy;  // the first stop a wafer carries
    Clock::time_point lastLook{};

    // Only the first reason reaches the workers; later calls change nothing.
    auto stopAll = [&](const std::string& why) {
        if (!stopping)
            WriteFileAtomically(StopFile(dir), why);
        stopping = true;
    };
    // Must be called in wafer order, because `elapsed` carries the time of the wafers before this
    // one into PlaceWafer.
    auto merge = [&](int w) -> int {  // 1 merged, 0 not there, -1 failed
        std::string bytes;
        if (!ReadWholeFile(WaferFile(dir, w), bytes))
            return 0;
        WaferResult wafer;
        LotEnd end;
        if (!DecodeWafer(bytes, wafer, end)) {
            error = "a worker's wafer " + FormatInt(w) + " does not read back";
            status = 1;
            return -1;
        }
        fs::remove(WaferFile(dir, w), ec);
        PlaceWafer(wafer, lot.info, elapsed);
        wafer.pieces = PiecesOf(dir, w);
        mergedDice += static_cast<long long>(wafer.dice.size());
        // A program that did not come back says why the lot stopped, more
        // than the stops of the workers it brought about.
        if (!end.complete() && (stoppedBy.complete() || (IsProgramAbort(end.exitStatus) &&
                                                         !IsProgramAbort(stoppedBy.exitStatus))))
            stoppedBy = end;
        if (settings.waferDone && !settings.waferDone(wafer, error)) {
            status = 1;
            return -1;
        }
        // The pieces go only after waferDone has returned, since it is handed their paths and not
        // their contents.
        for (const std::string& piece : {wafer.pieces->text, wafer.pieces->csv, wafer.pieces->stdf,
                                         wafer.pieces->stdfIndex})
            fs::remove(piece, ec);
        return 1;
    };

    while (next <= settings.wafers) {
        int merged;
        // Takes every wafer that is ready in sequence and stops at the first gap: if 2 is missing,
        // 3 stays in the folder until 2 is there.
        while (next <= settings.wafers && (merged = merge(next)) != 0) {
            if (merged < 0)
                return false;
            ++next;
        }
        if (next > settings.wafers)
            break;
        if (StopSignal())
            stopAll(StopReason());
        bool allEnded = true;
        for (auto& worker : workers) {
            int code = 0;
            if (!worker->ended(code)) {
                allEnded = false;
                continue;
            }
            // Any other status loses the whole lot, so the remaining workers are killed and not
            // left to finish their touchdown.
            if (code != 0 && !IsProgramAbort(code)) {
                // Its message is on standard error; the others stop now.
                stopAll("a worker failed");
                for (auto& other : workers)
                    other->kill();
                error = "a worker failed (exit " + FormatInt(code) + "); nothing of the lot is kept";
                status = code;
                return false;
            }
            // The other workers stop in their own time here, and the loop goes on to merge what
            // they hand over.
            if (IsProgramAbort(code))
                stopAll("stopped with the lot");
        }
        // A worker may have written wafers between the merge above and its end, so one more pass
        // is needed. This one steps over gaps: with 1, 2 and 4 present, 4 is still merged.
        if (allEnded) {
            // Whatever was asked, every worker is done: what they handed
            // over goes in, in wafer order; wafers never started are not.
            for (; next <= settings.wafers; ++next)
                if (merge(next) < 0)
                    return false;
            break;
        }
        if (settings.progress && Clock::now() - lastLook >= kLookEvery) {
            lastLook = Clock::now();
            long long done = 0;
            for (int k = 0; k < jobs; ++k)
                done += ReadCount(ProgressFile(dir, k));
            settings.progress(done, share.touchdowns * settings.wafers);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lot.end = stoppedBy;
    // A crash or hang status outranks the one that stands for the signal.
    if (!lot.end.complete() && StopSignal() && !IsProgramAbort(lot.end.exitStatus))
        lot.end.exitStatus = StopExitStatus(StopSignal());
    // For 3 wafers of 100 dice with 250 dice merged, 50 are untested. At 0 the stop cut nothing
    // off, and the lot's end is reset to its default.
    lot.end.untestedDice = share.dice * settings.wafers - mergedDice;
    if (lot.end.untestedDice == 0)
        lot.end = {};
    // The counts are read at intervals and may miss the last touchdowns, so a complete lot reports
    // its full total once more.
    if (settings.progress && lot.end.complete())
        settings.progress(share.touchdowns * settings.wafers, share.touchdowns * settings.wafers);
    return true;
}

}  // namespace vt
