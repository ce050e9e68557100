// What the safety monitor reports: events, each a forbidden state or
// action on one site, and the operations of every relay, cold and hot.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tester/core/text_ids.h"

namespace vt {

// rule                 forbids
#define VT_SAFETY_RULES(X)                                                                   \
    X(PadInjection,       "pad-injection",       "a voltage-forced pad beyond its rating against its rail") \
    X(ProgrammingVoltage, "programming-voltage", "a fuse-programming voltage on a pad that is no fuse pad") \
    X(FuseSuppliesUp,     "fuse-supplies-up",    "a fuse pad at programming voltage while VCC or IOVDD is up") \
    X(FusePulseWidth,     "fuse-pulse-width",    "a fuse pulse longer than the rated maximum width")        \
    X(FuseOverVoltage,    "fuse-over-voltage",   "a fuse pad above the rated maximum fuse voltage")         \
    X(HotSwitch,          "hot-switch",          "a relay switched while a source on its path is on")       \
    X(HotRelease,         "hot-release",         "a supply or VI channel released while forcing a voltage") \
    X(BackPower,          "back-power",          "digital pins connected, or a pattern run, on an unpowered die") \
    X(SupplyRating,       "supply-rating",       "a supply above its maximum voltage")

enum class SafetyRule {
#define VT_RULE_ENUM(id, name, what) id,
    VT_SAFETY_RULES(VT_RULE_ENUM)
#undef VT_RULE_ENUM
        Count
};
constexpr int kSafetyRules = static_cast<int>(SafetyRule::Count);
const char* SafetyRuleName(SafetyRule rule);
const char* SafetyRuleMeaning(SafetyRule rule);
// -1 when no rule has that name.
int SafetyRuleIndex(const std::string& name);

enum class Severity { Warning, Violation };
const char* SeverityName(Severity severity);

// The texts of events, each kept once by a small id: the same pads,
// values, exports and calls come back touchdown after touchdown.  Ids are
// dense and never reused; a copy is another table (its own serial).
struct SafetyTextId {
    int value = -1;
    bool operator==(const SafetyTextId&) const = default;
};

class SafetyTexts {
public:
    SafetyTextId id(std::string_view text) { return {texts_.intern(text)}; }
    const std::string& text(SafetyTextId id) const { return texts_.text(id.value); }
    int size() const { return texts_.size(); }
    // Tells tables apart, so that ids of one are never read in another.
    std::uint64_t serial() const { return texts_.serial(); }

private:
    TextIds texts_;
};

// An event; its texts as strings (SafetyEvent) or as ids of a table
// (PackedEvent, as the monitor keeps them: no string made per event).
template <typename Text>
struct SafetyEventOf {
    SafetyRule rule = SafetyRule::PadInjection;
    Severity severity = Severity::Warning;
    int wafer = 0, touchdown = 0;  // touchdown 1-based within its wafer; 0: before the first
    int site = 1;                  // 1 or 2
    int dieX = 0, dieY = 0;
    Text subject;                  // pad, relay, supply or pin group
    Text values;                   // what was forced, against what rating
    Text exportName;               // the export running when it started
    long long startLine = 0, endLine = 0;  // trace lines of the calls that started and ended it
    Text startCall, endCall;
    double seconds = 0.0;          // modelled time it lasted (0: a single action)
};
using SafetyEvent = SafetyEventOf<std::string>;
using PackedEvent = SafetyEventOf<SafetyTextId>;

// Every field but the texts copied; the texts through `text`.
template <typename To, typename From, typename Text>
To ConvertEvent(const From& e, Text text)
{
    return {.rule = e.rule,
            .severity = e.severity,
            .wafer = e.wafer,
            .touchdown = e.touchdown,
            .site = e.site,
            .dieX = e.dieX,
            .dieY = e.dieY,
            .subject = text(e.subject),
            .values = text(e.values),
            .exportName = text(e.exportName),
            .startLine = e.startLine,
            .endLine = e.endLine,
            .startCall = text(e.startCall),
            .endCall = text(e.endCall),
            .seconds = e.seconds};
}
inline SafetyEvent Unpacked(const PackedEvent& e, const SafetyTexts& texts)
{
    return ConvertEvent<SafetyEvent>(e, [&](SafetyTextId id) { return texts.text(id); });
}

// One relay's operations over a run, on each site's copy of it.
struct RelayWear {
    std::string relay;
    std::array<long long, 2> cold{}, hot{};  // site 1, site 2
    double ratedCold = 0.0, ratedHot = 0.0;
};

// What a run (or a part of it) counts besides its events.
struct SafetyRun {
    std::string board;
    long long touchdowns = 0;
    long long defaultWaferTouchdowns = 0;  // for the relays' life in wafers
    long long lines = 0;                   // trace lines the run spans
    std::vector<RelayWear> wear;
};

// A later part of the same run (the next wafers) added on: its lines come
// after this part's, its operations add up.
void AddPartCounts(SafetyRun& into, const SafetyRun& part);

// A run or a part with its events, in call order.
struct SafetyResult : SafetyRun {
    std::vector<SafetyEvent> events;

