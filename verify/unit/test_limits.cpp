// Hostile sizes and values in the virtual tester's inputs and outputs:
// scenario counts that no run can use, die lists of any length, datalog
// items the flow does not know, times beyond the datalog's range and
// text that a spreadsheet would run.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "program/frame/host_api.h"
#include "tester/core/host.h"
#include "tester/core/module.h"
#include "tester/core/scenario.h"
#include "tester/flow/die_list.h"
#include "tester/flow/flow_table.h"
#include "tester/flow/wafer_run.h"
#include "tester/report/outputs.h"
#include "tester/report/stdf_datalog.h"
#include "verify/unit/linked_program.h"

namespace {

using namespace vt;

// ---------------------------------------------------------------------------
// Scenario counts

TEST(ScenarioLimits, RefusesCountsNoRunCanUseWithTheLine)
{
    const struct {
        const char* text;
        const char* error;  // "" = accepted
    } cases[] = {
        {"active 1 1\nmeas VCC x2000000000 s1=1\n", "s.scn:2: bad repeat 'x2000000000' (x1 to x1000000 or always)"},
        {"fails 23 x2147483647\n", "s.scn:1: bad repeat 'x2147483647' (x1 to x1000000 or always)"},
        {"# x9 too many\n\nfails 23 x1000001 s1=1\n", "s.scn:3: bad repeat 'x1000001'"},
        {"meas VCC x0 s1=1\n", "s.scn:1: bad repeat 'x0'"},
        {"meas VCC x-1 s1=1\n", "s.scn:1: bad repeat 'x-1'"},
        {"meas VCC x1000000 s1=1\nfails 23 x1000000 s1=5\n", ""},
    };
    for (const auto& c : cases) {
        Scenario scenario;
        std::string error;
        const bool ok = ParseScenario(c.text, "s.scn", scenario, error);
        EXPECT_EQ(ok, *c.error == 0) << c.text << error;
        if (*c.error)
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "gave: " << error;
    }
}

// A repeat is kept once with its count: a large one queues as little
// memory as one answer, and answers exactly that many times, in order.
TEST(ScenarioLimits, RepeatedAnswersComeInOrderAsManyTimesAsCounted)
{
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario("meas VCC x2 s1=1\nmeas VCC x100000 s1=2\nmeas VCC always s1=3\n", "s.scn", scenario,
                              error))
        << error;
    AnswerQueue<MeasureAnswer> queue;
    for (const ScenarioStep& step : scenario.steps)
        if (step.repeat)
            queue.next.push_back({step.measure, step.repeat});
        else
            queue.always = step.measure;
    ASSERT_EQ(queue.next.size(), 2u);

    std::vector<std::pair<double, long long>> runs;  // value, how many in a row
    for (long long k = 0; k < 2 + 100000 + 2; ++k) {
        auto answer = queue.take();
        ASSERT_TRUE(answer && answer->records.size() == 1);
        const double v = answer->records[0].value;
        if (runs.empty() || runs.back().first != v)
            runs.push_back({v, 0});
        ++runs.back().second;
    }
    EXPECT_EQ(runs, (std::vector<std::pair<double, long long>>{{1, 2}, {2, 100000}, {3, 2}}));
}

// Answers a run never took are reported once per line, with their count.
TEST(ScenarioLimits, UnusedRepeatsAreReportedOncePerLine)
{
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario("meas VCC x1000000 s1=2\nfails 23 x3 s1=5\nmeas Vref s1=1\n", "s.scn", scenario,
                              error))
        << error;
    Host host;
    ScriptedResponder script;
    LinkedProgram program;
    ScenarioOutcome outcome;
    ASSERT_TRUE(RunScenario(scenario, host, script, program, outcome, error)) << error;
    EXPECT_EQ(outcome.unused, (std::vector<std::string>{"s.scn:1: meas VCC (1000000 times)",
                                                        "s.scn:2: fails 23 (3 times)", "s.scn:3: meas Vref"}));
}

// ---------------------------------------------------------------------------
// Die lists

// A list of n distinct dice with one die listed again at the end.
std::string DieListWithLateDuplicate(int n)
{
    std::string text;
    for (int k = 0; k < n; ++k)
        text += std::to_string(k % 400 - 200) + " " + std::to_string(k / 400 - 200) + " good\n";
    return text + "-200 -200 open\n";  // listed on line 1
}

