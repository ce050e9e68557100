/*
 * Answers the host operations from a loaded recording and, on request, compares the calls with it.
 * ReplayLoad points the globals at the recording and ReplayRewind sets the answer cursor; after
 * that the order of the answering calls alone decides which answer each one gets. While g_check is
 * set, a call's words are also sorted by type into a Call and held against the recorded call at
 * the checker's position. Cursor and position move independently, so a checked run needs both set
 * to the same touchdown. Both live in plain globals, so calls must come from one thread at a time.
 */
#include "replay_host.h"

#include <cstring>

#include "program/frame/host_api.h"
#include "tester/core/format.h"

namespace bench {
namespace {

// These point into the recording's own storage: adding answers or records to it after ReplayLoad
// can leave them dangling.
const Answer* g_answers = nullptr;
size_t g_answerCount = 0;
const RecordAt* g_records = nullptr;
size_t g_next = 0;
size_t g_rewoundAt = 0;

// The next answer; past the end of the recording an empty one (the check
// reports the extra call).
const Answer& Next()
{
    // Static because a reference to it is returned.
    static const Answer none;
    // The cursor moves even past the end, so that surplus requests show in ReplayAnswersUsed:
    // seven requests against five answers, from a rewind to 0, report 7.
    return g_next < g_answerCount ? g_answers[g_next++] : (++g_next, none);
}

double WriteRecords(MeasureResult* buffer)
{
    // The answer is taken even for a null buffer; otherwise later calls would get answers meant
    // for earlier ones. An answer without records has recordBegin equal to recordEnd and leaves
    // the buffer as it was.
    const Answer& a = Next();
    // Records go to their recorded index, not to the front, so the buffer must have room for
    // RESULT_RECORDS elements, the bound the trace reader enforces.
    if (buffer)
        for (int r = a.recordBegin; r < a.recordEnd; ++r)
            buffer[g_records[r].index] = g_records[r].record;
    return a.first;
}

// ---- the comparison with the recording (off unless asked for) -------------

struct Checker {
    const Recording* rec = nullptr;
    // Indexes into rec->calls: the next call expected, and one past the last.
    size_t pos = 0, end = 0;
    // The first difference found; empty as long as the calls match.
    std::string problem;
    // Result buffers numbered by first use, as the tracer numbers them; kept
    // for the whole run, as the trace's numbering is.
    const void* buffers[64] = {};
    int bufferCount = 0;

    // Looks the pointer up and gives an unseen one the next number, starting at 1. A full table
    // yields -1, which matches no recorded number because the reader accepts only numbers above 0.
    int bufferNumber(const void* p)
    {
        for (int k = 0; k < bufferCount; ++k)
            if (buffers[k] == p)
                return k + 1;
        if (bufferCount == 64)
            return -1;
        buffers[bufferCount++] = p;
        return bufferCount;
    }

