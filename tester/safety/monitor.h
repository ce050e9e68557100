// The electrical safety monitor: after every host call that changes the
// instruments it checks, on each active site, what the instruments do to
// the die and to the load board against the board's ratings.  A forbidden
// state opens an event at the call that brings it and closes at the call
// that ends it; its duration is modelled time (modelled_cost.h), and it is
// a violation when it lasts longer than the rule allows, a warning when
// shorter.  A forbidden action (a hot switch, a hot release, a pattern run
// on an unpowered die) is a violation at once.
//
// Trace line numbers are counted as the trace writes them, whether or not
// a trace is written: the flow tells the monitor of each export call and
// return and of each touchdown, and every host call is one line.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tester/core/host.h"
#include "tester/safety/board.h"
#include "tester/safety/safety_event.h"

namespace vt {

class Host;

class SafetyMonitor {
public:
    explicit SafetyMonitor(Board board);

    // The flow's own trace lines, and where the dice are.
    void exportCalled(const std::string& name);
    void exportReturned();
    // A new touchdown: what is still open closes (the dice leave the
    // needles) and the trace gets its comment line.
    void touchdown(const Host& host, int wafer, int touchdown, const std::array<bool, kSites>& present,
                   const std::array<std::array<int, 2>, kSites>& where);
    // After a host call that changed the instruments: `change` names what
    // it set, and the monitor looks again only at what that reaches on the
    // board (the paths through a relay, the pads of a supply's rail, ...).
    void check(const Host& host, InstrumentChange change);
    // From now on every check also works out every rule from the whole
    // instrument state, as if nothing were kept, and compares (slow: for
    // the checks).  The first disagreement, or "".
    void recheckEveryCall() { recheck_ = true; }
    const std::string& recheckFailure() const { return recheckFailure_; }
    // The wafer is done (after its EOW): what is still open closes.  A new
    // wafer's first touchdown and the end of the run do it too.
    void endWafer(const Host& host);
    // The run is over: what is open closes at the last call.
    void finish(const Host& host) { endWafer(host); }

    const Board& board() const { return board_; }
    // Every way a channel reaches a pad on the board, with the relays between.
    struct NamedPath {
        std::string channel, pad;
        std::vector<std::string> relays;
    };
    std::vector<NamedPath> paths() const;
    // Each part, as it ends, handed to `sink` with its events (lines
    // counted from the part's start), which the monitor then lets go: a
    // lot's events would grow with it.  Without a sink they stay, for
    // takeResult.
    using PartSink = std::function<void(int wafer, SafetyResult&& part)>;
    void handPartsTo(PartSink sink)
    {
        sink_ = std::move(sink);
        packedSink_ = nullptr;
    }
    // The same with the events packed (no string made per event), their
    // texts in the monitor's table.
    using PackedPartSink = std::function<void(int wafer, PackedPart&& part)>;
    void handPackedPartsTo(PackedPartSink sink)
    {
        packedSink_ = std::move(sink);
        sink_ = nullptr;
    }
    // The whole run, its parts in order; once, at the end (the events move out).
    SafetyResult takeResult();
    // One part: wafer N, or 0 for what came before the first wafer (INIT),
    // with trace lines counted from the part's start.  Each part is the
    // same whichever process ran it, since every wafer starts from the
    // state INIT leaves.
    SafetyResult part(int wafer) const;

private:
    struct Condition {
        SafetyRule rule;
        int subject;
        double value, limit, rail;  // what is forced, the rating it breaks, the rail it is held against
    };
    // The conditions one source of them brings now: a supply, a path from
    // a channel to a pad (at most three rules at once), or a pin group.
    struct Slot {
        std::array<Condition, 3> conditions;
        int count = 0;
        void add(const Condition& c) { conditions[static_cast<size_t>(count++)] = c; }
    };
    struct Open {
        Condition condition;  // as it began
        long long startLine;
        const char* startCall;
        SafetyTextId exportName;
        double startClock;
    };
    struct PadPath {
        int pad, channel;
        std::vector<int> relays;
    };

    // A part's counts, without its events (without `part`: the board's
    // relays, unused).
    struct Part;
    SafetyRun partCounts(const Part* part) const;
    void resolve(const InstrumentState& state);
    void relayChanged(const Host& host, NameId id, const char* op);
    void operate(const Host& host, int relay, const char* op);
    void channelChanged(const Host& host, NameId id, bool currentCall, const char* op);
    void supplyChanged(const Host& host, NameId id, const char* op);
    void pinGroupChanged(NameId id);
    void patternRun(const Host& host, const char* op);
    void switchedHot(const Host& host, int relay, bool closed, const char* op);
    void releasedHot(const Host& host, const std::string& name, const std::string& values, const char* op);
    void patternOnUnpowered(const Host& host, const Slot& slot, const char* op);
    void follow(const Host& host, int site, long long line, const char* op);
    void closeAll(const Host& host, long long line, const char* op);
    template <typename IsHot>
    bool sourceOnPath(int relay, IsHot isHot) const;
    bool channelHot(const ViChannel* ch) const;
    double railVolts(int supply) const { return supply >= 0 ? supplyVolts_[static_cast<size_t>(supply)] : 0.0; }
    double highestSupply() const;
    // A new event, kept, with everything but its export's name.
    PackedEvent& keep(SafetyRule rule, int site, SafetyTextId subject, SafetyTextId values, long long line,
                      const char* op);
    void action(const Host& host, SafetyRule rule, const std::string& subject, const std::string& values,
                long long line, const char* op, bool needsDie);
    std::string describe(const Condition& c) const;
    SafetyTextId valuesOf(const Condition& c);
    SafetyTextId subjectText(SafetyRule rule, int subject) const;
    SafetyTextId exportText();
    SafetyTextId callText(const char* op);
    double threshold(SafetyRule rule) const;
    long long lineOf(const Host& host) const;

