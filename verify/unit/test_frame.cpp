// The module's frame on its own: record lookup, the limit rule, the site
// bookkeeping against a host that writes more than two words, the buffers
// as the module is loaded, and the sample message box.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "program/frame/frame.h"
#include "tester/core/host.h"
#include "verify/unit/load_time_buffers.h"

namespace {

void Put(MeasureResult& record, const char* name, int siteIndex, double value)
{
    std::memset(record.name, 0, sizeof record.name);
    std::strncpy(record.name, name, sizeof record.name);
    record.siteIndex = siteIndex;
    record.value = value;
}

ResultBuffer& FreshBuffer()
{
    static ResultBuffer buffer;
    for (auto& r : buffer)
        r = MeasureResult{};
    return buffer;
}

TEST(FindSiteResult, TakesFirstExactMatchForTheSite)
{
    struct Case {
        const char* what;
        ResultName wanted;
        int site;
        double expected;
    };
    // Buffer: [0] PIN_OS/1=-0.5  [1] Vref/0=2.5  [2] PIN_OS/0=-0.6  [3] PIN_OS/0=-0.7
    //         [4] Vref1/0=2.6  [5] Iref1/1=0.3  [6] Iref/1=0.2  [7] Trim_T12/0=1.5
    //         [8] Trim_T1/0=1.4  [9] A/1=0.1
    // Each prefix case puts the record that only a prefix comparison would
    // take ahead of the exact one.
    const Case cases[] = {
        {"no record for the name", "BAT", 0, 0.0},
        {"no record for the site", "Vref", 1, 0.0},
        {"lower record of two wins", "PIN_OS", 0, -0.6},
        {"other site's record is skipped", "PIN_OS", 1, -0.5},
        {"a record named by a prefix of the name does not match", "Vref1", 0, 2.6},
        {"a record whose name the wanted name prefixes does not match", "Iref", 1, 0.2},
        {"seven characters fill the compared word; an eighth in the record differs", "Trim_T1", 0, 1.4},
        {"one character", "A", 1, 0.1},
        {"match is case-sensitive", "pin_os", 0, 0.0},
    };
    ResultBuffer& b = FreshBuffer();
    Put(b[0], "PIN_OS", 1, -0.5);
    Put(b[1], "Vref", 0, 2.5);
    Put(b[2], "PIN_OS", 0, -0.6);
    Put(b[3], "PIN_OS", 0, -0.7);
    Put(b[4], "Vref1", 0, 2.6);
    Put(b[5], "Iref1", 1, 0.3);
    Put(b[6], "Iref", 1, 0.2);
    Put(b[7], "Trim_T12", 0, 1.5);
    Put(b[8], "Trim_T1", 0, 1.4);
    Put(b[9], "A", 1, 0.1);
    for (const Case& c : cases) {
        EXPECT_EQ(FindSiteResult(b, c.wanted, c.site), c.expected) << c.what;
    }
}

TEST(FindSiteResult, BytesAfterTheRecordsNulAreNotCompared)
{
    ResultBuffer& b = FreshBuffer();
    // The host leaves whatever it likes after a name's NUL.
    std::memset(b[0].name, 'x', sizeof b[0].name);
    std::memcpy(b[0].name, "VCC", 4);
    b[0].siteIndex = 0;
    b[0].value = 3.0;
    EXPECT_EQ(FindSiteResult(b, "VCC", 0), 3.0);
    // ...but the NUL itself must be there: "VCCx..." is another name.
    b[0].name[3] = 'x';
    EXPECT_EQ(FindSiteResult(b, "VCC", 0), 0.0);
}

TEST(FindSiteResult, NameWithoutNulMatchesNothing)
{
    ResultBuffer& b = FreshBuffer();
    // Record 0's name fills all 128 bytes with 'A': the longest name that
    // can be looked up, seven 'A's, is only its prefix.
    std::memset(b[0].name, 'A', RESULT_NAME_BYTES);
    b[0].siteIndex = 0;
    b[0].value = 9.0;
    EXPECT_EQ(FindSiteResult(b, "AAAAAAA", 0), 0.0);

    Put(b[1], "AAAAAAA", 0, 7.0);  // seven bytes + NUL
    EXPECT_EQ(FindSiteResult(b, "AAAAAAA", 0), 7.0);
}

TEST(FindSiteResult, RecordsPastTheLastAreNeverRead)
{
    static MeasureResult two[RESULT_RECORDS + 1];
    for (MeasureResult& r : two)  // a repeated run finds record 127 filled
        r = MeasureResult{};
    Put(two[RESULT_RECORDS], "VCC", 0, 5.0);  // record 128 belongs to no buffer
    EXPECT_EQ(FindSiteResult(two, "VCC", 0), 0.0);
    Put(two[RESULT_RECORDS - 1], "VCC", 0, 4.0);
    EXPECT_EQ(FindSiteResult(two, "VCC", 0), 4.0);
}

// Each site reads the first record of its index and name, whether the
// records are the pair a measurement of both sites leaves (0 then 1, one
// name) or only look like its start; a site without one reads 0.0 over
// whatever its target held.
TEST(ReadBothSites, TakesEachSitesFirstExactMatch)
{
    struct Record {
        const char* name;
        int siteIndex;
        double value;
    };
    struct Case {
        const char* what;
        std::vector<Record> records;
        double site1, site2;
    };
    const Case cases[] = {
        {"site 1 then site 2", {{"Vref", 0, 2.5}, {"Vref", 1, 2.6}, {"Vref", 1, 9.0}}, 2.5, 2.6},
        {"site 2 first", {{"Vref", 1, 2.6}, {"Vref", 0, 2.5}}, 2.5, 2.6},
        {"record 1 of a longer name", {{"Vref", 0, 2.5}, {"Vref1", 1, 9.0}, {"Vref", 1, 2.6}}, 2.5, 2.6},
        {"record 0 of a shorter name", {{"Vre", 0, 9.0}, {"Vref", 1, 2.6}, {"Vref", 0, 2.5}}, 2.5, 2.6},
        {"both records of site 1", {{"Vref", 0, 2.5}, {"Vref", 0, 9.0}}, 2.5, 0.0},
        {"both records of site 2", {{"Vref", 1, 2.6}, {"Vref", 1, 9.0}}, 0.0, 2.6},
        {"record 1 of site index 2", {{"Vref", 0, 2.5}, {"Vref", 2, 9.0}, {"Vref", 1, 2.6}}, 2.5, 2.6},
        {"no record of the name", {{"VCC", 0, 1.0}, {"VCC", 1, 1.0}}, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        ResultBuffer& b = FreshBuffer();
        for (size_t r = 0; r < c.records.size(); ++r)
            Put(b[r], c.records[r].name, c.records[r].siteIndex, c.records[r].value);
        double values[2] = {7.0, 7.0};
        ReadBothSites(b, "Vref", values);
        EXPECT_EQ(values[0], c.site1) << c.what;
        EXPECT_EQ(values[1], c.site2) << c.what;
    }
}

// The pair a measurement leaves, with the host's filler after each NUL: the
// names match on their bytes up to the NUL, and a name that runs on past
// it is another name, for either record.
TEST(ReadBothSites, ThePairMatchesWhateverFollowsEachNul)
{
    ResultBuffer& b = FreshBuffer();
    for (int r = 0; r < 2; ++r) {
        std::memset(b[r].name, 'x', sizeof b[r].name);
        std::memcpy(b[r].name, "Vref", 5);
        b[r].siteIndex = r;
        b[r].value = 2.5 + r;
    }
    double values[2] = {7.0, 7.0};
    ReadBothSites(b, "Vref", values);
    EXPECT_EQ(values[0], 2.5);
    EXPECT_EQ(values[1], 3.5);
    for (int r = 0; r < 2; ++r) {
        b[r].name[4] = 'x';
        values[0] = values[1] = 7.0;
        ReadBothSites(b, "Vref", values);
        EXPECT_EQ(values[r], 0.0) << "record " << r << " reads \"Vrefx\"";
        EXPECT_EQ(values[1 - r], 2.5 + (1 - r)) << "record " << r << " reads \"Vrefx\"";
        b[r].name[4] = '\0';
    }
}

TEST(CheckSiteLimit, IncludesBothBoundsAndFailsNaN)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value, low, high;
        bool pass;
    } cases[] = {
        {-0.8, -0.8, -0.3, true},   {-0.3, -0.8, -0.3, true},  {-0.55, -0.8, -0.3, true},
        {-0.81, -0.8, -0.3, false}, {-0.29, -0.8, -0.3, false}, {0.0, -0.8, -0.3, false},
        {std::nextafter(2.35, 0.0), 2.35, 2.65, false},        {std::nextafter(2.65, 3.0), 2.35, 2.65, false},
        {std::nan(""), -1e300, 1e300, false}, {inf, -1e300, 1e300, false}, {-inf, -1e300, 1e300, false},
        {inf, 0.0, inf, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckSiteLimit(c.value, c.low, c.high), c.pass)
            << c.value << " in [" << c.low << ", " << c.high << "]";
}

TEST(SiteState, SaveKeepsTheTwoFlagsWhenTheHostWritesFourWords)
{
    vt::Host host;
    host.trace.keepInMemory();
    host.state.siteFlags = {0, 1};
    host.extraSiteWords = {7, 9};  // lands on saved[0], saved[1]
    SaveActiveSites();
    EXPECT_EQ(g_sites.active[0], 0);
    EXPECT_EQ(g_sites.active[1], 1);
    EXPECT_EQ(g_sites.saved[0], 0);
    EXPECT_EQ(g_sites.saved[1], 1);
    ASSERT_EQ(host.trace.lines().size(), 2u);
    EXPECT_EQ(host.trace.lines()[0], "GetActiveSites(&active) -> 0, 1, 7, 9");
    EXPECT_EQ(host.trace.lines()[1], "SetActiveSites(0, 1, -1, -1)");

    host.state.siteFlags = {1, 1};  // an item narrowed the set meanwhile
    RestoreActiveSites();
    EXPECT_EQ(host.trace.lines().back(), "SetActiveSites(0, 1, -1, -1)");
    EXPECT_EQ(host.state.siteFlags[0], 0);
}

TEST(SiteState, OnlyAFlagOfExactlyOneIsActive)
{
    // 257 and -255 have a low byte of 1: a flag read as a byte would pass.
    const int32_t others[] = {0, 2, -1, 257, -255, INT32_MIN, INT32_MAX};
    for (int32_t flag : others) {
        vt::Host host;
        host.state.siteFlags = {flag, 1};
        SaveActiveSites();
        double pass[2] = {0.5, 0.5};
        StartSitePass(pass);
        EXPECT_EQ(pass[0], 0.0) << "flag " << flag;
        EXPECT_EQ(pass[1], 1.0) << "flag " << flag;
        EXPECT_FALSE(SiteActive(0)) << "flag " << flag;
    }
}

TEST(ResultBuffers, HoldTheLoadTimeRecordInEverySlot)
{
    // Other cases have measured into the buffers by now: look at them as
    // they were before the first case ran.
    for (int b = 0; b < RESULT_BUFFERS; ++b) {
        for (int r = 0; r < RESULT_RECORDS; ++r) {
            const MeasureResult& rec = vt::unit::kLoadTimeBuffers[b][r];
            bool nameZero = true;
            for (char c : rec.name)
                nameZero = nameZero && c == 0;
            ASSERT_TRUE(nameZero) << "buffer " << b << " record " << r;
            ASSERT_EQ(rec.hostTag, -1) << "buffer " << b << " record " << r;
            ASSERT_EQ(rec.siteIndex, -1) << "buffer " << b << " record " << r;
            ASSERT_EQ(rec.value, 0.0) << "buffer " << b << " record " << r;
            ASSERT_EQ(rec.hostTail, -1) << "buffer " << b << " record " << r;
        }
    }
    EXPECT_EQ(sizeof g_resultBuffers, RESULT_BUFFERS * 19456u);
}

TEST(SampleExport, ShowsTheTaskModalBoxAndTouchesNothingElse)
{
    vt::Host host;
    host.trace.keepInMemory();
    host.state.siteFlags = {0, 1};
    SiteState before = g_sites;
    EXPECT_TRUE(Trim_Fuse_Trim_ALL(12345));
    ASSERT_EQ(host.trace.lines().size(), 1u);
    EXPECT_EQ(host.trace.lines()[0],
              "MessageBoxA(0, \"Your testing program is runnung!!\", \"TR6800--User Program Sample\", 0x2040) "
              "-> IDOK");
    EXPECT_EQ(std::memcmp(&before, &g_sites, sizeof before), 0);
    EXPECT_EQ(host.state.siteFlags[0], 0);
}

}  // namespace
