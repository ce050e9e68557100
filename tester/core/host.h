// The virtual tester's host: the host operations over the instrument
// model, with every call traced and every datalog row and judgement kept.
// The operations themselves are the extern "C" functions of host_ops.cpp;
// they act on the one Host that is current, since a test program calls
// free functions.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "host_op_table.h"
#include "instrument_state.h"
#include "responder.h"
#include "trace.h"

struct MeasureResult;

namespace vt {

class SafetyMonitor;

// The kind of a host operation (host_op_table.h) sets its call count and
// the optional cost each call adds to the virtual clock.
// "relay", "force-current", ...: as --op-cost names the kind.
const char* OpKindName(OpKind kind);

struct DatalogRow {
    int site = 0;  // 1 or 2, as the program passed it
    std::string item;
    double condition = 0.0;
    std::string conditionUnit;
    double value = 0.0;
    std::string unit;
    double high = 0.0;
    double low = 0.0;
    bool pass() const { return low <= value && value <= high; }
};

struct Judgement {
    std::array<double, kSites> values{};
    double low = 0.0;
    double high = 0.0;
    // Per site: judged (active at the call) and its outcome.
    std::array<bool, kSites> judged{};
    std::array<bool, kSites> pass{};
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    InstrumentState state;
    Trace trace;
    Responder* responder = nullptr;
    SafetyMonitor* safety = nullptr;  // checks what every instrument change does

    // Extra words GetActiveSites writes behind the two flags (a host may
    // write up to four words; the program reserves them).
    std::vector<int> extraSiteWords;

    std::vector<DatalogRow> rows;
    std::vector<Judgement> judgements;

    // The last message box the program showed (native stand-in only).
    struct MessageBox {
        std::string text, caption;
        unsigned type = 0;
        int shown = 0;
    } messageBox;

    std::array<double, kOpKinds> opCost{};   // seconds each call adds (0 = off)
    std::array<long long, kOpKinds> opCount{};
    double waited = 0.0;                    // seconds the program asked Delay for
    const char* lastCall = nullptr;         // the operation called last, for a crash report
    bool realTime = false;                  // Delay also waits on the wall clock

    // Called by every operation: counts it and charges its modelled cost.
    void charge(OpKind kind)
    {
        const int k = static_cast<int>(kind);
        ++opCount[k];
        state.clock += opCost[k];
    }
    void charge(HostOp op) { charge(Info(op).kind); }
    // Short name of a result buffer: "buf1", "buf2", ... in order of first use.
    std::string bufferName(const MeasureResult* buffer);
    void resetBufferNames() { bufferNames_.clear(); }

    static Host* current() { return current_; }
    static void SleepSeconds(double seconds);

private:
    static inline Host* current_ = nullptr;  // every host operation reads it: inline
    std::map<const void*, int> bufferNames_;
};

}  // namespace vt
