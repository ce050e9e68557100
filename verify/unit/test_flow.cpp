// The host's flow around the real items: which exports run when, how a
// failing site is binned and dropped, and what a lone die at a row's end
// gets.  The program is linked in; the dice come from a scripted list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tester/core/host.h"
#include "tester/flow/die_list.h"
#include "tester/flow/flow_table.h"
#include "tester/flow/wafer_run.h"
#include "verify/unit/linked_program.h"

namespace {

using namespace vt;

// The real program, except that after one item it leaves site 2 disabled,
// as a program that narrows the site set and forgets to restore it would.
class ForgetsToRestoreSite2 : public LinkedProgram {
public:
    ForgetsToRestoreSite2(Host& host, std::string item) : host_(host), item_(std::move(item)) {}
    ExportCall call(const std::string& name, int argument) override
    {
        ExportCall out = LinkedProgram::call(name, argument);
        if (name == item_)
            host_.state.siteFlags[1] = 0;
        return out;
    }

private:
    Host& host_;
    std::string item_;
};

struct FlowRun {
    Host host;
    LotResult lot;

    explicit FlowRun(const std::string& dieList, int wafers = 1)
    {
        LinkedProgram program;
        run(program, dieList, wafers);
    }
    FlowRun(const std::string& dieList, const std::string& itemThatNarrows)
    {
        ForgetsToRestoreSite2 program(host, itemThatNarrows);
        run(program, dieList, 1);
    }

    void run(Module& program, const std::string& dieList, int wafers)
    {
        std::string error;
        std::vector<ListedDie> dice;
        EXPECT_TRUE(ParseDieList(dieList, "flow", dice, error)) << error;
        host.trace.keepInMemory();
        RunSettings settings;
        settings.dice = &dice;
        settings.wafers = wafers;
        EXPECT_TRUE(RunLot(program, host, settings, lot, error)) << error;
    }

    const DieResult& die(size_t k) const { return lot.wafers.at(0).dice.at(k); }

    // The exports the host called, in order.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> out;
        for (const std::string& line : host.trace.lines())
            if (line.rfind(">> ", 0) == 0)
                out.push_back(line.substr(3, line.find('(') - 3));
        return out;
    }
};

int LastItemLogged(const DieResult& die)
{
    int last = -1;
    for (const TestedRow& row : die.rows)
        last = std::max(last, row.flowIndex);
    return last;
}

TEST(Flow, ADieThatFailsContinuityIsBinnedThereAndLogsNothingLater)
{
    FlowRun run("0 0 open\n1 0 good\n");
    EXPECT_EQ(run.die(0).bin, 2);
    EXPECT_EQ(LastItemLogged(run.die(0)), 0) << "rows of a later item for a die that failed Vdown";
    EXPECT_EQ(run.die(1).bin, kPassBin);
    EXPECT_EQ(LastItemLogged(run.die(1)), static_cast<int>(Flow().size()) - 1);
    // The touchdown still ran every item for the good die.
    const TouchdownTime& td = run.lot.wafers[0].touchdowns.at(0);
    EXPECT_TRUE(std::all_of(td.ran.begin(), td.ran.end(), [](bool ran) { return ran; }));
}

TEST(Flow, WhenBothSitesFailNoLaterItemIsCalled)
{
    FlowRun run("0 0 open\n1 0 short\n");
    EXPECT_EQ(run.die(0).bin, 2);
    EXPECT_EQ(run.die(1).bin, 2);
    const std::vector<std::string> want{"INIT_TextMode1", "Vdown_Vdown_test", "EOT_TextMode1", "EOW_TextMode1"};
    EXPECT_EQ(run.calls(), want);
}

TEST(Flow, EachDieIsBinnedByItsFirstFailingItem)
{
    // Each defect passes the items before the one made to catch it, and
    // nothing after that item is logged for the die.
    FlowRun run("0 0 leaky\n1 0 reference\n");
    EXPECT_EQ(BinName(run.die(0).bin), "Ioff");
    EXPECT_EQ(BinName(run.die(1).bin), "Vref_Pre");
    EXPECT_EQ(LastItemLogged(run.die(0)), 2);
    EXPECT_EQ(LastItemLogged(run.die(1)), 3);
}

TEST(Flow, ALoneDieAtARowEndIsTestedOnSite1Alone)
{
    FlowRun run("0 0 good\n1 0 good\n2 0 good\n");
    ASSERT_EQ(run.lot.wafers[0].touchdowns.size(), 2u);
    EXPECT_EQ(run.die(2).site, 1);
    EXPECT_EQ(run.die(2).bin, kPassBin);
    // In the second touchdown no row or judgement concerns site 2.
    const auto& lines = run.host.trace.lines();
    auto second = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("# wafer 1 touchdown 2", 0) == 0; });
    ASSERT_NE(second, lines.end());
    for (auto it = second; it != lines.end(); ++it) {
        EXPECT_EQ(it->rfind("DataLog(2,", 0), std::string::npos) << *it;
        if (it->rfind("JudgeSites", 0) == 0)
            EXPECT_NE(it->find("-> pass, -"), std::string::npos) << *it;
    }
}

