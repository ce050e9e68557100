#include "tester/safety/monitor.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "tester/core/format.h"
#include "tester/core/host.h"
#include "tester/safety/modelled_cost.h"

namespace vt {
namespace {

constexpr int Kind(OpKind k) { return static_cast<int>(k); }

// The calls that change the instruments, by the counter each one raises.
struct ChangingCall {
    OpKind kind;
    const char* op;
};
constexpr ChangingCall kChangingCalls[] = {
    {OpKind::Relay, "SetRelay"},
    {OpKind::ForceVoltage, "ViForceVoltage"},
    {OpKind::ForceCurrent, "ViForceCurrent"},
    {OpKind::Supply, "DpsSet"},
    {OpKind::Pattern, "RunPattern"},
};

std::string Volts(double v) { return FormatDouble(v) + " V"; }
std::string Amps(double a) { return FormatDouble(a) + " A"; }

bool IsPadRule(SafetyRule r)
{
    return r == SafetyRule::PadInjection || r == SafetyRule::ProgrammingVoltage || r == SafetyRule::FuseSuppliesUp ||
           r == SafetyRule::FusePulseWidth || r == SafetyRule::FuseOverVoltage;
}

}  // namespace

SafetyMonitor::SafetyMonitor(Board board) : board_(std::move(board))
{
    // Nodes: channels, pads, then the board's own nodes that relays name.
    std::map<std::string, int> node;
    auto nodeOf = [&](const std::string& name) {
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
            const int a = nodeOf(c.name), b = nodeOf(c.pad);
            wires_[a].push_back({b, -1});
            wires_[b].push_back({a, -1});
        }
    for (size_t r = 0; r < board_.relays.size(); ++r) {
        const BoardRelay& relay = board_.relays[r];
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
        std::vector<char> seen(wires_.size(), 0);
        std::vector<int> relays;
        auto walk = [&](auto&& self, int at) -> void {
            seen[at] = 1;
            for (size_t p = 0; p < padNode.size(); ++p)
                if (padNode[p] == at)
                    padPaths_.push_back({static_cast<int>(p), static_cast<int>(c), relays});
            for (auto [next, relay] : wires_[at]) {
                if (seen[next])
                    continue;
                if (relay >= 0)
                    relays.push_back(relay);
                self(self, next);
                if (relay >= 0)
                    relays.pop_back();
            }
        };
        walk(walk, channelNode_[c]);
    }
    relayClosed_.assign(board_.relays.size(), 0);
    channelConnected_.assign(board_.channels.size(), 0);
    supplyConnected_.assign(board_.supplies.size(), 0);
    parts_.push_back({0, 0, 0, 0, true, std::vector<std::array<std::array<long long, 2>, kSites>>(board_.relays.size())});
    now_.reserve(16);
    for (const BoardPad& p : board_.pads)
        padRail_.push_back(p.rail.empty() ? -1 : board_.supplyIndex(p.rail));
    for (const BoardPinGroup& g : board_.pinGroups)
        groupRail_.push_back(board_.supplyIndex(g.rail));
}

void SafetyMonitor::resolve(const InstrumentState& state)
{
    state_ = &state;
    if (state.names.size() == resolvedNames_ && state.names.serial() == resolvedTable_)
        return;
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
}

long long SafetyMonitor::lineOf(const Host& host) const
{
    long long calls = 0;
    for (long long n : host.opCount)
        calls += n;
    return flowLines_ + calls;
}

double SafetyMonitor::railVolts(int supply) const
{
    const Supply* s = supply >= 0 ? this->supply(static_cast<size_t>(supply)) : nullptr;
    return s && s->connected ? s->volts : 0.0;
}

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
    default: return 0.0;
    }
}

std::string SafetyMonitor::subjectName(SafetyRule rule, int subject) const
{
    if (IsPadRule(rule))
        return board_.pads[subject].name;
    if (rule == SafetyRule::SupplyRating)
        return board_.supplies[subject].name;
    if (rule == SafetyRule::BackPower)
        return board_.pinGroups[subject].name;
    return std::string();
}

