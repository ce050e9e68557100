/*
 * Follows the instruments from call to call and keeps an event for each state or action the load
 * board's ratings forbid. check() hands a change to the handler for its kind, which updates the
 * kept state and re-evaluates the slots that change can reach. replace() counts the conditions in
 * held_ and sets changed_ when one comes or goes, and follow() then opens and closes events per
 * site, timed by the modelled clock. Forbidden actions become events at once. touchdown() has to
 * come before the calls on its dies; endWafer() hands a part to a sink or leaves its events for
 * takeResult().
 */
#include "tester/safety/monitor.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "tester/core/format.h"
#include "tester/core/host.h"
#include "tester/safety/modelled_cost.h"

namespace vt {
namespace {

constexpr int Kind(OpKind k) { return static_cast<int>(k); }

// The events of `wafer` in `from` (kept in call order), lines counted
// from `startLine`.
void AddPartEvents(const std::vector<PackedEvent>& from, std::vector<PackedEvent>& to, int wafer, long long startLine)
{
    for (const PackedEvent& e : from)
        if (e.wafer == wafer) {
            to.push_back(e);
            to.back().startLine -= startLine;
            to.back().endLine -= startLine;
        }
}

// Takes `item` out of a list whose order does not matter.
void RemoveFrom(std::vector<int>& list, int item)
{
    // The item has to be in the list: the result of the search is used unchecked. The last entry
    // takes its place, so nothing is shifted.
    auto at = std::find(list.begin(), list.end(), item);
    *at = list.back();
    list.pop_back();
}

// The board index of a name id, or -1.
int BoardIndex(const std::vector<int>& of, NameId id)
{
    // A name added to the table since the last resolve() has an id past the end of `of` and gives
    // -1, as does a name the board does not list.
    return id.known() && static_cast<size_t>(id.value) < of.size() ? of[static_cast<size_t>(id.value)] : -1;
}

std::string Volts(double v) { return FormatDouble(v) + " V"; }
std::string Amps(double a) { return FormatDouble(a) + " A"; }

// Tells which list a condition's subject indexes: for these rules it is a pad, for SupplyRating a
// supply and for BackPower a pin group.
bool IsPadRule(SafetyRule r)
{
    return r == SafetyRule::PadInjection || r == SafetyRule::ProgrammingVoltage || r == SafetyRule::FuseSuppliesUp ||
           r == SafetyRule::FusePulseWidth || r == SafetyRule::FuseOverVoltage;
}

}  // namespace

// Turns the board into a graph of named nodes joined by wires and relays, then works out in
// advance which paths, pin groups and channels each change can affect. The kept state starts with
// every relay open and nothing connected, so openOnPath_ and reaching_ have to be filled to match
// that.
SafetyMonitor::SafetyMonitor(Board board) : board_(std::move(board))
{
    // Nodes: channels, pads, then the board's own nodes that relays name.
    std::map<std::string, int> node;
    auto nodeOf = [&](const std::string& name) {
        // The new node's number is the map's size before the insertion, and wires_ grows by one
        // entry with it, so a node number is also an index into wires_. Equal names share a node,
        // which is how a relay end gets joined to a pad or a channel.
        auto [it, added] = node.try_emplace(name, static_cast<int>(node.size()));
        if (added)
            wires_.emplace_back();
        return it->second;
    };
    for (const BoardChannel& c : board_.channels)
        channelNode_.push_back(nodeOf(c.name));
    std::vector<int> padNode;
    for (const BoardPad& p : board_.pads)
        padNode.push_back(nodeOf(p.name));
    for (const BoardChannel& c : board_.channels)
        if (!c.pad.empty()) {
            // Both ends are looked up before wires_ is indexed, since nodeOf may grow and move
            // that vector. The -1 marks a fixed wire, which no relay can open.
            const int a = nodeOf(c.name), b = nodeOf(c.pad);
            wires_[a].push_back({b, -1});
            wires_[b].push_back({a, -1});
        }
    for (size_t r = 0; r < board_.relays.size(); ++r) {
        const BoardRelay& relay = board_.relays[r];
        // A relay that switches nothing the die sees keeps -1 for both ends. Its operations are
        // still counted for wear, but sourceOnPath() finds nothing for it.
        std::array<int, 2> ends{-1, -1};
        if (!relay.from.empty()) {
            ends = {nodeOf(relay.from), nodeOf(relay.to)};
            wires_[ends[0]].push_back({ends[1], static_cast<int>(r)});
            wires_[ends[1]].push_back({ends[0], static_cast<int>(r)});
        }
        relayNodes_.push_back(ends);
    }
    // Every path from a channel to a pad, with the relays it passes.
    for (size_t c = 0; c < board_.channels.size(); ++c) {
        // One set of marks for each starting channel, so that a loop in the wiring does not make
        // the walk recurse for ever.
        std::vector<char> seen(wires_.size(), 0);
        std::vector<int> relays;
        auto walk = [&](auto&& self, int at) -> void {
            seen[at] = 1;
            // The relays passed so far are copied into the path, since the walk goes on changing
            // its own list. A pad reached over fixed wires alone gets an empty list.
            for (size_t p = 0; p < padNode.size(); ++p)
                if (padNode[p] == at)
                    padPaths_.push_back({static_cast<int>(p), static_cast<int>(c), relays});
            for (auto [next, relay] : wires_[at]) {
                if (seen[next])
                    continue;
                if (relay >= 0)
                    relays.push_back(relay);
                self(self, next);
                // Undoes the push before the next branch. Without it a path down one branch would
                // also claim the relays of the branch walked before it.
                if (relay >= 0)
                    relays.pop_back();
            }
        };
        walk(walk, channelNode_[c]);
    }
    relayClosed_.assign(board_.relays.size(), 0);
    channelConnected_.assign(board_.channels.size(), 0);
    supplyConnected_.assign(board_.supplies.size(), 0);
    channelHot_.assign(board_.channels.size(), 0);
    channelForces_.assign(board_.channels.size(), 0);
    supplyVolts_.assign(board_.supplies.size(), 0.0);
    groupConnected_.assign(board_.pinGroups.size(), 0);
    parts_.push_back({0, 0, 0, 0, true, std::vector<std::array<std::array<long long, 2>, kSites>>(board_.relays.size())});
    now_.reserve(16);
    for (const BoardPad& p : board_.pads)
        padRail_.push_back(p.rail.empty() ? -1 : board_.supplyIndex(p.rail));
    // The rail has to be a supply the board defines, because the index is used unchecked for
    // railGroups_ below. A pad may do without a rail and then gets -1.
    for (const BoardPinGroup& g : board_.pinGroups)
        groupRail_.push_back(board_.supplyIndex(g.rail));
    noText_ = texts_.id("");
    for (const BoardPad& p : board_.pads)
        padText_.push_back(texts_.id(p.name));
    for (const BoardSupply& k : board_.supplies)
        supplyText_.push_back(texts_.id(k.name));
    for (const BoardPinGroup& g : board_.pinGroups)
        pinGroupText_.push_back(texts_.id(g.name));

    // What each change reaches: a relay the paths through it, a supply
    // the pin groups of its rail (and the paths that hold anything).
    relayPaths_.resize(board_.relays.size());
    railGroups_.resize(board_.supplies.size());
    for (size_t p = 0; p < padPaths_.size(); ++p)
        for (int r : padPaths_[p].relays)
            relayPaths_[r].push_back(static_cast<int>(p));
    for (size_t g = 0; g < groupRail_.size(); ++g)
        railGroups_[groupRail_[g]].push_back(static_cast<int>(g));
    nodeChannel_.assign(wires_.size(), -1);
    for (size_t c = 0; c < channelNode_.size(); ++c)
        nodeChannel_[channelNode_[c]] = static_cast<int>(c);
    // The channels a relay's ends reach with every other relay closed: no
    // other can be on its path, whatever the relays do.
    relayChannels_.resize(board_.relays.size());
    seen_.assign(wires_.size(), 0);
    for (size_t r = 0; r < relayNodes_.size(); ++r) {
        if (relayNodes_[r][0] < 0)
            continue;
        // Relay r itself is left out of the search, which starts from both of its ends instead. A
        // channel reachable only through r from one end is found from the other.
        std::vector<char> seen(wires_.size(), 0);
        std::vector<int> stack{relayNodes_[r][0], relayNodes_[r][1]};
        seen[stack[0]] = seen[stack[1]] = 1;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            if (nodeChannel_[at] >= 0)
                relayChannels_[r].push_back(nodeChannel_[at]);
            for (auto [next, via] : wires_[at])
                if (!seen[next] && via != static_cast<int>(r)) {
                    seen[next] = 1;
                    stack.push_back(next);
                }
        }
    }
    // Subjects are pads, supplies or pin groups depending on the rule, so each rule gets room for
    // the longest of the three lists. With 40 pads, 4 supplies and 6 pin groups held_ has 40
    // counters for each rule. The 1 keeps the number above zero for a board without any of them.
    subjects_ = static_cast<int>(std::max({board_.pads.size(), board_.supplies.size(), board_.pinGroups.size(), size_t{1}}));
    held_.assign(static_cast<size_t>(kSafetyRules * subjects_), 0);
    // Slots lie in this order: supplies, then paths, then pin groups. With 3 supplies and 5 paths,
    // path 2 is slot 5 and pin group 1 is slot 9. conditionsAfresh() lists in the same order,
    // which recheck() relies on when it compares the two.
    slots_.resize(board_.supplies.size() + padPaths_.size() + board_.pinGroups.size());
    reaching_.resize(board_.channels.size());
    live_.assign(padPaths_.size(), 0);
    livePlace_.assign(padPaths_.size(), -1);
    for (size_t p = 0; p < padPaths_.size(); ++p) {
        // Every relay starts open, so the count of open relays is the path's length. A path
        // without relays reaches its pad from the start; operate() would never add it, as no
        // relay's move touches it.
        openOnPath_.push_back(static_cast<int>(padPaths_[p].relays.size()));
        if (padPaths_[p].relays.empty())
            reaching_[padPaths_[p].channel].push_back(static_cast<int>(p));
    }
}

