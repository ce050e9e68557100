// Converter codes from the fail log and the arithmetic behind them: the
// weight of a fail address, the saturating float64 -> int32 of the code
// sum, and the capture against fail logs that no conversion can produce.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "program/frame/frame.h"
#include "tester/core/host.h"
#include "tester/core/scenario.h"
#include "tester/device/random.h"
#include "program/items/converter/code_capture.h"
#include "program/items/converter/saturate.h"

extern double g_vbatDeviation[2];  // the battery conversion's judged values

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

TEST(FailBitPosition, WrapsInThirtyTwoBits)
{
    const struct {
        int32_t address, position;
    } cases[] = {
        {44, 0},
        {0, 44},
        {48, -4},
        {kMax, -2147483603},
        {kMin, kMin + 44},
        {-2147483603, kMax},        // 44 + 2147483603 is exactly INT32_MAX
        {-2147483604, kMin},        // one past: wraps to INT32_MIN
        {-2147483605, -2147483647},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FailBitPosition(c.address), c.position) << "address " << c.address;
}

TEST(FailWeight, IsTwoToTheFortyFourMinusAddress)
{
    const struct {
        int32_t address;
        double weight;
    } cases[] = {
        {44, 1.0},          {43, 2.0},          {33, 2048.0},        {32, 4096.0},
        {23, 2097152.0},    {45, 0.5},          {48, 0.0625},        {13, 2147483648.0},
        {0, 0x1p44},        {-979, 0x1p1023},   {-980, kInf},        {-2147483603, kInf},
        {1118, 0x1p-1074},  {1119, 0.0},        {kMax, 0.0},         {kMin, 0.0},
        {-2147483604, 0.0}, {-2147483605, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FailWeight(c.address), c.weight) << "address " << c.address;
}

// Every power of two a double can hold, built by doubling and halving
// (both exact), against the weight of the matching address.
TEST(FailWeight, ExactForEveryRepresentablePower)
{
    double power = 1.0;
    for (int e = 0; e <= 1023; ++e, power *= 2.0)
        ASSERT_EQ(FailWeight(44 - e), power) << "2^" << e;
    power = 1.0;
    for (int e = 0; e >= -1074; --e, power /= 2.0)
        ASSERT_EQ(FailWeight(44 - e), power) << "2^" << e;
    EXPECT_EQ(power, 0.0);  // halving once more leaves the doubles
}

TEST(TruncateToInt32, TruncatesTowardZeroAndSaturates)
{
    const struct {
        double value;
        int32_t result;
    } cases[] = {
        {0.0, 0},
        {0.9375, 0},
        {-0.9375, 0},
        {409.9375, 409},
        {-409.9375, -409},
        {2147483647.0, kMax},
        {std::nextafter(2147483648.0, 0.0), kMax},
        {2147483648.0, kMax},
        {1e300, kMax},
        {kInf, kMax},
        {-2147483648.0, kMin},
        {-2147483648.5, kMin},
        {-2147483649.0, kMin},
        {-1e300, kMin},
        {-kInf, kMin},
        {std::nan(""), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TruncateToInt32(c.value), c.result) << "value " << c.value;
}

// Both sites active; the case's fail log on site 1, nothing on site 2.
class Capture : public testing::Test {
protected:
    vt::Host host;

    void Site1Log(const std::vector<int>& addresses, std::optional<int> count)
    {
        host.state.fails[0] = addresses;
        host.state.reportedFailCount[0] = count;
        host.state.fails[1].clear();
        host.state.reportedFailCount[1].reset();
        g_sites.active[0] = 1;
        g_sites.active[1] = 1;
    }
    long long FailLogCalls() const { return host.opCount[static_cast<int>(vt::OpKind::FailLog)]; }
};

TEST_F(Capture, ReadsHostileLogsAsTheyCome)
{
    const struct {
        const char* what;
        std::vector<int> addresses;
        std::optional<int> count;  // nullopt: the number of addresses
        double code;
        long long reads;  // GetFailAddress calls
    } cases[] = {
        {"negative count", {44}, -5, 0.0, 0},
        {"INT32_MIN count", {44}, kMin, 0.0, 0},
        {"zero count", {44}, 0, 0.0, 0},
        {"count below the listed fails", {44, 43}, 1, 1.0, 1},
        {"count above: host answers address 0", {44}, 3, 1.0 + 2 * 0x1p44, 3},
        {"INT32_MIN and INT32_MAX weigh nothing", {kMin, 44, kMax}, std::nullopt, 1.0, 3},
        {"bit position 1024 is +inf", {-980, 44}, std::nullopt, kInf, 2},
        {"two infinities stay +inf", {-980, -980}, std::nullopt, kInf, 2},
        {"2^1023 twice overflows to +inf", {-979, -979}, std::nullopt, kInf, 2},
        {"a million fails at address 0", {}, 1000000, 1000000 * 0x1p44, 1000000},
    };
    for (const auto& c : cases) {
        Site1Log(c.addresses, c.count);
        const long long before = FailLogCalls();
        g_converterCode[1] = 7.0;  // must be rebuilt, not kept
        EXPECT_TRUE(CaptureConverterCodes()) << c.what;
        EXPECT_EQ(g_converterCode[0], c.code) << c.what;
        EXPECT_EQ(g_converterCode[1], 0.0) << c.what;
        EXPECT_EQ(FailLogCalls() - before, 2 + c.reads) << c.what;
    }
}

// The code as the doubles add it, fail by fail in the host's order: what
// the capture must give for any log.
double DoubleSum(const std::vector<int>& addresses)
{
    double code = 0.0;
    for (int a : addresses)
        code = FailWeight(a) + code;
    return code;
}

std::vector<int> AtPositions(std::initializer_list<std::pair<int, int>> runs)  // {bit position, fails}
{
    std::vector<int> addresses;
    for (auto [position, fails] : runs)
        addresses.insert(addresses.end(), static_cast<size_t>(fails), 44 - position);
    return addresses;
}

// Integer sums stand in for the doubles only where both agree: addresses
// 0..44 (bit positions 44..0) and at most 256 fails.  Around each edge, and
// where a fail leaves the range after others or before others, the code
// must be the doubles' to the bit, with every address read once, in order.
TEST_F(Capture, IntegerSumsEqualTheDoublesAtTheirEdges)
{
    const struct {
        const char* what;
        std::vector<int> addresses;
    } cases[] = {
        {"a sane conversion", AtPositions({{11, 1}, {7, 1}, {3, 1}, {0, 1}})},
        {"position 44", AtPositions({{44, 1}, {0, 1}})},
        {"position 45", AtPositions({{45, 1}, {0, 1}})},
        {"256 fails at 44: 2^52", AtPositions({{44, 256}})},
        {"257 fails at 44", AtPositions({{44, 257}})},
        {"255 fails at 44, then 45 and 0", AtPositions({{44, 255}, {45, 1}, {0, 1}})},
        {"257 fails mixed", AtPositions({{44, 200}, {0, 57}})},
        {"a fraction first", AtPositions({{-1, 1}, {44, 3}, {0, 1}})},
        {"a fraction last", AtPositions({{44, 3}, {0, 1}, {-1, 1}})},
        {"2^52 then a half and 1", AtPositions({{44, 256}, {-1, 1}, {0, 1}})},
        // Past 2^53 the doubles round where integers would not.
        {"512 fails at 44, then two 1s", AtPositions({{44, 512}, {0, 2}})},
        {"254 fails at 46, then two 1s", AtPositions({{46, 254}, {0, 2}})},
        {"position 53 then ones", AtPositions({{53, 1}, {0, 3}})},
        {"ones then position 1023 then ones", AtPositions({{0, 5}, {1023, 1}, {0, 5}})},
        {"+inf in the middle", AtPositions({{3, 2}, {1024, 1}, {3, 2}})},
        {"positions that wrap", {44, kMin, 44, kMax, 43}},
        {"below the subnormals", AtPositions({{5, 1}, {-1075, 1}, {5, 1}})},
    };
    for (const auto& c : cases) {
        Site1Log(c.addresses, std::nullopt);
        const long long before = FailLogCalls();
        CaptureConverterCodes();
        EXPECT_EQ(g_converterCode[0], DoubleSum(c.addresses)) << c.what;
        EXPECT_EQ(FailLogCalls() - before, 2 + static_cast<long long>(c.addresses.size())) << c.what;
    }
}

// Random logs over the edges of both ranges, the same check.
TEST_F(Capture, IntegerSumsEqualTheDoublesOnRandomLogs)
{
    vt::Random rng(16);
    const int positions[] = {-1075, -1074, -1, 0, 1, 11, 12, 43, 44, 45, 52, 53, 1023, 1024};
    for (int run = 0; run < 400; ++run) {
        std::vector<int> addresses;
        const int fails = rng.below(4) == 0 ? 250 + rng.below(12) : rng.below(40);
        const bool inRange = rng.below(2) == 0;  // half the logs stay in 0..44 but for a rare fail
        for (int k = 0; k < fails; ++k) {
            const int p = inRange && rng.below(100) != 0 ? rng.below(45)
                                                         : positions[rng.below(static_cast<int>(std::size(positions)))];
            addresses.push_back(44 - p);
        }
        Site1Log(addresses, std::nullopt);
        const long long before = FailLogCalls();
        CaptureConverterCodes();
        ASSERT_EQ(g_converterCode[0], DoubleSum(addresses)) << "run " << run << ", " << fails << " fails";
        ASSERT_EQ(FailLogCalls() - before, 2 + fails) << "run " << run << ", every fail read once";
    }
}

TEST_F(Capture, SiteWithFlagOtherThanOneIsNeitherQueriedNorKept)
{
    // 257 and -255 have a low byte of 1: only the whole word counts.
    const int32_t flags[] = {0, 2, -1, 257, -255, kMin, INT32_MAX};
    for (int32_t flag : flags) {
        host.state.fails[0] = {44};
        host.state.fails[1] = {43, 33};
        g_sites.active[0] = 1;
        g_sites.active[1] = 1;
        CaptureConverterCodes();
        ASSERT_EQ(g_converterCode[1], 2050.0);

        host.trace.keepInMemory();
        host.trace.clearMemory();
        g_sites.active[1] = flag;
        CaptureConverterCodes();
        EXPECT_EQ(g_converterCode[0], 1.0) << "flag " << flag;
        EXPECT_EQ(g_converterCode[1], 0.0) << "flag " << flag;
        const std::vector<std::string> expected = {"GetFailCount(1) -> 1", "GetFailAddress(1, 0) -> 44"};
        EXPECT_EQ(host.trace.lines(), expected) << "flag " << flag;
    }
}

// The item leaves the last run's code in g_converterCode, fraction and all,
// while only whole codes reach the average.
TEST(BatteryConversion, LeavesLastCaptureAndDeviationForBothSites)
{
    vt::Host host;
    vt::ScriptedResponder script;
    host.responder = &script;
    host.state.siteFlags = {1, 0};
    auto& runs = script.patterns[23].next;
    vt::FailAnswer discarded, code410, code409half;
    discarded.addresses[0] = {23};
    code410.addresses[0] = {36, 37, 40, 41, 43};
    code410.addresses[1] = {44};
    code409half.addresses[0] = {36, 37, 40, 41, 44, 45};
    runs.push_back(discarded);
    runs.insert(runs.end(), 9, code410);
    runs.push_back(code409half);

    EXPECT_TRUE(SER_VBAT_SER_VBAT(0));
    EXPECT_EQ(g_converterCode[0], 409.5);
    EXPECT_EQ(g_converterCode[1], 0.0);   // site 2 inactive: never captured
    EXPECT_EQ(g_vbatDeviation[0], -1.0);  // 9 * 410 + 409 = 4099
    EXPECT_EQ(g_vbatDeviation[1], -410.0);
    ASSERT_EQ(host.judgements.size(), 1u);
    EXPECT_EQ(host.judgements[0].values[0], -1.0);
    EXPECT_EQ(host.judgements[0].values[1], -410.0);
    ASSERT_EQ(host.rows.size(), 2u);
    EXPECT_EQ(host.rows[0].item, "Dout");
    EXPECT_EQ(host.rows[0].value, 409.0);
    EXPECT_EQ(host.rows[1].item, "Vbat");
    EXPECT_EQ(host.rows[1].value, -1.0);
}

}  // namespace
