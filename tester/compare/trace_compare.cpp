/*
 * Cuts each trace into sections, one per export call, pairs the sections of the two sides by
 * touchdown, export and occurrence, and reports the first differing line of each pair.
 * CompareTraces walks A's sections first and then those only B has, folding like differences into
 * one group. TouchdownList later shortens a group's touchdowns to ranges for display.
 */
#include "tester/compare/trace_compare.h"

#include <map>
#include <tuple>

#include "tester/core/format.h"

namespace vt {
namespace {

// One export call: from its ">> NAME(arg)" line to its "<< NAME = r" line.
struct Section {
    std::string touchdown;  // the note before it, "" before the first touchdown
    std::string exportName;
    int occurrence = 0;     // of that export within the touchdown
    size_t begin = 0, end = 0;
};

// The ranges are half-open line indexes that leave out the ">>" and "<<" lines. A section with no
// closing line runs to the end of the trace.
std::vector<Section> Sections(const std::vector<std::string>& lines)
{
    std::vector<Section> out;
    std::string touchdown;
    std::map<std::string, int> seen;
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        if (line.rfind("# wafer ", 0) == 0) {
            // "# wafer 1 touchdown 3: ..." gives "wafer 1 touchdown 3": the text after "# " up to
            // the colon.
            touchdown = line.substr(2, line.find(':') - 2);
            seen.clear();
        } else if (line.rfind(">> ", 0) == 0) {
            Section s;
            s.touchdown = touchdown;
            s.exportName = line.substr(3, line.find('(') - 3);
            // Counts from 0 and starts again at each touchdown note, so an extra call in one
            // touchdown does not shift the pairing in the next.
            s.occurrence = seen[s.exportName]++;
            s.begin = k + 1;
            s.end = k + 1;
            while (s.end < lines.size() && lines[s.end].rfind("<< ", 0) != 0)
                ++s.end;
            out.push_back(s);
            k = s.end;
        }
    }
    return out;
}

// The operation a trace line calls: "Delay" of "Delay(0.01)".
std::string Operation(const std::string& line)
{
    return line.substr(0, line.find('('));
}

}  // namespace

std::vector<CallDifference> CompareTraces(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    using Key = std::tuple<std::string, std::string, int>;  // touchdown, export, occurrence
    const std::vector<Section> sa = Sections(a), sb = Sections(b);
    std::map<Key, const Section*> inB;
    for (const Section& s : sb)
        inB[{s.touchdown, s.exportName, s.occurrence}] = &s;

    std::vector<CallDifference> groups;
    std::map<std::tuple<std::string, int, std::string, std::string>, size_t> groupOf;
    auto add = [&](const std::string& touchdown, const std::string& exportName, int index, const std::string& la,
                   const std::string& lb) {
        // Arguments are left out of the key: Delay(0.01) against Delay(0.02) joins a group begun
        // by Delay(0.01) against Delay(0.03), whose lines are the ones kept.
        const auto key = std::make_tuple(exportName, index, Operation(la), Operation(lb));
        // The map holds an index, not a pointer, because `groups` may move its elements as it
        // grows.
        auto [it, fresh] = groupOf.try_emplace(key, groups.size());
        if (fresh)
            groups.push_back({exportName, index, la, lb, {}});
        groups[it->second].touchdowns.push_back(touchdown.empty() ? "before the first touchdown" : touchdown);
    };
    std::map<Key, bool> matched;
    for (const Section& s : sa) {
        const Key key{s.touchdown, s.exportName, s.occurrence};
        auto it = inB.find(key);
        if (it == inB.end()) {
            add(s.touchdown, s.exportName, 1, s.begin < s.end ? a[s.begin] : "(no host call)", "");
            continue;
        }
        matched[key] = true;
        const Section& t = *it->second;
        const size_t na = s.end - s.begin, nb = t.end - t.begin;
        // Runs to the longer side, so if B ends after 2 equal calls and A has a third, the
        // difference is call 3 with an empty line for B. Only the first one is taken, since one
        // inserted call would make the lines after it differ too.
        for (size_t k = 0; k < na || k < nb; ++k) {
            const std::string la = k < na ? a[s.begin + k] : "", lb = k < nb ? b[t.begin + k] : "";
            if (la != lb) {
                add(s.touchdown, s.exportName, static_cast<int>(k) + 1, la, lb);
                break;
            }
        }
    }
    for (const Section& t : sb)
        if (!matched.count({t.touchdown, t.exportName, t.occurrence}))
            add(t.touchdown, t.exportName, 1, "", t.begin < t.end ? b[t.begin] : "(no host call)");
    return groups;
}

std::string TouchdownList(const std::vector<std::string>& touchdowns, size_t most)
{
    // "wafer 1 touchdown 1-3, 7, wafer 2 touchdown 4": runs of consecutive
    // touchdowns as a-b, the wafer named once for its run of entries.
    std::string out, wafer;
    size_t shown = 0;
    for (size_t k = 0; k < touchdowns.size();) {
        const std::string& first = touchdowns[k];
        const size_t space = first.rfind(' ');
        long long n = 0;
        // An entry of another form, such as "before the first touchdown", is copied as it is. It
        // does not count towards `most`, and the next wafer entry spells out its wafer again.
        if (first.rfind("wafer ", 0) != 0 || space == std::string::npos || !ParseInt(first.substr(space + 1), n)) {
            out += (out.empty() ? "" : ", ") + first;
            wafer.clear();
            ++k;
            continue;
        }
        const std::string prefix = first.substr(0, space + 1);
        size_t run = 1;
        while (k + run < touchdowns.size() && touchdowns[k + run] == prefix + FormatInt(n + static_cast<long long>(run)))
            ++run;
        // `most` limits the ranges shown, not the touchdowns: 1-3 uses up one.
        if (shown == most) {
            out += ", ...";
            break;
        }
        out += (out.empty() ? "" : ", ") + (prefix == wafer ? "" : prefix) + FormatInt(n) +
               (run > 1 ? "-" + FormatInt(n + static_cast<long long>(run) - 1) : "");
        wafer = prefix;
        ++shown;
        k += run;
    }
    return out;
}

}  // namespace vt