// Ties the board's names to the ids of this state's name table, in both directions: board index to
// id, and id to board index. The second is sized by the table, so it has to be rebuilt when the
// table grows or is another one.
void SafetyMonitor::resolve(const InstrumentState& state)
{
    state_ = &state;
    resolvedNames_ = state.names.size();
    resolvedTable_ = state.names.serial();
    auto find = [&](const auto& items, std::vector<NameId>& ids) {
        ids.clear();
        for (const auto& item : items)
            ids.push_back(state.names.find(item.name));
    };
    find(board_.channels, channelIds_);
    find(board_.supplies, supplyIds_);
    find(board_.relays, relayIds_);
    find(board_.pinGroups, pinGroupIds_);
    auto boardIndexOf = [&](const std::vector<NameId>& ids, std::vector<int>& of) {
        // Ids that stand for nothing on this board keep -1, and the change handlers then ignore
        // calls on them.
        of.assign(static_cast<size_t>(state.names.size()), -1);
        for (size_t k = 0; k < ids.size(); ++k)
            if (ids[k].known())
                of[static_cast<size_t>(ids[k].value)] = static_cast<int>(k);
    };
    boardIndexOf(channelIds_, channelOf_);
    boardIndexOf(supplyIds_, supplyOf_);
    boardIndexOf(relayIds_, relayOf_);
    boardIndexOf(pinGroupIds_, pinGroupOf_);
    // Names the board knows may have come into the table: every rule again.
    evaluateAll();
}

// The current trace line: one for each host call counted in opCount, plus the lines the flow adds
// for touchdowns and for exports called and returned. After 3 flow lines and 40 calls it is 43.
long long SafetyMonitor::lineOf(const Host& host) const
{
    long long calls = 0;
    for (long long n : host.opCount)
        calls += n;
    return flowLines_ + calls;
}

double SafetyMonitor::highestSupply() const
{
    // Starts from zero, so a negative supply or none at all gives 0 V.
    double highest = 0.0;
    for (double v : supplyVolts_)
        highest = std::max(highest, v);
    return highest;
}

// A connected source forcing more than a trickle.
bool SafetyMonitor::channelHot(const ViChannel* ch) const
{
    // Both limits are on the magnitude, so a source forcing -5 V is as hot as one at 5 V. A value
    // exactly at the limit is not hot.
    return ch && ch->connected &&
           ((ch->kind == ForceKind::Voltage && std::fabs(ch->value) > board_.hotVolts) ||
            (ch->kind == ForceKind::Current && std::fabs(ch->value) > board_.hotAmps));
}

// The longest a state may last and still be a warning; follow() compares with a strict
// greater-than. The fuse pulse takes its limit from the programming rules, not from the
// thresholds.
double SafetyMonitor::threshold(SafetyRule rule) const
{
    const Thresholds& t = board_.thresholds;
    switch (rule) {
    case SafetyRule::PadInjection: return t.padInjection;
    case SafetyRule::ProgrammingVoltage: return t.programmingVoltage;
    case SafetyRule::FuseSuppliesUp: return t.fuseSuppliesUp;
    case SafetyRule::FusePulseWidth: return board_.fuse.maxSeconds;
    case SafetyRule::FuseOverVoltage: return t.fuseOverVoltage;
    case SafetyRule::BackPower: return t.backPower;
    case SafetyRule::SupplyRating: return t.supplyRating;
    // A rule not listed has no time allowed: a state under it that lasts longer than zero is a
    // violation.
    default: return 0.0;
    }
}