TEST(Flow, TheHostKeepsTheSiteSetAnItemLeaves)
{
    // No re-enabling between items: the die on site 2 is tested no further
    // after the item that dropped it, which the datalog shows.
    FlowRun run("0 0 good\n1 0 good\n", "Ioff_Ioff_test");
    EXPECT_EQ(LastItemLogged(run.die(0)), static_cast<int>(Flow().size()) - 1);
    EXPECT_EQ(LastItemLogged(run.die(1)), 2) << "rows after Ioff for the site it left disabled";
    const auto& lines = run.host.trace.lines();
    auto vrefPre = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind(">> Vref_Pre_Vref_Pre_test", 0) == 0; });
    ASSERT_NE(vrefPre, lines.end());
    auto sites = std::find_if(vrefPre, lines.end(),
                              [](const std::string& l) { return l.rfind("GetActiveSites", 0) == 0; });
    ASSERT_NE(sites, lines.end());
    EXPECT_NE(sites->find("-> 1, 0"), std::string::npos) << *sites;
    // The next touchdown starts with both sites enabled again.
    FlowRun next("0 0 good\n1 0 good\n2 0 good\n3 0 good\n", "Ioff_Ioff_test");
    EXPECT_EQ(LastItemLogged(next.die(2)), static_cast<int>(Flow().size()) - 1);
    EXPECT_EQ(LastItemLogged(next.die(3)), 2);
}

TEST(Flow, InitOnceEotPerTouchdownEowPerWafer)
{
    FlowRun run("0 0 good\n1 0 good\n2 0 open\n", 2);
    auto calls = run.calls();
    auto count = [&](const char* name) { return std::count(calls.begin(), calls.end(), name); };
    EXPECT_EQ(count("INIT_TextMode1"), 1);
    EXPECT_EQ(count("EOT_TextMode1"), 4);  // two touchdowns a wafer
    EXPECT_EQ(count("EOW_TextMode1"), 2);
    EXPECT_EQ(calls.front(), "INIT_TextMode1");
    EXPECT_EQ(calls.back(), "EOW_TextMode1");
    ASSERT_EQ(run.lot.wafers.size(), 2u);
    EXPECT_EQ(run.lot.wafers[1].dice.at(2).bin, 2);
}

// The same dice on two wafers: EOW must leave the instruments and the
// program as INIT left them, since a wafer run in a process of its own
// starts from INIT.  Every host call, answer and result of wafer 2 is then
// wafer 1's.
TEST(Flow, EowLeavesEverythingAsInitDid)
{
    FlowRun run("0 0 good\n1 0 good\n2 0 open\n3 0 leaky\n", 2);
    std::vector<std::vector<std::string>> wafers;
    for (const std::string& line : run.host.trace.lines()) {
        if (line.find("wafer ") != std::string::npos && line.find(" touchdown 1") != std::string::npos)
            wafers.emplace_back();
        if (!wafers.empty()) {
            std::string same = line;
            if (auto at = same.find("wafer 2"); at != std::string::npos)
                same.replace(at, 7, "wafer 1");
            wafers.back().push_back(same);
        }
    }
    ASSERT_EQ(wafers.size(), 2u);
    EXPECT_GT(wafers[0].size(), 100u);
    EXPECT_EQ(wafers[0], wafers[1]);

    ASSERT_EQ(run.lot.wafers.size(), 2u);
    const WaferResult &first = run.lot.wafers[0], &second = run.lot.wafers[1];
    EXPECT_EQ(first.endClock - first.startClock, second.endClock - second.startClock);
    EXPECT_EQ(second.startClock, first.endClock);
    ASSERT_EQ(first.dice.size(), second.dice.size());
    for (size_t k = 0; k < first.dice.size(); ++k) {
        EXPECT_EQ(second.dice[k].partId, first.dice[k].partId + static_cast<int>(first.dice.size()));
        EXPECT_EQ(first.dice[k].testSeconds, second.dice[k].testSeconds);
        ASSERT_EQ(first.dice[k].rows.size(), second.dice[k].rows.size());
        for (size_t r = 0; r < first.dice[k].rows.size(); ++r)
            EXPECT_EQ(first.dice[k].rows[r].value, second.dice[k].rows[r].value) << k << " " << r;
    }
}

}  // namespace
