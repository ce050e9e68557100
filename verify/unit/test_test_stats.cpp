// The statistics of the table of tests (mean, sigma, tails, Cp, Cpk, the
// shift between sites), the unique names of tests that share an item
// name, and each result tied to its die for the page's drill-down.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tester/report/lot_report.h"
#include "tester/report/map_page.h"
#include "tester/report/report_scan.h"
#include "tester/report/stdf_datalog.h"
#include "tester/report/test_stats.h"
#include "tester/report/test_table.h"
#include "tester/stdf/stdf_writer.h"

namespace {

using namespace vt;
using namespace vt::stdf;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::optional<double> kNone;

TEST(TestStats, MeanSigmaTailsAndCapability)
{
    const TestLimits both{true, true, 0.0, 6.0}, highOnly{false, true, 0.0, 6.0}, none{};
    const double sigma5 = std::sqrt(2.5);  // of 1 2 3 4 5
    const struct {
        const char* what;
        std::vector<double> values;
        TestLimits limits;
        long long finite, invalid, below, above;
        double mean, sigma;
        std::optional<double> cp, cpk;
    } cases[] = {
        {"centred", {1, 2, 3, 4, 5}, both, 5, 0, 0, 0, 3, sigma5, 6 / (6 * sigma5), 3 / (3 * sigma5)},
        {"off centre: Cpk from the nearer limit", {3, 4, 5, 6, 7}, both, 5, 0, 0, 1, 5, sigma5, 6 / (6 * sigma5),
         1 / (3 * sigma5)},
        {"one limit: no Cp", {1, 2, 3, 4, 5}, highOnly, 5, 0, 0, 0, 3, sigma5, kNone, 3 / (3 * sigma5)},
        {"no limit: neither", {1, 2, 3, 4, 5}, none, 5, 0, 0, 0, 3, sigma5, kNone, kNone},
        {"sigma 0: neither", {2, 2, 2}, both, 3, 0, 0, 0, 2, 0, kNone, kNone},
        {"one value", {2}, both, 1, 0, 0, 0, 2, 0, kNone, kNone},
        {"tails and values that are not numbers", {-1, 2, 4, 7, kNan, kInf}, both, 4, 2, 1, 1, 3, std::sqrt(34 / 3.0),
         6 / (6 * std::sqrt(34 / 3.0)), 3 / (3 * std::sqrt(34 / 3.0))},
        // Far from zero the spread survives: a sum of squares would lose it.
        {"large offset", {1e9 + 1, 1e9 + 2, 1e9 + 3}, none, 3, 0, 0, 0, 1e9 + 2, 1, kNone, kNone},
        {"nothing", {}, both, 0, 0, 0, 0, 0, 0, kNone, kNone},
    };
    for (const auto& c : cases) {
        const TestStats s = Summarize(c.values, c.limits);
        EXPECT_EQ(s.count, static_cast<long long>(c.values.size())) << c.what;
        EXPECT_EQ(s.finite, c.finite) << c.what;
        EXPECT_EQ(s.invalid, c.invalid) << c.what;
        EXPECT_EQ(s.below, c.below) << c.what;
        EXPECT_EQ(s.above, c.above) << c.what;
        EXPECT_DOUBLE_EQ(s.mean, c.mean) << c.what;
        EXPECT_NEAR(s.sigma, c.sigma, 1e-12 * std::max(1.0, c.sigma)) << c.what;
        const auto cp = Cp(s, c.limits), cpk = Cpk(s, c.limits);
        ASSERT_EQ(cp.has_value(), c.cp.has_value()) << c.what;
        ASSERT_EQ(cpk.has_value(), c.cpk.has_value()) << c.what;
        if (cp)
            EXPECT_NEAR(*cp, *c.cp, 1e-12) << c.what;
        if (cpk)
            EXPECT_NEAR(*cpk, *c.cpk, 1e-12) << c.what;
    }
    const TestStats s = Summarize(std::vector<double>{-1, 2, 4, 7}, both);
    EXPECT_EQ(s.min, -1);
    EXPECT_EQ(s.max, 7);
}

TEST(TestStats, SiteShiftInPooledSigmas)
{
    auto sites = [](std::vector<std::vector<double>> values) {
        std::vector<TestStats> out;
        for (const auto& v : values)
            out.push_back(Summarize(v, {}));
        return out;
    };
    // Two sites of sigma 1 whose means differ by 1: one pooled sigma.
    EXPECT_NEAR(*SiteShift(sites({{0, 1, 2}, {1, 2, 3}})), 1.0, 1e-12);
    // Pooled by degrees of freedom: sigma^2 4 with 4 of them, 1 with 1.
    const auto pooled = PooledSigma(sites({{-2, -2, 2, 2, 0}, {5, 6}}));
    ASSERT_TRUE(pooled);
    EXPECT_NEAR(*pooled, std::sqrt((4 * 4.0 + 1 * 0.5) / 5), 1e-12);
    // The widest pair of three sites.
    EXPECT_NEAR(*SiteShift(sites({{0, 1, 2}, {4, 5, 6}, {2, 3, 4}})), 4.0, 1e-12);
    EXPECT_FALSE(SiteShift(sites({{0, 1, 2}})));
    EXPECT_FALSE(SiteShift(sites({{0, 1, 2}, {}}))) << "a site without results";
    EXPECT_FALSE(SiteShift(sites({{1, 1}, {2, 2}}))) << "a pooled sigma of 0";
}

Ptr Result(std::uint32_t number, std::uint8_t site, const char* name, double value, bool failed)
{
    Ptr p;
    p.test_num = number;
    p.site_num = site;
    p.test_txt = name;
    p.result = value;
    p.test_flg = failed ? kTestFlgFail : 0;
    PtrTail tail;
    tail.opt_flag = kPtrOptReserved | kPtrOptNoLowSpec | kPtrOptNoHighSpec;
    tail.lo_limit = 0;
    tail.hi_limit = 1;
    p.tail = tail;
    return p;
}

Prr Part(std::uint8_t site, std::uint16_t bin, std::int16_t x)
{
    Prr p;
    p.site_num = site;
    p.hard_bin = bin;
    p.part_flg = bin == 1 ? 0 : kPartFlgFailed;
    p.x_coord = x;
    p.y_coord = 0;
    return p;
}

Tsr Synopsis(std::uint32_t number, const char* sequence)
{
    Tsr t;
    t.head_num = kAllSitesHead;
    t.test_num = number;
    t.seq_name = sequence;
    return t;
}

// The table of tests as LOT_tests.csv holds it.
std::string TestsCsvOf(const std::vector<StdfRecord>& records)
{
    const std::vector<std::uint8_t> bytes = EncodeRecords(records);
    const ReportTexts texts = MakeReportTexts(bytes.data(), bytes.size(), "t.stdf");
    EXPECT_EQ(texts.error, "");
    return texts.tests;
}

ReportData Read(const std::vector<StdfRecord>& records)
{
    const std::vector<std::uint8_t> bytes = EncodeRecords(records);
    ReportData data;
    const ReadResult read = ReadReportData(bytes.data(), bytes.size(), data);
    EXPECT_TRUE(read.ok()) << read.error->message;
    return data;
}

TEST(TestTable, NamesAreUniqueAndEachResultKnowsItsDie)
{
    // "AUX" in two items, "X" twice in one item, "BAT" once, one test
    // without a name.
    const std::vector<StdfRecord> records{
        Far{}, Mir{}, Pir{1, 1}, Pir{1, 2},
        Result(101, 1, "BAT", 0.5, false), Result(101, 2, "BAT", 0.25, false),
        Result(102, 1, "AUX", 0.5, false), Result(102, 2, "AUX", 1.5, true),
        Part(1, 1, 10), Part(2, 3, 11),
        Pir{1, 1}, Result(201, 1, "AUX", 0.75, false), Result(202, 1, "X", 0.5, false),
        Result(203, 1, "X", 0.5, false), Result(204, 1, "", 0.5, false), Part(1, 1, 12),
        Synopsis(101, "Vdown"), Synopsis(102, "Vdown"), Synopsis(201, "Vup"), Synopsis(202, "Vup"),
        Synopsis(203, "Vup"), Mrr{},
    };
    const ReportData data = Read(records);
    std::map<std::uint32_t, std::string> labels;
    for (const ReportTest& t : data.tests)
        labels[t.number] = t.label;
    const std::map<std::uint32_t, std::string> want{{101, "BAT"}, {102, "AUX (Vdown)"}, {201, "AUX (Vup)"},
                                                    {202, "X #202"}, {203, "X #203"}, {204, "#204"}};
    EXPECT_EQ(labels, want);

    // Dice in part-record order: site 1's (10), site 2's (11), then (12).
    const std::vector<const ReportDie*> dice = data.diceByOrdinal();
    ASSERT_EQ(dice.size(), 3u);
    EXPECT_EQ(dice[1]->x, 11);
    const ReportTest& aux = data.tests[1];
    ASSERT_EQ(aux.number, 102u);
    EXPECT_EQ(aux.dice, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_TRUE(dice[1]->hasFailure);
    EXPECT_EQ(dice[1]->failTest, 102u);
    EXPECT_EQ(dice[1]->failValue, 1.5);
    EXPECT_FALSE(dice[0]->hasFailure);

    // The table's rows: all sites, then site 1's and site 2's.
    const std::string csv = TestsCsvOf(records);
    EXPECT_NE(csv.find("\n101,BAT,Vdown,,0,1,1,1,0.5,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n101,BAT,Vdown,,0,1,2,1,0.25,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n102,AUX (Vdown),Vdown,,0,1,all,2,1,0.7071067811865476,0.5,1.5,0,1,"), std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\n102,AUX (Vdown),Vdown,,0,1,2,1,1.5,0,1.5,1.5,0,1,"), std::string::npos)
        << "the failing AUX result is site 2's";
}

// A result whose part no PRR closes (its PIR opened again) counts for all
// sites, and for no site.
TEST(TestTable, AResultOfNoDieCountsForAllSitesOnly)
{
    const std::string csv = TestsCsvOf({
        Far{}, Mir{}, Pir{1, 1}, Result(101, 1, "A", 0.5, false), Pir{1, 1}, Result(101, 1, "A", 1.5, true),
        Part(1, 1, 0), Mrr{},
    });
    EXPECT_NE(csv.find("\n101,A,,,0,1,all,2,1,0.7071067811865476,0.5,1.5,0,1,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n101,A,,,0,1,1,1,1.5,0,1.5,1.5,0,1,"), std::string::npos) << csv;
}

TEST(TestTable, CsvLeavesOutWhatDoesNotExistAndDisarmsFormulas)
{
    const std::string csv = TestsCsvOf({
        Far{}, Mir{}, Pir{1, 1}, Result(101, 1, "=HYPERLINK(1)", 0.5, false), Part(1, 1, 0),
        Pir{1, 1}, Result(101, 1, "=HYPERLINK(1)", 0.5, false), Part(1, 1, 1), Mrr{},
    });
    EXPECT_NE(csv.find("\n101,'=HYPERLINK(1),,,0,1,all,2,0.5,0,0.5,0.5,0,0,0,,,,0\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n101,'=HYPERLINK(1),,,0,1,1,2,0.5,0,0.5,0.5,0,0,0,,,,\n"), std::string::npos) << csv;
}

// The page's data: each die's result of each test as its R4 bits in base
// 64, a die without that result as FFFFFFFF, NaN as the quiet NaN; none
// at all past the limit, which the page then names.
TEST(PageData, ResultsAsR4BitsPerDieOrNothingPastTheLimit)
{
    const std::vector<std::uint8_t> bytes = EncodeRecords({
        Far{}, Mir{}, Pir{1, 1}, Result(101, 1, "A", 0.5, false), Part(1, 1, 0),
        Pir{1, 1}, Result(102, 1, "B", 1.0, false), Part(1, 1, 1),
        Pir{1, 1}, Result(101, 1, "A", -2.0, true), Part(1, 3, 2), Mrr{},
    });
    const std::string page = MakeReportTexts(bytes.data(), bytes.size(), "t.stdf").page;
    // Test 101: 0.5 (0000003F), none (FFFFFFFF), -2 (000000C0) -> base 64.
    EXPECT_NE(page.find("\"results\":[\"AAAAP/////8AAADA\",\"/////wAAgD//////\"]"), std::string::npos) << page;
    EXPECT_NE(page.find("\"x\":[0,1,2]"), std::string::npos);
    EXPECT_NE(page.find("\"fail\":[-1,-1,0]"), std::string::npos) << "the third die failed test 101, the first";
    const std::string capped = MakeReportTexts(bytes.data(), bytes.size(), "t.stdf", 5).page;  // 3 dice x 2 tests
    EXPECT_NE(capped.find("\"results\":null"), std::string::npos);
    EXPECT_NE(capped.find("\"limit\":5"), std::string::npos);
}

}  // namespace