SafetyTextId SafetyMonitor::subjectText(SafetyRule rule, int subject) const
{
    if (IsPadRule(rule))
        return padText_[static_cast<size_t>(subject)];
    if (rule == SafetyRule::SupplyRating)
        return supplyText_[static_cast<size_t>(subject)];
    if (rule == SafetyRule::BackPower)
        return pinGroupText_[static_cast<size_t>(subject)];
    return noText_;
}

// Makes the text from the condition alone, so what the rail and limit fields mean depends on the
// rule. For FuseSuppliesUp, rail is the highest supply; for FusePulseWidth, limit is in seconds
// and is shown in milliseconds, 0.005 as 5 ms.
std::string SafetyMonitor::describe(const Condition& c) const
{
    switch (c.rule) {
    case SafetyRule::PadInjection: {
        const BoardPad& pad = board_.pads[c.subject];
        // liveConditions() sets the rail to NaN for a forced current, which has no voltage to hold
        // against a rail. That is what tells the two kinds of pad injection apart here.
        if (std::isnan(c.rail))  // a forced current
            return Amps(c.value) + " forced, the diodes take " + Amps(c.limit);
        const std::string against = pad.rail.empty() ? "no rail" : pad.rail + " at " + Volts(c.rail);
        return Volts(c.value) + " forced, " + against + ", rated " + Volts(pad.minVolts) + " to " + Volts(c.limit);
    }
    case SafetyRule::ProgrammingVoltage:
        return Volts(c.value) + " forced, rated to " + Volts(c.limit);
    case SafetyRule::FuseSuppliesUp:
        return Volts(c.value) + " on the fuse, a supply at " + Volts(c.rail) + " (at most " + Volts(c.limit) + ")";
    case SafetyRule::FusePulseWidth:
        return Volts(c.value) + " pulse, at most " + FormatDouble(c.limit * 1e3) + " ms";
    case SafetyRule::FuseOverVoltage:
        return Volts(c.value) + " on the fuse, at most " + Volts(c.limit);
    case SafetyRule::BackPower:
        return "pins connected, " + board_.pinGroups[c.subject].rail + " at " + Volts(c.rail);
    case SafetyRule::SupplyRating:
        return Volts(c.value) + ", at most " + Volts(c.limit);
    default:
        return std::string();
    }
}

// The same states come back touchdown after touchdown: each text is made once.
SafetyTextId SafetyMonitor::valuesOf(const Condition& c)
{
    auto same = [&](const Condition& d) {
        // Compared bit by bit because a forced current's rail is NaN, which is unequal to itself
        // under ==. Such a condition would then miss its own entry each time and be described
        // again.
        return d.rule == c.rule && d.subject == c.subject && std::bit_cast<std::uint64_t>(d.value) == std::bit_cast<std::uint64_t>(c.value) &&
               std::bit_cast<std::uint64_t>(d.limit) == std::bit_cast<std::uint64_t>(c.limit) &&
               std::bit_cast<std::uint64_t>(d.rail) == std::bit_cast<std::uint64_t>(c.rail);
    };
    for (const auto& [condition, text] : described_)
        if (same(condition))
            return text;
    // Bounds the linear search above. Clearing costs no more than making some texts again, as
    // texts_ itself is left alone.
    if (described_.size() >= 64)
        described_.clear();
    return described_.emplace_back(c, texts_.id(describe(c))).second;
}

// Keeps the name and drops the old text id. The new id is made by exportText() when an event first
// needs it, so an export that causes no event adds no text.
void SafetyMonitor::exportCalled(const std::string& name)
{
    ++flowLines_;
    exportName_ = name;
    exportText_ = {};
}

SafetyTextId SafetyMonitor::exportText()
{
    if (exportText_.value < 0)
        exportText_ = texts_.id(exportName_);
    return exportText_;
}

// The calls are a few literals: each text id found once per pointer.
SafetyTextId SafetyMonitor::callText(const char* op)
{
    // Compares addresses, not characters, so `op` has to be a literal or otherwise outlive the
    // monitor. A reused buffer would return the id of its earlier content.
    for (const auto& [call, id] : callTexts_)
        if (call == op)
            return id;
    return callTexts_.emplace_back(op, texts_.id(op)).second;
}

void SafetyMonitor::exportReturned() { ++flowLines_; }

// Begins a touchdown, ending the wafer before it if the wafer number changed. Open events are
// closed while the old wafer, touchdown and die positions are still set, because keep() stamps an
// event with those as it ends.
void SafetyMonitor::touchdown(const Host& host, int wafer, int touchdown, const std::array<bool, kSites>& present,
                              const std::array<std::array<int, 2>, kSites>& where)
{
    if (wafer != wafer_) {
        endWafer(host);
        parts_.push_back({wafer, lineOf(host), 0, 0, true, std::vector<std::array<std::array<long long, 2>, kSites>>(board_.relays.size())});
    }
    ++flowLines_;
    // After a change of wafer endWafer() has closed the events already, and this finds nothing
    // left to close.
    closeAll(host, lineOf(host), "touchdown");
    wafer_ = wafer;
    touchdown_ = touchdown;
    ++parts_.back().touchdowns;
    present_ = present;
    where_ = where;
}

// Ends the current part once; a second call returns at the `open` test. Without a sink the events
// stay in events_, where part() and takeResult() find them.
void SafetyMonitor::endWafer(const Host& host)
{
    Part& part = parts_.back();
    if (!part.open)
        return;
    closeAll(host, lineOf(host), "end of wafer");
    part.lines = lineOf(host) - part.startLine;
    part.open = false;
    if (!packedSink_ && !sink_)
        return;
    // The counts are taken after part.lines is set, as they copy it. The packed events hold text
    // ids that are looked up in the monitor's own table, to which `texts` points.
    PackedPart ended;
    static_cast<SafetyRun&>(ended) = partCounts(&part);
    ended.texts = &texts_;
    // When all the events belong to this part the whole vector is moved and rebased in place.
    // Otherwise the part's own are picked out and copied.
    const bool onlyThisPart =
        std::all_of(events_.begin(), events_.end(), [&](const PackedEvent& e) { return e.wafer == part.wafer; });
    if (onlyThisPart) {
        ended.events = std::move(events_);
        for (PackedEvent& e : ended.events) {
            e.startLine -= part.startLine;
            e.endLine -= part.startLine;
        }
    } else {
        AddPartEvents(events_, ended.events, part.wafer, part.startLine);
    }
    events_.clear();  // this part's, and those of any part ended before the sink was there
    events_.reserve(ended.events.size());
    // The packed sink goes first: with both set, the unpacked one is not called.
    if (packedSink_)
        packedSink_(part.wafer, std::move(ended));
    else
        sink_(part.wafer, Unpacked(ended));
}