// Processor seconds the parser takes for a list, the best of three runs:
// processor time, so that other processes on a loaded machine do not count.
double ParseSeconds(const std::string& text, std::string& error)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        std::vector<ListedDie> dice;
        const std::clock_t began = std::clock();
        EXPECT_FALSE(ParseDieList(text, "long.dice", dice, error));
        best = std::min(best, static_cast<double>(std::clock() - began) / CLOCKS_PER_SEC);
    }
    return best;
}

TEST(DieListLimits, ADuplicateInALongListIsFoundAtOnceWithTheFirstLine)
{
    std::string error;
    const double small = ParseSeconds(DieListWithLateDuplicate(10000), error);
    const double large = ParseSeconds(DieListWithLateDuplicate(160000), error);
    EXPECT_EQ(error, "long.dice:160001: die (-200, -200) is listed twice (first at line 1)");
    // One comparison per die, not one per pair: sixteen times the dice take
    // about sixteen times as long, where pairs would take 256.  Timed
    // against itself, so a slow machine does not fail it, with room for a
    // loaded machine's caches, which hurt the larger table more.
    EXPECT_LT(large, 64.0 * small + 0.01) << small << " s for 10,000 dice, " << large << " s for 160,000";
}

TEST(DieListLimits, PositionsThatShareBitsAreStillDifferentDice)
{
    std::vector<ListedDie> dice;
    std::string error;
    EXPECT_TRUE(ParseDieList("-1 0 good\n0 -1 good\n1 0 good\n0 1 good\n-1 -1 good\n32767 -32767 good\n"
                             "-32767 32767 good\n",
                             "d", dice, error))
        << error;
    EXPECT_EQ(dice.size(), 7u);
}

// ---------------------------------------------------------------------------
// Test numbers

TEST(TestNumbersLimits, ItemsTheFlowDoesNotKnowNeverTakeAnotherItemsNumber)
{
    TestNumbers numbers;
    std::set<int> known;
    const auto flow = Flow();
    for (size_t k = 0; k < flow.size(); ++k)
        for (const char* row : flow[k].rows)
            known.insert(numbers.number(static_cast<int>(k), row));

    // 60 unknown items of Vdown, 60 of Vup: the 51st of Vdown once took 201, Vup's AUX.
    std::set<int> seen = known;
    for (int item : {0, 1})
        for (int k = 0; k < 60; ++k) {
            const int n = numbers.number(item, "extra" + std::to_string(k));
            EXPECT_TRUE(seen.insert(n).second) << "item " << item << " extra" << k << " took " << n << " again";
            EXPECT_EQ(numbers.number(item, "extra" + std::to_string(k)), n) << "not stable";
        }
    EXPECT_EQ(numbers.number(0, "extra0"), 151);
    EXPECT_EQ(numbers.number(0, "extra48"), 199);
    EXPECT_EQ(numbers.number(1, "extra0"), 251);
}

