/*
 * Stands between the program's exports and the virtual tester and stops the process at the first
 * host call or result that breaks a rule. CallChecked clears g_run, runs one export and then
 * checks the totals; meanwhile each __wrap_ function passes its words to Enter, checks them
 * against the tables and g_run, notes what later checks need and hands on to its __real_
 * counterpart. g_run lasts for one export, whereas g_calls and g_lastCalls last from BeginRun to
 * the end of the run, so RunDigest covers all its exports in order. A broken rule ends in Broken,
 * which prints the latest host calls and aborts.
 */
#include "host_checks.h"

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "program/frame/frame.h"
#include "module_memory.h"

namespace fuzz {

// The exports, what each one is, and the fixed values it passes whatever
// the host answers.
const ExportInfo kExports[] = {
    /* name, fn, role, judge low/high, judged row, rows if passing, code, fail log,
     *   {measure op, name, buffer}..., {row item, high, low}... */
    {"INIT_TextMode1", INIT_TextMode1, Role::Hook, 0, 0, nullptr, 0, 0, false, {}, {}},
    {"EOT_TextMode1", EOT_TextMode1, Role::Hook, 0, 0, nullptr, 0, 0, false, {}, {}},
    {"EOW_TextMode1", EOW_TextMode1, Role::Hook, 0, 0, nullptr, 0, 0, false, {}, {}},
    {"Vdown_Vdown_test", Vdown_Vdown_test, Role::PassFlags, 0.9, 1.1, nullptr, 13, 0, false,
     {{"ViMeasure", "*", BUFFER_VDOWN}}, {{"*", -0.3, -0.8}}},
    {"Vup_Vup_test", Vup_Vup_test, Role::PassFlags, 0.9, 1.1, nullptr, 12, 0, false,
     {{"ViMeasure", "*", BUFFER_VUP}}, {{"*", 0.8, 0.3}}},
    {"Ioff_Ioff_test", Ioff_Ioff_test, Role::JudgedValue, -1.0, 3.0, "Ioff", 0, 0, false,
     {{"DpsMeasure", "VCC", BUFFER_IOFF_VCC}, {"DpsMeasure", "IOVDD", BUFFER_IOFF_IOVDD}}, {{"Ioff", 3.0, -1.0}}},
    {"Vref_Pre_Vref_Pre_test", Vref_Pre_Vref_Pre_test, Role::PassFlags, 0.9, 1.1, nullptr, 2, 0, false,
     {{"DpsMeasure", "VCC", BUFFER_PRE_TRIM_VCC}, {"ViMeasure", "Vref", BUFFER_PRE_TRIM_VREF}},
     {{"Vref1", 2.65, 2.35}, {"Iref1", 641.0, 272.0}}},
    {"Trim_Fuse_Trim_Fuse_test", Trim_Fuse_Trim_Fuse_test, Role::Trim, 0, 0, nullptr, 0, 0, false, {},
     {{"*", 2.0, 0.0}}},
    {"Vref_Aft_Vref_Aft_test", Vref_Aft_Vref_Aft_test, Role::PassFlags, 0.9, 1.1, nullptr, 2, 0, false,
     {{"ViMeasure", "Vref", BUFFER_POST_TRIM_VREF}, {"DpsMeasure", "VCC", BUFFER_POST_TRIM_VCC}},
     {{"Vref2", 2.525, 2.475}, {"Iref2", 641.0, 272.0}}},
    {"SER_VBAT_SER_VBAT", SER_VBAT_SER_VBAT, Role::JudgedValue, -20.0, 20.0, "Vbat", 0, 410, true, {},
     {{"Dout", 4096.0, 0.0}, {"Vbat", 20.0, -20.0}}},
    {"Trim_Fuse_Trim_ALL", Trim_Fuse_Trim_ALL, Role::Sample, 0, 0, nullptr, 0, 0, false, {}, {}},
};
// Worked out from the table, so a new row is at once within reach of the fuzz targets, which pick
// their exports by an index below this count.
const int kExportCount = sizeof kExports / sizeof kExports[0];

// Returns the row of the table itself, not a copy: fuzz_item compares addresses of rows to tell
// exports apart. An unknown name ends the process, so callers need no check.
const ExportInfo& ExportNamed(const char* name)
{
    for (const ExportInfo& e : kExports)
        if (std::strcmp(e.name, name) == 0)
            return e;
    Broken("no export %s in the table", name);
}

namespace {

// Values the program forces: its own constants, never a number the host
// reported.  5 V goes to a fuse pad only, and only while trimming.
const double kForcedVolts[] = {0.0, 1.08, 2.0, 2.5, 2.7};
// Compared bit for bit by OneOf, so -0.0 A would not pass for the 0.0 listed here.
const double kForcedAmps[] = {-0.0001, 0.0001, 0.0};
const double kSupplyVolts[] = {0.0, 2.7};
// Kept out of kForcedVolts so that 5 V can pass only through the fuse branch of ViForceVoltage,
// with its checks of role, pad and site set.
const double kFusePulseVolts = 5.0;
const double kLongestWait = 0.01;  // s

// A supply range and the current limit that goes with it.
const struct {
    // Both values must come from the same row: range 2 with 0.0009 A is accepted, range 2 with
    // 0.09 A is not.
    int range;
    double limit;
} kSupplyRanges[] = {
    /* range  limit A */
    {4,      0.09},
    {2,      0.0009},
    {0,      0.000009},
};

// The pattern runs: first and last line and the third word.
const struct {
    // The three words are matched together, so the first and last line of one run with the third
    // word of another are refused.
    int first, last, third;
} kPatternRuns[] = {
    /* first last third */
    {0,      2,   1},   // power-down
    {3,      12,  1},   // leakage
    {13,     22,  1},   // reference
    {23,     48,  30},  // conversion
};

// One index joins a pad, its datalog row in kFuseRows and its counter in Running::pulses, so the
// two arrays must keep the same order.
const char* const kFusePads[3] = {"Trim_T1", "Trim_T2", "Trim_T3"};
const char* const kFuseRows[3] = {"T1", "T2", "T3"};

// What the running export has done so far.
struct Running {
    // Null between exports, which is how Enter notices a host call made outside one.
    const ExportInfo* e = nullptr;
    // Counted by Enter, so a wrapper already sees its own call in it: 1 during the first call, 2
    // during the second. Message boxes are counted in boxes instead.
    int hostCalls = 0;
    bool readSites = false;
    std::array<int, 2> reported{};  // flags the host gave GetActiveSites
    std::array<int, 2> siteSet{};   // words of the last SetActiveSites
    // Tells a site set of 0 0 that the program asked for from the zeros siteSet starts with.
    bool siteSetKnown = false;
    int judgements = 0;
    std::vector<vt::DatalogRow> rows;
    // Fail log of the current pattern run: count read, next index expected.
    std::array<bool, 2> countRead{};
    // Kept as the host answered it, which may be negative; the checks then take it as no fails to
    // read.
    std::array<int, 2> failCount{};
    std::array<int, 2> nextFail{};
    std::array<int, 3> pulses{};
    int boxes = 0;
} g_run;

// The host calls of a run in 64 bits: each export called and its
// argument, each operation with every word the program passed it (strings
// by their bytes, arrays by their values) and what the host answered.  The
// two runs of an input are compared by it, with no trace text made.
class CallDigest {
public:
    void reset() { h_ = 14695981039346656037ull; }
    std::uint64_t value() const { return h_; }
    void add(std::uint64_t w)
    {
        // The word goes in before the multiplication, so the same words in another order give
        // another digest. A multiplication carries changes only towards the high bits, and the
        // shift after it brings them back to the low ones.
        h_ = (h_ ^ w) * 0x9e3779b97f4a7c15ull;
        h_ ^= h_ >> 29;
    }
    // Goes through 32 unsigned bits, so -1 enters as 0xffffffff without sign extension, the same
    // as the equal unsigned word.
    void add(int w) { add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(w))); }
    void add(unsigned w) { add(static_cast<std::uint64_t>(w)); }
    void add(double d)
    {
        // The bits are taken rather than the value, so 0.0 and -0.0 count as different words, and
        // so do two NaNs with different payloads.
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        add(bits);
    }
    // An address means something only within one process, which is enough here because both runs
    // of an input are made in the same one.
    void add(const void* p) { add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p))); }
    void add(const char* s)
    {
        if (!s)
            return add(std::uint64_t{0x200});  // a null pointer, apart from ""
        // Each character is entered with 0x100 set, 'A' as 0x141, and the end as 0. The end mark
        // keeps "ab" followed by "c" apart from "a" followed by "bc", and no character can equal
        // the 0x200 of a null pointer.
        for (; *s; ++s)
            add(std::uint64_t{0x100} | static_cast<unsigned char>(*s));
        add(std::uint64_t{0});
    }