// A new event, kept in the order of the calls that started them (an
// action is kept as it happens, a state as it ends), those of one call in
// the order they were kept.
PackedEvent& SafetyMonitor::keep(SafetyRule rule, int site, SafetyTextId subject, SafetyTextId values, long long line,
                                 const char* op)
{
    auto at = events_.end();
    while (at != events_.begin() && (at - 1)->startLine > line)
        --at;
    // The reference holds until events_ next changes, so a caller has to fill in the rest before
    // keeping another event. Start and end are both set to the same call here, which is right for
    // an action; follow() overwrites the end for a state.
    PackedEvent& e = *events_.emplace(at);
    e.rule = rule;
    e.severity = Severity::Violation;
    e.wafer = wafer_;
    e.touchdown = touchdown_;
    // Sites are counted from 0 in the code and from 1 in the events.
    e.site = site + 1;
    e.dieX = where_[site][0];
    e.dieY = where_[site][1];
    e.subject = subject;
    e.values = values;
    e.startLine = e.endLine = line;
    e.startCall = e.endCall = callText(op);
    return e;
}

// A forbidden action: a violation at once on every active site (with a
// die, where the die is what it harms).
void SafetyMonitor::action(const Host& host, SafetyRule rule, const std::string& subject, const std::string& values,
                           long long line, const char* op, bool needsDie)
{
    for (int s = 0; s < kSites; ++s)
        if (host.state.siteActive(s) && (present_[s] || !needsDie))
            keep(rule, s, texts_.id(subject), texts_.id(values), line, op).exportName = exportText();
}

// A relay's ends reach a channel that forces more than a trickle, through
// the relays closed before this one moved.
template <typename IsHot>
bool SafetyMonitor::sourceOnPath(int relay, IsHot isHot) const
{
    const auto ends = relayNodes_[relay];
    if (ends[0] < 0)
        return false;
    bool any = false;
    // The channels that could be on the path under any relay positions are tested first. If none
    // of them is hot the search through the wiring is not needed.
    for (int c : relayChannels_[relay])
        any = any || isHot(c);
    if (!any)
        return false;
    // seen_ and stack_ are shared scratch space, so isHot must not call back into this method.
    std::fill(seen_.begin(), seen_.end(), 0);
    stack_.assign({ends[0], ends[1]});
    seen_[ends[0]] = seen_[ends[1]] = 1;
    while (!stack_.empty()) {
        const int at = stack_.back();
        stack_.pop_back();
        if (nodeChannel_[at] >= 0 && isHot(nodeChannel_[at]))
            return true;
        // Passes fixed wires and relays that are closed, but not the relay being moved. Both of
        // its ends are starting points, so a source on either side is found whether it opens or
        // closes.
        for (auto [next, r] : wires_[at])
            if (!seen_[next] && r != relay && (r < 0 || relayClosed_[r])) {
                seen_[next] = 1;
                stack_.push_back(next);
            }
    }
    return false;
}

void SafetyMonitor::relayChanged(const Host& host, NameId id, const char* op)
{
    // No name: the call switched every relay.
    const int relay = BoardIndex(relayOf_, id);
    // A known name that is not on the board gives -1 and falls through both branches, so its relay
    // is ignored.
    if (!id.known())
        for (size_t r = 0; r < relayIds_.size(); ++r)
            operate(host, static_cast<int>(r), op);
    else if (relay >= 0)
        operate(host, relay, op);
}

// The hot path stays small; what an event needs is made out of line.
[[gnu::noinline]] void SafetyMonitor::switchedHot(const Host& host, int r, bool closed, const char* op)
{
    // Passes false for needsDie: hot switching harms the relay, so it is kept on an active site
    // even when no die is there.
    action(host, SafetyRule::HotSwitch, board_.relays[r].name,
           std::string(closed ? "closed" : "opened") + " with a source on its path", lineOf(host), op, false);
}

[[gnu::noinline]] void SafetyMonitor::releasedHot(const Host& host, const std::string& name, const std::string& values,
                                                  const char* op)
{
    action(host, SafetyRule::HotRelease, name, values, lineOf(host), op, false);
}

// Takes one relay to its new position: judges hot or cold, counts the wear, then updates the paths
// through it. A call that leaves the relay where it was counts as no operation.
void SafetyMonitor::operate(const Host& host, int r, const char* op)
{
    const char closed = relayNowClosed(static_cast<size_t>(r));
    if (closed == relayClosed_[r])
        return;
    // Has to come before relayClosed_[r] is set, and uses the channels as they were kept before
    // this call. The recheck asks the same question of the instruments directly.
    const bool hot = sourceOnPath(r, [&](int c) { return channelHot_[c] != 0; });
    if (recheck_) [[unlikely]]
        if (hot != sourceOnPath(r, [&](int c) { return channelHot(channel(static_cast<size_t>(c))); }))
            disagree(host, op, "relay " + board_.relays[r].name + " hot or not");
    relayClosed_[r] = closed;
    // Wear is counted for each active site, with or without a die. A hot operation goes in the
    // second column alone and is not added to the cold ones.
    for (int s = 0; s < kSites; ++s)
        if (host.state.siteActive(s))
            ++parts_.back().relayOps[r][s][hot ? 1 : 0];
    if (hot) [[unlikely]]
        switchedHot(host, r, closed, op);
    for (int p : relayPaths_[r]) {
        std::vector<int>& reaching = reaching_[padPaths_[p].channel];
        // A path joins reaching_ when its last open relay closes and leaves it when the first one
        // opens. With two relays open, closing one takes the count from 2 to 1 and changes nothing
        // else; opening a further relay on a path already open finds a count above 1, so it is not
        // removed twice.
        openOnPath_[p] += closed ? -1 : 1;
        if (closed && openOnPath_[p] == 0)
            reaching.push_back(p);
        else if (!closed && openOnPath_[p] == 1)
            RemoveFrom(reaching, p);
        // A path needs a new look if its channel forces something now or if it was live before.
        // Any other holds no condition and cannot gain one from this relay.
        if (channelForces_[padPaths_[p].channel] || live_[p])
            evaluatePath(p);
    }
}

