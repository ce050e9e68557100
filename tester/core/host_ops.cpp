// The host operations, as the test program imports them.  Each one counts
// and charges itself (by its kind in host_op_table.h), updates the
// instrument model, and writes its trace line with every word it received.
// The ones that change what the die sees (relays, forcing, supplies, the
// site set, pin connections, patterns, waits) let the responder follow and
// the measurements ask it; DataLog, JudgeSites, GetActiveSites, the fail log
// and the digital set-up (level sets, presets, time sets, pin formats) only
// record.
#define TR6800_HOST 1
#include "program/frame/host_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <type_traits>

#include "format.h"
#include "host.h"
#include "tester/safety/monitor.h"

namespace vt {
namespace {

// A call with no running host prints a message and aborts, so the operations below hold a plain
// reference and need no null test.
Host& H()
{
    Host* host = Host::current();
    if (!host) {
        std::fputs("tr6800: a host operation was called with no host running\n", stderr);
        std::abort();
    }
    return *host;
}

// Building a std::string from nullptr is undefined, so null is mapped to the empty text here; null
// and "" are therefore the same in the stored state, though Line::str still traces them apart.
std::string Name(const char* text) { return text ? std::string(text) : std::string(); }
// Sets an empty string to the program's (nullptr is the empty text):
// appending to an empty string is the cheapest way to fill one.
void SetText(std::string& to, const char* text)
{
    if (text)
        to.append(text, std::strlen(text));
}

// The host's side of a call: counts and charges it, and names it as the
// last one called for a crash report.
Host& Called(HostOp op)
{
    Host& host = H();
    host.charge(op);
    host.lastCall = Info(op).name;
    return host;
}

// Builds one trace line, Op(arg, arg, ...) [-> answer], and writes it when
// it goes.  Made only with the trace on, so an operation's own code makes
// no text; it is out of line, so that code stays small.
class Line {
public:
    // The operation's name is kept as a bare pointer, so its text must outlive the line.
    Line(Host& host, const char* op) : host_(host), op_(op) {}
    explicit Line(Host& host, HostOp op) : Line(host, Info(op).name) {}
    // The destructor writes the line, so a copy would put the same call into the trace twice.
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    [[gnu::noinline]] Line& str(const char* s) { return raw(s ? Quote(s) : std::string("(null)")); }
    [[gnu::noinline]] Line& i(long long v) { return raw(FormatInt(v)); }
    [[gnu::noinline]] Line& d(double v) { return raw(FormatDouble(v)); }
    // Prints the words as they arrived instead of assuming zero, so a nonzero one shows up in the
    // trace.
    [[gnu::noinline]] Line& zeros(const int* words, int count)
    {
        for (int k = 0; k < count; ++k)
            raw(FormatInt(words[k]));
        return *this;
    }
    // The other word methods end here, and an empty line_ marks the first word. For
    // SetActiveSites, i(1).i(2) builds "SetActiveSites(1" and then adds ", 2"; the closing bracket
    // waits for the destructor.
    [[gnu::noinline]] Line& raw(std::string_view word)
    {
        if (line_.empty()) {
            line_.reserve(96);  // most lines fit: one allocation, not three
            line_ = op_;
            line_ += '(';
        } else {
            line_ += ", ";
        }
        line_ += word;
        return *this;
    }
    // Replaces the whole answer where record() appends to it, so a line uses one or the other:
    // Measure calls this when it wrote no record.
    void answer(std::string s) { answer_ = std::move(s); }
    // One record the host wrote, appended to the answer.
    [[gnu::noinline]] void record(int index, std::string_view name, bool nameWithoutNul, int siteIndex, double value)
    {
        if (!answer_.empty())
            answer_ += ' ';
        // A record at index 0 for site index 1 reads [0], the quoted name, then /1= and the value;
        // a + after the name marks one stored without its terminating NUL.
        answer_ += "[" + FormatInt(index) + "]" + Quote(name) + (nameWithoutNul ? "+" : "") + "/" +
                   FormatInt(siteIndex) + "=" + FormatDouble(value);
    }
    [[gnu::noinline]] ~Line()
    {
        // With no words added, raw() never put the name in, so it is done here and the line still
        // reads Op().
        if (line_.empty())
            line_ = op_, line_ += '(';
        line_ += ')';
        if (!answer_.empty())
            line_ += " -> " + answer_;
        host_.trace.write(std::move(line_));
    }

private:
    Host& host_;
    const char* op_;
    std::string line_, answer_;
};

// Traces one call: `words` adds its words and answer to the line.  Out of
// line, so that an operation with the trace off saves no registers for it.
template <typename Words>
[[gnu::noinline, gnu::cold]] void Traced(Host& host, HostOp op, Words&& words)
{
    // The line is written when it goes out of scope, after `words` has run, so an answer worked
    // out inside `words` still gets onto it.
    Line line(host, op);
    words(line);
}

// Whether `id` is the name `text`: lengths first, so that most names take
// one comparison and no call.
bool IsName(const InstrumentNames& names, NameId id, std::string_view text)
{
    return std::string_view(names.name(id)) == text;
}

// Call this once host.state holds the new settings, since the listeners get the state and the kind
// of change, not the call's arguments. The responder goes first, so the safety check runs after it
// has had the chance to follow.
void Changed(Host& host, InstrumentChange change)
{
    if (host.responder)
        host.responder->changed(host.state, change);
    if (host.safety)
        host.safety->check(host, change);
}

// A VI channel forces what it was told while connected; connect 0 releases it.
void SetChannel(Host& host, const char* name, ForceKind kind, double value, int mode, int range, int connect)
{
    const NameId id = host.state.names.intern(name);
    // This reference points into a vector that may grow when a new id is used, so it must not be
    // held across another channels[...] call.
    auto& ch = host.state.channels[id];
    ch.mode = mode;
    ch.range = range;
    ch.connected = connect != 0;
    // A release clears the kind but not the value: connect 0 with 1.5 leaves kind None and value
    // 1.5. Readers must test kind or connected before they use value.
    ch.kind = ch.connected ? kind : ForceKind::None;
    ch.value = value;
    Changed(host, {InstrumentChange::Channel, id});
}

// Fills one record of the program's buffer in either of two name forms. The name AB is normally
// followed by zeros; with nameWithoutNul it is followed by # up to the end of the field, so a
// reader that looks for a terminator finds none there.
void WriteRecord(MeasureResult& record, std::string_view name, bool nameWithoutNul, int siteIndex, double value)
{
    std::memset(record.name, 0, sizeof record.name);
    if (nameWithoutNul) {
        std::memset(record.name, '#', sizeof record.name);
        std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name));
    } else {
        // Copying at most one byte less than the field keeps the last zero from the memset, so a
        // name cut for length still ends in NUL.
        std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name - 1));
    }
    record.hostTag = 0;
    record.siteIndex = siteIndex;
    record.value = value;
    record.hostTail = 0;
}