private:
    std::uint64_t h_ = 0;
} g_calls;

// The operations the running export called last, for a broken check's
// report when the host keeps no trace text.
struct LastCalls {
    static constexpr unsigned kKept = 12;
    const char* op[kKept] = {};
    unsigned count = 0;
    // A ring of the latest twelve names: the thirteenth call finds count at 12 and overwrites slot
    // 0. Only the pointer is kept, so the name must outlive the call, as the wrappers' string
    // literals do.
    void add(const char* name) { op[count++ % kKept] = name; }
} g_lastCalls;

bool Same(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool OneOf(double v, const double* table, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k)
        if (Same(v, table[k]))
            return true;
    return false;
}

// Takes the length from the array's type, so a table can grow without a change to its callers.
template <std::size_t N>
bool OneOf(double v, const double (&table)[N])
{
    return OneOf(v, table, N);
}

bool Any(const char* name) { return std::strcmp(name, "*") == 0; }

// A null pointer is not blank: the program has to pass a real empty string.
bool Blank(const char* s) { return s && s[0] == '\0'; }

bool AllZero(std::initializer_list<int> words)
{
    for (int w : words)
        if (w != 0)
            return false;
    return true;
}

// The condition is evaluated exactly once and in every build, unlike assert, so checks may count
// inside it, as ++g_run.pulses[f] does. The message arguments are evaluated only on failure. The
// do-while makes it one statement, which the unbraced ifs below rely on.
#define EXPECT(cond, ...)          \
    do {                           \
        if (!(cond))               \
            Broken(__VA_ARGS__);   \
    } while (0)

