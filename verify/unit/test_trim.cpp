// The reference items and the fuse trim: the trim code of every window
// edge and of readings outside the table, the fuse numbers BlowFuse
// ignores, the result buffer each measurement belongs to, and the three
// items in flow order on modelled dice, where a wrong code, a pulse on the
// wrong site or a site set left narrowed shows as a die failing or skipped
// after trimming.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "program/frame/frame.h"
#include "program/frame/instruments.h"
#include "tester/core/host.h"
#include "tester/core/scenario.h"
#include "tester/device/device_model.h"
#include "program/items/trim/trim_state.h"
#include "verify/unit/load_time_buffers.h"

bool BlowFuse(int32_t fuse);

namespace {

// The row values of one site's trim code, as "T1 T2 T3" bits.
std::string LoggedCode(const vt::Host& host, int site)
{
    std::string code;
    for (const char* item : {"T1", "T2", "T3"})
        for (const vt::DatalogRow& row : host.rows)
            if (row.site == site && row.item == item)
                code += row.value == 1.0 ? '1' : row.value == 0.0 ? '0' : '?';
    return code;
}

// The fuse pads that saw the 5 V pulse, in order.
std::string PulsedPads(const vt::Host& host)
{
    std::string pads;
    for (const std::string& line : host.trace.lines())
        for (const char* pad : {"Trim_T1", "Trim_T2", "Trim_T3"})
            if (line.rfind(std::string("ViForceVoltage(\"") + pad + "\", 5,", 0) == 0)
                pads += std::string(pads.empty() ? "" : " ") + (pad + 5);
    return pads;
}

TEST(TrimWindow, EachBoundaryBelongsToTheWindowAboveAndEveryReadingGetsACode)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double volts;
        const char* code;    // T1 T2 T3
        const char* pulsed;  // fuses pulsed, in order
    } cases[] = {
        {std::nextafter(2.435, 0.0), "111", "T1 T2 T3"},
        {2.435,                      "110", "T1 T2"},
        {std::nextafter(2.461, 0.0), "110", "T1 T2"},
        {2.461,                      "101", "T1 T3"},
        {std::nextafter(2.487, 0.0), "101", "T1 T3"},
        {2.487,                      "000", ""},
        {2.5,                        "000", ""},
        {std::nextafter(2.514, 0.0), "000", ""},
        {2.514,                      "001", "T3"},
        {std::nextafter(2.54, 0.0),  "001", "T3"},
        {2.54,                       "010", "T2"},
        {std::nextafter(2.566, 0.0), "010", "T2"},
        {2.566,                      "011", "T2 T3"},
        {3.3,                        "011", "T2 T3"},
        {inf,                        "011", "T2 T3"},
        {0.0,                        "111", "T1 T2 T3"},
        {-0.1,                       "111", "T1 T2 T3"},
        {-inf,                       "111", "T1 T2 T3"},
        {std::nan(""),               "111", "T1 T2 T3"},
    };
    for (const Case& c : cases) {
        vt::Host host;
        host.trace.keepInMemory();
        host.state.siteFlags = {1, 1};
        g_preTrimVref[0] = c.volts;
        g_preTrimVref[1] = c.volts;
        EXPECT_TRUE(Trim_Fuse_Trim_Fuse_test(0));
        EXPECT_EQ(LoggedCode(host, 1), c.code) << c.volts << " V";
        EXPECT_EQ(LoggedCode(host, 2), c.code) << c.volts << " V";
        EXPECT_EQ(PulsedPads(host), c.pulsed) << c.volts << " V";
    }
}

TEST(BlowFuse, NumbersOtherThanOneToThreeTouchNothing)
{
    vt::Host host;
    host.trace.keepInMemory();
    host.state.siteFlags = {1, 1};
    for (int32_t fuse : {0, 4, -1, INT_MIN, INT_MAX})
        EXPECT_TRUE(BlowFuse(fuse)) << fuse;
    EXPECT_TRUE(host.trace.lines().empty());
}

// Each measurement call site has a buffer of its own; the host's records
// for one item must never land where another item reads.
TEST(ReferenceItems, EachMeasurementWritesOnlyItsOwnBuffer)
{
    using Item = bool (*)(int32_t);
    struct Case {
        const char* item;
        Item run;
        int vrefBuffer, vccBuffer;
    } cases[] = {
        {"pre-trim", Vref_Pre_Vref_Pre_test, BUFFER_PRE_TRIM_VREF, BUFFER_PRE_TRIM_VCC},
        {"post-trim", Vref_Aft_Vref_Aft_test, BUFFER_POST_TRIM_VREF, BUFFER_POST_TRIM_VCC},
    };
    for (const Case& c : cases) {
        vt::Host host;
        vt::ScriptedResponder script;
        host.responder = &script;
        host.state.siteFlags = {1, 1};
        script.measurements["Vref"].next.push_back(vt::MeasureAnswer{{{-1, "*", false, 0, 2.5}, {-1, "*", false, 1, 2.5}}});
        script.measurements["VCC"].next.push_back(vt::MeasureAnswer{{{-1, "*", false, 0, 4e-4}, {-1, "*", false, 1, 4e-4}}});
        // A record that earlier cases left as this item writes it would hide the write.
        vt::unit::RestoreLoadTimeBuffers();
        static ResultBuffer before[RESULT_BUFFERS];
        std::memcpy(before, g_resultBuffers, sizeof before);

        c.run(0);

        for (int b = 0; b < RESULT_BUFFERS; ++b) {
            const bool written = std::memcmp(before[b], g_resultBuffers[b], sizeof before[b]) != 0;
            EXPECT_EQ(written, b == c.vrefBuffer || b == c.vccBuffer) << c.item << ", buffer " << b;
        }
        EXPECT_STREQ(g_resultBuffers[c.vrefBuffer][1].name, "Vref") << c.item;
        EXPECT_STREQ(g_resultBuffers[c.vccBuffer][1].name, "VCC") << c.item;
        ASSERT_EQ(host.judgements.size(), 1u) << c.item;
        EXPECT_TRUE(host.judgements[0].pass[0] && host.judgements[0].pass[1]) << c.item;
    }
}