// Writes what the responder answers into the program's buffer, and with
// the trace on into the line's answer; the answer is the first value
// written.  A responder that answers with one
// reading per site is asked for those alone, so nothing is built.
double Measure(Host& host, Line* line, MeasureKind kind, const char* name, MeasureResult* buffer)
{
    double first = 0.0;
    bool any = false;
    // Without a responder, or with a null name, nothing is written to the buffer and the answer is
    // 0.0.
    if (host.responder && name) {
        const std::string_view measured(name);
        SiteReadings readings;
        // find() is used and not intern(), so measuring a name that was never set adds nothing to
        // the table; the responder then gets an unknown id. A false return means it has no plain
        // per-site readings, and its full records are asked for below.
        if (host.responder->readings(kind, host.state.names.find(name), measured, host.state, readings)) {
            int index = 0;
            // Records are packed, so index counts the readings and not the sites: if site index 1
            // alone has a reading, it goes to buffer[0] with siteIndex 1. A null buffer ends the
            // loop at once and leaves the answer 0.0.
            for (int s = 0; s < kSites && buffer; ++s) {
                if (!readings[s])
                    continue;
                WriteRecord(buffer[index], measured, false, s, *readings[s]);
                if (line)
                    line->record(index, measured, false, s, *readings[s]);
                ++index;
                // The flag is needed because 0.0 can be a genuine first reading and so cannot mean
                // "none yet".
                first = any ? first : *readings[s];
                any = true;
            }
        } else {
            for (const RecordWrite& w : host.responder->measure(kind, name, host.state)) {
                // These records choose their own index, so one outside 0 to RESULT_RECORDS - 1 is
                // dropped before it can write past the buffer. The program's buffer must have room
                // for RESULT_RECORDS entries.
                if (w.index < 0 || w.index >= RESULT_RECORDS || !buffer)
                    continue;
                WriteRecord(buffer[w.index], w.name, w.nameWithoutNul, w.siteIndex, w.value);
                if (line)
                    line->record(w.index, w.name, w.nameWithoutNul, w.siteIndex, w.value);
                // First means first in the responder's order, not the lowest index: 5.0 for index
                // 1 followed by 3.0 for index 0 returns 5.0.
                first = any ? first : w.value;
                any = true;
            }
        }
    }
    if (line && !any)
        line->answer("no record");
    return first;
}

