/*
 * Looks up rule names, gathers events into running totals and joins the parts of a run into one
 * result. Events reach the totals either with strings or with ids from another text table; both
 * are first rewritten in the totals' own ids, so that equal events can be grouped by comparing
 * numbers. Joining parts shifts each event's lines by the lines already gathered, then adds the
 * counts. The summed relay wear finally gives an expected life in touchdowns.
 */
#include "tester/safety/safety_event.h"

#include <algorithm>
#include <limits>

namespace vt {
namespace {

struct RuleInfo {
    const char* name;
    const char* meaning;
};
// Indexed by the rule's enum value, so the order here must match the enum's.
constexpr RuleInfo kRules[kSafetyRules] = {
#define VT_RULE_INFO(id, name, what) {name, what},
    VT_SAFETY_RULES(VT_RULE_INFO)
#undef VT_RULE_INFO
};

}  // namespace

const char* SafetyRuleName(SafetyRule rule) { return kRules[static_cast<int>(rule)].name; }
const char* SafetyRuleMeaning(SafetyRule rule) { return kRules[static_cast<int>(rule)].meaning; }

int SafetyRuleIndex(const std::string& name)
{
    for (int k = 0; k < kSafetyRules; ++k)
        if (name == kRules[k].name)
            return k;
    return -1;
}

const char* SeverityName(Severity severity) { return severity == Severity::Violation ? "violation" : "warning"; }

long long SafetyResult::count(SafetyRule rule, Severity severity) const
{
    long long n = 0;
    for (const SafetyEvent& e : events)
        n += e.rule == rule && e.severity == severity;
    return n;
}

long long SafetyResult::violations() const
{
    long long n = 0;
    for (const SafetyEvent& e : events)
        n += e.severity == Severity::Violation;
    return n;
}

PackedEvent SafetyTotals::add(const SafetyEvent& e)
{
    return addOwn(ConvertEvent<PackedEvent>(e, [this](const std::string& text) { return texts_.id(text); }));
}

PackedEvent SafetyTotals::add(const PackedEvent& e, const SafetyTexts& texts)
{
    // Ids hold only within the table that issued them, so the kept translations are dropped when
    // the serial changes.
    if (texts.serial() != fromSerial_) {
        fromSerial_ = texts.serial();
        fromIds_.clear();
    }
    auto own = [&](SafetyTextId id) {
        // The source table may have grown since the last event.
        if (static_cast<size_t>(id.value) >= fromIds_.size())
            fromIds_.resize(static_cast<size_t>(texts.size()));
        SafetyTextId& to = fromIds_[static_cast<size_t>(id.value)];
        if (to.value < 0)
            to = texts_.id(texts.text(id));
        return to;
    };
    return addOwn(ConvertEvent<PackedEvent>(e, own));
}

PackedEvent SafetyTotals::addOwn(const PackedEvent& e)
{
    ++events_;
    ++counts_[static_cast<size_t>(e.rule)][e.severity == Severity::Violation];
    // Duration and trace lines stay out of the key, so repeats of one event share a group.
    const GroupKey key{static_cast<int>(e.rule), static_cast<int>(e.severity), e.subject.value, e.values.value,
                       e.exportName.value, e.startCall.value, e.endCall.value};
    auto [it, added] = groupOf_.try_emplace(key, groups_.size());
    // The count starts at 0 because the shared step below counts this event too: durations 3 then
    // 1 give count 2, min 1, max 3.
    if (added)
        groups_.push_back({Unpacked(e, texts_), 0, e.seconds, e.seconds});
    EventGroup& g = groups_[it->second];
    ++g.count;
    g.minSeconds = std::min(g.minSeconds, e.seconds);
    g.maxSeconds = std::max(g.maxSeconds, e.seconds);
    if (firstEvents_.size() < kSafetyEventsShown)
        firstEvents_.push_back(Unpacked(e, texts_));
    return e;
}

long long SafetyTotals::violations() const
{
    long long n = 0;
    for (const auto& perSeverity : counts_)
        n += perSeverity[1];
    return n;
}

SafetyTotals TotalsOf(const SafetyResult& result)
{
    SafetyTotals totals;
    static_cast<SafetyRun&>(totals) = result;
    for (const SafetyEvent& e : result.events)
        totals.add(e);
    return totals;
}

void AddPartCounts(SafetyRun& into, const SafetyRun& part)
{
    if (into.board.empty())
        into.board = part.board;
    into.lines += part.lines;
    into.touchdowns += part.touchdowns;
    // Copies relays and ratings with zero counts; the loop below then adds this part's wear once.
    // Relays are matched by position, so parts must list them in the same order.
    if (into.wear.empty())
        for (const RelayWear& w : part.wear)
            into.wear.push_back({w.relay, {}, {}, w.ratedCold, w.ratedHot});
    for (size_t k = 0; k < part.wear.size() && k < into.wear.size(); ++k)
        for (size_t s = 0; s < part.wear[k].cold.size(); ++s) {
            into.wear[k].cold[s] += part.wear[k].cold[s];
            into.wear[k].hot[s] += part.wear[k].hot[s];
        }
}

SafetyResult Unpacked(const PackedPart& part)
{
    SafetyResult r;
    static_cast<SafetyRun&>(r) = part;
    r.events.reserve(part.events.size());
    for (const PackedEvent& e : part.events)
        r.events.push_back(Unpacked(e, *part.texts));
    return r;
}

void AppendSafety(SafetyResult& into, const SafetyResult& part)
{
    for (SafetyEvent e : part.events) {
        e.startLine += into.lines;
        e.endLine += into.lines;
        into.events.push_back(std::move(e));
    }
    AddPartCounts(into, part);
}

RelayLife LifeOf(const RelayWear& wear, long long touchdowns)
{
    RelayLife worst;
    worst.touchdowns = std::numeric_limits<double>::infinity();
    if (touchdowns <= 0)
        return worst;
    for (size_t s = 0; s < wear.cold.size(); ++s) {
        RelayLife life;
        life.site = static_cast<int>(s) + 1;
        life.coldPerTouchdown = static_cast<double>(wear.cold[s]) / static_cast<double>(touchdowns);
        life.hotPerTouchdown = static_cast<double>(wear.hot[s]) / static_cast<double>(touchdowns);
        // Each operation uses up 1/rated of the relay's life, cold or hot.
        const double use = life.coldPerTouchdown / wear.ratedCold + life.hotPerTouchdown / wear.ratedHot;
        // With 2 cold operations per touchdown rated 1000 and 1 hot rated 100, use is 0.012, about
        // 83 touchdowns.
        life.touchdowns = use > 0.0 ? 1.0 / use : std::numeric_limits<double>::infinity();
        // The first site is taken even at infinite life, which would never compare as less; ties
        // keep the lower site.
        if (s == 0 || life.touchdowns < worst.touchdowns)
            worst = life;
    }
    return worst;
}

}  // namespace vt