const char* Current() { return g_run.e ? g_run.e->name : "(no export)"; }

// Every host operation comes in here first, with the words it was passed.
template <class... Words>
void Enter(const char* op, const Words&... words)
{
    // Noted before any check, so a refused call still appears as the last one in the report.
    g_lastCalls.add(op);
    // Has to come before the role check, which reads through the same pointer.
    EXPECT(g_run.e, "%s called outside an export", op);
    EXPECT(g_run.e->role != Role::Sample, "%s: the sample export drives no instrument", op);
    ++g_run.hostCalls;
    // The cast picks the overload for addresses: the name of the operation enters as one word
    // instead of character by character.
    g_calls.add(static_cast<const void*>(op));
    (g_calls.add(words), ...);
}

// What the host answered, into the digest on its way to the program.
template <class T>
T Answer(T value)
{
    // With the answers in the digest, two runs also differ when the host answered differently,
    // even if the program then passed the same words.
    g_calls.add(value);
    return value;
}

// Reads through g_run.e without a test, so a wrapper may ask only after Enter has made sure that
// an export is running.
bool IsItem() { return g_run.e->role != Role::Hook && g_run.e->role != Role::Sample; }

// The first matching entry wins, and entries without an operation are skipped. A null name matches
// nothing, not even "*", so a caller that gets an entry back knows the name is a real string.
const MeasureSite* FindMeasure(const char* op, const char* name)
{
    for (const MeasureSite& m : g_run.e->measures)
        if (m.op && std::strcmp(m.op, op) == 0 && name && (Any(m.name) || std::strcmp(m.name, name) == 0))
            return &m;
    return nullptr;
}

// Before the host writes: the buffer is the one of this call site.  The
// module itself never writes one: the buffers are read-only for it, and
// the host writes them through another mapping (ModuleMemory), so such a
// write stops where it is made.
int BeforeMeasure(const char* op, const char* name, MeasureResult* buffer)
{
    const MeasureSite* m = FindMeasure(op, name);
    EXPECT(m, "%s(\"%s\"): this export makes no such measurement", op, name ? name : "(null)");
    // Compares addresses, so a result sent to the buffer of another measurement is caught even
    // where the two would hold the same values.
    EXPECT(buffer == g_resultBuffers[m->buffer], "%s(\"%s\") into another buffer than buffer %d", op, name,
           m->buffer);
    // The caller passes this index to ModuleMemory::ForHost, because the address the program gave
    // cannot be written through.
    return m->buffer;
}

// Gives the limits a row must carry, or null for a row this export does not log. The item must not
// be null; DataLog checks that first.
const RowLimits* FindRowLimits(const char* item)
{
    for (const RowLimits& r : g_run.e->rows)
        if (r.item && (Any(r.item) || std::strcmp(r.item, item) == 0))
            return &r;
    return nullptr;
}

// The fail log of one pattern run is read completely, site 1 first.
void FailLogDone(const char* when)
{
    for (int s = 0; s < 2; ++s)
        if (g_run.countRead[s])
            EXPECT(g_run.nextFail[s] == std::max(g_run.failCount[s], 0),
                   "%s: site %d announced %d fails, the program read %d", when, s + 1, g_run.failCount[s],
                   g_run.nextFail[s]);
    // Cleared for the next pattern run, after which each site's count may be asked for again and
    // its indexes start from 0.
    g_run.countRead = {};
    g_run.failCount = {};
    g_run.nextFail = {};
}

// The calls the host counted (every operation charges itself; the message
// box counts its showing).
long long HostCounted(const vt::Host& host)
{
    // A total since the host was made, not for one export, so CallChecked takes it before and
    // after the call and uses the difference.
    long long n = host.messageBox.shown;
    for (long long calls : host.opCount)
        n += calls;
    return n;
}

// A null item counts every row of the site. *last is left alone when nothing matches, so callers
// start it at null; otherwise it points into g_run.rows and holds only until another row is added.
int RowsOf(int site, const char* item, const vt::DatalogRow** last)
{
    int n = 0;
    for (const vt::DatalogRow& r : g_run.rows)
        if (r.site == site && (!item || r.item == item)) {
            ++n;
            *last = &r;
        }
    return n;
}

// Pass flags: 1.0 for a site the host reported active whose rows all lie
// within their limits, 0.0 otherwise; a passing site has all its rows.
void CheckPassFlags(const double* perSite)
{
    for (int s = 0; s < 2; ++s) {
        EXPECT(perSite[s] == 1.0 || perSite[s] == 0.0, "site %d judged %g, not a pass flag", s + 1, perSite[s]);
        int rows = 0;
        bool allPass = true;
        for (const vt::DatalogRow& r : g_run.rows)
            if (r.site == s + 1) {
                ++rows;
                allPass = allPass && r.pass();
            }
        // Only a flag of exactly 1 makes a site active; the host may answer any other number, and
        // it then has to be judged 0.0. An active site with one row outside its limits is expected
        // at 0.0 too.
        const bool expected = g_run.reported[s] == 1 && allPass;
        EXPECT((perSite[s] == 1.0) == expected,
               "site %d judged %g with host flag %d and %d rows that %s", s + 1, perSite[s], g_run.reported[s],
               rows, allPass ? "all pass" : "do not all pass");
        // Without this, an active site that logged nothing would count as passing, since allPass
        // starts true. A failing site is not held to a number of rows.
        if (expected)
            EXPECT(rows == g_run.e->rowsIfPassing, "passing site %d has %d rows, expected %d", s + 1, rows,
                   g_run.e->rowsIfPassing);
    }
}