// Checks for a hot release against the connection kept from before the call, then stores the new
// state and re-evaluates the paths the channel reaches. currentCall decides whether the value is
// held against the limit in amps or in volts.
void SafetyMonitor::channelChanged(const Host& host, NameId id, bool currentCall, const char* op)
{
    const int c = BoardIndex(channelOf_, id);
    if (c < 0)
        return;
    const ViChannel* ch = channel(static_cast<size_t>(c));
    const char connected = ch && ch->connected;
    // The releasing call's own value is what the channel forced as it let go.
    if (channelConnected_[c] && !connected &&
        std::fabs(ch->value) > (currentCall ? board_.hotAmps : board_.hotVolts)) [[unlikely]]
        releasedHot(host, board_.channels[c].name,
                    (currentCall ? Amps(ch->value) : Volts(ch->value)) + " forced as it was released", op);
    // Stored after the release test above, which needs the old value, and before the paths below,
    // which read channelForces_.
    channelConnected_[c] = connected;
    channelHot_[c] = channelHot(ch);
    channelForces_[c] = connected && ch->kind != ForceKind::None;
    // A path with an open relay brings nothing, before the call or after.
    for (int p : reaching_[c])
        evaluatePath(p, ch);
}

// Like channelChanged() for a supply, but its voltage reaches further: its own rating, the pads
// that have it as their rail, the fuse pads, and the pin groups on it.
void SafetyMonitor::supplyChanged(const Host& host, NameId id, const char* op)
{
    const int k = BoardIndex(supplyOf_, id);
    if (k < 0)
        return;
    const Supply* s = supply(static_cast<size_t>(k));
    const char connected = s && s->connected;
    if (supplyConnected_[k] && !connected && std::fabs(s->volts) > board_.hotVolts) [[unlikely]]
        releasedHot(host, board_.supplies[k].name, Volts(s->volts) + " as it was released", op);
    supplyConnected_[k] = connected;
    // A disconnected supply counts as 0 V whatever it is set to, so disconnecting one lowers the
    // limit of the pads on its rail.
    supplyVolts_[k] = connected ? s->volts : 0.0;
    evaluateSupply(k);
    // Comes before the paths, as fuse pads are judged against the highest of all the supplies. For
    // the same reason fuse pads are looked at again whichever supply changed. A supply change
    // leaves the liveness of a path alone, so liveList_ keeps its order while it is walked.
    highestSupply_ = highestSupply();
    // Only a path a channel forces has anything to hold against a rail.
    for (int p : liveList_)
        if (board_.pads[padPaths_[p].pad].fuse || padRail_[padPaths_[p].pad] == k)
            evaluatePath(p);
    for (int g : railGroups_[k])
        if (groupConnected_[g])
            evaluatePinGroup(g);
}

void SafetyMonitor::pinGroupChanged(NameId id)
{
    // No name: the call switched every pin group.
    auto changed = [&](size_t g) {
        const PinGroup* group = pinGroup(g);
        groupConnected_[g] = group && group->connected;
        evaluatePinGroup(static_cast<int>(g));
    };
    const int group = BoardIndex(pinGroupOf_, id);
    if (!id.known())
        for (size_t g = 0; g < pinGroupIds_.size(); ++g)
            changed(g);
    else if (group >= 0)
        changed(static_cast<size_t>(group));
}

// A pattern drives the connected pins to its high level.
void SafetyMonitor::patternRun(const Host& host, const char* op)
{
    // Pin group slots come after those of supplies and paths. They already hold the back-power
    // conditions, so a pattern run has only to see whether one is there.
    const size_t first = board_.supplies.size() + padPaths_.size();
    for (size_t g = 0; g < board_.pinGroups.size(); ++g)
        if (slots_[first + g].count) [[unlikely]]
            patternOnUnpowered(host, slots_[first + g], op);
}

// Keeps a back-power violation for the pattern run itself, apart from the state event follow()
// times. Here the die is what is harmed, so a site without one gets none.
[[gnu::noinline]] void SafetyMonitor::patternOnUnpowered(const Host& host, const Slot& slot, const char* op)
{
    for (int k = 0; k < slot.count; ++k) {
        const Condition& c = slot.conditions[static_cast<size_t>(k)];
        action(host, SafetyRule::BackPower, board_.pinGroups[c.subject].name,
               "pattern run on connected pins, " + board_.pinGroups[c.subject].rail + " at " + Volts(c.rail), lineOf(host),
               op, true);
    }
}

void SafetyMonitor::supplyConditions(int k, Slot& out) const
{
    const double v = railVolts(k);
    if (v > board_.supplies[k].maxVolts)
        out.add({SafetyRule::SupplyRating, k, v, board_.supplies[k].maxVolts, 0.0});
}

// The long way round for conditionsAfresh(): it tests the relays one by one instead of trusting
// openOnPath_ and live_, so that recheck() can find those wrong.
void SafetyMonitor::pathConditions(int p, const ViChannel* ch, double highestSupply, Slot& out) const
{
    if (!ch || !ch->connected || ch->kind == ForceKind::None)
        return;
    for (int r : padPaths_[p].relays)
        if (!relayClosed_[r])
            return;
    liveConditions(p, *ch, highestSupply, out);
}

// Judges one forced value against its pad, on the premise that the channel forces and every relay
// on the path is closed. The callers have checked both.
void SafetyMonitor::liveConditions(int p, const ViChannel& ch, double highestSupply, Slot& out) const
{
    const PadPath& path = padPaths_[p];
    const FuseRules& fuse = board_.fuse;
    const BoardPad& pad = board_.pads[path.pad];
    const double v = ch.value;
    if (ch.kind == ForceKind::Current) {
        // A forced current finds its way through the diodes, which
        // continuity tests forward-bias on purpose, up to their rating.
        if (std::fabs(v) > pad.injectionAmps)
            out.add({SafetyRule::PadInjection, path.pad, v, pad.injectionAmps, NAN});
        return;
    }
    // A fuse pad is judged by the programming rules and not against a rail. From minVolts up the
    // state counts as a pulse, which is listed even when it is allowed, so that follow() can time
    // it.
    if (pad.fuse) {
        if (v >= fuse.minVolts) {
            out.add({SafetyRule::FusePulseWidth, path.pad, v, fuse.maxSeconds, 0.0});
            if (highestSupply > fuse.suppliesBelow)
                out.add({SafetyRule::FuseSuppliesUp, path.pad, v, fuse.suppliesBelow, highestSupply});
        }
        if (v > fuse.maxVolts)
            out.add({SafetyRule::FuseOverVoltage, path.pad, v, fuse.maxVolts, 0.0});
        else if (v < pad.minVolts)
            out.add({SafetyRule::PadInjection, path.pad, v, pad.maxVolts, 0.0});
        return;
    }
    // The upper limit moves with the rail: at 3.3 V with 0.3 V allowed above it the limit is 3.6
    // V. If programming starts at 6 V, forcing 5 V is a pad injection and 7 V a programming
    // voltage on the wrong pad. With the rail at 0 V the limit falls to 0.3 V.
    const double rail = railVolts(padRail_[path.pad]);
    const double high = pad.rail.empty() ? pad.maxVolts : rail + pad.aboveRail;
    if (v > high && v >= fuse.minVolts)
        out.add({SafetyRule::ProgrammingVoltage, path.pad, v, high, rail});
    else if (v > high || v < pad.minVolts)
        out.add({SafetyRule::PadInjection, path.pad, v, high, rail});
}

