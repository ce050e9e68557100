// A recorded run read back from the virtual tester's trace: every host call
// decoded into its words, and the answers the host gave (site words,
// measurement records, fail counts and addresses), ready to be replayed
// without the tester.
//
// A trace line holds every word the program passed, strings quoted and
// doubles printed shortest round-trip, so decoding gives the very same bits.
// The trace must keep its source lines (no --hide-source-lines): they are
// arguments of the measurements and are replayed as such.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "program/frame/measure_result.h"
#include "tester/core/host_op_table.h"

namespace bench {

// The host operations, as host_op_table.h lists them.
using Op = vt::HostOp;
constexpr int kOps = vt::kHostOps;
const char* OpName(Op op);

// One call with its words in the order of the parameter list, by type:
// the k-th string parameter is s[k], the k-th int i[k], the k-th double
// d[k] (JudgeSites' two per-site values are d[0] and d[1]).  The source
// line of a measurement is its last int.
struct Call {
    Op op = Op::Count;
    std::array<const char*, 5> s{};
    std::array<int, 17> i{};
    std::array<double, 4> d{};
    int buffer = 0;       // result buffer of a measurement: 1, 2, ... in order of first use
    bool nullWords = false;  // GetActiveSites / JudgeSites were handed a null pointer
    int answer = -1;      // index into Recording::answers for the calls that get one
};

// One measurement record the host writes, at its place in the buffer.
struct RecordAt {
    int index = 0;
    MeasureResult record;
};

// What the host answered one call.
struct Answer {
    std::array<int, 4> words{};  // GetActiveSites
    int wordCount = 0;
    int value = 0;               // GetFailCount, GetFailAddress
    double first = 0.0;          // value a measurement returns: its first record's
    int recordBegin = 0, recordEnd = 0;  // measurement records in Recording::records
};

// One export call of the flow and the host calls it made.
struct ExportRun {
    std::string name;
    size_t firstCall = 0, endCall = 0;  // into Recording::calls
    int returned = 0;
};

struct Touchdown {
    int wafer = 0, number = 0;
    bool hasSite2 = false;
    std::vector<ExportRun> exports;
    size_t firstCall = 0, endCall = 0;
    size_t firstAnswer = 0;
    // Every JudgeSites of the touchdown passed both sites.
    bool bothSitesPass = false;
};

struct Recording {
    std::vector<Call> calls;        // every host call of the trace, in order
    std::vector<Answer> answers;
    std::vector<RecordAt> records;
    std::vector<ExportRun> init;    // INIT_TextMode1 before the first touchdown
    std::vector<Touchdown> touchdowns;
    int buffers = 0;                // result buffers named in the trace
    std::deque<std::string> strings;  // storage behind Call::s
};

// Reads a trace file; false with `error` (file, line number and what was
// wrong) on anything it cannot decode.
bool ReadTrace(const std::string& path, Recording& out, std::string& error);

// The exports of one touchdown as the host's flow calls them: the flow
// table's items, then EOT.
const std::vector<std::string>& TouchdownExports();

// The first touchdown of two dice, both passing, through TouchdownExports();
// nullptr when the recording has none.
const Touchdown* FindPassingTouchdown(const Recording& rec);

}  // namespace bench
