// The electrical safety monitor: the load-board file, each rule against
// host calls made by hand on two modelled dice, the trace lines events
// name, and the real program on a few dice.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "program/frame/instruments.h"
#include "tester/core/host.h"
#include "tester/device/device_model.h"
#include "tester/flow/die_list.h"
#include "tester/flow/wafer_run.h"
#include "tester/safety/board.h"
#include "tester/safety/monitor.h"
#include "tester/safety/safety_log.h"
#include "verify/unit/linked_program.h"
#include "verify/unit/scratch_dir.h"

namespace vt {
namespace {

// ---------------------------------------------------------------------------
// The board file

std::set<std::string> Spelled(const std::vector<ModelPath>& paths)
{
    // One string for each path, such as "PIN_OS -RL_5- -RL_XZ- X+". As a set, the order of the
    // paths and repeats among them do not count, while the order of the relays within a path does.
    std::set<std::string> out;
    for (const ModelPath& p : paths) {
        std::string s = p.channel;
        for (const std::string& r : p.relays)
            s += " -" + r + "-";
        out.insert(s + " " + p.pad);
    }
    return out;
}

TEST(SafetyBoard, TheDefaultBoardAndTheDeviceModelNameTheSamePaths)
{
    // The monitor works its paths out from the board's channels and relays, and the model has a
    // list of its own. Comparing whole sets catches a path that either side lacks.
    SafetyMonitor monitor(DefaultBoard());
    std::vector<ModelPath> board;
    for (const auto& p : monitor.paths())
        board.push_back({p.channel, p.pad, p.relays});
    EXPECT_EQ(Spelled(board), Spelled(ModelBoardPaths()));
}

TEST(SafetyBoard, TheDefaultBoardGivesEachModelledPadTheModelsRail)
{
    const Board board = DefaultBoard();
    for (int k = 0; k < kPadCount; ++k) {
        const PadInfo& pad = PadOf(static_cast<Pad>(k));
        const int i = board.padIndex(pad.name);
        // padIndex gives a negative number for a name the board lacks; stopping here keeps it from
        // being used as an index below.
        ASSERT_GE(i, 0) << pad.name;
        const char* rail = pad.rail == Rail::Vcc ? "VCC" : pad.rail == Rail::Iovdd ? "IOVDD" : "";
        EXPECT_EQ(board.pads[i].rail, rail) << pad.name;
    }
}

// The default board with one line replaced, or with text added.
std::string BoardWith(const std::string& line, const std::string& replacement)
{
    // The first occurrence is the one replaced, so "max = 6.0" changes the first pad that has this
    // line. Callers depend on the exact wording of the default text: if it changes, the check
    // names the line sought, and replace() then throws on the missing place instead of returning
    // an unchanged board.
    std::string text = DefaultBoardText();
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    return text.replace(at, line.size(), replacement);
}

TEST(SafetyBoard, AFaultyBoardIsRefusedWithItsPlace)
{
    // Each text has one defect put into the default board, and message is a fragment that the
    // error must contain. A syntax error is placed by file name and line number, the others by the
    // table, pad, relay node or channel they concern.
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"no TOML", BoardWith("[thresholds]", "[thresholds"), "board.toml:line 9"},
        {"a threshold missing", BoardWith("pad_injection = 1e-3", ""), "[thresholds]: needs pad_injection"},
        {"a negative threshold", BoardWith("pad_injection = 1e-3", "pad_injection = -1"),
         "pad_injection must be a number of at least 0"},
        {"a rail that is no supply", BoardWith("rail = \"VCC\"", "rail = \"VDD\""),
         "pad AUX has rail VDD, which is no supply"},
        {"a misspelt relay end", BoardWith("to = \"X+\"", "to = \"X +\""),
         "relay node X + is reached by one relay only"},
        {"a pad described twice", BoardWith("name = \"AUX\"\nrail", "name = \"Vref\"\nrail"),
         "pad Vref is described twice"},
        {"a fuse minimum above its maximum", BoardWith("min_volts = 4.5", "min_volts = 6"),
         "each minimum must be at most its maximum"},
        {"a pad without rail or maximum", BoardWith("max = 6.0", ""), "[[pad]] 1: needs max"},
        {"a channel to an unknown pad", BoardWith("pad = \"BAT\"", "pad = \"BATT\""),
         "channel BAT is wired to pad BATT"},
    };
    for (const Case& c : cases) {
        // A fresh board and error for each case, so a message left by the case before cannot
        // satisfy this one.
        Board board;
        std::string error;
        EXPECT_FALSE(ParseBoard(c.text, "board.toml", board, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

TEST(SafetyBoard, AFileReplacesTheDefaultValues)
{
    Board board;
    std::string error;
    ASSERT_TRUE(ParseBoard(BoardWith("pad_injection = 1e-3", "pad_injection = 5e-6"), "b.toml", board, error))
        << error;
    // Exact comparison is right here: the number in the text and the literal both round to the
    // same nearest double.
    EXPECT_EQ(board.thresholds.padInjection, 5e-6);
    EXPECT_EQ(board.source, "b.toml");
    // A file that cannot be found is an error with its path; the default board does not step in
    // for it.
    EXPECT_FALSE(ReadBoardFile("/nonexistent/board.toml", board, error));
    EXPECT_NE(error.find("no board file at /nonexistent/board.toml"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// The rules, on two typical dice, both sites active

struct Bench {
    // A host with two modelled dice and a monitor watching its calls. The instrument calls take no
    // host argument and act on the host of the Bench that is alive, so a test makes one Bench,
    // issues calls, then asks finish() for the events.
    Host host;
    DeviceModel model;
    SafetyMonitor monitor;

    explicit Bench(Board board = DefaultBoard()) : monitor(std::move(board))
    {
        host.responder = &model;
        host.safety = &monitor;
        host.trace.keepInMemory();
        // The same typical die on both sites, so that with both active a rule is expected to give
        // the same events on each.
        for (int s = 0; s < kSites; ++s)
            model.load(s, TypicalDie());
        // From here on the monitor compares what it keeps with a full recheck after each call;
        // finish() reports a mismatch, so the tests built on Bench check this too.
        monitor.recheckEveryCall();
        // Wafer 1, touchdown 1, a die on both sites: site 1 at (3, 4) and site 2 at (4, 4). The
        // events' dieX is checked against these.
        monitor.touchdown(host, 1, 1, {true, true}, {{{3, 4}, {4, 4}}});
        host.trace.write("# touchdown");
    }
    // Members are destroyed in reverse order, the monitor before the host; without this the host
    // would be left pointing at a monitor that is gone.
    ~Bench() { host.safety = nullptr; }

    // Ends what is still open and takes the events out of the monitor, so it is called once, after
    // the last instrument call.
    SafetyResult finish()
    {
        monitor.finish(host);
        EXPECT_EQ(monitor.recheckFailure(), "");
        return monitor.takeResult();
    }
};

// What one event must say. Start and end are the names of calls as the trace spells them:
// SetSupply appears as DpsSet, ForceVoltage as ViForceVoltage.
struct Expected {
    SafetyRule rule;
    Severity severity;
    const char* subject;
    const char* startCall;
    const char* endCall;
    double micros;  // modelled duration
};

// Both supplies are connected and hold 0 V. That is another state than a released supply, which
// has a case of its own in the table.
void Unpowered()
{
    SetSupply("VCC", 0.0, 0, 4, 1);
    SetSupply("IOVDD", 0.0, 0, 4, 1);
}

// 2.7 V on both rails, the level against which the pads' voltages in the powered cases are judged.
void Powered()
{
    SetSupply("VCC", 2.7, 0, 4, 1);
    SetSupply("IOVDD", 2.7, 0, 4, 1);
}

constexpr auto V = Severity::Violation;
constexpr auto W = Severity::Warning;

struct RuleCase {
    const char* what;
    std::function<void()> calls;
    std::vector<Expected> events;  // on each site, in call order
};

// Durations run from the end of the starting call to the end of the ending one. The ending call
// therefore counts: 50 us for ViForceVoltage, 100 for DpsSet, 20 for ConnectPinGroup. A Wait adds
// 2 us to its own time, so AUX held over Wait(0.002) gives 2000 + 2 + 50 = 2052. An action, such
// as switching a relay, has the same call at both ends and lasts 0.
const RuleCase kRuleCases[] = {
    {"a pad forced above its unpowered rail for one call",
     [] {
         // Lasting 50 us this is a warning; the next case holds the same state for about 2 ms and
         // gets a violation, so severity here depends on duration.
         Unpowered();
         ForceVoltage("AUX", 2.0, 1, 4, 1);
         ForceVoltage("AUX", 0.0, 1, 4, 0);
     },
     {{SafetyRule::PadInjection, W, "AUX", "ViForceVoltage", "ViForceVoltage", 50}}},
    {"the same held for 2 ms",
     [] {
         Unpowered();
         ForceVoltage("AUX", 2.0, 1, 4, 1);
         Wait(0.002);
         ForceVoltage("AUX", 0.0, 1, 4, 0);
     },
     {{SafetyRule::PadInjection, V, "AUX", "ViForceVoltage", "ViForceVoltage", 2052}}},
    {"a released supply holds its rail at 0 V",
     [] {
         // No supply has been set at all, and CS at 2.7 V still counts as above its rail.
         ForceVoltage("CS", 2.7, 1, 4, 1);
         ForceVoltage("CS", 0.0, 1, 4, 0);
     },
     {{SafetyRule::PadInjection, W, "CS", "ViForceVoltage", "ViForceVoltage", 50}}},
    {"the rail going down starts it",
     [] {
         // AUX at 2.0 V is fine while VCC stands at 2.7 V. The supply call that takes the rail
         // away starts the event, although nothing about AUX itself changed.
         Powered();
         ForceVoltage("AUX", 2.0, 1, 4, 1);
         SetSupply("VCC", 0.0, 0, 4, 1);
         ForceVoltage("AUX", 0.0, 1, 4, 0);
     },
     {{SafetyRule::PadInjection, W, "AUX", "DpsSet", "ViForceVoltage", 50}}},
    {"a pad within its rating on a powered rail",
     [] {
         // 0.2 V above the rail is still within the rating.
         Powered();
         ForceVoltage("AUX", 2.9, 1, 4, 1);
         ForceVoltage("AUX", 0.0, 1, 4, 0);
     },
     {}},
    {"a pad below ground",
     [] {
         // The rails are up, so the negative voltage alone is the cause.
         Powered();
         ForceVoltage("AUX", -0.5, 1, 4, 1);
         ForceVoltage("AUX", 0.0, 1, 4, 0);
     },
     {{SafetyRule::PadInjection, W, "AUX", "ViForceVoltage", "ViForceVoltage", 50}}},
    {"BAT above the unpowered supplies within its own maximum",
     [] {
         // BAT is judged by a maximum of its own and not by a rail, so 4.2 V raises nothing with
         // both supplies at 0 V.
         Unpowered();
         ForceVoltage("BAT", 4.2, 1, 4, 1);
         ForceVoltage("BAT", 0.0, 1, 4, 0);
     },
     {}},
    {"a forced current the diodes take",
     [] {
         // 100 uA raises nothing and 20 mA in the next case does, so the pair has the diodes'
         // limit between them. Neither depends on a voltage the test gives.
         Unpowered();
         ForceCurrent("AUX", 100e-6, 0, 2, 1);
         ForceVoltage("AUX", 0.0, 0, 2, 0);
     },
     {}},
    {"a forced current beyond the diodes' rating",
     [] {
         Unpowered();
         ForceCurrent("AUX", 20e-3, 0, 2, 1);
         ForceVoltage("AUX", 0.0, 0, 2, 0);
     },
     {{SafetyRule::PadInjection, W, "AUX", "ViForceCurrent", "ViForceVoltage", 50}}},
    {"a pad reached through two relays, for as long as both are closed",
     [] {
         // The relays close before the source comes on, or a hot switch would be reported as well.
         // PIN_OS then reaches X+ through both. The second force, to 0 V and still connected, ends
         // the event; the third releases the channel.
         Unpowered();
         CloseRelay("RL_5");
         CloseRelay("RL_XZ");
         ForceVoltage("PIN_OS", 2.0, 0, 2, 1);
         ForceVoltage("PIN_OS", 0.0, 0, 2, 1);
         ForceVoltage("PIN_OS", 0.0, 0, 2, 0);
     },
     {{SafetyRule::PadInjection, W, "X+", "ViForceVoltage", "ViForceVoltage", 50}}},
    {"a programming voltage on a pad that is no fuse pad",
     [] {
         // 5 V is also far above the unpowered rail, yet one event is expected: the programming
         // voltage is reported in place of a pad injection, not next to it.
         Unpowered();
         ForceVoltage("AUX", 5.0, 1, 4, 1);
         ForceVoltage("AUX", 0.0, 1, 4, 0);
     },
     {{SafetyRule::ProgrammingVoltage, V, "AUX", "ViForceVoltage", "ViForceVoltage", 50}}},
    {"a fuse pulse within its rating on an unpowered die",
     [] {
         // The pulse as it should be: supplies at 0 V, 5 V, 5 ms. Each of the three cases after it
         // changes one of these, so each can fire just the rule for what it changed.
         Unpowered();
         ForceVoltage("Trim_T1", 5.0, 2, 5, 1);
         Wait(0.005);
         ForceVoltage("Trim_T1", 0.0, 2, 5, 1);
     },
     {}},
    {"a fuse pulsed with the supplies up",
     [] {
         // The supplies are the one difference. The event lasts as long as the pulse, 5000 + 2 +
         // 50 us.
         Powered();
         ForceVoltage("Trim_T1", 5.0, 2, 5, 1);
         Wait(0.005);
         ForceVoltage("Trim_T1", 0.0, 2, 5, 1);
     },
     {{SafetyRule::FuseSuppliesUp, V, "Trim_T1", "ViForceVoltage", "ViForceVoltage", 5052}}},
    {"a fuse pulse longer than its rated width",
     [] {
         // 25 ms instead of 5 ms, so the rated width lies between the two.
         Unpowered();
         ForceVoltage("Trim_T2", 5.0, 2, 5, 1);
         Wait(0.025);
         ForceVoltage("Trim_T2", 0.0, 2, 5, 1);
     },
     {{SafetyRule::FusePulseWidth, V, "Trim_T2", "ViForceVoltage", "ViForceVoltage", 25052}}},
    {"a fuse above its rated voltage",
     [] {
         // 6 V instead of 5 V. On a fuse pad this counts as over-voltage and not as a programming
         // voltage in the wrong place.
         Unpowered();
         ForceVoltage("Trim_T3", 6.0, 2, 5, 1);
         Wait(0.005);
         ForceVoltage("Trim_T3", 0.0, 2, 5, 1);
     },
     {{SafetyRule::FuseOverVoltage, V, "Trim_T3", "ViForceVoltage", "ViForceVoltage", 5052}}},
    {"a relay switched with a source on its path",
     [] {
         // RL_5 closes with no source on, so it is cold. The current then reaches one side of
         // RL_XZ, and closing that relay is the single hot operation. 100 uA is low enough to
         // raise no pad injection.
         CloseRelay("RL_5");
         ForceCurrent("PIN_OS", 100e-6, 0, 2, 1);
         CloseRelay("RL_XZ");
         ForceVoltage("PIN_OS", 0.0, 0, 2, 0);
     },
     {{SafetyRule::HotSwitch, V, "RL_XZ", "SetRelay", "SetRelay", 0}}},
    {"a relay switched with the source behind an open relay",
     [] {
         // The same source and the same relay, but RL_5 stays open between them, so nothing is on
         // RL_XZ when it closes. A rule that looked at the source alone would fire here.
         ForceCurrent("PIN_OS", 100e-6, 0, 2, 1);
         CloseRelay("RL_XZ");
         ForceVoltage("PIN_OS", 0.0, 0, 2, 0);
     },
     {}},
    {"a relay switched once the source is released",
     [] {
         // The order that avoids wear under load: close the path, force, release, and then open.
         CloseRelay("RL_5");
         CloseRelay("RL_XZ");
         ForceCurrent("PIN_OS", 100e-6, 0, 2, 1);
         ForceVoltage("PIN_OS", 0.0, 0, 2, 0);
         OpenRelay("RL_XZ");
     },
     {}},
    {"a supply released at its voltage",
     [] {
         // A release is hot when the releasing call still gives a voltage. Taking the supply to 0
         // V first, as the next case does, raises nothing.
         Powered();
         SetSupply("VCC", 2.7, 0, 4, 0);
     },
     {{SafetyRule::HotRelease, V, "VCC", "DpsSet", "DpsSet", 0}}},
    {"a supply taken to 0 V, then released",
     [] {
         Powered();
         SetSupply("VCC", 0.0, 0, 4, 1);
         SetSupply("IOVDD", 0.0, 0, 4, 1);
         SetSupply("VCC", 0.0, 0, 4, 0);
         SetSupply("IOVDD", 0.0, 0, 4, 0);
     },
     {}},
    {"a channel released while it forces a voltage",
     [] {
         // The counterpart of the releases at 0.0 elsewhere in the table: those go from 2 V to
         // released in one call and raise nothing, so the value in the releasing call decides.
         // Supplies are up to keep pad injection out of it.
         Powered();
         ForceVoltage("CS", 2.7, 1, 4, 1);
         ForceVoltage("CS", 2.7, 1, 4, 0);
     },
     {{SafetyRule::HotRelease, V, "CS", "ViForceVoltage", "ViForceVoltage", 0}}},
    {"pins connected on an unpowered die for a moment",
     [] {
         // Connecting the pins is enough for a warning on an unpowered die, and it lasts until
         // they are disconnected.
         Unpowered();
         ConnectPinGroup("DataIn", 1);
         ConnectPinGroup("DataIn", 0);
     },
     {{SafetyRule::BackPower, W, "DataIn", "ConnectPinGroup", "ConnectPinGroup", 20}}},
    {"a pattern run on an unpowered die",
     [] {
         // Two events: the pins' connection, which lasts through the pattern's 200 us and the 20
         // us of disconnecting, and the run itself, an action that is a violation. They are listed
         // by where they start.
         Unpowered();
         ConnectPinGroup("DataIn", 1);
         RunPattern(13, 22, 1, 13, 0);
         ConnectPinGroup("DataIn", 0);
     },
     {{SafetyRule::BackPower, W, "DataIn", "ConnectPinGroup", "ConnectPinGroup", 220},
      {SafetyRule::BackPower, V, "DataIn", "RunPattern", "RunPattern", 0}}},
    {"a pattern run with no pins connected drives nothing",
     [] {
         // Unpowered as in the case before, so the connected pins and not the run are what
         // matters.
         Unpowered();
         RunPattern(0, 2, 1, 0, 0);
     },
     {}},
    {"a supply above its rating",
     [] {
         // The ending call is a DpsSet, hence 100 us where the pads' cases have 50.
         SetSupply("VCC", 4.5, 0, 4, 1);
         SetSupply("VCC", 0.0, 0, 4, 1);
     },
     {{SafetyRule::SupplyRating, V, "VCC", "DpsSet", "DpsSet", 100}}},
};

TEST(SafetyRules, EachStateOrActionFiresItsOwnRuleOnly)
{
    for (const RuleCase& c : kRuleCases) {
        // A new host and monitor for each case, so neither instrument settings nor events carry
        // over.
        Bench bench;
        c.calls();
        const SafetyResult r = bench.finish();
        for (int site = 1; site <= kSites; ++site) {
            std::vector<const SafetyEvent*> got;
            // The events of both sites share one list; taken apart by site, each part must be the
            // whole expected list in its order.
            for (const SafetyEvent& e : r.events)
                if (e.site == site)
                    got.push_back(&e);
            // This also guards the loop below, which indexes the expected events by the number
            // found.
            ASSERT_EQ(got.size(), c.events.size()) << c.what << ", site " << site;
            for (size_t k = 0; k < got.size(); ++k) {
                const SafetyEvent& e = *got[k];
                const Expected& x = c.events[k];
                // One side is made a string so that the text is compared, and a failure prints the
                // rule's name.
                EXPECT_EQ(SafetyRuleName(e.rule), std::string(SafetyRuleName(x.rule))) << c.what;
                EXPECT_EQ(e.severity, x.severity) << c.what;
                EXPECT_EQ(e.subject, x.subject) << c.what;
                EXPECT_EQ(e.startCall, x.startCall) << c.what;
                EXPECT_EQ(e.endCall, x.endCall) << c.what;
                EXPECT_NEAR(e.seconds * 1e6, x.micros, 1e-6) << c.what;
                EXPECT_EQ(e.dieX, site == 1 ? 3 : 4) << c.what;
            }
        }
    }
}

TEST(SafetyRules, EventsNameTheTraceLinesOfTheirCalls)
{
    Bench bench;
    Unpowered();                         // lines 2, 3
    ForceVoltage("AUX", 2.0, 1, 4, 1);   // 4
    Wait(0.001);                         // 5
    (void)GetFailCount(1);               // 6
    ForceVoltage("AUX", 0.0, 1, 4, 0);   // 7
    const SafetyResult r = bench.finish();
    ASSERT_EQ(r.events.size(), 2u);
    const auto& lines = bench.host.trace.lines();
    for (const SafetyEvent& e : r.events) {
        EXPECT_EQ(e.startLine, 4);
        EXPECT_EQ(e.endLine, 7);
        // Trace lines count from 1 and the vector from 0, hence the - 1. rfind with position 0
        // looks for the text at the start of the line and nowhere else.
        EXPECT_EQ(lines.at(e.startLine - 1).rfind("ViForceVoltage(\"AUX\", 2,", 0), 0u) << lines.at(e.startLine - 1);
        EXPECT_EQ(lines.at(e.endLine - 1).rfind("ViForceVoltage(\"AUX\", 0,", 0), 0u) << lines.at(e.endLine - 1);
    }
}

TEST(SafetyRules, OnlyActiveSitesWithADieAreWatched)
{
    Bench bench;
    // Site 2 goes off before anything is forced, so the first ForceVoltage opens an event on site
    // 1 alone.
    SetActiveSites(1, 0, -1, -1);
    Unpowered();
    ForceVoltage("AUX", 2.0, 1, 4, 1);
    SetActiveSites(1, 1, -1, -1);  // site 2 now sees it too, from here
    ForceVoltage("AUX", 0.0, 1, 4, 0);
    const SafetyResult r = bench.finish();
    ASSERT_EQ(r.events.size(), 2u);
    // Site 1's event comes first because it started first; site 2's starts at the call that made
    // the site active, not at the one that forced AUX.
    EXPECT_EQ(r.events[0].site, 1);
    EXPECT_EQ(r.events[0].startCall, "ViForceVoltage");
    EXPECT_EQ(r.events[1].site, 2);
    EXPECT_EQ(r.events[1].startCall, "SetActiveSites");
}

// The flow disables a failed die's site itself, between host calls: the
// next instrument change ends that site's events, and they name that call.
TEST(SafetyRules, ASiteTheFlowDisablesEndsItsEventsAtTheNextCall)
{
    Bench bench;
    Unpowered();                        // lines 2, 3
    ForceVoltage("AUX", 2.0, 1, 4, 1);  // 4
    // Index 1 is site 2. Writing the flag is no host call, so no trace line is made and the
    // monitor has nothing to notice it by until the next one.
    bench.host.state.siteFlags[1] = 0;
    // This has nothing to do with AUX; it is just the first call after the flag changed, and so
    // the one that site 2's event ends with.
    ConnectPinGroup("DataIn", 0);       // 5
    ForceVoltage("AUX", 0.0, 1, 4, 0);  // 6
    const SafetyResult r = bench.finish();
    ASSERT_EQ(r.events.size(), 2u);
    const auto& lines = bench.host.trace.lines();
    for (const SafetyEvent& e : r.events) {
        const bool disabled = e.site == 2;
        EXPECT_EQ(e.endLine, disabled ? 5 : 6);
        EXPECT_EQ(e.endCall, disabled ? "ConnectPinGroup" : "ViForceVoltage");
        EXPECT_EQ(lines.at(e.endLine - 1).rfind(e.endCall + "(", 0), 0u) << lines.at(e.endLine - 1);
    }
}

TEST(SafetyRules, ANewTouchdownEndsWhatIsStillOpen)
{
    Bench bench;
    Unpowered();
    ForceVoltage("AUX", 2.0, 1, 4, 1);
    Wait(0.002);
    // AUX is still at 2 V as the next touchdown begins. The event belongs to the dice that were
    // under it, so it ends here with touchdown 1, and its 2 ms make it a violation. The next
    // instrument call already releases AUX, which leaves the new die without an event.
    bench.monitor.touchdown(bench.host, 1, 2, {true, false}, {});
    ForceVoltage("AUX", 0.0, 1, 4, 0);
    const SafetyResult r = bench.finish();
    ASSERT_EQ(r.events.size(), 2u);  // one per site, none for the new die
    for (const SafetyEvent& e : r.events) {
        EXPECT_EQ(e.touchdown, 1);
        EXPECT_EQ(e.endLine, 6);  // the new touchdown's comment line, after the Wait of line 5
        EXPECT_EQ(e.endCall, "touchdown");
        EXPECT_EQ(e.severity, Severity::Violation);
    }
}

TEST(SafetyRules, RelaysCountColdAndHotOperationsOnEachActiveSite)
{
    Bench bench;
    // Both sites count for a call while both are active. RL_XZ: the close adds cold 1 and 1, the
    // open under current hot 1 and 1. Then site 2 alone gets one more hot and one more cold, which
    // gives 1 and 2 for both kinds.
    CloseRelay("RL_5");                          // cold
    CloseRelay("RL_XZ");                         // cold
    ForceCurrent("PIN_OS", 100e-6, 0, 2, 1);
    OpenRelay("RL_XZ");                          // hot
    // The current source stays on, so the next close is hot for site 2.
    SetActiveSites(0, 1, -1, -1);
    CloseRelay("RL_XZ");                         // hot, site 2 only
    CloseRelay("RL_XZ");                         // already closed: no operation
    ForceVoltage("PIN_OS", 0.0, 0, 2, 0);
    OpenRelay("RL_XZ");                          // cold, site 2 only
    // RL_XZ is open by now, so opening all relays is an operation for RL_5 alone, and for site 2
    // alone.
    SetRelay("RL_ALL", 0, 0, 0);                 // RL_5 opens, cold
    const SafetyResult r = bench.finish();
    // Looks a relay's counts up by name. A missing relay fails the test with its name and yields
    // empty counts, so the checks below still run.
    auto wear = [&](const std::string& relay) {
        for (const RelayWear& w : r.wear)
            if (w.relay == relay)
                return w;
        ADD_FAILURE() << relay;
        return RelayWear{};
    };
    using PerSite = std::array<long long, 2>;
    EXPECT_EQ(wear("RL_XZ").cold, (PerSite{1, 2}));
    EXPECT_EQ(wear("RL_XZ").hot, (PerSite{1, 2}));
    EXPECT_EQ(wear("RL_5").cold, (PerSite{1, 2}));  // site 2 alone sees RL_ALL open it
    EXPECT_EQ(wear("RL_5").hot, (PerSite{0, 0}));
    const RelayLife life = LifeOf(wear("RL_XZ"), 1);
    EXPECT_EQ(life.site, 2);  // the copy that wears fastest
    // Site 2's two hot operations over the one touchdown passed to LifeOf.
    EXPECT_EQ(life.hotPerTouchdown, 2.0);
    // The open counts on two sites and the close on one: 2 + 1.
    EXPECT_EQ(r.count(SafetyRule::HotSwitch, Severity::Violation), 3);
}

// The monitor keeps what each call changed and looks again only at what
// that reaches; rechecking every rule from the whole state after each call
// must find the same.  Random calls over every instrument of the board and
// a few it does not have, at values on both sides of each rating, on the
// default board and on one where paths cross (two channels reach AUX and
// X+, a relay joins two pads of the shared bus).
TEST(SafetyRules, WhatTheMonitorKeepsIsWhatAFullRecheckFinds)
{
    // BoardWith swaps the head of RL_1's table for two new tables followed by that same head, so
    // the rest of RL_1's table stays attached to it.
    const std::string crossing = BoardWith("[[relay]]\nname = \"RL_1\"\n",
                                           "[[relay]]\nname = \"RL_AUX\"\nfrom = \"OS_BUS\"\nto = \"AUX\"\n\n"
                                           "[[relay]]\nname = \"RL_XX\"\nfrom = \"X+\"\nto = \"X-\"\n\n"
                                           "[[relay]]\nname = \"RL_1\"\n");
    Board crossed;
    std::string error;
    ASSERT_TRUE(ParseBoard(crossing, "crossing.toml", crossed, error)) << error;
    for (const Board& board : {DefaultBoard(), crossed}) {
        Bench bench(board);
        // A fixed seed and plain remainders make the walk the same on each run of a build, so the
        // call number in a failure finds the place again. Another compiler may evaluate the
        // arguments of one call in another order and walk differently.
        std::mt19937 random(7);
        auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
        // RL_AUX and RL_XX are added by the crossing board, so on the default board they stand for
        // names the monitor must pass over without a change of its state.
        const char* relays[] = {"RL_5", "RL_XZ", "RL_XF", "RL_BUSY", "RL_DCLK", "RL_1", "RL_AUX", "RL_XX", "RL_ALL", "RL_9"};
        const char* channels[] = {"PIN_OS", "AUX", "CS", "Vref", "BAT", "Trim_T1", "Trim_T3", "NOWHERE"};
        const char* supplies[] = {"VCC", "IOVDD", "VPP"};
        const char* groups[] = {"ALL_T", "DataIn", "DataIO", "NONE"};
        const double volts[] = {0.0, 0.05, 0.2, 2.0, 2.7, 3.1, 4.5, 5.0, 6.0, -0.5};
        const double amps[] = {0.0, 5e-6, 100e-6, 20e-3, -100e-6};
        const double supplyVolts[] = {0.0, 0.2, 2.7, 4.5};
        for (int call = 0; call < 6000; ++call) {
            // Three calls in four connect, so sources tend to stay on and states overlap, which is
            // where kept state could go astray.
            const int connect = random() % 4 != 0;
            // SetRelay has two of the nine numbers, as paths change with the relays.
            switch (random() % 9) {
            case 0:
            case 1: SetRelay(pick(relays), static_cast<int>(random() % 2), 0, 0); break;
            case 2: ForceVoltage(pick(channels), pick(volts), 1, 4, connect); break;
            case 3: ForceCurrent(pick(channels), pick(amps), 0, 2, connect); break;
            case 4: SetSupply(pick(supplies), pick(supplyVolts), 0, 4, connect); break;
            case 5: ConnectPinGroup(pick(groups), connect); break;
            case 6: SetActiveSites(static_cast<int>(random() % 2), static_cast<int>(random() % 2), -1, -1); break;
            // Waits are 0 to 2 ms in steps of 0.5 ms, so an event can end up as a warning or grow
            // into a violation.
            case 7: random() % 2 ? RunPattern(13, 22, 1, 13, 0) : Wait(0.0005 * static_cast<double>(random() % 5)); break;
            case 8:
                // One time in eight a new touchdown with a random choice of sites; 2 + call keeps
                // its number above the Bench's first touchdown and rising.
                if (random() % 8 == 0)
                    bench.monitor.touchdown(bench.host, 1, 2 + call, {random() % 2 != 0, random() % 2 != 0}, {});
                else  // as the flow disables a failed die's site
                    bench.host.state.siteFlags[random() % 2] = 0;
                break;
            }
            // Checked after each step, and fatal: once the kept state has parted from the full
            // one, later mismatches would only repeat the first.
            ASSERT_EQ(bench.monitor.recheckFailure(), "") << board.source << ", call " << call;
        }
        const SafetyResult r = bench.finish();
        // The walk reaches every kind of event, so each was checked.
        for (SafetyRule rule : {SafetyRule::PadInjection, SafetyRule::ProgrammingVoltage, SafetyRule::FuseSuppliesUp,
                                SafetyRule::FuseOverVoltage, SafetyRule::HotSwitch, SafetyRule::HotRelease,
                                SafetyRule::BackPower, SafetyRule::SupplyRating})
            EXPECT_GT(r.count(rule, Severity::Violation) + r.count(rule, Severity::Warning), 0)
                << board.source << ": " << SafetyRuleName(rule);
    }
}

TEST(SafetyRules, RelayLifeAddsUpTheColdAndHotShares)
{
    // The life in touchdowns is 1 / (cold per touchdown / cold life + hot per touchdown / hot
    // life). In the third case 20 cold and 10 hot over 10 touchdowns are 2 and 1 each, so the hot
    // share dominates and the result is just under 5e6. No operations at all make the life
    // infinite.
    struct Case {
        long long cold, hot, touchdowns;
        double life;
    } cases[] = {
        {10, 0, 10, 5e9},         // one cold operation a touchdown
        {0, 10, 10, 5e6},         // one hot
        {20, 10, 10, 1.0 / (2 / 5e9 + 1 / 5e6)},
        {0, 0, 10, INFINITY},
    };
    for (const Case& c : cases) {
        // Halving the counts for site 2 leaves site 1 as the copy that sets the life.
        RelayWear w{"RL_X", {c.cold, c.cold / 2}, {c.hot, c.hot / 2}, 5e9, 5e6};  // site 2 wears less
        EXPECT_DOUBLE_EQ(LifeOf(w, c.touchdowns).touchdowns, c.life) << c.cold << " " << c.hot;
    }
}

TEST(SafetyLog, ReadsBackWhatItWrote)
{
    SafetyResult r;
    // The texts hold a quote, a backslash and, in values, a tab, which the log has to escape and
    // the parser to turn back.
    r.board = "board \"B\"\\1";
    r.touchdowns = 12;
    r.defaultWaferTouchdowns = 1228;
    r.wear = {{"RL_5", {24, 23}, {1, 0}, 5e9, 5e6}};
    r.lines = 98765;
    SafetyEvent e;
    e.rule = SafetyRule::HotRelease;
    e.severity = Severity::Violation;
    e.wafer = 2;
    e.touchdown = 7;
    e.site = 2;
    e.dieX = -3;
    e.dieY = 11;
    e.subject = "VCC";
    e.values = "2.7 V as it was released\t";
    e.exportName = "EOT_TextMode1";
    // Too large for 32 bits, so a line number narrowed anywhere on the way would show.
    e.startLine = e.endLine = 1234567890123;
    e.startCall = e.endCall = "DpsSet";
    // Ten significant digits are needed to get this back, so the writer may not round to a short
    // form.
    e.seconds = 0.000250000001;
    r.events = {e};
    SafetyResult back;
    std::string error;
    ASSERT_TRUE(ParseSafetyLog(SafetyLogText(r), "log", back, error)) << error;
    // Writing the parsed result again compares each field the log carries at once. A field garbled
    // the same way twice could pass that, so a few are also compared directly.
    EXPECT_EQ(SafetyLogText(back), SafetyLogText(r));
    EXPECT_EQ(back.events.at(0).values, e.values);
    EXPECT_EQ(back.events.at(0).seconds, e.seconds);
    EXPECT_EQ(back.board, r.board);
    // Valid TOML is not enough: a file without the expected keys is refused, and so is a rule name
    // the parser does not know.
    EXPECT_FALSE(ParseSafetyLog("board = 1\n", "log", back, error));
    EXPECT_FALSE(ParseSafetyLog(SafetyLogText(r).replace(SafetyLogText(r).find("hot-release"), 11, "hot-relax"),
                                "log", back, error));
}

// An event's lines byte for byte, the same whether its texts are strings
// or ids of a table the writer quotes once: quotes, backslashes and control
// characters escaped, bytes above 0x7f as they are, a whole number of
// seconds still a float.
TEST(SafetyLog, AnEventIsWrittenTheSameFromStringsOrIds)
{
    SafetyResult r;
    r.board = "B";
    // The text of values is split before the A because a hex escape takes in each hex digit that
    // follows it, and A is one.
    const SafetyEvent e{.rule = SafetyRule::FuseSuppliesUp,
                        .severity = Severity::Violation,
                        .wafer = 1,
                        .touchdown = 2,
                        .site = 2,
                        .dieX = -3,
                        .dieY = 0,
                        .subject = "P\"A\\D",
                        .values = "1 \xc2\xb5" "A\tforced\x01",
                        .exportName = "X",
                        .startLine = 9,
                        .endLine = 12345678901,
                        .startCall = "DpsSet",
                        .endCall = "X",  // the same text as the export: one id
                        .seconds = 2.0};
    // Two events that differ in rule and seconds, so the second shows that nothing of the first is
    // left in the writer.
    r.events = {e, e};
    r.events[1].seconds = 2.5e-4;
    r.events[1].rule = SafetyRule::PadInjection;
    const std::string lines = "\n[[event]]\nrule = \"fuse-supplies-up\"\nseverity = \"violation\"\nwafer = 1\n"
                              "touchdown = 2\nsite = 2\nx = -3\ny = 0\nsubject = \"P\\\"A\\\\D\"\n"
                              "values = \"1 \xc2\xb5" "A\\u0009forced\\u0001\"\nexport = \"X\"\nstart_line = 9\n"
                              "start_call = \"DpsSet\"\nend_line = 12345678901\nend_call = \"X\"\n";
    const std::string text = SafetyLogText(r);
    const std::string events = text.substr(text.find("\n[[event]]"));
    std::string second = lines + "seconds = 0.00025\n";
    second.replace(second.find("fuse-supplies-up"), 16, "pad-injection");
    // 2.0 keeps its point, so a TOML reader takes it for a float; 2.5e-4 is written without an
    // exponent.
    EXPECT_EQ(events, lines + "seconds = 2.0\n" + second);

    // The same events packed, as the monitor hands them on, through the writer.
    namespace fs = std::filesystem;
    const ScratchDir scratch("vt_safety_packed_event");
    const fs::path& dir = scratch.path();
    SafetyTexts texts;
    // Takes an id before the events do, so the writer must go by the table and not by the order in
    // which texts turn up in events.
    texts.id("an id the events do not use");
    PackedPart part;
    // Copies the run's own figures, the part that both kinds of result share. The events differ in
    // type and are converted one by one below.
    static_cast<SafetyRun&>(part) = r;
    // The part points at the table and does not own it, so texts is declared outside the writer's
    // block and outlives it.
    part.texts = &texts;
    for (const SafetyEvent& each : r.events)
        part.events.push_back(ConvertEvent<PackedEvent>(each, [&](const std::string& t) { return texts.id(t); }));
    {
        SafetyLogWriter writer((dir / "scratch").string());
        writer.addPart(part);
        ASSERT_EQ(writer.write((dir / "log.toml").string()), "");
    }
    // Binary, so that line ends are compared as they were written.
    std::ifstream in(dir / "log.toml", std::ios::binary);
    std::ostringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), text);
}

// Events are grouped by what they say, whichever table their ids are of:
// the same id in two tables may be two texts, two ids one text.
TEST(SafetyLog, TotalsGroupByTextsNotByIds)
{
    SafetyEvent e;
    e.subject = "AUX";
    e.values = "2 V forced";
    e.exportName = "X";
    e.startCall = e.endCall = "DpsSet";
    auto packed = [](const SafetyEvent& event, SafetyTexts& texts) {
        // id() gives a text's number in this table, entering the text if it is new; the same event
        // can thus be packed with different ids.
        return ConvertEvent<PackedEvent>(event, [&](const std::string& t) { return texts.id(t); });
    };
    SafetyTexts one, other;
    other.id("CS");  // "AUX" has another id here than in `one`
    SafetyEvent cs = e;
    cs.subject = "CS";
    SafetyTotals totals;
    // AUX comes in three ways, packed with one table, packed with the other and unpacked, and must
    // land in one group of 3. CS comes twice, Vref and SUP once, which makes seven events in four
    // groups, listed in the order in which they first appeared.
    totals.add(packed(e, one), one);
    totals.add(packed(cs, one), one);    // CS takes the id AUX has in `other`
    totals.add(packed(e, other), other);
    totals.add(e);
    // Equal tables that then grow apart are the hard case: an id remembered from one table would
    // be taken for a known text in the other, and SUP would be counted as Vref.
    SafetyTexts copy = one;  // the same ids so far, then each grows on its own
    SafetyEvent vref = e, sup = e;
    vref.subject = "Vref";
    sup.subject = "SUP";
    totals.add(packed(vref, one), one);  // Vref and SUP take the same id in their tables
    totals.add(packed(sup, copy), copy);
    totals.add(packed(cs, one), one);
    ASSERT_EQ(totals.groups().size(), 4u);
    EXPECT_EQ(totals.groups()[0].first.subject, "AUX");
    EXPECT_EQ(totals.groups()[0].count, 3);
    EXPECT_EQ(totals.groups()[1].first.subject, "CS");
    EXPECT_EQ(totals.groups()[1].count, 2);
    EXPECT_EQ(totals.groups()[2].first.subject, "Vref");
    EXPECT_EQ(totals.groups()[3].first.subject, "SUP");
    ASSERT_EQ(totals.firstEvents().size(), 7u);
    EXPECT_EQ(totals.firstEvents()[2].subject, "AUX");
    EXPECT_EQ(totals.firstEvents()[6].subject, "CS");
}

// "" when the texts are the same, else where they part (a log is too long
// for gtest's own diff).
std::string FirstDifference(const std::string& got, const std::string& want)
{
    if (got == want)
        return "";
    size_t at = 0;
    // If one text is the beginning of the other, this stops at the end of the shorter one.
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    // Shows 300 bytes from 200 before the difference: byte 1000 gives 800 to 1099. The test for
    // less than 200 keeps the unsigned subtraction from wrapping, and from is at most either
    // length, so substr does not throw.
    const size_t from = at < 200 ? 0 : at - 200;
    return "at byte " + std::to_string(at) + " of " + std::to_string(got.size()) + "/" + std::to_string(want.size()) +
           ":\n" + got.substr(from, 300) + "\n--- instead of ---\n" + want.substr(from, 300);
}

// A log of `events` alike events but for their lines, every `kindEvery`-th
// one of another kind.
SafetyResult ManyEvents(int events, int kindEvery)
{
    SafetyResult r;
    r.board = "B";
    r.touchdowns = 3;
    // Ten trace lines for each event plus ten more, so the last event's end line, 10 * (events -
    // 1) + 3, lies within the run.
    r.lines = 10LL * events + 10;
    r.wear = {{"RL_5", {24, 23}, {1, 0}, 5e9, 5e6}};
    for (int k = 0; k < events; ++k) {
        SafetyEvent e;
        // With kindEvery = 10 the events 9, 19, 29 and so on are violations, 100 of 1000; with 1
        // each event is. kindEvery must not be 0.
        e.severity = k % kindEvery == kindEvery - 1 ? Severity::Violation : Severity::Warning;
        e.subject = "AUX";
        e.values = "2 V forced";
        e.exportName = "X";
        e.startLine = 10LL * k + 1;
        e.endLine = e.startLine + 2;
        e.startCall = "DpsSet";
        e.endCall = "ViForceVoltage";
        // Durations run through 1 to 7 us and start over, so a group's shortest and longest are
        // known.
        e.seconds = 1e-6 * (k % 7 + 1);
        r.events.push_back(e);
    }
    return r;
}

TEST(SafetyLog, TotalsShowWhatTheWholeListShows)
{
    const SafetyResult r = ManyEvents(1000, 10);
    const SafetyTotals t = TotalsOf(r);
    EXPECT_EQ(t.events(), 1000);
    EXPECT_EQ(t.violations(), 100);
    EXPECT_EQ(t.count(SafetyRule::PadInjection, Severity::Warning), 900);
    ASSERT_EQ(t.groups().size(), 2u);  // warnings first: the first event is one
    EXPECT_EQ(t.groups()[0].count, 900);
    // Each group keeps its first event: the first violation is at index 9. Event 0 lasts 1 us and
    // event 6 lasts 7 us, both warnings, which gives the extremes below.
    EXPECT_EQ(t.groups()[1].first.startLine, r.events[9].startLine);
    EXPECT_DOUBLE_EQ(t.groups()[0].minSeconds, 1e-6);
    EXPECT_DOUBLE_EQ(t.groups()[0].maxSeconds, 7e-6);
    // The totals count all events but keep just the first few for display, up to this cap.
    ASSERT_EQ(t.firstEvents().size(), kSafetyEventsShown);
    EXPECT_EQ(t.firstEvents().back().startLine, r.events[kSafetyEventsShown - 1].startLine);
}

// The log the writer assembles from parts, and the totals it keeps, are
// those of the whole run's list of events.
TEST(SafetyLog, WrittenPartByPartIsTheWholeRunsLog)
{
    namespace fs = std::filesystem;
    const ScratchDir scratch("vt_safety_log_writer");
    const fs::path& dir = scratch.path();
    SafetyResult whole;
    std::string expectedSummary;
    {
        SafetyLogWriter writer((dir / "scratch").string());
        // Enough events to fill the writer's buffer more than once.
        for (const SafetyResult& part : {ManyEvents(3, 2), ManyEvents(9000, 1000), ManyEvents(0, 1), ManyEvents(5, 5)}) {
            // The same part goes to the writer and into one list in memory. The list of parts
            // includes one without events, which still brings its touchdowns, lines and relay
            // counts.
            writer.addPart(part);
            AppendSafety(whole, part);
        }
        // The default touchdowns are no part's business and are set on both sides by hand. They go
        // into the log, so this has to come before write().
        writer.totals().defaultWaferTouchdowns = whole.defaultWaferTouchdowns = 1228;
        ASSERT_EQ(writer.write((dir / "log.toml").string()), "");
        EXPECT_EQ(FirstDifference(SafetySummary(writer.totals()), SafetySummary(TotalsOf(whole))), "");
        // Checked while the writer still lives, so it is write() that removes the scratch file and
        // not the destructor.
        EXPECT_FALSE(fs::exists(dir / "scratch"));
    }
    std::ifstream in(dir / "log.toml", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(FirstDifference(text.str(), SafetyLogText(whole)), "");
    EXPECT_FALSE(fs::exists(dir / "log.toml.tmp"));

    std::optional<SafetyTotals> read;
    std::string error;
    // The log is looked up by name beside the lot's file: LOT.stdf leads to LOT_safety.toml. No
    // LOT.stdf is made here, so its name alone is used.
    fs::copy_file(dir / "log.toml", dir / "LOT_safety.toml");
    ASSERT_TRUE(ReadSafetyLogBeside((dir / "LOT.stdf").string(), read, error)) << error;
    // A separate check, since success and a log being there are two things: read must hold totals
    // before it is dereferenced below.
    ASSERT_TRUE(read);
    EXPECT_EQ(FirstDifference(SafetySummary(*read), SafetySummary(TotalsOf(whole))), "");
}

// A log read table by table is refused, with its place, wherever it breaks.
TEST(SafetyLog, RefusesABrokenLogWithItsPlace)
{
    const std::string good = SafetyLogText(ManyEvents(3, 2));
    // rfind changes the last occurrence, so with three events the defect sits in the last table,
    // after others that read well.
    auto with = [&](const std::string& what, const std::string& instead) {
        std::string t = good;
        const size_t at = t.rfind(what);
        return t.replace(at, what.size(), instead);
    };
    // The number, counted from 1, of the last line that starts with seconds. ++n is never 0 here,
    // so it counts each line and lets the comparison decide.
    const int lastSeconds = [&] {
        std::istringstream lines(good);
        std::string l;
        int n = 0, at = 0;
        while (std::getline(lines, l))
            if (++n && l.rfind("seconds", 0) == 0)
                at = n;
        return at;
    }();
    // The # in the wrong-kind case turns the old number into a comment, leaving site = "one". The
    // last case is valid TOML, but its string holds a line that reads [[event]], where reading
    // table by table would cut; it is refused, not misread.
    struct Case {
        std::string what, text, error;
    } cases[] = {
        {"empty", "", "not a safety log"},
        {"no header keys", good.substr(good.find("[[relay]]")), "not a safety log"},
        {"a field of the wrong kind", with("site = ", "site = \"one\" #"), "not a safety log"},
        {"an unknown rule", with("pad-injection", "pad-infection"), "not a safety log"},
        {"a field missing", with("start_call = \"DpsSet\"\n", ""), "not a safety log"},
        {"bad TOML in the last table", with("seconds = ", "seconds = = "), "log:" + std::to_string(lastSeconds) + ":"},
        {"cut in a string", good.substr(0, good.rfind("ViForceVoltage")), "log:"},
        {"a string over lines", with("values = \"2 V forced\"", "values = \"\"\"2 V\n[[event]]\nforced\"\"\""), "log:"},
    };
    for (const Case& c : cases) {
        SafetyResult back;
        std::string error;
        EXPECT_FALSE(ParseSafetyLog(c.text, "log", back, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    SafetyResult back;
    std::string error;
    // A comment line inside a table is no defect, and all three events still come through.
    EXPECT_TRUE(ParseSafetyLog(with("rule = ", "# a note\nrule = "), "log", back, error)) << error;
    EXPECT_EQ(back.events.size(), 3u);
}

// ---------------------------------------------------------------------------
// The real program

TEST(SafetySeedProgram, FiresNoViolationAndTheWarningsNameTheirCalls)
{
    Host host;
    SafetyMonitor monitor(DefaultBoard());
    host.safety = &monitor;
    host.trace.keepInMemory();
    std::vector<ListedDie> dice;
    std::string error;
    // Four dice on two sites make two touchdowns; the open die is on site 2 in the second.
    ASSERT_TRUE(ParseDieList("0 0 good\n1 0 good\n2 0 good\n3 0 open\n", "dice", dice, error)) << error;
    RunSettings settings;
    settings.dice = &dice;
    LotResult lot;
    LinkedProgram program;
    ASSERT_TRUE(RunLot(program, host, settings, lot, error)) << error;
    // finish() comes first, so events still open are ended; then the host lets go of the monitor,
    // which is destroyed before it.
    monitor.finish(host);
    host.safety = nullptr;
    const SafetyResult r = monitor.takeResult();
    EXPECT_EQ(r.violations(), 0);
    std::set<std::string> kinds;
    const auto& lines = host.trace.lines();
    for (const SafetyEvent& e : r.events) {
        // Export, subject, both calls and whole microseconds in one string. The set folds the
        // sites and touchdowns together, so this checks which kinds occur and the count below how
        // often.
        kinds.insert(e.exportName + " " + e.subject + " " + e.startCall + "-" + e.endCall + " " +
                     std::to_string(std::lround(e.seconds * 1e6)));
        EXPECT_EQ(lines.at(e.startLine - 1).rfind(e.startCall + "(", 0), 0u) << lines.at(e.startLine - 1);
        EXPECT_EQ(lines.at(e.endLine - 1).rfind(e.endCall + "(", 0), 0u) << lines.at(e.endLine - 1);
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"Vref_Pre_Vref_Pre_test AUX DpsSet-ViForceVoltage 250",
                                            "Vref_Pre_Vref_Pre_test CS DpsSet-ViForceVoltage 50",
                                            "EOT_TextMode1 Vref DpsSet-ViForceVoltage 150"}));
    // Three on each site of the first touchdown.  In the second the open pad
    // stops the die on site 2 at continuity, but EOT enables both sites
    // again, so that die too sees Vref forced as the supplies drop.
    EXPECT_EQ(r.count(SafetyRule::PadInjection, Severity::Warning), 10);
}

// Each wafer's events handed out as the wafer ends make the log and the
// summary the events kept to the end make; the monitor keeps none.
TEST(SafetySeedProgram, EventsHandedOutByWaferMakeTheSameLog)
{
    namespace fs = std::filesystem;
    const ScratchDir scratch("vt_safety_seed_parts");
    const fs::path& dir = scratch.path();
    std::vector<ListedDie> dice;
    std::string error;
    ASSERT_TRUE(ParseDieList("0 0 good\n1 0 good\n2 0 good\n3 0 open\n", "dice", dice, error)) << error;
    // Kept to the end, handed out as results, or handed out packed.
    enum class Hand { No, Results, Packed };
    // Runs the same three wafers with a fresh host and monitor and leaves in kept whatever the
    // monitor still has. writer may be null only when nothing is handed out.
    auto run = [&](Hand hand, SafetyLogWriter* writer, SafetyResult& kept) {
        Host host;
        SafetyMonitor monitor(DefaultBoard());
        host.safety = &monitor;
        int ended = 0;
        if (hand == Hand::Results)
            monitor.handPartsTo([&](int wafer, SafetyResult&& part) {
                // Checks the order as well as the count: the first part must be number 0, INIT's,
                // and then the wafers follow as 1, 2 and 3.
                EXPECT_EQ(wafer, ended++);
                writer->addPart(part);
            });
        if (hand == Hand::Packed)  // written on the writer's thread as the next wafer runs
            monitor.handPackedPartsTo([&](int wafer, PackedPart&& part) {
                EXPECT_EQ(wafer, ended++);
                writer->addPart(std::move(part));
            });
        RunSettings settings;
        settings.dice = &dice;
        settings.wafers = 3;
        LotResult lot;
        LinkedProgram program;
        // A failed ASSERT leaves just this lambda, not the test; kept then stays empty, which the
        // size check on the first run catches.
        ASSERT_TRUE(RunLot(program, host, settings, lot, error)) << error;
        monitor.finish(host);
        host.safety = nullptr;
        kept = monitor.takeResult();
        if (writer)
            EXPECT_EQ(ended, 4);  // INIT's part and three wafers
    };
    SafetyResult whole;
    run(Hand::No, nullptr, whole);
    // Without a fair number of events the comparison below could pass on two nearly empty logs.
    ASSERT_GT(whole.events.size(), 20u);
    for (Hand hand : {Hand::Results, Hand::Packed}) {
        SafetyResult left;
        std::string summary;
        {
            SafetyLogWriter writer((dir / "scratch").string());
            run(hand, &writer, left);
            ASSERT_EQ(writer.write((dir / "log.toml").string()), "");
            // Taken while the writer exists, since it owns the totals.
            summary = SafetySummary(writer.totals());
        }
        // Parts handed out must not be kept as well, or memory would grow with the number of
        // wafers.
        EXPECT_TRUE(left.events.empty());
        std::ifstream in(dir / "log.toml", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        EXPECT_EQ(FirstDifference(text.str(), SafetyLogText(whole)), "");
        EXPECT_EQ(FirstDifference(summary, SafetySummary(TotalsOf(whole))), "");
    }
}

}  // namespace
}  // namespace vt