// A rail exactly at the limit still counts as unpowered, as the test is at most and not below.
void SafetyMonitor::pinGroupConditions(int g, Slot& out) const
{
    if (!groupConnected_[g])
        return;
    const double rail = railVolts(groupRail_[g]);
    if (rail <= board_.unpoweredBelow)
        out.add({SafetyRule::BackPower, g, 0.0, board_.unpoweredBelow, rail});
}

// A slot's conditions replaced.  The ones that come are counted in before
// those that go are counted out, so that one held on does not look like
// one that went and came back.
void SafetyMonitor::replace(size_t at, const Slot& now)
{
    // Slots are compared by rule and subject, not by value. A forced voltage that moves from one
    // forbidden level to another leaves the counts and changed_ alone, and the new numbers are
    // merely copied in below.
    Slot& slot = slots_[at];
    bool same = now.count == slot.count;
    for (int k = 0; same && k < now.count; ++k)
        same = heldIndex(now.conditions[static_cast<size_t>(k)]) == heldIndex(slot.conditions[static_cast<size_t>(k)]);
    if (!same) {
        // Two paths can hold the same condition on one pad, so held_ counts holders. A condition
        // begins as its count leaves 0 and ends as it returns there; going from 2 to 1 changes
        // nothing for the events.
        for (int k = 0; k < now.count; ++k)
            if (held_[heldIndex(now.conditions[static_cast<size_t>(k)])]++ == 0)
                changed_ = true;
        for (int k = 0; k < slot.count; ++k)
            if (--held_[heldIndex(slot.conditions[static_cast<size_t>(k)])] == 0)
                changed_ = true;
    }
    slot.count = now.count;
    std::copy(now.conditions.begin(), now.conditions.begin() + now.count, slot.conditions.begin());
}

void SafetyMonitor::evaluateSupply(int k)
{
    Slot now;
    supplyConditions(k, now);
    replace(static_cast<size_t>(k), now);
}

// Must be called only when the liveness changes: adding a path already in the list would list it
// twice, and removing one that is not there would use a place that means nothing.
[[gnu::always_inline]] inline void SafetyMonitor::setLive(int p, bool live)
{
    live_[p] = live;
    if (live) {
        livePlace_[p] = static_cast<int>(liveList_.size());
        liveList_.push_back(p);
    } else {
        // The last path fills the gap, and its place is updated. Removing 4 from {4, 7, 9} gives
        // {9, 7}, with 9 now at place 0.
        const int last = liveList_.back();
        liveList_[static_cast<size_t>(livePlace_[p])] = last;
        livePlace_[last] = livePlace_[p];
        liveList_.pop_back();
    }
}

void SafetyMonitor::evaluatePath(int p) { evaluatePath(p, channel(static_cast<size_t>(padPaths_[p].channel))); }

// Most channels force nothing at a time, and most paths are open: a path
// that is not live holds nothing.  A live one's channel forces, through
// closed relays.
[[gnu::always_inline]] inline void SafetyMonitor::evaluatePath(int p, const ViChannel* ch)
{
    const size_t at = board_.supplies.size() + static_cast<size_t>(p);
    // Read from the kept flags, so channelForces_ and openOnPath_ have to be up to date before a
    // path is evaluated.
    const bool live = channelForces_[padPaths_[p].channel] && openOnPath_[p] == 0;
    if (live != static_cast<bool>(live_[p]))
        setLive(p, live);
    if (!live) {
        // The path has just gone dead, so whatever it held is counted out. A dead path does not
        // look at `ch`, which may then be null.
        if (slots_[at].count) [[unlikely]]
            replace(at, Slot{});
        return;
    }
    Slot now;
    liveConditions(p, *ch, highestSupply_, now);
    // A live path with no condition now or before is left alone, which is the usual case for a pad
    // within its ratings.
    if (now.count || slots_[at].count)
        replace(at, now);
}


void SafetyMonitor::evaluatePinGroup(int g)
{
    Slot now;
    pinGroupConditions(g, now);
    replace(board_.supplies.size() + padPaths_.size() + static_cast<size_t>(g), now);
}

// Builds the voltages and flags afresh after a resolve, then every slot. Relay positions and the
// connected flags of channels and supplies are left as they were, because the handler of the call
// in progress compares them with the new state to notice a switch or a release.
void SafetyMonitor::evaluateAll()
{
    for (size_t c = 0; c < channelIds_.size(); ++c) {
        const ViChannel* ch = channel(c);
        channelHot_[c] = channelHot(ch);
        channelForces_[c] = ch && ch->connected && ch->kind != ForceKind::None;
    }
    for (size_t k = 0; k < supplyIds_.size(); ++k) {
        const Supply* s = supply(k);
        supplyVolts_[k] = s && s->connected ? s->volts : 0.0;
    }
    for (size_t g = 0; g < pinGroupIds_.size(); ++g) {
        const PinGroup* group = pinGroup(g);
        groupConnected_[g] = group && group->connected;
    }
    // Needs the supply voltages above and is needed by the fuse pads' paths below.
    highestSupply_ = highestSupply();
    for (size_t k = 0; k < board_.supplies.size(); ++k)
        evaluateSupply(static_cast<int>(k));
    for (size_t p = 0; p < padPaths_.size(); ++p)
        evaluatePath(static_cast<int>(p));
    for (size_t g = 0; g < board_.pinGroups.size(); ++g)
        evaluatePinGroup(static_cast<int>(g));
}

// Gathers the kept slots in slot order. A pad reached by two paths may be listed twice under one
// rule; follow() takes care of that.
void SafetyMonitor::listConditions(std::vector<Condition>& out) const
{
    out.clear();
    for (const Slot& slot : slots_)
        if (slot.count)
            out.insert(out.end(), slot.conditions.begin(), slot.conditions.begin() + slot.count);
}