// Fails at 3 and 7 give [3, 7], and an empty log gives [], so a clean run is still visible in the
// trace.
std::string FailList(const std::vector<int>& fails)
{
    std::string s = "[";
    for (size_t k = 0; k < fails.size(); ++k) {
        if (k)
            s += ", ";
        s += FormatInt(fails[k]);
    }
    return s + "]";
}

}  // namespace
}  // namespace vt

using vt::Called;
using vt::H;
using vt::Line;
using vt::HostOp;

extern "C" {

void HOST_CALL SetRelay(const char* relay, int state, int zero1, int zero2)
{
    auto& host = Called(HostOp::SetRelay);
    // The line is written before the state changes, so whatever Changed() sets off comes after the
    // call that caused it.
    if (host.trace.enabled())
        vt::Traced(host, HostOp::SetRelay, [=, &host](Line& line) { line.str(relay).i(state).i(zero1).i(zero2); });
    const vt::NameId name = host.state.names.intern(relay);
    const bool all = vt::IsName(host.state.names, name, "RL_ALL");
    // With state 0 the relays never named need no visit, because an absent relay already reads as
    // open.
    if (all)
        host.state.relays.forEach([&](bool& closed) { closed = state != 0; });
    // RL_ALL gets an entry of its own too; on its first use the loop above could not have reached
    // it.
    host.state.relays[name] = state != 0;
    // The unknown id tells the listeners that the change is not limited to one named relay.
    vt::Changed(host, {vt::InstrumentChange::Relay, all ? vt::NameId{} : name});
}

// The words z1 to z13 and `one` go to the trace alone; the channel's state takes amps, mode, range
// and connect.
void HOST_CALL ViForceCurrent(const char* channel, double amps, int mode, int range, int connect, int z1, int z2,
                              int z3, int z4, int z5, int z6, int z7, int z8, int z9, int z10, int z11, int z12,
                              int z13, int one)
{
    auto& host = Called(HostOp::ViForceCurrent);
    if (host.trace.enabled())
        vt::Traced(host, HostOp::ViForceCurrent, [=, &host](Line& line) {
            // The count given to zeros() must match this array's length, as the pointer carries no
            // size.
            const int zeros[] = {z1, z2, z3, z4, z5, z6, z7, z8, z9, z10, z11, z12, z13};
            line.str(channel).d(amps).i(mode).i(range).i(connect).zeros(zeros, 13).i(one);
        });
    vt::SetChannel(host, channel, vt::ForceKind::Current, amps, mode, range, connect);
}

// Works as ViForceCurrent does, with eight spare words. Kind and value are overwritten together,
// so a voltage set after a current on the same channel replaces it.
void HOST_CALL ViForceVoltage(const char* channel, double volts, int mode, int range, int connect, int z1, int z2,
                              int z3, int z4, int z5, int z6, int z7, int z8, int one)
{
    auto& host = Called(HostOp::ViForceVoltage);
    if (host.trace.enabled())
        vt::Traced(host, HostOp::ViForceVoltage, [=, &host](Line& line) {
            const int zeros[] = {z1, z2, z3, z4, z5, z6, z7, z8};
            line.str(channel).d(volts).i(mode).i(range).i(connect).zeros(zeros, 8).i(one);
        });
    vt::SetChannel(host, channel, vt::ForceKind::Voltage, volts, mode, range, connect);
}

double HOST_CALL ViMeasure(const char* channel, int z1, int z2, int z3, int z4, int a, int b, double c,
                           MeasureResult* buffer, int sourceLine)
{
    auto& host = Called(HostOp::ViMeasure);
    // Measure runs once on either path. Keep the kind and arguments the same in both calls, or
    // results would depend on whether the trace is on.
    if (!host.trace.enabled())
        return vt::Measure(host, nullptr, vt::MeasureKind::Vi, channel, buffer);
    double first = 0.0;
    vt::Traced(host, HostOp::ViMeasure, [&](Line& line) {
        line.str(channel).i(z1).i(z2).i(z3).i(z4).i(a).i(b).d(c).raw(host.bufferName(buffer)).raw(
            host.trace.sourceLine(sourceLine));
        // Measuring inside the callback lets the records written join this call's line, which is
        // still open.
        first = vt::Measure(host, &line, vt::MeasureKind::Vi, channel, buffer);
    });
    return first;
}

void HOST_CALL SetActiveSites(int site1, int site2, int minus1a, int minus1b)
{
    auto& host = Called(HostOp::SetActiveSites);
    if (host.trace.enabled())
        vt::Traced(host, HostOp::SetActiveSites, [=, &host](Line& line) { line.i(site1).i(site2).i(minus1a).i(minus1b); });
    // The words are stored as received and siteActive() tests for nonzero: flags 5 and 0 make the
    // first site active, and GetActiveSites hands back 5 and 0.
    host.state.siteFlags = {site1, site2};
    vt::Changed(host, {vt::InstrumentChange::Sites});
}

// Writes one flag per site and then up to two of the host's extra words, so the program's array
// may need room for four ints. A null pointer gets nothing written and is noted in the trace.
void HOST_CALL GetActiveSites(int* active)
{
    auto& host = Called(HostOp::GetActiveSites);
    int words = 0;
    if (active) {
        for (int s = 0; s < vt::kSites; ++s)
            active[words++] = host.state.siteFlags[s];
        // The cap of two bounds the write however many extra words the host holds.
        for (size_t k = 0; k < host.extraSiteWords.size() && k < 2; ++k)
            active[words++] = host.extraSiteWords[k];
    }
    if (host.trace.enabled())
        vt::Traced(host, HostOp::GetActiveSites, [=, &host](Line& line) {
            line.raw("&active");
            std::string answer = active ? "" : "null pointer, nothing written";
            for (int k = 0; k < words; ++k)
                answer += (k ? ", " : "") + vt::FormatInt(active[k]);
            line.answer(answer);
        });
}

void HOST_CALL JudgeSites(double* perSite, double low, double high)
{
    auto& host = Called(HostOp::JudgeSites);
    vt::Judgement j;
    j.low = low;
    j.high = high;
    if (perSite)
        j.values = {perSite[0], perSite[1]};
    for (int s = 0; s < vt::kSites; ++s) {
        // A site is judged when the program passed values and the site is active. An unjudged site
        // also has pass false, so judged must be read before pass.
        j.judged[s] = perSite && host.state.siteActive(s);
        // Both limits are inclusive: with 1.0 and 2.0, a value of 2.0 passes. NaN fails, since its
        // comparisons are false.
        j.pass[s] = j.judged[s] && low <= j.values[s] && j.values[s] <= high;
    }
    host.judgements.push_back(j);
    if (host.trace.enabled())
        vt::Traced(host, HostOp::JudgeSites, [=, &host](Line& line) {
            line.raw(perSite ? "[" + vt::FormatDouble(perSite[0]) + ", " + vt::FormatDouble(perSite[1]) + "]"
                             : "(null)");
            line.d(low).d(high);
            std::string answer;
            for (int s = 0; s < vt::kSites; ++s) {
                answer += s ? ", " : "";
                answer += !j.judged[s] ? "-" : j.pass[s] ? "pass" : "fail";
            }
            line.answer(answer);
        });
}

void HOST_CALL Delay(double seconds)
{
    auto& host = Called(HostOp::Delay);
    if (host.trace.enabled())
        vt::Traced(host, HostOp::Delay, [=, &host](Line& line) { line.d(seconds); });
    // Zero, negative and NaN waits, and those of 1e6 seconds or more, leave the clock alone,
    // though the call is still counted and traced.
    if (seconds > 0 && seconds < 1e6) {
        host.state.clock += seconds;
        host.waited += seconds;
        if (host.realTime)
            vt::Host::SleepSeconds(seconds);
        // The clock has already moved, so the responder sees a state that includes this wait.
        if (host.responder)
            host.responder->timePassed(seconds, host.state);
    }
}

// High comes before low here, the reverse of JudgeSites. The two blank strings are traced but not
// kept in the row.
void HOST_CALL DataLog(int site, const char* item, double condition, const char* conditionUnit, const char* blank1,
                       double value, const char* valueUnit, const char* blank2, double high, double low)
{
    auto& host = Called(HostOp::DataLog);
    if (host.trace.enabled())
        vt::Traced(host, HostOp::DataLog, [=, &host](Line& line) {
            line.i(site).str(item).d(condition).str(conditionUnit).str(blank1).d(value).str(valueUnit).str(blank2);
            line.d(high).d(low);
        });
    vt::DatalogRow& row = host.rows.emplace_back();
    row.site = site;
    // SetText appends, which is right here because the row is new and its strings are empty.
    vt::SetText(row.item, item);
    row.condition = condition;
    vt::SetText(row.conditionUnit, conditionUnit);
    row.value = value;
    vt::SetText(row.unit, valueUnit);
    row.high = high;
    row.low = low;
}

void HOST_CALL DpsSet(const char* supply, double volts, int z1, int z2, int mode, int range, double currentLimit,
                      int z3, int z4, int connect, int one)
{
    auto& host = Called(HostOp::DpsSet);
    if (host.trace.enabled())
        vt::Traced(host, HostOp::DpsSet, [=, &host](Line& line) {
            line.str(supply).d(volts).i(z1).i(z2).i(mode).i(range).d(currentLimit).i(z3).i(z4).i(connect).i(one);
        });
    const vt::NameId id = host.state.names.intern(supply);
    auto& s = host.state.supplies[id];
    s.volts = volts;
    s.mode = mode;
    s.range = range;
    s.currentLimit = currentLimit;
    // Disconnecting keeps the volts and the current limit, so readers must test connected before
    // using them.
    s.connected = connect != 0;
    vt::Changed(host, {vt::InstrumentChange::Supply, id});
}

double HOST_CALL DpsMeasure(const char* supply, int z1, int z2, int a, int b, double c, MeasureResult* buffer,
                            int sourceLine)
{
    auto& host = Called(HostOp::DpsMeasure);
    // The same two paths as ViMeasure, but with the supply kind. Supplies and channels share one
    // name table, so the kind, not the id, tells apart two instruments of the same name.
    if (!host.trace.enabled())
        return vt::Measure(host, nullptr, vt::MeasureKind::Supply, supply, buffer);
    double first = 0.0;
    vt::Traced(host, HostOp::DpsMeasure, [&](Line& line) {
        line.str(supply).i(z1).i(z2).i(a).i(b).d(c).raw(host.bufferName(buffer)).raw(
            host.trace.sourceLine(sourceLine));
        first = vt::Measure(host, &line, vt::MeasureKind::Supply, supply, buffer);
    });
    return first;
}

void HOST_CALL DefineLevelSet(const char* levelSet, const char* pinGroup, double l1, double l2, double l3, double l4)
{
    auto& host = Called(HostOp::DefineLevelSet);
    if (host.trace.enabled())
        vt::Traced(host, HostOp::DefineLevelSet,
                   [=, &host](Line& line) { line.str(levelSet).str(pinGroup).d(l1).d(l2).d(l3).d(l4); });
    // Defining a name again replaces its pin group and all four levels.
    host.state.levelSets[host.state.names.intern(levelSet)] = {vt::Name(pinGroup), {l1, l2, l3, l4}};
}

void HOST_CALL SelectLevelSet(const char* levelSet)
{
    auto& host = Called(HostOp::SelectLevelSet);
    if (host.trace.enabled())
        vt::Traced(host, HostOp::SelectLevelSet, [=, &host](Line& line) { line.str(levelSet); });
    // Interning lets a set be selected before it is defined; selectedLevels() gives null until the
    // definition arrives.
    host.state.selectedLevelSet = host.state.names.intern(levelSet);
}

void HOST_CALL PresetPinGroup(const char* pinGroup, int zero)
{
    auto& host = Called(HostOp::PresetPinGroup);
    if (host.trace.enabled())
        vt::Traced(host, HostOp::PresetPinGroup, [=, &host](Line& line) { line.str(pinGroup).i(zero); });
    // A group not seen before is made here with connected false; an existing one keeps its
    // connection.
    host.state.pinGroups[host.state.names.intern(pinGroup)].preset = true;
}

void HOST_CALL ConnectPinGroup(const char* pinGroup, int connect)
{
    auto& host = Called(HostOp::ConnectPinGroup);
    if (host.trace.enabled())
        vt::Traced(host, HostOp::ConnectPinGroup, [=, &host](Line& line) { line.str(pinGroup).i(connect); });
    const vt::NameId name = host.state.names.intern(pinGroup);
    // "ALL_T" holds every digital pin, so it switches the smaller groups too.
    const bool all = vt::IsName(host.state.names, name, "ALL_T");
    // The loop touches connected alone, so the groups keep their presets.
    if (all)
        host.state.pinGroups.forEach([&](vt::PinGroup& group) { group.connected = connect != 0; });
    host.state.pinGroups[name].connected = connect != 0;
    vt::Changed(host, {vt::InstrumentChange::PinGroup, all ? vt::NameId{} : name});
}

void HOST_CALL DefineTimeSet(int set, const char* pinGroup, int t1, int t2, int t3, int t4)
{
    auto& host = Called(HostOp::DefineTimeSet);
    if (host.trace.enabled())
        vt::Traced(host, HostOp::DefineTimeSet,
                   [=, &host](Line& line) { line.i(set).str(pinGroup).i(t1).i(t2).i(t3).i(t4); });
    // The map is keyed by the set number, so numbers may have gaps; defining one again replaces
    // the group and its timing.
    host.state.timeSets[set] = {vt::Name(pinGroup), {t1, t2, t3, t4}};
}

void HOST_CALL SetPinFormat(const char* pin, int format)
{
    auto& host = Called(HostOp::SetPinFormat);
    if (host.trace.enabled())
        vt::Traced(host, HostOp::SetPinFormat, [=, &host](Line& line) { line.str(pin).i(format); });
    host.state.pinFormats[host.state.names.intern(pin)] = format;
}

void HOST_CALL RunPattern(int firstLine, int lastLine, int a, int startLine, int zero)
{
    auto& host = Called(HostOp::RunPattern);
    vt::PatternRun run{firstLine, lastLine, a, startLine};
    host.state.lastPattern = run;
    // The old fails and reported counts go before the responder is asked, so nothing from the
    // previous run survives, even when there is no responder.
    for (auto& f : host.state.fails)
        f.clear();
    host.state.reportedFailCount = {};
    if (host.responder)
        host.responder->patternRun(run, host.state);
    vt::Changed(host, {vt::InstrumentChange::Pattern});
    // Traced last, unlike the setting operations, because the answer shows the fails this run
    // left.
    if (host.trace.enabled())
        vt::Traced(host, HostOp::RunPattern, [=, &host](Line& line) {
            line.i(firstLine).i(lastLine).i(a).i(startLine).i(zero);
            line.answer("fails " + vt::FailList(host.state.fails[0]) + " " + vt::FailList(host.state.fails[1]));
        });
}

int HOST_CALL GetFailCount(int site)
{
    auto& host = Called(HostOp::GetFailCount);
    int count = 0;
    if (site == 1 || site == 2) {
        // A reported count wins over the log's size: with two fails logged and 5 reported, the
        // answer is 5. Sites are numbered from 1 here and from 0 in the state.
        const auto& reported = host.state.reportedFailCount[site - 1];
        count = reported ? *reported : static_cast<int>(host.state.fails[site - 1].size());
    }
    if (host.trace.enabled())
        vt::Traced(host, HostOp::GetFailCount, [=, &host](Line& line) { line.i(site).answer(vt::FormatInt(count)); });
    return count;
}

int HOST_CALL GetFailAddress(int site, int failIndex)
{
    auto& host = Called(HostOp::GetFailAddress);
    int address = 0;
    // The log's real size is the bound, not the reported count: with two fails logged and 5
    // reported, index 3 gives 0. The sign is tested first because the cast would turn a negative
    // index into a huge one.
    if ((site == 1 || site == 2) && failIndex >= 0 &&
        static_cast<size_t>(failIndex) < host.state.fails[site - 1].size())
        address = host.state.fails[site - 1][failIndex];
    if (host.trace.enabled())
        vt::Traced(host, HostOp::GetFailAddress,
                   [=, &host](Line& line) { line.i(site).i(failIndex).answer(vt::FormatInt(address)); });
    return address;
}

#if !defined(_WIN32)
// Natively the module's message box comes from here: recorded, answered OK.
__attribute__((visibility("default"))) int MessageBoxA(void* owner, const char* text, const char* caption,
                                                       unsigned int type)
{
    // This is not in the operation table, so it uses H() and sets lastCall by hand, with no
    // charge.
    auto& host = H();
    host.lastCall = "MessageBoxA";
    if (host.trace.enabled()) {
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%04x", type);
        Line(host, "MessageBoxA").raw(owner ? "hwnd" : "0").str(text).str(caption).raw(flags).answer("IDOK");
    }
    host.messageBox.text = vt::Name(text);
    host.messageBox.caption = vt::Name(caption);
    host.messageBox.type = type;
    ++host.messageBox.shown;
    // 1 is the Windows value of IDOK.
    return 1;
}
#endif

}  // extern "C"

