// A scenario: the exports a host calls and what it answers, in one text
// file that both front ends read, so a golden trace runs unchanged on the
// Win32 and the native build.
//
//   # comment
//   active W1 W2 [W3 [W4]]     host's site flags (and extra words written
//                              behind them by GetActiveSites)
//   meas NAME [xN|always] ITEM...
//                              the next measurement(s) of NAME write records:
//                                s1=V / s2=V     next record, site index 0 / 1
//                                rI=N/S/V        record I: name N ('*' = NAME,
//                                                'nonul:N' = no NUL in 128 bytes),
//                                                site index S, value V
//                              V may be nan, inf, -inf.  'always' answers every
//                              measurement of NAME once its queue is empty.
//   fails LINE [xN|always] s1=A,B,... s2=... [n1=C] [n2=C]
//                              the next run(s) of a pattern starting at LINE
//                              log these fail addresses; nK overrides the
//                              count the host reports for site K
//   call EXPORT [ARG]          the host calls the export (ARG default 0)
//   modal EXPORT CAPTION       a modal export: its box is found by caption,
//                              checked and closed
//   note TEXT                  copied into the trace as "# TEXT"
//   recorded BUILD             the file is a recording of a wafer run (--record)
//                              of the program build BUILD: the answers given
//                              before a call are that call's, and those it
//                              leaves unused are reported and dropped
//
// Every answer a run leaves unused is reported with its line, as is, in a
// recording, every measurement or pattern run that finds no answer.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "host.h"
#include "responder.h"

namespace vt {

struct MeasureAnswer {
    std::vector<RecordWrite> records;  // an index of -1 = next consecutive record
    int line = 0;                      // the scenario's line that gave it
};

struct FailAnswer {
    std::array<std::vector<int>, kSites> addresses;
    std::array<std::optional<int>, kSites> count;
    int line = 0;
};

// Repeated answers are kept once with their count, so that "x1000000"
// costs one answer's memory.
template <typename Answer>
struct AnswerQueue {
    struct Repeated {
        Answer answer;
        long long left = 1;
        Repeated(Answer a, long long times = 1) : answer(std::move(a)), left(times) {}
    };
    std::deque<Repeated> next;
    std::optional<Answer> always;
    bool alwaysUsed = false;
    std::optional<Answer> take()
    {
        if (!next.empty()) {
            Answer a = next.front().answer;
            if (--next.front().left <= 0)
                next.pop_front();
            return a;
        }
        alwaysUsed = alwaysUsed || always;
        return always;
    }
};

// The most answers one scenario line may queue ("x1000000"): far more than
// a scenario's calls can take (an export measures a few hundred times at
// most), and small enough to be a count, not a typo.
constexpr int kMaxRepeat = 1000000;
// The largest scenario file read.
constexpr std::uintmax_t kMaxScenarioBytes = 16u << 20;

class ScriptedResponder : public Responder {
public:
    std::map<std::string, AnswerQueue<MeasureAnswer>> measurements;
    std::map<int, AnswerQueue<FailAnswer>> patterns;  // by first line
    // Each measurement or pattern run that found no answer, as
    // 'ViMeasure "BAT"' or 'RunPattern 23'.
    std::vector<std::string> unanswered;

    std::vector<RecordWrite> measure(MeasureKind kind, const std::string& name,
                                     const InstrumentState& state) override;
    void patternRun(const PatternRun& run, InstrumentState& state) override;
};

struct ScenarioStep {
    enum Kind { Active, Meas, Fails, Call, Modal, Note, Recorded } kind = Note;
    int lineNumber = 0;
    std::string name;           // export, measured name, caption, note text or build
    std::string caption;        // modal
    int argument = 0;           // call
    std::vector<int> words;     // active
    int repeat = 1;             // meas, fails: how many answers; 0 = always
    int patternLine = 0;        // fails
    MeasureAnswer measure;
    FailAnswer fails;
};

struct Scenario {
    std::string path;
    std::vector<ScenarioStep> steps;
    std::string recordedBuild;  // "": not a recording
};

// Reads and checks a scenario file; false with `error` naming file and line.
bool ReadScenario(const std::string& path, Scenario& out, std::string& error);
bool ParseScenario(const std::string& text, const std::string& path, Scenario& out, std::string& error);

class Host;
class Module;

// What a run did with the scenario's answers, and what the host judged.
struct ScenarioOutcome {
    struct Verdict {
        std::string exportName;
        int result = 0;
        std::vector<Judgement> judgements;
    };
    std::vector<Verdict> verdicts;  // one per call, in order
    // "rec.scn:12: meas Vrfe" and, in a recording, where it was meant for.
    std::vector<std::string> unused;
    // In a recording: the first measurement or pattern run without a
    // recorded answer, with its call and touchdown; "" when there is none.
    std::string firstUnanswered;
    long long unanswered = 0;
};

// Runs the scenario against a loaded program.  Returns false with `error` on
// a convention fault or a missing export.
bool RunScenario(const Scenario& scenario, Host& host, ScriptedResponder& script, Module& module,
                 ScenarioOutcome& outcome, std::string& error);

// "site 1 pass, site 2 fail" for each judgement of a call ("; " between
// them), "no judgement" without one.
std::string VerdictText(const ScenarioOutcome::Verdict& verdict);

}  // namespace vt