// The forbidden states the instruments are in now; the same on every site.
void SafetyMonitor::conditionsAfresh(std::vector<Condition>& out) const
{
    out.clear();
    auto append = [&](const Slot& slot) {
        out.insert(out.end(), slot.conditions.begin(), slot.conditions.begin() + slot.count);
    };
    for (size_t k = 0; k < board_.supplies.size(); ++k) {
        Slot slot;
        supplyConditions(static_cast<int>(k), slot);
        append(slot);
    }
    // Worked out here and not read from highestSupply_, so that the check does not lean on a kept
    // value.
    const double highest = highestSupply();
    for (size_t p = 0; p < padPaths_.size(); ++p) {
        Slot slot;
        pathConditions(static_cast<int>(p), channel(static_cast<size_t>(padPaths_[p].channel)), highest, slot);
        append(slot);
    }
    for (size_t g = 0; g < board_.pinGroups.size(); ++g) {
        Slot slot;
        pinGroupConditions(static_cast<int>(g), slot);
        append(slot);
    }
}

// Opens the events of conditions new on a site, closes those that ended.
void SafetyMonitor::follow(const Host& host, int site, long long line, const char* op)
{
    // A state matters on a site that is active and has a die. When either ends, the site's open
    // events are closed even though the state itself goes on.
    const bool watched = host.state.siteActive(site) && present_[site];
    std::vector<Open>& open = open_[site];

    for (size_t k = 0; k < open.size();) {
        Open& o = open[k];
        bool holds = false;
        for (const Condition& c : now_)
            holds = holds || (c.rule == o.condition.rule && c.subject == o.condition.subject);
        if (watched && holds) {
            ++k;
            continue;
        }
        // To the nanosecond: the clock is a long sum, and a run in workers
        // sums from a different start, which the last digits would show.
        const double seconds = std::round((ModelledClock(host) - o.startClock) * 1e9) / 1e9;
        const SafetyRule rule = o.condition.rule;
        const Severity severity = seconds > threshold(rule) ? Severity::Violation : Severity::Warning;
        // A fuse pulse within its rated width is what fuse pads are for.
        if (rule != SafetyRule::FusePulseWidth || severity == Severity::Violation) {
            // The event starts at the line and call that opened it, and its values are those of
            // that moment: a level that changed while the condition held is not taken up.
            PackedEvent& e = keep(rule, site, subjectText(rule, o.condition.subject), valuesOf(o.condition), o.startLine,
                                  o.startCall);
            e.exportName = o.exportName;
            e.severity = severity;
            e.endLine = line;
            e.endCall = callText(op);
            e.seconds = seconds;
        }
        // The next event moves into place k, so k is not advanced here.
        open.erase(open.begin() + static_cast<long>(k));
    }
    if (!watched)
        return;
    for (const Condition& c : now_) {
        bool isOpen = false;
        // `open` is searched again for each condition, including those just added, so one listed
        // twice opens a single event.
        for (const Open& o : open)
            isOpen = isOpen || (o.condition.rule == c.rule && o.condition.subject == c.subject);
        if (!isOpen)
            open.push_back({c, line, op, exportText(), ModelledClock(host)});
    }
}

// Ends all open events at this line. Marking each site as without a die makes follow() close
// everything and open nothing; the mark is then put back, since the dies are still there for the
// caller.
void SafetyMonitor::closeAll(const Host& host, long long line, const char* op)
{
    now_.clear();
    for (int s = 0; s < kSites; ++s) {
        const bool was = present_[s];
        present_[s] = false;
        follow(host, s, line, op);
        present_[s] = was;
    }
    // What still holds opens again at the next call.
    changed_ = true;
}

// The entry point after a host call. The name table is checked first, the change is then applied,
// and only last are the sites followed, so that they see the state as the whole call left it.
void SafetyMonitor::check(const Host& host, InstrumentChange change)
{
    const InstrumentState& state = host.state;
    // A longer table, another table or another state object makes the kept ids stale.
    if (&state != state_ || state.names.size() != resolvedNames_ || state.names.serial() != resolvedTable_)
        resolve(state);
    // The call, as the trace names it.
    const char* op = "";
    switch (change.kind) {
    case InstrumentChange::Relay:
        op = "SetRelay";
        relayChanged(host, change.id, op);
        break;
    case InstrumentChange::Channel: {
        // Every ViForceCurrent is a channel change: one since the last is this call.
        const long long currentCalls = host.opCount[Kind(OpKind::ForceCurrent)];
        const bool currentCall = currentCalls != seenCurrentCalls_;
        seenCurrentCalls_ = currentCalls;
        // Both kinds of call arrive as the same change, and the counter is what tells them apart.
        // It is stored on each channel change, so a voltage call that follows a current call finds
        // no difference.
        op = currentCall ? "ViForceCurrent" : "ViForceVoltage";
        channelChanged(host, change.id, currentCall, op);
        break;
    }
    case InstrumentChange::Supply:
        op = "DpsSet";
        supplyChanged(host, change.id, op);
        break;
    case InstrumentChange::PinGroup:
        op = "ConnectPinGroup";
        pinGroupChanged(change.id);
        break;
    case InstrumentChange::Pattern:
        op = "RunPattern";
        patternRun(host, op);
        break;
    case InstrumentChange::Sites:
        op = "SetActiveSites";  // the same states, seen on other sites
        break;
    }
    // The sites changed (the flow too disables a failed die's site):
    // another site may be watched.
    int sitesDiffer = 0;
    // Any bit that differs in any site's flags makes this non-zero. No condition changes with the
    // sites, so changed_ has to be set by hand or events would not open or close on them.
    for (int s = 0; s < kSites; ++s)
        sitesDiffer |= state.siteFlags[s] ^ seenSites_[s];
    if (sitesDiffer) [[unlikely]] {
        seenSites_ = state.siteFlags;
        changed_ = true;
    }
    if (changed_)
        followAll(host, op);
    if (recheck_)
        recheck(host, op);
}

[[gnu::noinline]] void SafetyMonitor::followAll(const Host& host, const char* op)
{
    // Cleared before following, so that a change noted later is not lost.
    changed_ = false;
    listConditions(now_);
    const long long line = lineOf(host);
    for (int s = 0; s < kSites; ++s)
        if (!now_.empty() || !open_[s].empty())
            follow(host, s, line, op);
}

// Keeps the first disagreement, as later ones are often its consequences.
void SafetyMonitor::disagree(const Host& host, const char* op, const std::string& what)
{
    if (recheckFailure_.empty())
        recheckFailure_ = "the safety monitor's kept state and a full re-check disagree at trace line " +
                          FormatInt(lineOf(host)) + " (" + op + "): " + what;
}