// Judged values: each active site's judged value is the one it logged.
void CheckJudgedValues(const double* perSite)
{
    const ExportInfo& e = *g_run.e;
    for (int s = 0; s < 2; ++s) {
        const bool active = g_run.reported[s] == 1;
        const vt::DatalogRow* row = nullptr;
        const int n = RowsOf(s + 1, e.judgedRow, &row);
        // Comes before the value is compared: once it holds, an active site has exactly one row
        // and the pointer is not null.
        EXPECT(n == (active ? 1 : 0), "site %d (host flag %d) has %d \"%s\" rows", s + 1, g_run.reported[s], n,
               e.judgedRow);
        // Two NaNs agree whatever their payloads, which Same alone would refuse.
        if (active)
            EXPECT(Same(row->value, perSite[s]) || (std::isnan(row->value) && std::isnan(perSite[s])),
                   "site %d logged %s %g but was judged on %g", s + 1, e.judgedRow, row->value, perSite[s]);
        // An export with no code in the table is done here; the rest is about the converter, whose
        // code is 410.
        if (!e.expectedCode)
            continue;
        // The converter's judged value is a whole code distance, whatever
        // the fail log held: a site that was not read is 0 - code.
        EXPECT(std::isfinite(perSite[s]) && perSite[s] == std::trunc(perSite[s]),
               "site %d judged %g, not a whole code distance", s + 1, perSite[s]);
        // An inactive site has no average to compare with, so its judged value must be 0 - 410 =
        // -410.
        if (!active) {
            EXPECT(perSite[s] == -e.expectedCode, "inactive site %d judged %g, expected %d", s + 1, perSite[s],
                   -e.expectedCode);
            continue;
        }
        const vt::DatalogRow* average = nullptr;
        EXPECT(RowsOf(s + 1, "Dout", &average) == 1, "site %d has no single \"Dout\" row", s + 1);
        // The logged average less the code has to give the judged value exactly: an average of 415
        // goes with a distance of 5.
        EXPECT(average->value >= 0.0 && average->value - e.expectedCode == perSite[s],
               "site %d: average %g and distance %g do not agree", s + 1, average->value, perSite[s]);
    }
}

}  // namespace

// Takes a printf format and its arguments, and does not return: it ends in abort, so code after a
// failed check is never reached.
void Broken(const char* format, ...)
{
    std::fprintf(stderr, "hostile host: %s: ", Current());
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    const vt::Host* host = vt::Host::current();
    if (host && host->trace.enabled()) {
        const auto& lines = host->trace.lines();
        // The comparison comes before the subtraction because the sizes are unsigned: with 5 lines
        // the start is 0 instead of a huge number.
        std::size_t from = lines.size() > LastCalls::kKept ? lines.size() - LastCalls::kKept : 0;
        std::fprintf(stderr, "last host calls:\n");
        for (std::size_t k = from; k < lines.size(); ++k)
            std::fprintf(stderr, "  %s\n", lines[k].c_str());
    } else {
        std::fprintf(stderr, "last host calls (HOSTILE_TRACE=1 shows them with their words):\n");
        const unsigned n = std::min(g_lastCalls.count, LastCalls::kKept);
        // Walks the ring from oldest to newest: after 14 calls n is 12 and k runs from 2 to 13,
        // which reads slots 2 to 11, then 0 and 1.
        for (unsigned k = g_lastCalls.count - n; k < g_lastCalls.count; ++k)
            std::fprintf(stderr, "  %s\n", g_lastCalls.op[k % LastCalls::kKept]);
    }
    std::abort();
}

// Called once for each run, before its first export. Calling it between exports would drop the
// earlier ones from the digest.
void BeginRun()
{
    g_calls.reset();
    g_lastCalls = {};
}

std::uint64_t RunDigest() { return g_calls.value(); }