// The look-up starts where the last row was found: a known row keeps its
// place in the table in whatever order rows come.
TEST(TestNumbersLimits, AKnownRowHasItsPlaceInWhateverOrderTheRowsCome)
{
    const auto flow = Flow();
    const struct {
        const char* what;
        bool reverse;
        int times;           // each row asked so often in a row (once per site)
        bool unknownBetween;  // an item the flow does not know before each row
    } orders[] = {
        {"table order", false, 1, false},
        {"table order, each row for both sites", false, 2, false},
        {"backwards", true, 1, false},
        {"backwards, each row for both sites", true, 2, false},
        {"an unknown item before each row", false, 1, true},
    };
    for (const auto& order : orders) {
        TestNumbers numbers;
        for (size_t k = 0; k < flow.size(); ++k) {
            const size_t rows = flow[k].rows.size();
            for (size_t i = 0; i < rows; ++i) {
                const size_t place = order.reverse ? rows - 1 - i : i;
                if (order.unknownBetween)
                    numbers.number(static_cast<int>(k), "not" + std::string(flow[k].rows[place]));
                for (int t = 0; t < order.times; ++t)
                    EXPECT_EQ(numbers.number(static_cast<int>(k), flow[k].rows[place]),
                              100 * static_cast<int>(k + 1) + static_cast<int>(place) + 1)
                        << order.what << ": " << flow[k].rows[place];
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Times

TEST(TimeLimits, DatalogTimesStopAtTheLastSecondTheyCanHold)
{
    const struct {
        std::uint32_t start;
        double seconds;
        std::uint32_t expected;
    } cases[] = {
        {1700000000u, 0.0, 1700000000u},
        {1700000000u, 12.9, 1700000012u},
        {1700000000u, 2594967295.0, 0xFFFFFFFFu},
        {1700000000u, 5e9, 0xFFFFFFFFu},
        {0xFFFFFFF0u, 1e6, 0xFFFFFFFFu},
        {1000u, -5.0, 1000u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeAfter(c.start, c.seconds), c.expected) << c.start << " + " << c.seconds;
}

// A program whose INIT waits 999,999 s 5,000 times: over 150 years of
// virtual clock, past what the STDF's four bytes of seconds hold.
class WaitsForAges : public LinkedProgram {
public:
    ExportCall call(const std::string& name, int argument) override
    {
        if (name == "INIT_TextMode1")
            for (int k = 0; k < 5000; ++k)
                Delay(999999.0);
        return LinkedProgram::call(name, argument);
    }
};

TEST(TimeLimits, AVirtualClockPastTheDatalogsRangeSaturatesTheTimes)
{
    std::vector<ListedDie> dice;
    std::string error;
    ASSERT_TRUE(ParseDieList("0 0 good\n", "d", dice, error)) << error;
    Host host;
    WaitsForAges program;
    RunSettings settings;
    settings.dice = &dice;
    settings.wafers = 2;
    LotResult lot;
    lot.info.startTime = 1700000000u;
    ASSERT_TRUE(RunLot(program, host, settings, lot, error)) << error;
    ASSERT_GT(host.state.clock, 4.9e9);
    ASSERT_EQ(lot.wafers.size(), 2u);
    for (const WaferResult& w : lot.wafers) {
        EXPECT_EQ(w.startTime, 0xFFFFFFFFu);
        EXPECT_EQ(w.finishTime, 0xFFFFFFFFu);
    }
    std::vector<std::uint32_t> finishes;
    LotStdfRecords(lot, [&](const stdf::StdfRecord& r) {
        if (const auto* wrr = std::get_if<stdf::Wrr>(&r))
            finishes.push_back(wrr->finish_t);
        if (const auto* mrr = std::get_if<stdf::Mrr>(&r))
            finishes.push_back(mrr->finish_t);
    });
    EXPECT_EQ(finishes, (std::vector<std::uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}));
}

// ---------------------------------------------------------------------------
// CSV cells

TEST(CsvLimits, TextThatASpreadsheetWouldRunIsWrittenAsTextAndNumbersStayNumbers)
{
    const struct {
        const char* item;
        const char* unit;
        const char* itemCell;
        const char* unitCell;
    } cases[] = {
        {"=1+2", "V", "'=1+2", "V"},
        {"+CMD", "@SUM(A1)", "'+CMD", "'@SUM(A1)"},
        {"-X", "-", "'-X", "'-"},
        {"=HYPERLINK(\"x\",\"y\")", "V", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\"", "V"},
        {"=A1,B1", "V", "\"'=A1,B1\"", "V"},
        {"Vref", "uA", "Vref", "uA"},
        {"a=b", "V-", "a=b", "V-"},
    };
    for (const auto& c : cases) {
        LotResult lot;
        lot.info.lot = "L1";
        WaferResult w;
        DieResult die;
        die.position = {-3, 4};
        die.partId = 1;
        TestedRow row;
        row.testNumber = 101;
        row.item = c.item;
        row.unit = c.unit;
        row.value = -1.5;
        row.low = -2;
        row.high = 1e-6;
        row.condition = -0.25;
        row.conditionUnit = "V";
        die.rows.push_back(row);
        w.dice.push_back(die);
        lot.wafers.push_back(w);
        const std::string csv = DatalogCsv(lot);
        const std::string line = csv.substr(csv.find('\n') + 1);
        EXPECT_EQ(line, std::string("L1,1,-3,4,1,1,1,1,Pass,101,") + c.itemCell + ",-1.5," + c.unitCell +
                            ",-2,1e-06,-0.25,V,1\n")
            << c.item;
    }
}

}  // namespace
