// What the wafer map and the HTML report show, as read back from an STDF
// datalog: ours or any other V4 file our reader takes.  Everything a field
// of the file did not give keeps the value below (empty, 0, or "has" false).
//
// Every pass over a datalog fills the lot's facts and totals, which do not
// grow with its dice; only the full view (ReadReportData, for `compare`)
// also keeps every die in its wafer and every result in its test.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tester/safety/safety_event.h"

namespace vt {

struct ReportDie {
    int x = 0, y = 0;
    bool hasPosition = false;  // X_COORD and Y_COORD given
    int head = 1, site = 1;
    int hardBin = 0;
    int softBin = -1;          // -1: not given
    bool pass = false;
    std::uint32_t testMs = 0;
    int touchdown = 0;         // 0-based within its wafer: dice opened together
    int trimCode = -1;         // T1 T2 T3 as bits 2 1 0, -1 without the three rows
    std::string partId;
    // The first result of the part with the fail bit, when it has one.
    bool hasFailure = false;
    std::uint32_t failTest = 0;
    double failValue = 0.0;
    std::uint32_t ordinal = 0; // place among all dice of the file, from 0
};

struct ReportWafer {
    std::string id;
    std::uint32_t startTime = 0, finishTime = 0;
    std::vector<ReportDie> dice;  // the full view only
    int touchdowns = 0;
    long long count = 0, passed = 0;  // its dice
    std::uint32_t first = 0;          // ordinal of its first die, 0 without one
};

// One test number: its name and limits from its first PTR, every result.
struct ReportTest {
    std::uint32_t number = 0;
    std::string name;        // TEST_TXT
    std::string item;        // SEQ_NAME of its TSR: the flow item it belongs to
    std::string label;       // unique among the tests: the name, with the item
                             // or the number where the name alone is not
    std::string units;
    bool hasLow = false, hasHigh = false;
    double low = 0.0, high = 0.0;
    std::vector<double> values;  // the full view only
    // Parallel to values: the ordinal of the die it belongs to, kNoDie for
    // a result that no part record closed.
    std::vector<std::uint32_t> dice;
    static constexpr std::uint32_t kNoDie = 0xFFFFFFFFu;
    long long fails = 0;     // PTRs with the fail bit
    long long results = 0;   // PTRs
    std::size_t seen = 0;    // place among the tests in the order the file first gives them
};

struct ReportBin {
    int number = 0;
    std::string name;
    char passFail = ' ';     // 'P', 'F' or ' '
    long long dice = 0;      // counted from the PRRs
    long long recorded = -1; // HBR count of all sites, -1 when the file has none
};

// A test's execution time from its TSR (all sites), when the file gives one.
struct ReportItemTime {
    std::uint32_t testNumber = 0;
    std::string name;        // SEQ_NAME, else TEST_NAM
    std::string testName;    // TEST_NAM
    long long runs = 0;      // EXEC_CNT
    double meanSeconds = 0.0;
};

struct ReportData {
    std::string lot, partType, jobName, jobRev, testerType, node, operatorName;
    std::uint32_t setupTime = 0, startTime = 0, finishTime = 0;
    std::string lotException;  // MRR EXC_DESC: why a lot stopped early

    bool hasWafer = false;   // a WCR was read
    double waferSize = 0.0, dieWidth = 0.0, dieHeight = 0.0;
    int units = 0;           // WF_UNITS
    char flat = ' ';         // 'U' 'D' 'L' 'R' or ' '
    int centerX = -32768, centerY = -32768;
    char posX = ' ', posY = ' ';

    std::vector<ReportWafer> wafers;       // the full view only
    std::vector<ReportBin> bins;           // hard bins, by number
    std::vector<ReportTest> tests;         // by test number
    std::vector<ReportItemTime> itemTimes; // by test number
    std::vector<std::uint32_t> touchdownMs;  // the full view only: per touchdown, the longest TEST_T of its dice

    // Totals of every pass.
    long long waferCount = 0, diceCount = 0, passedCount = 0;
    // Dice per bin of each head and site, by head and site.
    std::map<std::pair<int, int>, std::map<int, long long>> siteBins;
    std::array<long long, 8> trimCodes{};  // dice per trim code
    long long untrimmed = 0;               // dice without the three trim rows
    struct Extent {
        int minX = 0, maxX = 0, minY = 0, maxY = 0;
        bool any = false;  // a die with coordinates
    } extent;
    long long touchdowns = 0;
    double touchdownSumMs = 0;  // added up in file order
    std::uint32_t touchdownMinMs = 0, touchdownMaxMs = 0;

    std::map<std::string, long long> records;  // "PTR" -> count, as read
    long long skippedRecords = 0;              // types our reader does not hold
    // Not empty for a datalog that stops early (no MRR, or cut inside a
    // record): what was read is shown, and this says where it stops.
    std::string incomplete;
    long long emptyParts = 0;  // PRRs that end before HARD_BIN: no part

    // The safety log the run left beside the datalog (LOT_safety.toml), if any.
    std::optional<SafetyTotals> safety;

    long long dice() const
    {
        long long n = 0;
        for (const ReportWafer& w : wafers)
            n += static_cast<long long>(w.dice.size());
        return n;
    }
    long long passed() const
    {
        long long n = 0;
        for (const ReportWafer& w : wafers)
            for (const ReportDie& d : w.dice)
                n += d.pass;
        return n;
    }
    // Every die by its ordinal.
    std::vector<const ReportDie*> diceByOrdinal() const
    {
        std::vector<const ReportDie*> all(static_cast<size_t>(dice()), nullptr);
        for (const ReportWafer& w : wafers)
            for (const ReportDie& d : w.dice)
                if (d.ordinal < all.size())
                    all[d.ordinal] = &d;
        return all;
    }
    // nullptr when no test carries that TEST_TXT; the lowest number wins.
    const ReportTest* test(const std::string& name) const
    {
        for (const ReportTest& t : tests)
            if (t.name == name)
                return &t;
        return nullptr;
    }
    const ReportBin* bin(int number) const
    {
        for (const ReportBin& b : bins)
            if (b.number == number)
                return &b;
        return nullptr;
    }
};

}  // namespace vt