// Makes one export call with everything it did checked, first call by call in the wrappers and
// then as a whole here. Returning at all means that no rule was broken.
void CallChecked(const ExportInfo& e, std::int32_t argument, vt::Host& host)
{
    g_run = Running{};
    g_run.e = &e;
    // The address of the table row stands for the export, so even an export that makes no host
    // call leaves its mark in the digest.
    g_calls.add(static_cast<const void*>(&e));
    g_calls.add(argument);
    const bool keepsState = e.role == Role::Hook || e.role == Role::Sample;
    const int flagsBefore[2] = {host.state.siteFlags[0], host.state.siteFlags[1]};
    const long long countedBefore = HostCounted(host);

    bool result;
    if (keepsState) {
        // Lives only until the closing brace, so the module's state can be written again as soon
        // as the export has returned.
        const ModuleMemory::ReadOnly guard;  // a write into the state stops there
        result = e.fn(argument);
    } else {
        result = e.fn(argument);
    }

    // Every operation the host saw went through a checking wrapper: a call
    // that bypassed --wrap would be answered but never checked.
    const long long counted = HostCounted(host) - countedBefore;
    EXPECT(counted == g_run.hostCalls + g_run.boxes, "the host counted %lld calls, the checks saw %d", counted,
           g_run.hostCalls + g_run.boxes);

    EXPECT(result, "returned false");
    // The last pattern run has no later one to check its fail log, so that is done here.
    FailLogDone("at return");
    const bool judges = e.role == Role::PassFlags || e.role == Role::JudgedValue;
    EXPECT(g_run.judgements == (judges ? 1 : 0), "called JudgeSites %d times", g_run.judgements);
    if (IsItem()) {
        EXPECT(g_run.readSites, "never read the site set");
        // An item may narrow the host's site set while it works, but both copies of the site state
        // must hold the reported flags when it returns.
        for (int s = 0; s < 2; ++s)
            EXPECT(g_sites.active[s] == g_run.reported[s] && g_sites.saved[s] == g_run.reported[s],
                   "site state %d %d / %d %d after the host reported %d %d", g_sites.active[0], g_sites.active[1],
                   g_sites.saved[0], g_sites.saved[1], g_run.reported[0], g_run.reported[1]);
    }
    if (e.role == Role::Trim) {
        for (int f = 0; f < 3; ++f) {
            bool wanted = false;
            for (const vt::DatalogRow& r : g_run.rows) {
                if (r.item == kFuseRows[f]) {
                    EXPECT(r.value == 0.0 || r.value == 1.0, "row %s of site %d is %g", kFuseRows[f], r.site,
                           r.value);
                    wanted = wanted || r.value == 1.0;
                }
            }
            // One pulse serves both sites: if both log T1 as 1, Trim_T1 is pulsed once, with both
            // selected. If both log 0, it must not be pulsed at all.
            EXPECT(g_run.pulses[f] == (wanted ? 1 : 0), "%s pulsed %d times, %s", kFusePads[f], g_run.pulses[f],
                   wanted ? "a site needs it" : "no site needs it");
        }
    }
    if (e.role == Role::Sample) {
        EXPECT(g_run.boxes == 1, "showed %d message boxes", g_run.boxes);
        EXPECT(host.state.siteFlags[0] == flagsBefore[0] && host.state.siteFlags[1] == flagsBefore[1],
               "changed the host's site set");
    }
    // From here on a host call is refused by Enter until the next export starts.
    g_run.e = nullptr;
}

}  // namespace fuzz

// ---- the host operations as the program calls them ---------------------
// Each checks the words of its call, then hands it to the virtual tester's
// operation (__real_*).

using namespace fuzz;

