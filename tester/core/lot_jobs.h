// A lot's wafers in worker processes: this tester started again once per
// job, each running every jobs-th wafer and handing each wafer over as
// files, which the run merges in wafer order into the one lot datalog.
// A worker makes everything of a wafer that depends on the wafer alone:
// its text and CSV lines and its STDF records; the run appends them file
// to file, writes the wafer's WIR and WRR, writes again a first PTR of a
// test the lot has seen (it leaves out the units and limits), and adds up
// the lot's statistics in file order.
//
// A wafer comes out of a worker as out of one process's run of the lot:
// its dice are drawn by their place, EOW leaves everything as INIT did,
// its part ids count on from the wafers before it, and PlaceWafer adds the
// time of those wafers to its clock.  The files go through the run's
// staging folder:
//   workers/wafer-N.bin    wafer N without its rows (renamed into place
//                          whole, after its pieces)
//   workers/wafer-N.txt .csv .stdf .stdfx
//                          its pieces: text and CSV lines, STDF records, and
//                          what the lot's STDF needs of them (WaferStdf)
//   workers/safety-N.part  its safety monitor's part (INIT's with wafer 1)
//   workers/progress-K     touchdowns worker K has done
//   workers/stop           asks every worker to stop after its touchdown
#pragma once

#include <string>
#include <vector>

#include "tester/flow/wafer_run.h"

namespace vt {

// What makes a process a worker (hidden options --worker K/N,
// --worker-dir DIR, --worker-parent ID).
struct WorkerRole {
    int index = -1, count = 0;  // worker `index` of `count`; index -1: not a worker
    std::string dir;
    unsigned long parent = 0;
    bool active() const { return index >= 0; }
};

// The worker's side: its share of the wafers, each written to the folder.
// Its exit status: 0 its share is done (or it stopped on request), the
// program's crash or hang status with that wafer written, else failed.
int RunWorker(Module& module, Host& host, RunSettings settings, LotResult& lot, const WorkerRole& role);

// The run's side: `args` are this run's arguments (args[0] the program),
// given to every worker with its role; settings.waferDone gets the
// wafers, placed, in order, and settings.progress the whole lot's
// touchdowns.  false with `error` and `status` when a worker failed (its
// own message is on standard error already); a lot stopped by a request,
// or by a program that did not come back, ends as a single run's does.
bool RunLotInWorkers(const std::vector<std::string>& args, int jobs, const std::string& dir,
                     const RunSettings& settings, LotResult& lot, std::string& error, int& status);

}  // namespace vt
