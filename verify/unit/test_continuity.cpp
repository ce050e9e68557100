// The continuity and leakage items against a host that answers like a
// tester: a pad only reads its good voltage when it is on the channel being
// measured (its own channel, or "PIN_OS" with its relay and no other closed)
// while the polarity's current is forced and both supplies sit at 0 V.
// Anything else reads as no record, which fails the site.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tester/core/host.h"
#include "tester/core/scenario.h"
#include "program/items/continuity/pad_continuity.h"
#include "verify/unit/load_time_buffers.h"

extern double g_ioffVcc[2];
extern double g_ioffIovdd[2];
extern double g_ioffValue[2];

namespace {

struct PadRef {
    const char* item;
    const char* relay;  // nullptr: the pad has a channel named as the item
};

// The -100 uA list; the +100 uA list is the same without "BAT".
const PadRef kPads[] = {
    {"BAT", nullptr},       {"AUX", nullptr},       {"Vref", nullptr},      {"CS", nullptr},
    {"BUSY", "RL_BUSY"},    {"X+", "RL_XZ"},        {"X-", "RL_XF"},        {"Y+", "RL_YZ"},
    {"Y-", "RL_YF"},        {"PENIRQ", "RL_PENIRQ"}, {"DOUT", "RL_DOUT"},    {"DIN", "RL_DIN"},
    {"DCLK", "RL_DCLK"},
};

struct Polarity {
    const char* name;
    bool (*item)(int32_t);
    const PadRef* pads;
    int count;
    double current;   // A the pad must see while measured
    double good;      // V of a good pad
    double open;      // V of an open pad
    bool rl5ClosedAfter;
};

const Polarity kPolarities[] = {
    {"-100 uA", Vdown_Vdown_test, kPads, 13, -0.0001, -0.55, -1.9, true},
    {"+100 uA", Vup_Vup_test, kPads + 1, 12, 0.0001, 0.55, 1.9, false},
};

class PadHost : public vt::Responder {
public:
    PadHost(const Polarity& p, int failAt1, int failAt2) : p_(p), failAt_{failAt1, failAt2} {}

    std::vector<int> measured;  // pad index per measurement, -1 = not a clean connection

    std::vector<vt::RecordWrite> measure(vt::MeasureKind, const std::string& name,
                                         const vt::InstrumentState& state) override
    {
        int pad = PadOnChannel(name, state);
        measured.push_back(pad);
        const vt::ViChannel* ch = state.channel(name);
        const vt::Supply* vcc = state.supply("VCC");
        const vt::Supply* iovdd = state.supply("IOVDD");
        bool forced = ch && ch->connected && ch->kind == vt::ForceKind::Current && ch->value == p_.current;
        bool powered = vcc && vcc->connected && vcc->volts == 0.0 && iovdd && iovdd->connected && iovdd->volts == 0.0;
        if (pad < 0 || !forced || !powered)
            return {};
        vt::SiteReadings r;
        for (int s = 0; s < 2; ++s)
            r[s] = pad == failAt_[s] ? p_.open : p_.good;
        return vt::ConsecutiveRecords(name, r);
    }
    void patternRun(const vt::PatternRun&, vt::InstrumentState&) override {}

private:
    int PadOnChannel(const std::string& channel, const vt::InstrumentState& state) const
    {
        int closed = -1, closedCount = 0;
        for (int k = 0; k < p_.count; ++k)
            if (p_.pads[k].relay && state.relayClosed(p_.pads[k].relay)) {
                closed = k;
                ++closedCount;
            }
        if (channel == "PIN_OS")
            return closedCount == 1 ? closed : -1;
        for (int k = 0; k < p_.count; ++k)
            if (!p_.pads[k].relay && channel == p_.pads[k].item)
                return closedCount == 0 ? k : -1;
        return -1;
    }

