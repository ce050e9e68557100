// The host's job on a wafer: INIT once, then per touchdown the test items
// in flow order with a site dropped after its first failing judgement, EOT
// after each touchdown, EOW after each wafer; bins per failing item.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "tester/device/defects.h"
#include "tester/device/die.h"
#include "tester/flow/die_list.h"
#include "tester/flow/lot.h"

namespace vt {

class Host;
class Module;
class Responder;

struct RunSettings {
    int wafers = 1;
    DefectRates defects;
    ProcessParams process;
    // Given: every wafer holds these dice, with these parameters, in this
    // order, instead of the geometry's dice drawn from the seed.
    const std::vector<ListedDie>* dice = nullptr;
    // Given: only these dice of each wafer, each with the parameters it has
    // in the whole wafer's run and in its touchdown there.
    std::vector<DiePosition> dieAt;
    // Given (from 1): only that touchdown of each wafer, numbered as when
    // every die is tested.
    int touchdown = 0;
    // Given: the responder the host asks instead of the device model, made
    // around the model (a recorder); and what is told each touchdown's
    // header line, as the trace has it.
    std::function<Responder*(Responder& model)> answerFrom;
    std::function<void(const std::string& header)> touchdownStarted;
    // Called after every touchdown with (done, total) for a progress display.
    std::function<void(long long done, long long total)> progress;
    // Given: each touchdown's dice as it ends, already in the wafer; it may
    // take their rows, and the dice stay in the wafer without them.
    std::function<void(const WaferResult& wafer, std::span<DieResult> dice)> touchdownDone;
    // Given: each wafer goes here as it ends (after EOW) and is not kept in
    // the lot; false with an error stops the run.
    std::function<bool(const WaferResult& wafer, std::string& error)> waferDone;
    // Given: asked after every touchdown; a reason stops the lot there (EOT
    // has run, EOW follows) and is kept in the lot's end.
    std::function<std::string()> stopReason;
    // The exit status such a stop gives the run.
    std::function<int()> stopStatus;
    // Given: only these wafers of the lot run here (a worker's share, in
    // rising order), and they come out unplaced: each is as the whole
    // lot's run makes it once PlaceWafer has put it in the lot.
    std::vector<int> onlyWafers;
};

// Runs the lot; false with `error` when the program breaks the calling
// convention (the run stops there; what was tested so far stays in `lot`,
// or went to waferDone).  A program that crashes or hangs in an export
// ends the lot there, with the dice tested before that touchdown kept and
// the lot's end saying what happened.
//
// Every wafer starts from the state INIT left: EOW powers everything down
// again, so the instruments and the clock read as after INIT, and a wafer
// run in a process of its own comes out the same.  A wafer's clock counts
// from there; PlaceWafer adds the time of the wafers before it.
bool RunLot(Module& module, Host& host, const RunSettings& settings, LotResult& lot, std::string& error);

// How much of each wafer the run tests (all of it, or what --die-at or
// --touchdown select).
struct WaferShare {
    long long touchdowns = 0, dice = 0;
};
WaferShare TestedPerWafer(const RunSettings& settings, const LotInfo& info);

// Puts a wafer as RunLot ended it into the lot: `elapsed` is the virtual
// time of the wafers before it, and grows by this one's.
void PlaceWafer(WaferResult& wafer, const LotInfo& info, double& elapsed);

}  // namespace vt
