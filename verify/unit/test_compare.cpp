// compare's two halves on small hand-made inputs: traces export call by
// export call, grouped; datalogs die by die and test by test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tester/compare/datalog_compare.h"
#include "tester/compare/trace_compare.h"

namespace vt {
namespace {

// One touchdown as trace lines: the header, then one or two exports with their host calls. `wait`
// is the second host call after its ">>" line, which is what callIndex 2 refers to below. With
// lastItem false the whole SER_VBAT_SER_VBAT call is missing, its ">>" and "<<" lines included.
std::vector<std::string> Touchdown(int n, const std::string& wait, bool lastItem)
{
    std::vector<std::string> lines{"# wafer 1 touchdown " + std::to_string(n) + ": site 1 (0, 0)",
                                   ">> Vref_Pre_Vref_Pre_test(0)", "SetRelay(\"RL_1\", 1, 0, 0)", wait,
                                   "JudgeSites([1, 1], 0.9, 1.1) -> pass, pass", "<< Vref_Pre_Vref_Pre_test = 1"};
    if (lastItem)
        lines.insert(lines.end(), {">> SER_VBAT_SER_VBAT(0)", "Delay(0.001)", "<< SER_VBAT_SER_VBAT = 1"});
    return lines;
}

// The INIT_TextMode1 call comes ahead of the first touchdown header and is the same in every trace
// built here, so it adds no difference of its own.
std::vector<std::string> Trace(const std::vector<std::vector<std::string>>& touchdowns)
{
    std::vector<std::string> out{">> INIT_TextMode1(0)", "Delay(0.002)", "<< INIT_TextMode1 = 1"};
    for (const auto& t : touchdowns)
        out.insert(out.end(), t.begin(), t.end());
    return out;
}

TEST(CompareTraces, TheSameDifferenceInManyTouchdownsIsOneGroup)
{
    const auto a = Trace({Touchdown(1, "Delay(0.01)", true), Touchdown(2, "Delay(0.01)", true),
                          Touchdown(3, "Delay(0.01)", true), Touchdown(4, "Delay(0.01)", true)});
    // B waits longer everywhere and leaves out the last item of touchdown 4.
    const auto b = Trace({Touchdown(1, "Delay(0.02)", true), Touchdown(2, "Delay(0.02)", true),
                          Touchdown(3, "Delay(0.02)", true), Touchdown(4, "Delay(0.02)", false)});
    const std::vector<CallDifference> groups = CompareTraces(a, b);
    // Five differences make two groups: the longer wait, seen in touchdowns 1 to 4, and the item
    // missing from touchdown 4. The size is asserted because the checks below index both groups.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].exportName, "Vref_Pre_Vref_Pre_test");
    EXPECT_EQ(groups[0].callIndex, 2);
    EXPECT_EQ(groups[0].lineA, "Delay(0.01)");
    EXPECT_EQ(groups[0].lineB, "Delay(0.02)");
    EXPECT_EQ(groups[0].touchdowns.size(), 4u);
    EXPECT_EQ(groups[1].exportName, "SER_VBAT_SER_VBAT");
    EXPECT_EQ(groups[1].lineA, "Delay(0.001)");
    // An export that B never calls is reported at its first host call in A, with nothing on B's
    // side.
    EXPECT_EQ(groups[1].lineB, "");
    EXPECT_EQ(groups[1].touchdowns, std::vector<std::string>{"wafer 1 touchdown 4"});

    EXPECT_TRUE(CompareTraces(a, a).empty());
}

TEST(CompareTraces, TouchdownListsRunTogether)
{
    const std::vector<std::string> t{"wafer 1 touchdown 1", "wafer 1 touchdown 2", "wafer 1 touchdown 3",
                                     "wafer 1 touchdown 7", "wafer 2 touchdown 1", "wafer 2 touchdown 3"};
    // Touchdowns 1, 2 and 3 join as 1-3 while 7 stands alone, and the wafer is named again only
    // where it changes.
    EXPECT_EQ(TouchdownList(t), "wafer 1 touchdown 1-3, 7, wafer 2 touchdown 1, 3");
    // The limit counts runs, not touchdowns: 1-3 and 7 are the two that fit, and the dots stand
    // for the rest.
    EXPECT_EQ(TouchdownList(t, 2), "wafer 1 touchdown 1-3, 7, ...");
    // A label without wafer and touchdown numbers passes through as it is.
    EXPECT_EQ(TouchdownList({"before the first touchdown"}), "before the first touchdown");
}

// Two dice, one test: B's tighter high limit fails die (1, 0).
ReportData Datalog(double high, int binOfSecond)
{
    ReportData d;
    d.jobName = "p";
    ReportWafer w;
    ReportDie first, second;
    first.x = 0;
    second.x = 1;
    first.hasPosition = second.hasPosition = true;
    first.hardBin = 1;
    second.hardBin = binOfSecond;
    first.ordinal = 0;
    second.ordinal = 1;
    w.dice = {first, second};
    d.wafers = {w};
    ReportTest t;
    t.number = 401;
    t.name = t.label = "Vref1";
    t.hasLow = t.hasHigh = true;
    t.low = 2.35;
    t.high = high;
    t.values = {2.50, 2.62};
    // Each entry is the ordinal of the die that the value at the same index belongs to, so 2.62 is
    // the reading of the die at x = 1.
    t.dice = {0, 1};
    // Only the second value can fail here: with a high limit of 2.65 this is 0, with 2.60 it is 1.
    // The bin is not derived from it, so a caller has to pass a binOfSecond that fits the limit.
    t.fails = 2.62 > high;
    d.tests = {t};
    return d;
}

TEST(CompareDatalogs, AChangedLimitIsOneLineAndMovesTheDieItFails)
{
    DatalogComparison c;
    std::string error;
    ASSERT_TRUE(CompareDatalogs(Datalog(2.65, 1), Datalog(2.60, 5), c, error)) << error;
    ASSERT_EQ(c.tests.size(), 1u);
    EXPECT_TRUE(c.tests[0].limitsChanged());
    EXPECT_EQ(c.tests[0].failsA, 0);
    EXPECT_EQ(c.tests[0].failsB, 1);
    // The shift is optional, so it must be present before it is read. Equal values give a shift of
    // 0, not an absent one.
    ASSERT_TRUE(c.tests[0].shiftSigmas);
    EXPECT_EQ(*c.tests[0].shiftSigmas, 0.0);  // the values are the same
    ASSERT_EQ(c.binChanges.size(), 1u);
    const DieChange& d = c.binChanges[0];
    EXPECT_EQ(d.x, 1);
    EXPECT_EQ(d.binA, 1);
    EXPECT_EQ(d.binB, 5);
    EXPECT_EQ(d.firstTest, "Vref1 (401)");
    EXPECT_TRUE(d.passA);
    EXPECT_FALSE(d.passB);
    EXPECT_EQ(c.valuesChanged, 1);  // the verdict changed, not the value
    EXPECT_TRUE(c.differs());

    // c still holds the differences found above, so this also checks that a new comparison
    // replaces what an earlier one left.
    ASSERT_TRUE(CompareDatalogs(Datalog(2.65, 1), Datalog(2.65, 1), c, error)) << error;
    EXPECT_FALSE(c.differs());
}

TEST(CompareDatalogs, DatalogsOfOtherDiceAreRefused)
{
    ReportData other = Datalog(2.65, 1);
    // Moving a die keeps the count at two on both sides, so only the positions can tell the
    // datalogs apart. The message then names die (1, 0), which A has and B lacks.
    other.wafers[0].dice[1].x = 5;
    DatalogComparison c;
    std::string error;
    EXPECT_FALSE(CompareDatalogs(Datalog(2.65, 1), other, c, error));
    EXPECT_EQ(error, "the datalogs hold different dice: A has 2, B 2; die (1, 0) of wafer 1 is only in A");
}

}  // namespace
}  // namespace vt