    const Polarity& p_;
    int failAt_[2];
};

// Every combination of the pad at which each site fails (count = never):
// rows, measured pads, judgement and the state left behind follow from it.
TEST(Continuity, FailingPadsDecideRowsSkippedPadsAndJudgement)
{
    for (const Polarity& p : kPolarities) {
        for (int f1 = 0; f1 <= p.count; ++f1) {
            for (int f2 = 0; f2 <= p.count; ++f2) {
                SCOPED_TRACE(std::string(p.name) + " site 1 fails at " + std::to_string(f1) + ", site 2 at " +
                             std::to_string(f2));
                vt::Host host;
                PadHost pads(p, f1, f2);
                host.responder = &pads;
                host.state.siteFlags = {1, 1};

                EXPECT_TRUE(p.item(0));

                int last = (f1 < p.count && f2 < p.count) ? std::max(f1, f2) : p.count - 1;
                std::vector<int> wantMeasured;
                for (int k = 0; k <= last; ++k)
                    wantMeasured.push_back(k);
                EXPECT_EQ(pads.measured, wantMeasured);

                const int failAt[2] = {f1, f2};
                for (int s = 0; s < 2; ++s) {
                    std::vector<std::string> want, got;
                    for (int k = 0; k <= std::min(failAt[s], p.count - 1); ++k)
                        want.push_back(p.pads[k].item);
                    for (const vt::DatalogRow& row : host.rows)
                        if (row.site == s + 1)
                            got.push_back(row.item);
                    EXPECT_EQ(got, want) << "rows of site " << s + 1;
                }

                ASSERT_EQ(host.judgements.size(), 1u);
                EXPECT_EQ(host.judgements[0].values[0], f1 == p.count ? 1.0 : 0.0);
                EXPECT_EQ(host.judgements[0].values[1], f2 == p.count ? 1.0 : 0.0);
                EXPECT_EQ(host.judgements[0].low, 0.9);
                EXPECT_EQ(host.judgements[0].high, 1.1);

                for (int k = 0; k < p.count; ++k) {
                    if (p.pads[k].relay)
                        EXPECT_FALSE(host.state.relayClosed(p.pads[k].relay)) << p.pads[k].relay;
                    const char* channel = p.pads[k].relay ? "PIN_OS" : p.pads[k].item;
                    const vt::ViChannel* ch = host.state.channel(channel);
                    if (k <= last) {
                        ASSERT_NE(ch, nullptr) << channel;
                        EXPECT_FALSE(ch->connected) << channel;
                        EXPECT_EQ(ch->kind, vt::ForceKind::None) << channel;
                    } else if (!p.pads[k].relay) {
                        EXPECT_EQ(ch, nullptr) << "skipped pad's channel " << channel << " was touched";
                    }
                }
                EXPECT_EQ(host.state.relayClosed("RL_5"), p.rl5ClosedAfter);
                for (const char* supply : {"VCC", "IOVDD"}) {
                    const vt::Supply* s = host.state.supply(supply);
                    ASSERT_NE(s, nullptr) << supply;
                    EXPECT_FALSE(s->connected) << supply;
                    EXPECT_EQ(s->volts, 0.0) << supply;
                    EXPECT_EQ(s->currentLimit, 0.09) << supply;
                }
            }
        }
    }
}

// A host that writes every measurement into the next free record of the
// buffer it is handed, site 1 only, so the buffer shows every name it got.
class RecordEverything : public vt::Responder {
public:
    std::vector<vt::RecordWrite> measure(vt::MeasureKind kind, const std::string& name,
                                         const vt::InstrumentState& state) override
    {
        vt::RecordWrite w;
        w.index = next_++;
        w.name = name;
        w.siteIndex = 0;
        // A good pad for either polarity, a small leakage for a supply.
        const vt::ViChannel* ch = state.channel(name);
        w.value = kind == vt::MeasureKind::Supply ? 1e-6 : (ch && ch->value < 0 ? -0.5 : 0.5);
        return {w};
    }
    void patternRun(const vt::PatternRun&, vt::InstrumentState&) override {}

private:
    int next_ = 0;
};

// Each measurement call site has a buffer of its own; a buffer shared with
// another item would hand that item's stale records to the lookups.
TEST(Continuity, EachItemMeasuresIntoItsOwnBuffer)
{
    const std::vector<std::string> pinOs(9, "PIN_OS");
    auto down = std::vector<std::string>{"BAT", "AUX", "Vref", "CS"};
    down.insert(down.end(), pinOs.begin(), pinOs.end());
    auto up = std::vector<std::string>{"AUX", "Vref", "CS"};
    up.insert(up.end(), pinOs.begin(), pinOs.end());
    struct Case {
        const char* what;
        bool (*item)(int32_t);
        std::map<int, std::vector<std::string>> written;  // buffer -> record names; the others stay empty
    } cases[] = {
        {"-100 uA", Vdown_Vdown_test, {{BUFFER_VDOWN, down}}},
        {"+100 uA", Vup_Vup_test, {{BUFFER_VUP, up}}},
        {"leakage", Ioff_Ioff_test, {{BUFFER_IOFF_VCC, {"VCC"}}, {BUFFER_IOFF_IOVDD, {"IOVDD"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vt::unit::RestoreLoadTimeBuffers();
        vt::Host host;
        RecordEverything records;
        host.responder = &records;
        host.state.siteFlags = {1, 0};
        EXPECT_TRUE(c.item(0));
        for (int b = 0; b < RESULT_BUFFERS; ++b) {
            std::vector<std::string> names;
            for (const MeasureResult& r : g_resultBuffers[b])
                if (r.siteIndex != -1)
                    names.push_back(r.name);
            const auto want = c.written.find(b);
            EXPECT_EQ(names, want == c.written.end() ? std::vector<std::string>{} : want->second) << "buffer " << b;
        }
    }
}

// Queues `times` answers for `name`: one record per site, site 1 first.
void Answer(vt::ScriptedResponder& script, const char* name, int times, double s1, double s2)
{
    vt::MeasureAnswer a;
    a.records = vt::ConsecutiveRecords(name, {s1, s2});
    for (int k = 0; k < times; ++k)
        script.measurements[name].next.push_back(a);
}

TEST(Continuity, ValueArrayKeepsTheLastPadMeasured)
{
    vt::Host host;
    vt::ScriptedResponder script;
    host.responder = &script;
    Answer(script, "AUX", 1, 0.5, 0.6);
    Answer(script, "Vref", 1, 0.51, 0.61);
    Answer(script, "CS", 1, 0.52, 0.62);
    Answer(script, "PIN_OS", 1, 0.53, 0.63);  // BUSY
    Answer(script, "PIN_OS", 1, 0.1, 1.5);    // X+: both fail, the pass ends
    // What earlier cases left in both arrays, replaced by marks that no pad reads.
    g_vupValue[0] = g_vupValue[1] = 7.0;
    g_vdownValue[0] = g_vdownValue[1] = 7.0;
    Vup_Vup_test(0);
    EXPECT_EQ(g_vupValue[0], 0.1);
    EXPECT_EQ(g_vupValue[1], 1.5);
    EXPECT_EQ(g_vdownValue[0], 7.0) << "the -100 uA array is not this item's";
    EXPECT_EQ(g_vdownValue[1], 7.0) << "the -100 uA array is not this item's";
}

// Each supply's reading is in uA before the two are added: -1.5e-6 A and
// 0.5e-6 A give exactly -1, while adding the amperes first gives
// -1.0000000000000002 and fails a site that sits on the low limit.
TEST(Leakage, ScalesEachSupplyBeforeAdding)
{
    vt::Host host;
    vt::ScriptedResponder script;
    host.responder = &script;
    host.state.siteFlags = {1, 1};
    Answer(script, "VCC", 1, -1.5e-6, 1.2e-6);
    Answer(script, "IOVDD", 1, 0.5e-6, 0.3e-6);
    Ioff_Ioff_test(0);
    EXPECT_EQ(g_ioffVcc[0], -1.5);
    EXPECT_EQ(g_ioffIovdd[0], 0.5);
    EXPECT_EQ(g_ioffValue[0], -1.0);
    EXPECT_DOUBLE_EQ(g_ioffVcc[1], 1.2);
    EXPECT_DOUBLE_EQ(g_ioffIovdd[1], 0.3);
    EXPECT_DOUBLE_EQ(g_ioffValue[1], 1.5);
    ASSERT_EQ(host.judgements.size(), 1u);
    EXPECT_TRUE(host.judgements[0].pass[0]);
    EXPECT_EQ(host.judgements[0].low, -1.0);
    EXPECT_EQ(host.judgements[0].high, 3.0);
}

}  // namespace