extern "C" {

// Gives each __real_ function the exact type of the operation it stands for. Under the linker's
// --wrap, a call of name goes to __wrap_name and __real_name reaches the real function; these
// names must stay unmangled, hence the extern "C" around them.
#define VT_DECLARE_REAL(name, ordinal, parameters, kind) decltype(::name) __real_##name;
VT_HOST_OPERATIONS(VT_DECLARE_REAL)
#undef VT_DECLARE_REAL
int __real_MessageBoxA(void*, const char*, const char*, unsigned int);

void __wrap_SetRelay(const char* relay, int state, int zero1, int zero2)
{
    Enter("SetRelay", relay, state, zero1, zero2);
    EXPECT(relay && std::strncmp(relay, "RL_", 3) == 0, "SetRelay of \"%s\"", relay ? relay : "(null)");
    EXPECT((state == 0 || state == 1) && AllZero({zero1, zero2}), "SetRelay(\"%s\", %d, %d, %d)", relay, state,
           zero1, zero2);
    __real_SetRelay(relay, state, zero1, zero2);
}

void __wrap_ViForceCurrent(const char* channel, double amps, int mode, int range, int connect, int z1, int z2,
                           int z3, int z4, int z5, int z6, int z7, int z8, int z9, int z10, int z11, int z12,
                           int z13, int one)
{
    Enter("ViForceCurrent", channel, amps, mode, range, connect, z1, z2, z3, z4, z5, z6, z7, z8, z9, z10, z11, z12,
          z13, one);
    EXPECT(channel, "ViForceCurrent on no channel");
    EXPECT(AllZero({z1, z2, z3, z4, z5, z6, z7, z8, z9, z10, z11, z12, z13}) && one == 1,
           "ViForceCurrent(\"%s\"): the thirteen zero words and the final 1 are not as fixed", channel);
    // Mode and range are not checked here, but Enter has put them in the digest, so both runs of
    // an input still have to agree on them.
    EXPECT(OneOf(amps, kForcedAmps) && connect == 1, "ViForceCurrent(\"%s\", %g, connect %d)", channel, amps,
           connect);
    __real_ViForceCurrent(channel, amps, mode, range, connect, z1, z2, z3, z4, z5, z6, z7, z8, z9, z10, z11, z12,
                          z13, one);
}

void __wrap_ViForceVoltage(const char* channel, double volts, int mode, int range, int connect, int z1, int z2,
                           int z3, int z4, int z5, int z6, int z7, int z8, int one)
{
    Enter("ViForceVoltage", channel, volts, mode, range, connect, z1, z2, z3, z4, z5, z6, z7, z8, one);
    EXPECT(channel, "ViForceVoltage on no channel");
    EXPECT(AllZero({z1, z2, z3, z4, z5, z6, z7, z8}) && one == 1,
           "ViForceVoltage(\"%s\"): the eight zero words and the final 1 are not as fixed", channel);
    EXPECT(connect == 0 || connect == 1, "ViForceVoltage(\"%s\") connect %d", channel, connect);
    if (Same(volts, kFusePulseVolts)) {
        // A fuse blows for good: the pulse reaches exactly the sites whose
        // logged code asks for this fuse, and no site the host disabled.
        int f = 0;
        while (f < 3 && std::strcmp(channel, kFusePads[f]) != 0)
            ++f;
        // f is 3 when the channel is no fuse pad, so this must come before f is used as an index
        // below.
        EXPECT(f < 3 && g_run.e->role == Role::Trim, "%g V on \"%s\"", volts, channel);
        // Counts the pulse and checks it in one step; CallChecked compares the same counter with
        // the logged rows at the end.
        EXPECT(++g_run.pulses[f] == 1, "%s pulsed twice in one call", channel);
        bool any = false;
        for (int s = 0; s < 2; ++s) {
            bool wanted = false;
            for (const vt::DatalogRow& r : g_run.rows)
                wanted = wanted || (r.site == s + 1 && r.item == kFuseRows[f] && r.value == 1.0);
            any = any || wanted;
            // If site 1 logged T2 as 1 and site 2 logged it as 0, the set must be 1 0 when Trim_T2
            // gets its pulse. The rows must therefore be logged and the sites selected before it.
            EXPECT(g_run.siteSetKnown && g_run.siteSet[s] == (wanted ? 1 : 0),
                   "%s pulsed with site %d %s (site set %d %d, host flag %d)", channel, s + 1,
                   wanted ? "left out" : "selected", g_run.siteSet[0], g_run.siteSet[1], g_run.reported[s]);
        }
        // Needed besides the loop, which a pulse with the site set at 0 0 and no row asking for it
        // would pass.
        EXPECT(any, "%s pulsed although no site's code asks for it", channel);
    } else {
        EXPECT(OneOf(volts, kForcedVolts), "ViForceVoltage(\"%s\", %g)", channel, volts);
    }
    __real_ViForceVoltage(channel, volts, mode, range, connect, z1, z2, z3, z4, z5, z6, z7, z8, one);
}

double __wrap_ViMeasure(const char* channel, int z1, int z2, int z3, int z4, int a, int b, double c,
                        MeasureResult* buffer, int sourceLine)
{
    Enter("ViMeasure", channel, z1, z2, z3, z4, a, b, c, buffer, sourceLine);
    EXPECT(AllZero({z1, z2, z3, z4}), "ViMeasure(\"%s\"): the four zero words are not zero", channel);
    const int k = BeforeMeasure("ViMeasure", channel, buffer);
    // The host gets its own mapping of the checked buffer, since a write through the program's
    // address would fault.
    return Answer(__real_ViMeasure(channel, z1, z2, z3, z4, a, b, c, ModuleMemory::ForHost(k), sourceLine));
}

void __wrap_SetActiveSites(int site1, int site2, int minus1a, int minus1b)
{
    Enter("SetActiveSites", site1, site2, minus1a, minus1b);
    EXPECT(minus1a == -1 && minus1b == -1, "SetActiveSites(%d, %d, %d, %d)", site1, site2, minus1a, minus1b);
    if (IsItem()) {
        // An item sets what the host reported again, or narrows it; it
        // never turns on a site the host did not report.
        EXPECT(g_run.readSites, "SetActiveSites before GetActiveSites");
        const int words[2] = {site1, site2};
        // A host flag is passed back as it came: if the host reported 7, only 7 or 0 is accepted
        // for that site, not 1.
        for (int s = 0; s < 2; ++s)
            EXPECT(words[s] == g_run.reported[s] || words[s] == 0,
                   "SetActiveSites(%d, %d) after the host reported %d %d", site1, site2, g_run.reported[0],
                   g_run.reported[1]);
        // Enter has counted GetActiveSites as the first call and this one as the second, so a set
        // made straight after the read must not be narrowed yet.
        if (g_run.hostCalls == 2)
            EXPECT(site1 == g_run.reported[0] && site2 == g_run.reported[1],
                   "the site set read is not set again at once: SetActiveSites(%d, %d) after %d %d", site1, site2,
                   g_run.reported[0], g_run.reported[1]);
    } else {
        EXPECT(site1 == 1 && site2 == 1, "a hook sets sites %d %d", site1, site2);
    }
    g_run.siteSet = {site1, site2};
    g_run.siteSetKnown = true;
    __real_SetActiveSites(site1, site2, minus1a, minus1b);
}

void __wrap_GetActiveSites(int* active)
{
    Enter("GetActiveSites", active);
    EXPECT(IsItem(), "a hook reads the site set");
    EXPECT(g_run.hostCalls == 1 && !g_run.readSites, "GetActiveSites is not the item's first host call");
    EXPECT(active == g_sites.active, "GetActiveSites into something other than the site state");
    const vt::Host* host = vt::Host::current();
    // Taken from the host's own state before the real call, so the later checks do not depend on
    // the array the program can write to.
    g_run.reported = {host->state.siteFlags[0], host->state.siteFlags[1]};
    g_run.readSites = true;
    __real_GetActiveSites(active);
    // The answers come back through the array, so they can enter the digest only after the real
    // call has filled it.
    Answer(active[0]);
    Answer(active[1]);
}

void __wrap_JudgeSites(double* perSite, double low, double high)
{
    // The array is left out of these words and its two values are added below, once it is known
    // not to be null.
    Enter("JudgeSites", low, high);
    const ExportInfo& e = *g_run.e;
    EXPECT(e.role == Role::PassFlags || e.role == Role::JudgedValue, "judges");
    EXPECT(++g_run.judgements == 1, "JudgeSites called twice");
    EXPECT(perSite, "JudgeSites of no array");
    g_calls.add(perSite[0]);  // the values judged, as the trace shows them
    g_calls.add(perSite[1]);
    EXPECT(Same(low, e.judgeLow) && Same(high, e.judgeHigh), "JudgeSites window %g %g, expected %g %g", low, high,
           e.judgeLow, e.judgeHigh);
    // An item that narrowed the site set must have put it back before judging.
    EXPECT(g_run.siteSet == g_run.reported, "judged with site set %d %d, the host reported %d %d",
           g_run.siteSet[0], g_run.siteSet[1], g_run.reported[0], g_run.reported[1]);
    if (e.role == Role::PassFlags)
        CheckPassFlags(perSite);
    else
        CheckJudgedValues(perSite);
    __real_JudgeSites(perSite, low, high);
}

void __wrap_Delay(double seconds)
{
    Enter("Delay", seconds);
    // Written so that a NaN is refused as well, since both comparisons are false for it.
    EXPECT(seconds > 0.0 && seconds <= kLongestWait, "Delay(%g)", seconds);
    __real_Delay(seconds);
}

void __wrap_DataLog(int site, const char* item, double condition, const char* conditionUnit, const char* blank1,
                    double value, const char* valueUnit, const char* blank2, double high, double low)
{
    Enter("DataLog", site, item, condition, conditionUnit, blank1, value, valueUnit, blank2, high, low);
    EXPECT(IsItem(), "a hook logs");
    EXPECT(item && conditionUnit && valueUnit, "DataLog with a missing string");
    EXPECT(Blank(blank1) && Blank(blank2), "DataLog \"%s\": the two blank strings are not \"\"", item);
    EXPECT(site == 1 || site == 2, "DataLog \"%s\" for site %d", item, site);
    // Relies on the check before it: only site 1 or 2 gives an index within reported.
    EXPECT(g_run.reported[site - 1] == 1, "DataLog \"%s\" for site %d, which the host reported as %d", item, site,
           g_run.reported[site - 1]);
    const RowLimits* limits = FindRowLimits(item);
    EXPECT(limits && Same(limits->high, high) && Same(limits->low, low), "DataLog \"%s\" limits %g %g", item, high,
           low);
    // Kept for the checks that follow: the judging compares its values with these rows, and a fuse
    // pulse is allowed only by a row already logged here.
    g_run.rows.push_back({site, item, condition, conditionUnit, value, valueUnit, high, low});
    __real_DataLog(site, item, condition, conditionUnit, blank1, value, valueUnit, blank2, high, low);
}

void __wrap_DpsSet(const char* supply, double volts, int z1, int z2, int mode, int range, double currentLimit,
                   int z3, int z4, int connect, int one)
{
    Enter("DpsSet", supply, volts, z1, z2, mode, range, currentLimit, z3, z4, connect, one);
    EXPECT(supply, "DpsSet of no supply");
    EXPECT(AllZero({z1, z2, z3, z4}) && one == 1, "DpsSet(\"%s\"): the zero words and the final 1 are not as fixed",
           supply);
    bool paired = false;
    for (const auto& r : kSupplyRanges)
        paired = paired || (r.range == range && Same(r.limit, currentLimit));
    EXPECT(paired, "DpsSet(\"%s\") range %d with limit %g", supply, range, currentLimit);
    EXPECT(OneOf(volts, kSupplyVolts) && (connect == 0 || connect == 1), "DpsSet(\"%s\", %g V, connect %d)",
           supply, volts, connect);
    __real_DpsSet(supply, volts, z1, z2, mode, range, currentLimit, z3, z4, connect, one);
}

double __wrap_DpsMeasure(const char* supply, int z1, int z2, int a, int b, double c, MeasureResult* buffer,
                         int sourceLine)
{
    Enter("DpsMeasure", supply, z1, z2, a, b, c, buffer, sourceLine);
    EXPECT(AllZero({z1, z2}), "DpsMeasure(\"%s\"): the two zero words are not zero", supply);
    const int k = BeforeMeasure("DpsMeasure", supply, buffer);
    return Answer(__real_DpsMeasure(supply, z1, z2, a, b, c, ModuleMemory::ForHost(k), sourceLine));
}

void __wrap_DefineLevelSet(const char* levelSet, const char* pinGroup, double l1, double l2, double l3, double l4)
{
    // Names and levels are not checked against a table; Enter still demands a running export and
    // puts every word in the digest.
    Enter("DefineLevelSet", levelSet, pinGroup, l1, l2, l3, l4);
    __real_DefineLevelSet(levelSet, pinGroup, l1, l2, l3, l4);
}

void __wrap_SelectLevelSet(const char* levelSet)
{
    Enter("SelectLevelSet", levelSet);
    __real_SelectLevelSet(levelSet);
}

void __wrap_PresetPinGroup(const char* pinGroup, int zero)
{
    Enter("PresetPinGroup", pinGroup, zero);
    EXPECT(zero == 0, "PresetPinGroup(\"%s\", %d)", pinGroup, zero);
    __real_PresetPinGroup(pinGroup, zero);
}

void __wrap_ConnectPinGroup(const char* pinGroup, int connect)
{
    Enter("ConnectPinGroup", pinGroup, connect);
    EXPECT(connect == 0 || connect == 1, "ConnectPinGroup(\"%s\", %d)", pinGroup, connect);
    __real_ConnectPinGroup(pinGroup, connect);
}

void __wrap_DefineTimeSet(int set, const char* pinGroup, int t1, int t2, int t3, int t4)
{
    Enter("DefineTimeSet", set, pinGroup, t1, t2, t3, t4);
    __real_DefineTimeSet(set, pinGroup, t1, t2, t3, t4);
}

void __wrap_SetPinFormat(const char* pin, int format)
{
    Enter("SetPinFormat", pin, format);
    __real_SetPinFormat(pin, format);
}

void __wrap_RunPattern(int firstLine, int lastLine, int a, int startLine, int zero)
{
    Enter("RunPattern", firstLine, lastLine, a, startLine, zero);
    bool known = false;
    for (const auto& r : kPatternRuns)
        known = known || (r.first == firstLine && r.last == lastLine && r.third == a);
    // RunPattern(23, 48, 30, 23, 0) passes; the same lines with a third word of 1 do not.
    EXPECT(known && startLine == firstLine && zero == 0, "RunPattern(%d, %d, %d, %d, %d)", firstLine, lastLine, a,
           startLine, zero);
    // Must come before the new run starts, because it closes the account of the previous one and
    // clears the counts for this one.
    FailLogDone("at the next pattern run");
    __real_RunPattern(firstLine, lastLine, a, startLine, zero);
}

int __wrap_GetFailCount(int site)
{
    Enter("GetFailCount", site);
    EXPECT(g_run.e->readsFailLog, "reads the fail log");
    EXPECT(site == 1 || site == 2, "GetFailCount(%d)", site);
    const int s = site - 1;
    EXPECT(g_run.reported[s] == 1, "GetFailCount(%d) for a site the host reported as %d", site, g_run.reported[s]);
    EXPECT(!g_run.countRead[s], "GetFailCount(%d) twice after one pattern run", site);
    EXPECT(site == 2 || !g_run.countRead[1], "site 1's fails read after site 2's");
    // Applies only if site 1's count was asked for; with site 1 inactive, site 2 may be read
    // straight away.
    if (site == 2 && g_run.countRead[0])
        EXPECT(g_run.nextFail[0] == std::max(g_run.failCount[0], 0), "site 2 read before site 1 was complete");
    const int count = Answer(__real_GetFailCount(site));
    g_run.countRead[s] = true;
    g_run.failCount[s] = count;
    g_run.nextFail[s] = 0;
    return count;
}

int __wrap_GetFailAddress(int site, int failIndex)
{
    Enter("GetFailAddress", site, failIndex);
    EXPECT(site == 1 || site == 2, "GetFailAddress(%d, %d)", site, failIndex);
    const int s = site - 1;
    EXPECT(g_run.countRead[s], "GetFailAddress(%d, %d) without a count", site, failIndex);
    // The indexes must come in order without gaps or repeats: a count of 3 allows 0, 1 and 2, and
    // then nothing more. A count of zero or less allows none.
    EXPECT(failIndex == g_run.nextFail[s] && failIndex < g_run.failCount[s],
           "GetFailAddress(%d, %d): expected index %d of %d", site, failIndex, g_run.nextFail[s],
           g_run.failCount[s]);
    ++g_run.nextFail[s];
    return Answer(__real_GetFailAddress(site, failIndex));
}

int __wrap_MessageBoxA(void* owner, const char* text, const char* caption, unsigned int type)
{
    // Does not go through Enter, which refuses every operation of the sample export, so the call
    // enters the digest and the list of last calls here.
    EXPECT(g_run.e && g_run.e->role == Role::Sample, "shows a message box");
    EXPECT(!owner && type == 0x2040 && text && caption, "MessageBoxA(%p, ..., 0x%x)", owner, type);
    // Added to hostCalls when CallChecked compares with HostCounted, which includes the boxes the
    // host has shown.
    ++g_run.boxes;
    g_lastCalls.add("MessageBoxA");
    g_calls.add(owner);
    g_calls.add(text);
    g_calls.add(caption);
    g_calls.add(type);
    return Answer(__real_MessageBoxA(owner, text, caption, type));
}

}  // extern "C"