std::string SafetyMonitor::describe(const Condition& c) const
{
    switch (c.rule) {
    case SafetyRule::PadInjection: {
        const BoardPad& pad = board_.pads[c.subject];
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

void SafetyMonitor::exportCalled(const std::string& name)
{
    ++flowLines_;
    exportName_ = name;
}

void SafetyMonitor::exportReturned() { ++flowLines_; }

void SafetyMonitor::touchdown(const Host& host, int wafer, int touchdown, const std::array<bool, kSites>& present,
                              const std::array<std::array<int, 2>, kSites>& where)
{
    if (wafer != wafer_) {
        endWafer(host);
        parts_.push_back({wafer, lineOf(host), 0, 0, true, std::vector<std::array<std::array<long long, 2>, kSites>>(board_.relays.size())});
    }
    ++flowLines_;
    closeAll(host, lineOf(host), "touchdown");
    wafer_ = wafer;
    touchdown_ = touchdown;
    ++parts_.back().touchdowns;
    present_ = present;
    where_ = where;
}

void SafetyMonitor::endWafer(const Host& host)
{
    Part& part = parts_.back();
    if (!part.open)
        return;
    closeAll(host, lineOf(host), "end of wafer");
    part.lines = lineOf(host) - part.startLine;
    part.open = false;
}

SafetyEvent SafetyMonitor::newEvent(SafetyRule rule, int site, const std::string& subject, const std::string& values,
                                    long long line, const char* op) const
{
    SafetyEvent e;
    e.rule = rule;
    e.severity = Severity::Violation;
    e.wafer = wafer_;
    e.touchdown = touchdown_;
    e.site = site + 1;
    e.dieX = where_[site][0];
    e.dieY = where_[site][1];
    e.subject = subject;
    e.values = values;
    e.exportName = exportName_;
    e.startLine = e.endLine = line;
    e.startCall = e.endCall = op;
    return e;
}

// A forbidden action: a violation at once on every active site (with a
// die, where the die is what it harms).
void SafetyMonitor::action(const Host& host, SafetyRule rule, const std::string& subject, const std::string& values,
                           long long line, const char* op, bool needsDie)
{
    for (int s = 0; s < kSites; ++s)
        if (host.state.siteActive(s) && (present_[s] || !needsDie))
            events_.push_back(newEvent(rule, s, subject, values, line, op));
}

// A relay's ends reach a channel that forces more than a trickle, through
// the relays closed before this one moved.
bool SafetyMonitor::sourceOnPath(int relay) const
{
    const auto ends = relayNodes_[relay];
    if (ends[0] < 0)
        return false;
    std::vector<char> seen(wires_.size(), 0);
    std::vector<int> stack{ends[0], ends[1]};
    seen[ends[0]] = seen[ends[1]] = 1;
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        for (size_t c = 0; c < channelNode_.size(); ++c) {
            const ViChannel* ch = channelNode_[c] == at ? channel(c) : nullptr;
            if (!ch || !ch->connected)
                continue;
            if ((ch->kind == ForceKind::Voltage && std::fabs(ch->value) > board_.hotVolts) ||
                (ch->kind == ForceKind::Current && std::fabs(ch->value) > board_.hotAmps))
                return true;
        }
        for (auto [next, r] : wires_[at])
            if (!seen[next] && r != relay && (r < 0 || relayClosed_[r])) {
                seen[next] = 1;
                stack.push_back(next);
            }
    }
    return false;
}

void SafetyMonitor::relayOperations(const Host& host, long long line, const char* op)
{
    const InstrumentState& state = host.state;
    for (size_t r = 0; r < relayIds_.size(); ++r) {
        const char closed = relayNowClosed(r);
        if (closed == relayClosed_[r])
            continue;
        const bool hot = sourceOnPath(static_cast<int>(r));
        relayClosed_[r] = closed;
        for (int s = 0; s < kSites; ++s)
            if (state.siteActive(s))
                ++parts_.back().relayOps[r][s][hot ? 1 : 0];
        if (hot)
            action(host, SafetyRule::HotSwitch, board_.relays[r].name,
                   std::string(closed ? "closed" : "opened") + " with a source on its path", line, op, false);
    }
}

void SafetyMonitor::releases(const Host& host, long long line, const char* op)
{
    auto released = [&](const std::string& name, const std::string& values) {
        action(host, SafetyRule::HotRelease, name, values, line, op, false);
    };
    const bool currentCall = host.opCount[Kind(OpKind::ForceCurrent)] != seenCalls_[Kind(OpKind::ForceCurrent)];
    for (size_t c = 0; c < channelIds_.size(); ++c) {
        const ViChannel* ch = channel(c);
        const char connected = ch && ch->connected;
        if (channelConnected_[c] && !connected) {
            // The releasing call's own value is what the channel forced as it let go.
            const double limit = currentCall ? board_.hotAmps : board_.hotVolts;
            if (std::fabs(ch->value) > limit)
                released(board_.channels[c].name,
                         (currentCall ? Amps(ch->value) : Volts(ch->value)) + " forced as it was released");
        }
        channelConnected_[c] = connected;
    }
    for (size_t k = 0; k < supplyIds_.size(); ++k) {
        const Supply* s = supply(k);
        const char connected = s && s->connected;
        if (supplyConnected_[k] && !connected && std::fabs(s->volts) > board_.hotVolts)
            released(board_.supplies[k].name, Volts(s->volts) + " as it was released");
        supplyConnected_[k] = connected;
    }
}

// The forbidden states the instruments are in now; the same on every site.
void SafetyMonitor::conditions()
{
    now_.clear();
    const FuseRules& fuse = board_.fuse;
    double highestSupply = 0.0;
    for (size_t k = 0; k < supplyIds_.size(); ++k) {
        const double v = railVolts(static_cast<int>(k));
        highestSupply = std::max(highestSupply, v);
        if (v > board_.supplies[k].maxVolts)
            now_.push_back({SafetyRule::SupplyRating, static_cast<int>(k), v, board_.supplies[k].maxVolts, 0.0});
    }
    // Paths come channel by channel; most channels force nothing at a time.
    const ViChannel* ch = nullptr;
    for (size_t k = 0; k < padPaths_.size(); ++k) {
        const PadPath& path = padPaths_[k];
        if (k == 0 || path.channel != padPaths_[k - 1].channel)
            ch = channel(static_cast<size_t>(path.channel));
        if (!ch || !ch->connected || ch->kind == ForceKind::None)
            continue;
        bool reaches = true;
        for (int r : path.relays)
            reaches = reaches && relayClosed_[r];
        if (!reaches)
            continue;
        const BoardPad& pad = board_.pads[path.pad];
        const double v = ch->value;
        if (ch->kind == ForceKind::Current) {
            // A forced current finds its way through the diodes, which
            // continuity tests forward-bias on purpose, up to their rating.
            if (std::fabs(v) > pad.injectionAmps)
                now_.push_back({SafetyRule::PadInjection, path.pad, v, pad.injectionAmps, NAN});
            continue;
        }
        if (pad.fuse) {
            if (v >= fuse.minVolts) {
                now_.push_back({SafetyRule::FusePulseWidth, path.pad, v, fuse.maxSeconds, 0.0});
                if (highestSupply > fuse.suppliesBelow)
                    now_.push_back({SafetyRule::FuseSuppliesUp, path.pad, v, fuse.suppliesBelow, highestSupply});
            }
            if (v > fuse.maxVolts)
                now_.push_back({SafetyRule::FuseOverVoltage, path.pad, v, fuse.maxVolts, 0.0});
            else if (v < pad.minVolts)
                now_.push_back({SafetyRule::PadInjection, path.pad, v, pad.maxVolts, 0.0});
            continue;
        }
        const double rail = railVolts(padRail_[path.pad]);
        const double high = pad.rail.empty() ? pad.maxVolts : rail + pad.aboveRail;
        if (v > high && v >= fuse.minVolts)
            now_.push_back({SafetyRule::ProgrammingVoltage, path.pad, v, high, rail});
        else if (v > high || v < pad.minVolts)
            now_.push_back({SafetyRule::PadInjection, path.pad, v, high, rail});
    }
    for (size_t g = 0; g < pinGroupIds_.size(); ++g) {
        if (!pinGroup(g) || !pinGroup(g)->connected)
            continue;
        const double rail = railVolts(groupRail_[g]);
        if (rail <= board_.unpoweredBelow)
            now_.push_back({SafetyRule::BackPower, static_cast<int>(g), 0.0, board_.unpoweredBelow, rail});
    }
}

// Opens the events of conditions new on a site, closes those that ended.
void SafetyMonitor::follow(const Host& host, int site, long long line, const char* op)
{
    const bool watched = host.state.siteActive(site) && present_[site];
    std::vector<Open>& open = open_[site];
    for (size_t k = 0; k < open.size();) {
        bool holds = false;
        for (const Condition& c : now_)
            holds = holds || (c.rule == open[k].rule && c.subject == open[k].subject);
        if (watched && holds) {
            ++k;
            continue;
        }
        SafetyEvent& e = open[k].event;
        e.endLine = line;
        e.endCall = op;
        // To the nanosecond: the clock is a long sum, and a run in workers
        // sums from a different start, which the last digits would show.
        e.seconds = std::round((ModelledClock(host) - open[k].startClock) * 1e9) / 1e9;
        e.severity = e.seconds > threshold(e.rule) ? Severity::Violation : Severity::Warning;
        // A fuse pulse within its rated width is what fuse pads are for.
        if (e.rule != SafetyRule::FusePulseWidth || e.severity == Severity::Violation)
            events_.push_back(std::move(e));
        open.erase(open.begin() + static_cast<long>(k));
    }
    if (!watched)
        return;
    for (const Condition& c : now_) {
        bool isOpen = false;
        for (const Open& o : open)
            isOpen = isOpen || (o.rule == c.rule && o.subject == c.subject);
        if (!isOpen)
            open.push_back({c.rule, c.subject, newEvent(c.rule, site, subjectName(c.rule, c.subject), describe(c), line, op),
                            ModelledClock(host)});
    }
}

void SafetyMonitor::closeAll(const Host& host, long long line, const char* op)
{
    now_.clear();
    for (int s = 0; s < kSites; ++s) {
        const bool was = present_[s];
        present_[s] = false;
        follow(host, s, line, op);
        present_[s] = was;
    }
}

void SafetyMonitor::check(const Host& host)
{
    const InstrumentState& state = host.state;
    resolve(state);
    const long long line = lineOf(host);
    const char* op = "ConnectPinGroup";
    bool relayCall = false, sourceCall = false, patternCall = false;
    for (const ChangingCall& c : kChangingCalls)
        if (host.opCount[Kind(c.kind)] != seenCalls_[Kind(c.kind)]) {
            op = c.op;
            relayCall = c.kind == OpKind::Relay;
            patternCall = c.kind == OpKind::Pattern;
            sourceCall = !relayCall && !patternCall;
        }
    if (op[0] == 'C' && state.siteFlags != seenSites_)
        op = "SetActiveSites";

    if (relayCall)
        relayOperations(host, line, op);
    if (sourceCall)
        releases(host, line, op);
    conditions();
    // A pattern drives the connected pins to its high level.
    if (patternCall)
        for (const Condition& c : now_)
            if (c.rule == SafetyRule::BackPower)
                action(host, SafetyRule::BackPower, board_.pinGroups[c.subject].name,
                       "pattern run on connected pins, " + board_.pinGroups[c.subject].rail + " at " + Volts(c.rail),
                       line, op, true);
    for (int s = 0; s < kSites; ++s)
        if (!now_.empty() || !open_[s].empty())
            follow(host, s, line, op);
    seenCalls_ = host.opCount;
    seenSites_ = state.siteFlags;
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

SafetyResult SafetyMonitor::part(int wafer) const
{
    SafetyResult r;
    r.board = board_.name;
    const Part* part = nullptr;
    for (const Part& p : parts_)
        if (p.wafer == wafer)
            part = &p;
    for (size_t k = 0; k < board_.relays.size(); ++k) {
        RelayWear w{board_.relays[k].name, {}, {}, board_.relays[k].coldOperations, board_.relays[k].hotOperations};
        for (int s = 0; part && s < kSites; ++s) {
            w.cold[s] = part->relayOps[k][s][0];
            w.hot[s] = part->relayOps[k][s][1];
        }
        r.wear.push_back(w);
    }
    if (!part)
        return r;
    r.touchdowns = part->touchdowns;
    r.lines = part->lines;  // 0 until the part has ended
    for (const SafetyEvent& e : events_)
        if (e.wafer == wafer) {
            r.events.push_back(e);
            r.events.back().startLine -= part->startLine;
            r.events.back().endLine -= part->startLine;
        }
    // Actions are kept as they happen, states as they end: in call order.
    std::stable_sort(r.events.begin(), r.events.end(),
                     [](const SafetyEvent& a, const SafetyEvent& b) { return a.startLine < b.startLine; });
    return r;
}

SafetyResult SafetyMonitor::takeResult()
{
    // The parts follow one another line for line, so the events' own
    // lines are already the whole run's.
    SafetyResult r;
    r.board = board_.name;
    r.events = std::move(events_);
    events_.clear();
    std::stable_sort(r.events.begin(), r.events.end(),
                     [](const SafetyEvent& a, const SafetyEvent& b) { return a.startLine < b.startLine; });
    for (const Part& p : parts_)
        AppendSafety(r, part(p.wafer));  // the counts: its events have moved out
    return r;
}

}  // namespace vt
