// What a wafer run produces: every die with its bin and datalog rows, the
// virtual test times, and the run's description for the datalog headers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tester/flow/flow_table.h"
#include "tester/flow/wafer.h"

namespace vt {

struct TestedRow {
    int testNumber = 0;
    int flowIndex = 0;  // which item logged it
    std::string item;   // datalog item name, as the program passed it
    double condition = 0.0;
    std::string conditionUnit;
    double value = 0.0;
    std::string unit;
    double low = 0.0;
    double high = 0.0;
    bool pass = true;
};

struct DieResult {
    int wafer = 1;  // 1-based within the lot
    DiePosition position;
    int site = 1;   // 1 or 2
    int touchdown = 0;  // 0-based within its wafer
    int bin = 1;
    int partId = 0;     // 1-based within the lot
    std::vector<TestedRow> rows;
    double testSeconds = 0.0;  // virtual time of its touchdown
    int trimCode = -1;         // T1 T2 T3 as bits 2 1 0 from its rows; -1 if not trimmed
    bool pass() const { return bin == 1; }
};

struct TouchdownTime {
    double total = 0.0;                       // virtual seconds, EOT included
    std::array<double, kFlowItems> item{};    // virtual seconds per item (0 = not run)
    std::array<double, kFlowItems> floor{};   // seconds the item waited in Delay
    std::array<bool, kFlowItems> ran{};
    double eot = 0.0, eotFloor = 0.0;         // EOT_TextMode1's time and waits
};

struct WaferResult {
    int number = 1;
    std::string id;
    std::vector<DieResult> dice;
    std::vector<TouchdownTime> touchdowns;
    double startClock = 0.0;
    double endClock = 0.0;
    std::uint32_t startTime = 0;  // seconds since 1970, for the datalog
    std::uint32_t finishTime = 0;
    // Given: the files the worker that ran the wafer left its datalogs'
    // pieces in (they depend on the wafer alone), for the run that merges
    // the lot to append; its dice then come without their rows.
    struct Pieces {
        std::string text, csv;  // its lines
        std::string stdf;       // its STDF records (a WaferStdf's body)
        std::string stdfIndex;  // the rest of that WaferStdf
    };
    std::optional<Pieces> pieces;
};

// A datalog time `seconds` of virtual clock after `start` (seconds since
// 1970): the STDF's four bytes hold times up to 2106, and a later one (a
// program that waits for ages) stays at that last second, never wraps.
constexpr std::uint32_t TimeAfter(std::uint32_t start, double seconds)
{
    const double t = static_cast<double>(start) + (seconds > 0 ? seconds : 0.0);
    return t >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(t);
}

struct LotInfo {
    std::string lot = "LOT1";
    std::string partType = "TSC-PROBE";
    std::string jobName;       // the program's file name without folder and extension
    std::string jobRev;        // the build: a short hash of the program file's bytes
    std::string testerType = "TR6800";
    std::string node = "virtual";
    std::string operatorName = "vt";
    std::uint32_t setupTime = 0;
    std::uint32_t startTime = 0;
    std::uint64_t seed = 1;
    WaferGeometry geometry;
};

// How a lot ended: whole, or stopped early with the dice it did not test.
struct LotEnd {
    std::string stopped;       // why it stopped early; empty when whole
    long long untestedDice = 0;
    int exitStatus = 0;        // the run's exit status when it stopped early
    bool complete() const { return stopped.empty(); }
    // What the summary, the report and the STDF's MRR say of it.
    std::string note() const
    {
        return complete() ? std::string() : stopped + "; " + std::to_string(untestedDice) + " dice untested";
    }
};

struct LotResult {
    LotInfo info;
    std::vector<WaferResult> wafers;  // kept only when the run has no wafer sink
    LotEnd end;
};

}  // namespace vt