    // The rules, one source at a time, from the instrument state as it is
    // and the relays as the monitor last saw them.
    void supplyConditions(int supply, Slot& out) const;
    void pathConditions(int path, const ViChannel* ch, double highestSupply, Slot& out) const;
    // The same for a path known live (its channel forces, every relay closed).
    void liveConditions(int path, const ViChannel& ch, double highestSupply, Slot& out) const;
    void pinGroupConditions(int group, Slot& out) const;
    // Kept up to date call by call: a slot again, and every slot again.
    void evaluateSupply(int supply);
    void evaluatePath(int path);
    void evaluatePath(int path, const ViChannel* ch);  // `ch`: the path's channel
    void setLive(int path, bool live);
    void evaluatePinGroup(int group);
    void evaluateAll();
    void replace(size_t slot, const Slot& now);
    size_t heldIndex(const Condition& c) const
    {
        return static_cast<size_t>(static_cast<int>(c.rule) * subjects_ + c.subject);
    }
    void followAll(const Host& host, const char* op);
    // Every condition in the order the rules list them: supplies, paths,
    // pin groups; from the slots, or worked out afresh from the state.
    void listConditions(std::vector<Condition>& out) const;
    void conditionsAfresh(std::vector<Condition>& out) const;
    void recheck(const Host& host, const char* op);
    void disagree(const Host& host, const char* op, const std::string& what);

    Board board_;
    std::vector<PadPath> padPaths_;
    std::vector<int> padRail_, groupRail_;  // supply of each pad's and pin group's rail; -1: none
    std::vector<std::array<int, 2>> relayNodes_;  // node ids of each relay's ends; -1: none
    std::vector<int> channelNode_;
    std::vector<std::vector<std::pair<int, int>>> wires_;  // node -> (node, relay or -1 for a wire)

    // The board's names as ids of the instrument state's table, looked up
    // again whenever the table has grown (a name the program has not used
    // yet has no id).
    const ViChannel* channel(size_t k) const { return state_->channels.find(channelIds_[k]); }
    const Supply* supply(size_t k) const { return state_->supplies.find(supplyIds_[k]); }
    bool relayNowClosed(size_t k) const { return state_->relayClosed(relayIds_[k]); }
    const PinGroup* pinGroup(size_t k) const { return state_->pinGroups.find(pinGroupIds_[k]); }
    const InstrumentState* state_ = nullptr;
    std::vector<NameId> channelIds_, supplyIds_, relayIds_, pinGroupIds_;
    int resolvedNames_ = -1;
    std::uint64_t resolvedTable_ = 0;

    // What the previous check saw.
    std::vector<char> relayClosed_, channelConnected_, supplyConnected_;
    std::vector<char> channelHot_, channelForces_;  // forces more than a trickle; forces anything
    std::vector<double> supplyVolts_;  // what each rail is at: 0 V when released
    std::vector<char> groupConnected_;
    double highestSupply_ = 0.0;
    long long seenCurrentCalls_ = 0;  // ViForceCurrent calls so far: a release by one is of a current
    std::array<int, kSites> seenSites_{};

    // What each host change reaches on the board.  Board index of a name
    // id (-1: not on the board), per kind of instrument.
    std::vector<int> channelOf_, supplyOf_, relayOf_, pinGroupOf_;
    std::vector<std::vector<int>> relayPaths_, railGroups_;
    std::vector<std::vector<int>> relayChannels_;  // channels a relay's ends may reach at all
    std::vector<int> nodeChannel_;  // channel at each node, -1: none
    mutable std::vector<char> seen_;  // scratch of sourceOnPath
    mutable std::vector<int> stack_;

    // The conditions now, slot by slot, and how many slots hold each
    // (rule, subject): the events need looking at only when one comes or
    // goes, or a site starts or stops being watched.
    std::vector<Slot> slots_;
    std::vector<int> openOnPath_;  // relays of each path open
    std::vector<std::vector<int>> reaching_;  // each channel's paths with every relay closed
    std::vector<char> live_;  // a path reaching its pad from a channel that forces...
    std::vector<int> liveList_;  // ... and the list of them
    std::vector<int> livePlace_;  // each live path's place in liveList_
    std::vector<int> held_;
    int subjects_ = 1;
    bool changed_ = true;
    bool recheck_ = false;
    std::string recheckFailure_;

    std::vector<Condition> now_;
    // The events' texts: the board's names, the values of conditions seen
    // lately, the running export and the calls, each found once.
    SafetyTexts texts_;
    SafetyTextId noText_;
    std::vector<SafetyTextId> padText_, supplyText_, pinGroupText_;
    std::vector<std::pair<Condition, SafetyTextId>> described_;
    std::vector<std::pair<const char*, SafetyTextId>> callTexts_;
    std::array<std::vector<Open>, kSites> open_;
    std::vector<PackedEvent> events_;  // in call order
    struct Part {
        int wafer = 0;
        long long startLine = 0, lines = 0, touchdowns = 0;
        bool open = true;
        std::vector<std::array<std::array<long long, 2>, kSites>> relayOps;  // [relay][site]{cold, hot}
    };
    std::vector<Part> parts_;
    PartSink sink_;
    PackedPartSink packedSink_;

    long long flowLines_ = 0;  // trace lines that are not host calls
    std::string exportName_;
    SafetyTextId exportText_;  // none yet
    int wafer_ = 0, touchdown_ = 0;
    std::array<bool, kSites> present_{};
    std::array<std::array<int, 2>, kSites> where_{};
};

}  // namespace vt