// Everything the calls so far have kept, against the whole state.
[[gnu::noinline]] void SafetyMonitor::recheck(const Host& host, const char* op)
{
    // The relays, channels and supplies are read from the instruments again, then what is derived
    // from them, then the conditions and open events. An early failure thus names the cause and
    // not its effects.
    for (size_t r = 0; r < relayIds_.size(); ++r)
        if (relayClosed_[r] != relayNowClosed(r))
            disagree(host, op, "relay " + board_.relays[r].name + " open or closed");
    for (size_t c = 0; c < channelIds_.size(); ++c) {
        const ViChannel* ch = channel(c);
        if (channelConnected_[c] != (ch && ch->connected) || channelHot_[c] != channelHot(ch) ||
            channelForces_[c] != (ch && ch->connected && ch->kind != ForceKind::None))
            disagree(host, op, "channel " + board_.channels[c].name);
    }
    for (size_t k = 0; k < supplyIds_.size(); ++k)
        if (supplyConnected_[k] != (supply(k) && supply(k)->connected))
            disagree(host, op, "supply " + board_.supplies[k].name + " connected or not");
    for (size_t k = 0; k < supplyIds_.size(); ++k) {
        const Supply* s = supply(k);
        const double volts = s && s->connected ? s->volts : 0.0;
        // By bits, so that a NaN equals itself and 0.0 differs from -0.0.
        if (std::bit_cast<std::uint64_t>(supplyVolts_[k]) != std::bit_cast<std::uint64_t>(volts))
            disagree(host, op, "supply " + board_.supplies[k].name + "'s volts");
    }
    for (size_t g = 0; g < pinGroupIds_.size(); ++g)
        if (groupConnected_[g] != (pinGroup(g) && pinGroup(g)->connected))
            disagree(host, op, "pin group " + board_.pinGroups[g].name + " connected or not");
    if (highestSupply_ != highestSupply())
        disagree(host, op, "the highest supply");
    for (size_t p = 0; p < padPaths_.size(); ++p)
        if (openOnPath_[p] != std::count_if(padPaths_[p].relays.begin(), padPaths_[p].relays.end(),
                                            [&](int r) { return !relayClosed_[r]; }))
            disagree(host, op, "the open relays on a path to " + board_.pads[padPaths_[p].pad].name);
    // A path has to be in its channel's reaching_ list exactly once if no relay on it is open, and
    // in liveList_ exactly once if the channel also forces. Otherwise it has to be in neither; a
    // count of 2 fails as well.
    for (size_t c = 0; c < channelIds_.size(); ++c)
        for (size_t p = 0; p < padPaths_.size(); ++p)
            if (padPaths_[p].channel == static_cast<int>(c) &&
                (std::count(reaching_[c].begin(), reaching_[c].end(), static_cast<int>(p)) != (openOnPath_[p] == 0) ||
                 std::count(liveList_.begin(), liveList_.end(), static_cast<int>(p)) !=
                     (openOnPath_[p] == 0 && channelForces_[c])))
                disagree(host, op, "the paths " + board_.channels[c].name + " reaches");
    std::vector<Condition> kept, afresh;
    listConditions(kept);
    conditionsAfresh(afresh);
    auto same = [](const Condition& a, const Condition& b) {
        // A forced current's rail is NaN on both sides, which plain == would report as a
        // difference.
        auto eq = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
        return a.rule == b.rule && a.subject == b.subject && eq(a.value, b.value) && eq(a.limit, b.limit) &&
               eq(a.rail, b.rail);
    };
    if (!std::equal(kept.begin(), kept.end(), afresh.begin(), afresh.end(), same))
        disagree(host, op, FormatInt(static_cast<long long>(kept.size())) + " conditions kept, " +
                               FormatInt(static_cast<long long>(afresh.size())) + " found afresh");
    // Each watched site has open what holds, and no other site anything.
    std::set<std::pair<int, int>> holding;
    for (const Condition& c : afresh)
        holding.insert({static_cast<int>(c.rule), c.subject});
    for (int s = 0; s < kSites; ++s) {
        std::set<std::pair<int, int>> open;
        for (const Open& o : open_[s])
            open.insert({static_cast<int>(o.condition.rule), o.condition.subject});
        const bool watched = host.state.siteActive(s) && present_[s];
        // The sizes differ if a site has the same rule and subject open twice, which the set alone
        // would hide.
        if (open.size() != open_[s].size() || open != (watched ? holding : std::set<std::pair<int, int>>{}))
            disagree(host, op, "the events open on site " + FormatInt(s + 1));
    }
}

std::vector<SafetyMonitor::NamedPath> SafetyMonitor::paths() const
{
    std::vector<NamedPath> out;
    for (const PadPath& p : padPaths_) {
        NamedPath n{board_.channels[p.channel].name, board_.pads[p.pad].name, {}};
        for (int r : p.relays)
            n.relays.push_back(board_.relays[r].name);
        out.push_back(n);
    }
    return out;
}

// The counts of one part without its events. A null part gives a row for each relay with its rated
// operations and zero wear, so the rows match the board either way.
SafetyRun SafetyMonitor::partCounts(const Part* part) const
{
    SafetyRun r;
    r.board = board_.name;
    for (size_t k = 0; k < board_.relays.size(); ++k) {
        RelayWear w{board_.relays[k].name, {}, {}, board_.relays[k].coldOperations, board_.relays[k].hotOperations};
        for (int s = 0; part && s < kSites; ++s) {
            w.cold[s] = part->relayOps[k][s][0];
            w.hot[s] = part->relayOps[k][s][1];
        }
        r.wear.push_back(w);
    }
    if (part) {
        r.touchdowns = part->touchdowns;
        r.lines = part->lines;  // 0 until the part has ended
    }
    return r;
}

// The result of one wafer so far, with its lines counted from the part's start. If a wafer has
// more than one part the last is taken. Events already handed to a sink are no longer here.
SafetyResult SafetyMonitor::part(int wafer) const
{
    const Part* part = nullptr;
    for (const Part& p : parts_)
        if (p.wafer == wafer)
            part = &p;
    PackedPart r;
    static_cast<SafetyRun&>(r) = partCounts(part);
    r.texts = &texts_;
    if (part)
        AddPartEvents(events_, r.events, wafer, part->startLine);
    return Unpacked(r);
}

SafetyResult SafetyMonitor::takeResult()
{
    // The parts follow one another line for line, so the events' own
    // lines are already the whole run's.
    SafetyResult r;
    r.board = board_.name;
    r.events.reserve(events_.size());
    for (const PackedEvent& e : events_)
        r.events.push_back(Unpacked(e, texts_));
    // Cleared before the loop, or part() would find the events again and AppendSafety() would be
    // given each a second time.
    events_.clear();
    for (const Part& p : parts_)
        AppendSafety(r, part(p.wafer));  // the counts: its events have moved out
    return r;
}

}  // namespace vt