    void see(const Call& got, const void* buffer)
    {
        // After one difference the rest may be out of step, so later calls are ignored and the
        // first message is kept.
        if (!problem.empty())
            return;
        // The number in messages counts from the start of the recording, not of the touchdown:
        // position 41 is reported as call 42.
        std::string where = "call " + vt::FormatInt(static_cast<long long>(pos + 1)) + " " + OpName(got.op);
        if (pos >= end) {
            problem = where + ": more calls than the recording holds";
            return;
        }
        const Call& want = rec->calls[pos++];
        if (got.op != want.op) {
            problem = where + ": the recording has " + OpName(want.op);
            return;
        }
        // The comparison covers the whole arrays, including slots the operation does not use. This
        // works as long as a fresh Call has the same values in them on both sides.
        for (size_t k = 0; k < got.s.size(); ++k) {
            // Text is compared when both pointers are set; otherwise they are equal only if both
            // are null.
            bool same = got.s[k] && want.s[k] ? std::strcmp(got.s[k], want.s[k]) == 0 : got.s[k] == want.s[k];
            if (!same) {
                problem = where + ": string " + vt::FormatInt(static_cast<long long>(k) + 1) + " is " +
                          (got.s[k] ? vt::Quote(got.s[k]) : "(null)") + ", recorded " +
                          (want.s[k] ? vt::Quote(want.s[k]) : "(null)");
                return;
            }
        }
        for (size_t k = 0; k < got.i.size(); ++k)
            if (got.i[k] != want.i[k]) {
                problem = where + ": int " + vt::FormatInt(static_cast<long long>(k) + 1) + " is " +
                          vt::FormatInt(got.i[k]) + ", recorded " + vt::FormatInt(want.i[k]);
                return;
            }
        // Compares bits, not values: 0.0 and -0.0 differ, while a NaN matches one with the same
        // bits.
        for (size_t k = 0; k < got.d.size(); ++k)
            if (std::memcmp(&got.d[k], &want.d[k], sizeof(double)) != 0) {
                problem = where + ": double " + vt::FormatInt(static_cast<long long>(k) + 1) + " is " +
                          vt::FormatDouble(got.d[k]) + ", recorded " + vt::FormatDouble(want.d[k]);
                return;
            }
        // The buffer is looked up only when the recorded call names one, since the lookup itself
        // gives an unseen pointer a number.
        if (got.nullWords != want.nullWords)
            problem = where + ": a null pointer where the recording has none, or the other way round";
        else if (want.buffer && bufferNumber(buffer) != want.buffer)
            problem = where + ": not the result buffer the recording used (buf" + vt::FormatInt(want.buffer) + ")";
    }
};

// Null turns the comparison off. The checker it points to stays in place, so buffer numbers carry
// over from one checked range to the next.
Checker* g_check = nullptr;
Checker g_checker;

// A call's words sorted by type, each kind in the order it comes.
struct Sorted {
    Call c;
    int ns = 0, ni = 0, nd = 0;
    // The overload picks the array by the argument's type, and each array has its own counter. The
    // int array must hold the 17 ints of ViForceCurrent.
    void add(const char* v) { c.s[ns++] = v; }
    void add(int v) { c.i[ni++] = v; }
    void add(double v) { c.d[nd++] = v; }
};

}  // namespace

// Hands the checker a call with its words sorted by type, in the order of
// the parameters (the buffer apart), as the trace decoder sorts them.
template <class... Words>
void See(Op op, const void* buffer, Words... words)
{
    if (!g_check)
        return;
    // The comma fold below runs from left to right, which keeps the words of each type in
    // parameter order.
    Sorted call;
    call.c.op = op;
    (call.add(words), ...);
    g_check->see(call.c, buffer);
}

void ReplayLoad(const Recording& rec)
{
    g_answers = rec.answers.data();
    g_answerCount = rec.answers.size();
    g_records = rec.records.data();
    g_checker.rec = &rec;
    g_next = g_rewoundAt = 0;
}

void ReplayRewind(size_t index) { g_next = g_rewoundAt = index; }

size_t ReplayAnswersUsed() { return g_next - g_rewoundAt; }

void ReplayCheckFrom(size_t first, size_t end)
{
    g_checker.pos = first;
    g_checker.end = end;
    // Only the message is cleared here; the buffer numbers stay, so INIT and the touchdowns after
    // it share one numbering.
    g_checker.problem.clear();
    g_check = &g_checker;
}

void ReplayCheckBuffers(MeasureResult* const* buffers, int count)
{
    // Drops the numbers given so far, for a caller that measures into buffers of its own. The
    // first pointer passed becomes number 1, so a table indexed by recorded number is passed from
    // its element 1 on.
    g_checker.bufferCount = 0;
    for (int k = 0; k < count && k < 64; ++k)
        g_checker.buffers[g_checker.bufferCount++] = buffers[k];
}

bool ReplayCheckDone(std::string& problem)
{
    g_check = nullptr;
    // Too few calls count as a difference only if none was found before. Both numbers are
    // positions in the whole recording: the range from 100 to 150, broken off at 120, reads "only
    // 120 of the 150".
    if (g_checker.problem.empty() && g_checker.pos != g_checker.end)
        g_checker.problem = "only " + vt::FormatInt(static_cast<long long>(g_checker.pos)) + " of the " +
                            vt::FormatInt(static_cast<long long>(g_checker.end)) + " recorded calls came";
    problem = g_checker.problem;
    return problem.empty();
}

}  // namespace bench

using bench::Call;
using bench::Op;
using bench::g_check;

