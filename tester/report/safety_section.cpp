/*
 * Builds one HTML fragment as a string, top to bottom, from totals that were already gathered;
 * nothing here reads the log itself. The small helpers turn values into cell text, and
 * SafetySection joins them into tables: counts per rule, grouped events, single events, then relay
 * wear. Both event tables are left out when there are no groups, while the rule and wear tables
 * are written for any run that has totals. Each header row must keep the same number and order of
 * cells as the rows written below it.
 */
#include "tester/report/safety_section.h"

#include <algorithm>
#include <cmath>

#include "tester/core/format.h"
#include "tester/report/wafer_map.h"
#include "tester/safety/safety_log.h"

namespace vt {
namespace {

// The page lists this many kinds (and kSafetyEventsShown single events);
// the log holds them all.
constexpr size_t kShownGroups = 100;

// The text goes in as markup, unescaped, so free text from the log has to pass through XmlText
// first. `left` picks the left-aligned style for words; numbers use the plain cell.
std::string Td(const std::string& text, bool left = false)
{
    return std::string(left ? "<td class=\"l\">" : "<td>") + text + "</td>";
}

std::string Th(const std::string& text, bool left = false)
{
    return std::string(left ? "<th class=\"l\">" : "<th>") + text + "</th>";
}

// Zero is tested before scaling, so only an exact 0 reads "at once"; 0.0004 s gives 400 µs.
std::string Micros(double seconds) { return seconds == 0.0 ? "at once" : FormatFixed(seconds * 1e6, 0) + " µs"; }

// Infinity is tested first because isfinite rejects it as well; what is left for "-" is NaN, a
// value that could not be worked out. Three significant digits are kept, so 250 prints as 250 and
// 1234567 as 1.23e+06.
std::string Count(double v)
{
    if (std::isinf(v))
        return "never worn";
    if (!std::isfinite(v))
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
}

std::string Calls(const SafetyEvent& e)
{
    return XmlText(e.startCall) + " (line " + FormatInt(e.startLine) + ")" +
           (e.endLine == e.startLine ? "" : " to " + XmlText(e.endCall) + " (line " + FormatInt(e.endLine) + ")");
}

}  // namespace

std::string SafetySection(const std::optional<SafetyTotals>& safety, const std::string& stdfName)
{
    if (!safety)
        return std::string();
    const std::string logName = SafetyLogName(stdfName);
    const SafetyTotals& r = *safety;
    const long long violations = r.violations();
    // Warnings are what remains of all events after the violations: 10 events with 3 violations
    // give 7 warnings.
    std::string out = "<h2 id=\"safety\">Electrical safety</h2>\n<p>Board: " + XmlText(r.board) + ". <b>" +
                      FormatInt(violations) + " violations</b>, " +
                      FormatInt(r.events() - violations) +
                      " warnings. Durations are modelled time; every event is in " + XmlText(logName) + ".</p>\n";
    out += "<table>\n<tr>" + Th("Rule", true) + Th("Forbids", true) + Th("Violations") + Th("Warnings") + "</tr>\n";
    // Walks the enum by number, so the rules must run from 0 to kSafetyRules - 1 without gaps. A
    // rule with no events still gets its row of counts.
    for (int k = 0; k < kSafetyRules; ++k) {
        const SafetyRule rule = static_cast<SafetyRule>(k);
        out += "<tr>" + Td(SafetyRuleName(rule), true) + Td(SafetyRuleMeaning(rule), true) +
               Td(FormatInt(r.count(rule, Severity::Violation))) + Td(FormatInt(r.count(rule, Severity::Warning))) +
               "</tr>\n";
    }
    out += "</table>\n";

    const std::vector<EventGroup>& groups = r.groups();
    if (!groups.empty()) {
        out += "<h3>Events by kind</h3>\n<table>\n<tr>" + Th("Events") + Th("Severity", true) + Th("Rule", true) +
               Th("Pad, relay, supply or pins", true) + Th("Values", true) + Th("Export", true) +
               Th("First: wafer, touchdown, site, calls", true) + Th("Duration") + "</tr>\n";
        for (size_t k = 0; k < groups.size() && k < kShownGroups; ++k) {
            const EventGroup& g = groups[k];
            // The group's first event stands for the whole kind: its subject, values and place
            // fill the row, while the count and durations come from the group.
            const SafetyEvent& e = g.first;
            const std::string low = Micros(g.minSeconds), high = Micros(g.maxSeconds);
            // The formatted texts are compared, not the seconds, so two durations that round to
            // the same microsecond show once instead of as "5 µs to 5 µs".
            const std::string duration = low == high ? low : low + " to " + high;
            out += "<tr>" + Td(FormatInt(g.count)) + Td(SeverityName(e.severity), true) +
                   Td(SafetyRuleName(e.rule), true) + Td(XmlText(e.subject), true) + Td(XmlText(e.values), true) +
                   Td(XmlText(e.exportName), true) +
                   Td(FormatInt(e.wafer) + ", " + FormatInt(e.touchdown) + ", " + FormatInt(e.site) + ": " + Calls(e),
                      true) +
                   Td(duration) + "</tr>\n";
        }
        out += "</table>\n";
        // With 130 kinds, 100 are listed and the note says 30 more.
        if (groups.size() > kShownGroups)
            out += "<p class=\"note\">" + FormatInt(static_cast<long long>(groups.size() - kShownGroups)) +
                   " more kinds in " + XmlText(logName) + ".</p>\n";

        out += "<h3>Events in call order</h3>\n<table>\n<tr>" + Th("Wafer") + Th("Touchdown") + Th("Site") +
               Th("Die") + Th("Severity", true) + Th("Rule", true) + Th("Subject", true) + Th("Values", true) +
               Th("Export", true) + Th("Calls (trace lines)", true) + Th("Duration") + "</tr>\n";
        for (const SafetyEvent& e : r.firstEvents()) {
            out += "<tr>" + Td(FormatInt(e.wafer)) + Td(FormatInt(e.touchdown)) + Td(FormatInt(e.site)) +
                   Td("(" + FormatInt(e.dieX) + ", " + FormatInt(e.dieY) + ")") + Td(SeverityName(e.severity), true) +
                   Td(SafetyRuleName(e.rule), true) + Td(XmlText(e.subject), true) + Td(XmlText(e.values), true) +
                   Td(XmlText(e.exportName), true) + Td(Calls(e), true) + Td(Micros(e.seconds)) + "</tr>\n";
        }
        out += "</table>\n";
        // firstEvents may hold fewer events than were counted; the note appears only then, so a
        // full list carries no such remark.
        if (r.events() > static_cast<long long>(r.firstEvents().size()))
            out += "<p class=\"note\">The first " + FormatInt(static_cast<long long>(r.firstEvents().size())) + " of " +
                   FormatInt(r.events()) + " events; all are in " + XmlText(logName) +
                   ".</p>\n";
    }

    out += "<h3>Relay wear</h3>\n<p class=\"note\">Operations per touchdown on the site that switches the relay "
           "most, and the life its rated cold and hot operations give (a default wafer: " +
           FormatInt(r.defaultWaferTouchdowns) + " touchdowns).</p>\n<table>\n<tr>" + Th("Relay", true) +
           Th("Cold / touchdown") + Th("Hot / touchdown") + Th("Rated cold") + Th("Rated hot") +
           Th("Life (touchdowns)") + Th("Life (wafers)") + "</tr>\n";
    for (const RelayWear& w : r.wear) {
        const RelayLife life = LifeOf(w, r.touchdowns);
        // Without a touchdown count per wafer the result is NaN and prints "-", avoiding a
        // division by zero. A life of 1000000 touchdowns at 250 a wafer gives 4000 wafers, printed
        // 4e+03; an infinite life stays infinite and reads "never worn".
        const double wafers =
            r.defaultWaferTouchdowns > 0 ? life.touchdowns / static_cast<double>(r.defaultWaferTouchdowns) : NAN;
        out += "<tr>" + Td(XmlText(w.relay), true) + Td(FormatFixed(life.coldPerTouchdown, 2)) +
               Td(FormatFixed(life.hotPerTouchdown, 2)) + Td(Count(w.ratedCold)) + Td(Count(w.ratedHot)) +
               Td(Count(life.touchdowns)) + Td(Count(wafers)) + "</tr>\n";
    }
    out += "</table>\n";
    return out;
}

}  // namespace vt
