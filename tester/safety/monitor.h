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
    // After a host call that changed the instruments.
    void check(const Host& host);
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
    struct Open {
        SafetyRule rule;
        int subject;
        SafetyEvent event;  // kept once it closes
        double startClock;
    };
    struct PadPath {
        int pad, channel;
        std::vector<int> relays;
    };

    void resolve(const InstrumentState& state);
    void relayOperations(const Host& host, long long line, const char* op);
    void releases(const Host& host, long long line, const char* op);
    void conditions();
    void follow(const Host& host, int site, long long line, const char* op);
    void closeAll(const Host& host, long long line, const char* op);
    bool sourceOnPath(int relay) const;
    double railVolts(int supply) const;
    SafetyEvent newEvent(SafetyRule rule, int site, const std::string& subject, const std::string& values,
                         long long line, const char* op) const;
    void action(const Host& host, SafetyRule rule, const std::string& subject, const std::string& values,
                long long line, const char* op, bool needsDie);
    std::string describe(const Condition& c) const;
    std::string subjectName(SafetyRule rule, int subject) const;
    double threshold(SafetyRule rule) const;
    long long lineOf(const Host& host) const;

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
    std::array<long long, kOpKinds> seenCalls_{};
    std::array<int, kSites> seenSites_{1, 1};

    std::vector<Condition> now_;
    std::array<std::vector<Open>, kSites> open_;
    std::vector<SafetyEvent> events_;
    struct Part {
        int wafer = 0;
        long long startLine = 0, lines = 0, touchdowns = 0;
        bool open = true;
        std::vector<std::array<std::array<long long, 2>, kSites>> relayOps;  // [relay][site]{cold, hot}
    };
    std::vector<Part> parts_;

    long long flowLines_ = 0;  // trace lines that are not host calls
    std::string exportName_;
    int wafer_ = 0, touchdown_ = 0;
    std::array<bool, kSites> present_{};
    std::array<std::array<int, 2>, kSites> where_{};
};

}  // namespace vt