// Each row of host_op_table.h has the parameters of its declaration in
// host_api.h, letter for letter.
namespace vt {
namespace {

// The letters i and l both stand for int, so this check cannot tell them apart. An unknown letter
// matches nothing and fails the build.
template <class T>
constexpr bool ParameterIs(char letter)
{
    switch (letter) {
    case 's': return std::is_same_v<T, const char*>;
    case 'i':
    case 'l': return std::is_same_v<T, int>;
    case 'd': return std::is_same_v<T, double>;
    case 'j': return std::is_same_v<T, double*>;
    case 'b': return std::is_same_v<T, MeasureResult*>;
    case 'a': return std::is_same_v<T, int*>;
    default: return false;
    }
}

// Walks the letters alongside the parameter types, left to right, stopping at the first mismatch.
// "sii" for (const char*, int) fails because a letter is left over; "s" fails on reaching the end
// early, before reading past it.
template <class R, class... A>
constexpr bool HasParameters(R (*)(A...), const char* letters)
{
    std::size_t k = 0;
    const bool each = ((letters[k] != '\0' && ParameterIs<A>(letters[k++])) && ...);
    return each && letters[k] == '\0';
}

// Expands to one compile-time check per table row, so a mismatch stops the build and nothing runs
// at run time.
#define VT_CHECK_PARAMETERS(name, ordinal, parameters, kind) \
    static_assert(HasParameters(&::name, parameters), #name ": host_op_table.h's parameters are not host_api.h's");
VT_HOST_OPERATIONS(VT_CHECK_PARAMETERS)
#undef VT_CHECK_PARAMETERS

}  // namespace
}  // namespace vt