// ---------------------------------------------------------------------------
// The three items in flow order on modelled dice

class TrimFlow : public testing::Test {
protected:
    vt::Host host;
    vt::DeviceModel model;

    void SetUp() override
    {
        host.trace.keepInMemory();
        host.responder = &model;
    }

    void Load(double reference1, double reference2, int wontBlow1 = -1)
    {
        vt::DieParams d1 = vt::TypicalDie(), d2 = vt::TypicalDie();
        d1.untrimmedReference = reference1;
        d2.untrimmedReference = reference2;
        if (wontBlow1 >= 0)
            d1.fuseWontBlow[wontBlow1] = true;
        model.load(0, d1);
        model.load(1, d2);
    }

    // INIT, then the device as the leakage item leaves it: both supplies at
    // 2.7 V and connected, "CS" driven low.
    void PowerAsAfterLeakage()
    {
        host.state.siteFlags = {1, 1};
        INIT_TextMode1(0);
        SetSupply("VCC", 2.7, 0, 4, 1);
        SetSupply("IOVDD", 2.7, 0, 4, 1);
        ForceVoltage("CS", 0.0, 1, 4, 1);
    }

    void RunTrimItems()
    {
        Vref_Pre_Vref_Pre_test(0);
        Trim_Fuse_Trim_Fuse_test(0);
        Vref_Aft_Vref_Aft_test(0);
    }

    // The row of `item` for `site`, or nullptr.
    const vt::DatalogRow* Row(const char* item, int site) const
    {
        for (const vt::DatalogRow& row : host.rows)
            if (row.item == item && row.site == site)
                return &row;
        return nullptr;
    }
};

TEST_F(TrimFlow, DiceFromEveryWindowLandWithinTheTightLimits)
{
    // Untrimmed references about the middle of each window, paired so that
    // the two sites need different fuses.
    const double pairs[][2] = {
        {2.420, 2.580}, {2.448, 2.553}, {2.474, 2.527}, {2.500, 2.474}, {2.527, 2.448}, {2.553, 2.420},
    };
    for (const auto& pair : pairs) {
        host.rows.clear();
        host.judgements.clear();
        Load(pair[0], pair[1]);
        PowerAsAfterLeakage();
        RunTrimItems();
        for (int site = 1; site <= 2; ++site) {
            const vt::DatalogRow* before = Row("Vref1", site);
            const vt::DatalogRow* after = Row("Vref2", site);
            ASSERT_TRUE(before && after) << pair[site - 1] << " V, site " << site;
            EXPECT_EQ(before->value, pair[site - 1]);
            EXPECT_TRUE(after->pass()) << pair[site - 1] << " V trimmed to " << after->value;
            EXPECT_TRUE(Row("Iref2", site) && Row("Iref2", site)->pass()) << pair[site - 1] << " V";
        }
        ASSERT_EQ(host.judgements.size(), 2u);
        const vt::Judgement& post = host.judgements[1];
        EXPECT_TRUE(post.judged[0] && post.judged[1]) << pair[0] << " / " << pair[1] << " V";
        EXPECT_TRUE(post.pass[0] && post.pass[1]) << pair[0] << " / " << pair[1] << " V";
    }
}

// Site 1 needs T1 and T3, site 2 only T2, so the last pulse runs on site 1
// alone.  Site 2 must still be verified after trimming, and still end up
// in the powered state the converter test starts from.
TEST_F(TrimFlow, DieThatSkipsTheLastPulseIsStillVerified)
{
    Load(2.474, 2.553);
    PowerAsAfterLeakage();
    RunTrimItems();
    EXPECT_EQ(LoggedCode(host, 1), "101");
    EXPECT_EQ(LoggedCode(host, 2), "010");
    ASSERT_TRUE(Row("Vref2", 2));
    ASSERT_EQ(host.judgements.size(), 2u);
    EXPECT_TRUE(host.judgements[1].judged[1]);
    EXPECT_TRUE(host.judgements[1].pass[1]);
    EXPECT_EQ(model.dieState(1)->fuseBlown, (std::array<bool, 3>{false, true, false}));
    EXPECT_EQ(model.dieState(0)->fuseBlown, (std::array<bool, 3>{true, false, true}));
}

TEST_F(TrimFlow, FuseThatWillNotBlowFailsOnlyItsDieAfterTrimming)
{
    Load(2.420, 2.420, /*wontBlow1=*/1);  // both need all three; site 1's T2 stays
    PowerAsAfterLeakage();
    RunTrimItems();
    ASSERT_EQ(host.judgements.size(), 2u);
    EXPECT_TRUE(host.judgements[0].pass[0] && host.judgements[0].pass[1]);
    EXPECT_FALSE(host.judgements[1].pass[0]);
    EXPECT_TRUE(host.judgements[1].pass[1]);
}

}  // namespace
