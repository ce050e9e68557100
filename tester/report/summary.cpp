// The summary a wafer run prints at the end.
#include <map>

#include "tester/core/format.h"
#include "tester/flow/flow_table.h"
#include "tester/report/outputs.h"

namespace vt {
namespace {

// A whole of 0 gives 0.0 instead of a division by zero, so a lot without dice still prints its
// yield line. 19 of 20 gives "95.0%".
std::string Percent(long long part, long long whole)
{
    return FormatFixed(whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0, 1) + "%";
}

std::string Ms(double seconds) { return FormatFixed(seconds * 1000.0, 2) + " ms"; }

std::string Right(const std::string& s, size_t width)
{
    // Text at or past the width comes back whole: a long number pushes its line out of column but
    // is never cut.
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

std::string Left(std::string s, size_t width)
{
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

}  // namespace

// Adds one wafer to the running sums. Calls accumulate, so adding the same wafer twice counts its
// dice and times twice.
void LotTotals::add(const WaferResult& wafer)
{
    ++wafers;
    for (const DieResult& die : wafer.dice) {
        ++dice;
        passed += die.pass();
        ++bins[die.bin];
        // A die with a negative trimCode enters no trim count, so the counts by code can sum to
        // less than the dice.
        if (die.trimCode >= 0)
            ++trimCodes[die.trimCode];
    }
    for (const TouchdownTime& td : wafer.touchdowns) {
        ++touchdowns;
        touchdownTime += td.total;
        eotTime += td.eot;
        eotFloor += td.eotFloor;
        // An item's time and floor are added only when it ran at this touchdown, in step with
        // itemRuns. Summary divides by those runs, so a skipped item does not pull its mean down.
        for (int k = 0; k < kFlowItems; ++k)
            if (td.ran[k]) {
                ++itemRuns[k];
                itemTime[k] += td.item[k];
                itemFloor[k] += td.floor[k];
            }
    }
}

std::string Summary(const LotInfo& info, const LotTotals& totals, const LotEnd& end, const RunTiming& timing)
{
    const long long dice = totals.dice, passed = totals.passed, touchdowns = totals.touchdowns;
    // Copies, because operator[] below inserts a 0 for a bin or code that no die had, and totals
    // is const.
    std::map<int, long long> bins = totals.bins, trimCodes = totals.trimCodes;
    const auto& itemRuns = totals.itemRuns;
    const auto& itemTime = totals.itemTime;
    const auto& itemFloor = totals.itemFloor;
    std::string out;
    if (!end.complete())
        out += "INCOMPLETE LOT: " + end.note() + "\n\n";
    out += "Lot " + info.lot + ": " + FormatInt(totals.wafers) + " wafer(s), " + FormatInt(dice) + " dice tested in " +
           FormatInt(touchdowns) + " touchdowns\n";
    out += "Yield: " + FormatInt(passed) + " of " + FormatInt(dice) + " passed (" + Percent(passed, dice) + ")\n";
    out += "\nBin  Name       Dice  Share\n";
    // The rows follow AllBins, so a listed bin without dice still gets its line, with 0 and 0.0%.
    for (int bin : AllBins())
        out += Right(FormatInt(bin), 3) + "  " + Left(BinName(bin), 9) + Right(FormatInt(bins[bin]), 6) + "  " +
               Right(Percent(bins[bin], dice), 6) + "\n";

    out += "\nTrim code (T1 T2 T3)  Dice\n";
    for (int code = 0; code < 8; ++code) {
        // T1 is the highest bit of the code and T3 the lowest: code 6 is 110 in binary and prints
        // as "1 1 0".
        std::string bits = std::string(1, '0' + ((code >> 2) & 1)) + " " + std::string(1, '0' + ((code >> 1) & 1)) +
                           " " + std::string(1, '0' + (code & 1));
        out += "  " + bits + Right(FormatInt(trimCodes[code]), 19) + "\n";
    }

    out += "\nVirtual test time per touchdown: " + Ms(touchdowns ? totals.touchdownTime / static_cast<double>(touchdowns) : 0) +
           "\nPer item (mean over the touchdowns that ran it; waits in brackets):\n";
    // One line per item: runs, mean time and mean waits per run.
    auto timeLine = [&](const std::string& name, long long runs, double seconds, double waited) {
        // An item that never ran has n = 0 and prints 0.00 ms for both means instead of dividing
        // by zero.
        const double n = static_cast<double>(runs);
        out += "  " + Left(name, 10) + Right(FormatInt(runs), 6) + " runs  " + Right(Ms(n ? seconds / n : 0), 10) +
               "  (" + Ms(n ? waited / n : 0) + ")\n";
    };
    for (int k = 0; k < kFlowItems; ++k)
        timeLine(Flow()[k].shortName, itemRuns[k], itemTime[k], itemFloor[k]);
    // After every touchdown: with the items that ran, the touchdown's time.
    timeLine("EOT", touchdowns, totals.eotTime, totals.eotFloor);
    // The rate takes the timing's own touchdown count, not the one in totals. Without a positive
    // wall time the line is left out, which also keeps the divisor above zero.
    if (timing.wallSeconds > 0)
        out += "\nWall time " + FormatFixed(timing.wallSeconds, 3) + " s after start-up, " +
               FormatFixed(static_cast<double>(timing.touchdowns) / timing.wallSeconds, 0) + " touchdowns per second\n";
    return out;
}

}  // namespace vt