extern "C" {

void HOST_CALL SetRelay(const char* relay, int state, int zero1, int zero2)
{
    bench::See(Op::SetRelay, nullptr, relay, state, zero1, zero2);
}

void HOST_CALL ViForceCurrent(const char* channel, double amps, int mode, int range, int connect, int z1, int z2,
                              int z3, int z4, int z5, int z6, int z7, int z8, int z9, int z10, int z11, int z12,
                              int z13, int one)
{
    bench::See(Op::ViForceCurrent, nullptr, channel, amps, mode, range, connect, z1, z2, z3, z4, z5, z6, z7, z8, z9,
               z10, z11, z12, z13, one);
}

void HOST_CALL ViForceVoltage(const char* channel, double volts, int mode, int range, int connect, int z1, int z2,
                              int z3, int z4, int z5, int z6, int z7, int z8, int one)
{
    bench::See(Op::ViForceVoltage, nullptr, channel, volts, mode, range, connect, z1, z2, z3, z4, z5, z6, z7, z8,
               one);
}

double HOST_CALL ViMeasure(const char* channel, int z1, int z2, int z3, int z4, int a, int b, double c,
                           MeasureResult* buffer, int sourceLine)
{
    // The buffer goes apart from the other words because its address changes from run to run; it
    // is compared by number.
    bench::See(Op::ViMeasure, buffer, channel, z1, z2, z3, z4, a, b, c, sourceLine);
    return bench::WriteRecords(buffer);
}

void HOST_CALL SetActiveSites(int site1, int site2, int minus1a, int minus1b)
{
    bench::See(Op::SetActiveSites, nullptr, site1, site2, minus1a, minus1b);
}

void HOST_CALL GetActiveSites(int* active)
{
    // Built by hand instead of through See, as the recording holds no address here, just whether
    // the pointer was null.
    if (g_check) {
        Call c;
        c.op = Op::GetActiveSites;
        c.nullWords = active == nullptr;
        g_check->see(c, nullptr);
    }
    // Taken for a null pointer as well, because the trace reader stores an empty answer for such a
    // call.
    const bench::Answer& a = bench::Next();
    if (active)
        for (int k = 0; k < a.wordCount; ++k)
            active[k] = a.words[k];
}

void HOST_CALL JudgeSites(double* perSite, double low, double high)
{
    if (g_check) {
        Call c;
        c.op = Op::JudgeSites;
        c.nullWords = perSite == nullptr;
        // The pointed-to values take the first two doubles and the limits the next two, the layout
        // the trace reader uses. No answer is taken, since the reader stores none for this
        // operation.
        c.d = {perSite ? perSite[0] : 0.0, perSite ? perSite[1] : 0.0, low, high};
        g_check->see(c, nullptr);
    }
}

void HOST_CALL Delay(double seconds)
{
    bench::See(Op::Delay, nullptr, seconds);
}

void HOST_CALL DataLog(int site, const char* item, double condition, const char* conditionUnit, const char* blank1,
                       double value, const char* valueUnit, const char* blank2, double high, double low)
{
    bench::See(Op::DataLog, nullptr, site, item, condition, conditionUnit, blank1, value, valueUnit, blank2, high,
               low);
}

void HOST_CALL DpsSet(const char* supply, double volts, int z1, int z2, int mode, int range, double currentLimit,
                      int z3, int z4, int connect, int one)
{
    bench::See(Op::DpsSet, nullptr, supply, volts, z1, z2, mode, range, currentLimit, z3, z4, connect, one);
}

double HOST_CALL DpsMeasure(const char* supply, int z1, int z2, int a, int b, double c, MeasureResult* buffer,
                            int sourceLine)
{
    bench::See(Op::DpsMeasure, buffer, supply, z1, z2, a, b, c, sourceLine);
    return bench::WriteRecords(buffer);
}

void HOST_CALL DefineLevelSet(const char* levelSet, const char* pinGroup, double l1, double l2, double l3, double l4)
{
    bench::See(Op::DefineLevelSet, nullptr, levelSet, pinGroup, l1, l2, l3, l4);
}

void HOST_CALL SelectLevelSet(const char* levelSet)
{
    bench::See(Op::SelectLevelSet, nullptr, levelSet);
}

void HOST_CALL PresetPinGroup(const char* pinGroup, int zero)
{
    bench::See(Op::PresetPinGroup, nullptr, pinGroup, zero);
}

void HOST_CALL ConnectPinGroup(const char* pinGroup, int connect)
{
    bench::See(Op::ConnectPinGroup, nullptr, pinGroup, connect);
}

void HOST_CALL DefineTimeSet(int set, const char* pinGroup, int t1, int t2, int t3, int t4)
{
    bench::See(Op::DefineTimeSet, nullptr, set, pinGroup, t1, t2, t3, t4);
}

void HOST_CALL SetPinFormat(const char* pin, int format)
{
    bench::See(Op::SetPinFormat, nullptr, pin, format);
}

void HOST_CALL RunPattern(int firstLine, int lastLine, int a, int startLine, int zero)
{
    bench::See(Op::RunPattern, nullptr, firstLine, lastLine, a, startLine, zero);
}

int HOST_CALL GetFailCount(int site)
{
    bench::See(Op::GetFailCount, nullptr, site);
    return bench::Next().value;
}

int HOST_CALL GetFailAddress(int site, int failIndex)
{
    bench::See(Op::GetFailAddress, nullptr, site, failIndex);
    return bench::Next().value;
}

// The module's sample export shows a message box; here it is answered OK
// at once.
int MessageBoxA(void*, const char*, const char*, unsigned int) { return 1; }

}  // extern "C"
