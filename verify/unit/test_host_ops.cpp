// The host operations as the program calls them: each counts and charges
// itself and names itself the last call whether the trace is on or off,
// and writes its trace line only with the trace on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "program/frame/host_api.h"
#include "tester/core/host.h"

namespace vt {
namespace {

// Runs host operations one at a time against a fresh Host and checks what each leaves behind: the
// counters, the virtual clock, the last-call name and the trace. EveryOperation hands out the
// calls as closures, which the first test runs once with the trace off and once with it on. The
// second test compares whole trace lines for calls with null pointers or without an answer. The
// operations take no Host argument and act on the Host the test has just constructed, so that
// object must exist before a closure runs.
struct OpCall {
    HostOp op;
    std::function<void()> call;
};

// One call of every operation, with words that keep it off the model.
std::vector<OpCall> EveryOperation()
{
    // Static because the closures run after this function has returned. They name these arrays
    // without capturing them, which a lambda can do only with static storage.
    static MeasureResult buffer[RESULT_RECORDS];
    static int active[4];
    static double perSite[2] = {1.0, 2.0};
    return {
        {HostOp::SetRelay, [] { SetRelay("RL_5", 1, 0, 0); }},
        {HostOp::ViForceCurrent,
         [] { ViForceCurrent("PIN_OS", -1e-4, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1); }},
        {HostOp::ViForceVoltage, [] { ViForceVoltage("CS", 0.0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1); }},
        {HostOp::ViMeasure, [] { ViMeasure("PIN_OS", 0, 0, 0, 0, 0, 0, 0.0, buffer, 12); }},
        {HostOp::SetActiveSites, [] { SetActiveSites(1, 0, -1, -1); }},
        {HostOp::GetActiveSites, [] { GetActiveSites(active); }},
        {HostOp::JudgeSites, [] { JudgeSites(perSite, 0.0, 1.5); }},
        {HostOp::Delay, [] { Delay(0.0); }},
        {HostOp::DataLog, [] { DataLog(1, "Vref1", 0.0, "V", "", 2.5, "V", "", 2.6, 2.4); }},
        {HostOp::DpsSet, [] { DpsSet("VCC", 3.3, 0, 0, 1, 2, 0.01, 0, 0, 1, 1); }},
        {HostOp::DpsMeasure, [] { DpsMeasure("VCC", 0, 0, 0, 0, 0.0, buffer, 13); }},
        {HostOp::DefineLevelSet, [] { DefineLevelSet("LV1", "ALL_T", 3.3, 0.0, 1.6, 1.6); }},
        {HostOp::SelectLevelSet, [] { SelectLevelSet("LV1"); }},
        {HostOp::PresetPinGroup, [] { PresetPinGroup("DataIn", 0); }},
        {HostOp::ConnectPinGroup, [] { ConnectPinGroup("ALL_T", 1); }},
        {HostOp::DefineTimeSet, [] { DefineTimeSet(1, "ALL_T", 0, 10, 20, 30); }},
        {HostOp::SetPinFormat, [] { SetPinFormat("DIN", 2); }},
        {HostOp::RunPattern, [] { RunPattern(3, 12, 0, 3, 0); }},
        {HostOp::GetFailCount, [] { GetFailCount(1); }},
        {HostOp::GetFailAddress, [] { GetFailAddress(1, 0); }},
    };
}

TEST(HostOperations, EachCountsChargesAndNamesItselfWithTheTraceOnOrOff)
{
    const std::vector<OpCall> calls = EveryOperation();
    ASSERT_EQ(calls.size(), static_cast<size_t>(kHostOps)) << "a call for every row of the table";
    for (const bool traced : {false, true}) {
        for (const OpCall& c : calls) {
            const HostOpInfo& info = Info(c.op);
            const int kind = static_cast<int>(info.kind);
            Host host;
            if (traced)
                host.trace.keepInMemory();
            // Each kind gets a cost of its own, 0.001, 0.002, 0.003 and so on, so the clock tells
            // which kind was charged. With one equal cost, a charge to the wrong kind would go
            // unnoticed.
            for (int k = 0; k < kOpKinds; ++k)
                host.opCost[k] = 0.001 * (k + 1);
            c.call();
            // Summed over all kinds, the count also catches a call that is booked under a second
            // kind besides its own.
            long long calls = 0;
            for (long long n : host.opCount)
                calls += n;
            EXPECT_EQ(host.opCount[kind], 1) << info.name << (traced ? " traced" : "");
            EXPECT_EQ(calls, 1) << info.name << " counts as its own kind only";
            EXPECT_EQ(host.state.clock, host.opCost[kind]) << info.name;
            ASSERT_NE(host.lastCall, nullptr) << info.name;
            EXPECT_STREQ(host.lastCall, info.name);
            // Leaves before the line checks below, because lines()[0] does not exist when nothing
            // was traced.
            if (!traced) {
                EXPECT_TRUE(host.trace.lines().empty()) << info.name;
                continue;
            }
            ASSERT_EQ(host.trace.lines().size(), 1u) << info.name;
            // A search with rfind limited to position 0 is a prefix test: the line must start with
            // the name and its opening bracket, whatever the arguments look like.
            EXPECT_EQ(host.trace.lines()[0].rfind(std::string(info.name) + "(", 0), 0u) << host.trace.lines()[0];
        }
    }
}

// The answers that only an unusual call gives, as the trace shows them.
TEST(HostOperations, TraceLinesOfCallsWithoutAnAnswer)
{
    static MeasureResult buffer[RESULT_RECORDS];
    struct Case {
        std::function<void()> call;
        const char* line;
    } const cases[] = {
        {[] { GetActiveSites(nullptr); }, "GetActiveSites(&active) -> null pointer, nothing written"},
        {[] { JudgeSites(nullptr, -1.0, 1.0); }, "JudgeSites((null), -1, 1) -> -, -"},
        {[] { ViMeasure("PIN_OS", 0, 0, 0, 0, 0, 0, 0.0, buffer, 7); },
         "ViMeasure(\"PIN_OS\", 0, 0, 0, 0, 0, 0, 0, buf1, L#) -> no record"},
        {[] { GetFailAddress(3, 0); }, "GetFailAddress(3, 0) -> 0"},
        {[] { RunPattern(23, 48, 0, 23, 0); }, "RunPattern(23, 48, 0, 23, 0) -> fails [] []"},
        {[] { SetRelay(nullptr, 0, 0, 0); }, "SetRelay((null), 0, 0, 0)"},
    };
    for (const Case& c : cases) {
        Host host;
        host.trace.keepInMemory();
        // Hides the source line argument, so the 7 passed to ViMeasure appears as L# in the
        // expected text.
        host.trace.setHideSourceLines(true);
        c.call();
        ASSERT_EQ(host.trace.lines().size(), 1u) << c.line;
        EXPECT_EQ(host.trace.lines()[0], c.line);
    }
}

}  // namespace
}  // namespace vt