    // Events of a rule and severity.
    long long count(SafetyRule rule, Severity severity) const;
    long long violations() const;
};

// The same, its events' lines moved on by the lines of `into`.
void AppendSafety(SafetyResult& into, const SafetyResult& part);

// A part as the monitor hands it on: its events packed, their texts in the
// monitor's table, which outlives the part.
struct PackedPart : SafetyRun {
    std::vector<PackedEvent> events;
    const SafetyTexts* texts = nullptr;
};
SafetyResult Unpacked(const PackedPart& part);

// Events alike but for where and when they happened: the same rule,
// severity, subject, values, export and calls; the first one stands for all.
struct EventGroup {
    SafetyEvent first;
    long long count = 0;
    double minSeconds = 0.0, maxSeconds = 0.0;
};

// The report shows this many events one by one; the log holds them all.
constexpr size_t kSafetyEventsShown = 200;

// What the summary and the report show of a run's events, added up one
// event at a time in call order, so that a lot's events need not be held:
// the counts, the events by kind and the first few events.
class SafetyTotals : public SafetyRun {
public:
    // The event added, and handed back with its texts as ids of texts().
    PackedEvent add(const SafetyEvent& e);
    PackedEvent add(const PackedEvent& e, const SafetyTexts& texts);
    const SafetyTexts& texts() const { return texts_; }

    long long events() const { return events_; }
    long long count(SafetyRule rule, Severity severity) const
    {
        return counts_[static_cast<size_t>(rule)][severity == Severity::Violation];
    }
    long long violations() const;
    // In the order of their first events.
    const std::vector<EventGroup>& groups() const { return groups_; }
    // The first kSafetyEventsShown events.
    const std::vector<SafetyEvent>& firstEvents() const { return firstEvents_; }

private:
    // What tells groups apart: rule, severity and the five texts' ids.
    using GroupKey = std::array<int, 7>;
    struct KeyHash {
        size_t operator()(const GroupKey& k) const
        {
            std::uint64_t h = 0;
            for (int v : k)
                h = (h ^ static_cast<std::uint32_t>(v)) * 0x100000001b3ull;
            return static_cast<size_t>(h ^ (h >> 29));
        }
    };
    PackedEvent addOwn(const PackedEvent& e);

    long long events_ = 0;
    std::array<std::array<long long, 2>, kSafetyRules> counts_{};
    std::vector<EventGroup> groups_;
    SafetyTexts texts_;
    std::unordered_map<GroupKey, size_t, KeyHash> groupOf_;
    // Ids of the table events last came from (by its serial), in texts_.
    std::uint64_t fromSerial_ = 0;
    std::vector<SafetyTextId> fromIds_;
    std::vector<SafetyEvent> firstEvents_;
};
SafetyTotals TotalsOf(const SafetyResult& result);

// Per touchdown, and the life a relay's rated operations give, on the
// site whose copy wears fastest.
struct RelayLife {
    int site = 1;
    double coldPerTouchdown = 0.0, hotPerTouchdown = 0.0;
    double touchdowns = 0.0;  // infinite when it never switches
};
RelayLife LifeOf(const RelayWear& wear, long long touchdowns);

}  // namespace vt
