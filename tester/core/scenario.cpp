/*
 * Turns scenario text into steps and plays them against a loaded program. Parsing splits a line
 * into words and checks them into one step, stopping at the first bad line. During the run, answer
 * steps only fill the script's queues; the host's operations inside a later call or modal step
 * draw on them through the responder. The order of steps therefore decides which answer a
 * measurement gets. Answers left over and requests that found none are gathered for the outcome,
 * call by call when the scenario is a recording and otherwise once at the end.
 */
#include "scenario.h"

#include <algorithm>
#include <sstream>

#include "format.h"
#include "host.h"
#include "input_file.h"
#include "module.h"

namespace vt {

// Each measurement uses up one queued answer for its name. After "meas BAT x2 s1=3.3" two calls
// get 3.3; a third gets the "always" answer or, without one, is noted as unanswered and writes no
// records, while the run goes on.
std::vector<RecordWrite> ScriptedResponder::measure(MeasureKind kind, const std::string& name,
                                                    const InstrumentState&)
{
    auto it = measurements.find(name);
    auto answer = it == measurements.end() ? std::nullopt : it->second.take();
    if (!answer) {
        unanswered.push_back((kind == MeasureKind::Vi ? "ViMeasure " : "DpsMeasure ") + Quote(name));
        return {};
    }
    std::vector<RecordWrite> out = answer->records;
    int next = 0;
    for (RecordWrite& w : out) {
        // Only records marked -1 take the next number, so "s1=1.5 s2=1.6" becomes records 0 and 1,
        // while an rI item keeps the index it was given.
        if (w.index < 0)
            w.index = next++;
        if (w.name == "*")
            w.name = name;
    }
    return out;
}

// Answers are looked up by the pattern's first line. Without one, the fail lists stay as the host
// cleared them, and the run is noted as unanswered.
void ScriptedResponder::patternRun(const PatternRun& run, InstrumentState& state)
{
    auto it = patterns.find(run.first);
    auto answer = it == patterns.end() ? std::nullopt : it->second.take();
    if (!answer) {
        unanswered.push_back("RunPattern " + FormatInt(run.first));
        return;
    }
    for (int s = 0; s < kSites; ++s) {
        state.fails[s] = answer->addresses[s];
        // The count is empty unless the scenario gave nK, so an override can differ from the
        // number of addresses logged.
        state.reportedFailCount[s] = answer->count[s];
    }
}

namespace {

// Splits a line at blanks. A '#' ends the line only where a word starts, so "A#1" stays one word,
// while a '#' inside quotes is kept as text.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        if (w[0] == '#')
            break;
        if (w[0] == '"') {  // a quoted word may hold spaces
            std::string rest = w;
            // The stream has already split the quoted text at blanks, so the pieces are joined
            // again with one space: several blanks in a row inside quotes come out as one. The
            // size test keeps a lone opening quote from counting as its own end.
            while (rest.size() < 2 || rest.back() != '"') {
                std::string more;
                if (!(in >> more))
                    break;
                rest += " " + more;
            }
            w = rest.substr(1, rest.size() >= 2 ? rest.size() - 2 : 0);
        }
        words.push_back(w);
    }
    return words;
}

// The range is checked before the cast, so a number too large for an int is refused, not cut down.
// On failure `out` keeps its value.
bool ToInt(const std::string& token, int& out)
{
    long long v;
    if (!ParseInt(token, v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

// "x3" or "always" after the name; consumes the word when it is one.
bool Repeat(const std::vector<std::string>& w, size_t& k, int& repeat, std::string& why)
{
    // One answer is the default, and 0 stands for "always", which Apply tests for. A count can
    // therefore never be 0: "x0" is an error.
    repeat = 1;
    if (k < w.size() && w[k] == "always") {
        repeat = 0;
        ++k;
    } else if (k < w.size() && w[k].size() > 1 && w[k][0] == 'x') {
        // Any longer word starting with 'x' in this place is taken as a count, so "x3" gives 3 and
        // "xyz" is refused here. A lone "x" is left for the item parser.
        if (!ToInt(w[k].substr(1), repeat) || repeat < 1 || repeat > kMaxRepeat) {
            why = "bad repeat '" + w[k] + "' (x1 to x" + FormatInt(kMaxRepeat) + " or always)";
            return false;
        }
        ++k;
    }
    return true;
}

// Adds one record to the answer. The item is split at its first '=', so a later '=' stays in the
// value.
bool ParseRecord(const std::string& item, MeasureAnswer& answer, std::string& why)
{
    auto eq = item.find('=');
    if (eq == std::string::npos) {
        why = "expected s1=V, s2=V or rI=NAME/SITE/V, got '" + item + "'";
        return false;
    }
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    RecordWrite w;
    w.name = "*";
    if (key == "s1" || key == "s2") {
        // The scenario leaves the record number open; measure() fills it in when the answer is
        // used, along with the name "*".
        w.index = -1;
        w.siteIndex = key == "s1" ? 0 : 1;
        if (!ParseDouble(value, w.value)) {
            why = "bad value '" + value + "'";
            return false;
        }
    } else if (key.size() > 1 && key[0] == 'r' && ToInt(key.substr(1), w.index) && w.index >= 0 &&
               w.index < 128) {
        // The first and last slash bound the site index: "r5=BAT/1/3.3" is record 5, name BAT,
        // site index 1 (site 2), value 3.3. A name with a slash of its own fails, because the
        // middle part is then no integer.
        auto a = value.find('/'), b = value.rfind('/');
        if (a == std::string::npos || a == b) {
            why = "record needs NAME/SITE/VALUE, got '" + value + "'";
            return false;
        }
        w.name = value.substr(0, a);
        if (w.name.rfind("nonul:", 0) == 0) {
            w.name = w.name.substr(6);
            w.nameWithoutNul = true;
        }
        if (!ToInt(value.substr(a + 1, b - a - 1), w.siteIndex) || !ParseDouble(value.substr(b + 1), w.value)) {
            why = "bad site index or value in '" + value + "'";
            return false;
        }
    } else {
        why = "unknown record '" + key + "' (s1, s2 or r0..r127)";
        return false;
    }
    answer.records.push_back(w);
    return true;
}

bool ParseFailItem(const std::string& item, FailAnswer& answer, std::string& why)
{
    auto eq = item.find('=');
    std::string key = eq == std::string::npos ? item : item.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    // The digit in the key is the site number and the result its index, so s2 and n2 both give 1.
    int site = (key == "s1" || key == "n1") ? 0 : (key == "s2" || key == "n2") ? 1 : -1;
    if (site < 0 || eq == std::string::npos) {
        why = "expected s1=A,B,.., s2=.., n1=C or n2=C, got '" + item + "'";
        return false;
    }
    if (key[0] == 'n') {
        int count;
        if (!ToInt(value, count)) {
            why = "bad count '" + value + "'";
            return false;
        }
        answer.count[site] = count;
        return true;
    }
    std::istringstream in(value);
    std::string a;
    // Addresses are appended, so "s1=4,7 s1=9" logs 4, 7 and 9 for site 1. An empty list, "s1=",
    // adds none and is accepted, which lets a line answer a pattern run with no fails.
    while (std::getline(in, a, ',')) {
        int address;
        if (!ToInt(a, address)) {
            why = "bad fail address '" + a + "'";
            return false;
        }
        answer.addresses[site].push_back(address);
    }
    return true;
}

// Fills `step` from the words of one line, of which there must be at least one. On failure the
// step may be half filled, and the caller drops it.
bool ParseLine(const std::vector<std::string>& w, ScenarioStep& step, std::string& why)
{
    const std::string& op = w[0];
    size_t k = 1;
    if (op == "active") {
        step.kind = ScenarioStep::Active;
        // The count includes the directive itself, so 3 to 5 words mean two to four values. Apply
        // relies on the first two being there.
        if (w.size() < 3 || w.size() > 5) {
            why = "active takes 2 to 4 words";
            return false;
        }
        for (; k < w.size(); ++k) {
            int v;
            if (!ToInt(w[k], v)) {
                why = "bad site word '" + w[k] + "'";
                return false;
            }
            step.words.push_back(v);
        }
        return true;
    }
    if (op == "meas") {
        step.kind = ScenarioStep::Meas;
        if (w.size() < 2) {
            why = "meas needs a name";
            return false;
        }
        step.name = w[k++];
        if (!Repeat(w, k, step.repeat, why))
            return false;
        for (; k < w.size(); ++k)
            if (!ParseRecord(w[k], step.measure, why))
                return false;
        return true;
    }
    if (op == "fails") {
        step.kind = ScenarioStep::Fails;
        if (w.size() < 2 || !ToInt(w[1], step.patternLine)) {
            why = "fails needs the pattern's first line";
            return false;
        }
        k = 2;
        if (!Repeat(w, k, step.repeat, why))
            return false;
        for (; k < w.size(); ++k)
            if (!ParseFailItem(w[k], step.fails, why))
                return false;
        return true;
    }
    if (op == "call") {
        step.kind = ScenarioStep::Call;
        if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && !ToInt(w[2], step.argument))) {
            why = "call takes an export name and an optional integer argument";
            return false;
        }
        step.name = w[1];
        return true;
    }
    if (op == "modal") {
        step.kind = ScenarioStep::Modal;
        if (w.size() != 3) {
            why = "modal takes an export name and a caption";
            return false;
        }
        step.name = w[1];
        step.caption = w[2];
        return true;
    }
    if (op == "recorded") {
        step.kind = ScenarioStep::Recorded;
        if (w.size() != 2) {
            why = "recorded takes the build the recording was made with";
            return false;
        }
        step.name = w[1];
        return true;
    }
    if (op == "note") {
        step.kind = ScenarioStep::Note;
        // The note is rebuilt from its words, so blanks in a row shrink to one and text from a
        // word starting with '#' is gone.
        for (k = 1; k < w.size(); ++k)
            step.name += (k > 1 ? " " : "") + w[k];
        return true;
    }
    why = "unknown directive '" + op + "'";
    return false;
}

// Carries out a step that only prepares a later call. The parsed step is copied, not moved, so the
// same scenario can be run again.
void Apply(const ScenarioStep& step, Host& host, ScriptedResponder& script)
{
    switch (step.kind) {
    case ScenarioStep::Active:
        host.state.siteFlags = {step.words[0], step.words[1]};
        // Words beyond the two site flags replace the earlier extra words; with none given, the
        // list is emptied.
        host.extraSiteWords.assign(step.words.begin() + 2, step.words.end());
        break;
    case ScenarioStep::Meas: {
        auto& q = script.measurements[step.name];
        MeasureAnswer answer = step.measure;
        answer.line = step.lineNumber;
        // An "always" answer waits behind the queue and replaces an earlier one for the same name.
        // Counted answers line up in the order of their lines.
        if (step.repeat == 0)
            q.always = answer;
        else
            q.next.push_back({answer, step.repeat});
        break;
    }
    case ScenarioStep::Fails: {
        auto& q = script.patterns[step.patternLine];
        FailAnswer answer = step.fails;
        answer.line = step.lineNumber;
        if (step.repeat == 0)
            q.always = answer;
        else
            q.next.push_back({answer, step.repeat});
        break;
    }
    default:
        break;
    }
}

}  // namespace

// Steps are appended to `out`, so it should arrive empty. After an error it still holds the steps
// before the bad line.
bool ParseScenario(const std::string& text, const std::string& path, Scenario& out, std::string& error)
{
    out.path = path;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        auto words = Words(line);
        if (words.empty())
            continue;
        ScenarioStep step;
        step.lineNumber = number;
        std::string why;
        // The comma expression sets the message while the condition is being tested. Comments and
        // blank lines make no step and may come before "recorded"; a note, or a second "recorded",
        // may not.
        if (!ParseLine(words, step, why) ||
            (step.kind == ScenarioStep::Recorded && !out.steps.empty() && (why = "recorded must come first", true))) {
            error = path + ":" + FormatInt(number) + ": " + why;
            return false;
        }
        if (step.kind == ScenarioStep::Recorded)
            out.recordedBuild = step.name;
        out.steps.push_back(std::move(step));
    }
    return true;
}

bool ReadScenario(const std::string& path, Scenario& out, std::string& error)
{
    std::string text;
    return ReadInputFile(path, "scenario", kMaxScenarioBytes, text, error) &&
           ParseScenario(text, path, out, error);
}

namespace {

// " (N times)" for the answers of one line left N > 1 times.
std::string Times(long long left) { return left > 1 ? " (" + FormatInt(left) + " times)" : ""; }

// Every answer still queued, as "path:line: meas NAME" (or "fails LINE"),
// each with `where` after it; the queues are emptied.  Answers given as
// "always" count once they were never taken.
void TakeUnused(ScriptedResponder& script, const std::string& path, const std::string& where,
                std::vector<std::string>& out)
{
    // The line number comes first in the pair so that the sort puts measurements and patterns
    // together in file order, not in the order of the two maps.
    std::vector<std::pair<int, std::string>> left;
    for (auto& [name, q] : script.measurements) {
        for (const auto& run : q.next)
            left.push_back({run.answer.line, "meas " + name + Times(run.left)});
        if (q.always && !q.alwaysUsed)
            left.push_back({q.always->line, "meas " + name});
        // This clears the "always" answer and its used mark too, so in a recording such an answer
        // does not outlive the call it was given for.
        q = {};
    }
    for (auto& [first, q] : script.patterns) {
        for (const auto& run : q.next)
            left.push_back({run.answer.line, "fails " + FormatInt(first) + Times(run.left)});
        if (q.always && !q.alwaysUsed)
            left.push_back({q.always->line, "fails " + FormatInt(first)});
        q = {};
    }
    std::sort(left.begin(), left.end());
    for (const auto& [line, what] : left)
        out.push_back(path + ":" + FormatInt(line) + ": " + what + where);
}

}  // namespace

// Plays the steps in order. On an error it returns at once: verdicts collected so far stay in
// `outcome`, but the final gathering of unused answers is not reached.
bool RunScenario(const Scenario& scenario, Host& host, ScriptedResponder& script, Module& module,
                 ScenarioOutcome& outcome, std::string& error)
{
    // The host keeps this pointer after the return, so the script must outlive any later use of
    // the host's responder.
    host.responder = &script;
    const bool recording = !scenario.recordedBuild.empty();
    std::string touchdown;  // the last note: in a recording, the touchdown
    for (const ScenarioStep& step : scenario.steps) {
        std::string where = scenario.path + ":" + FormatInt(step.lineNumber) + ": ";
        if (step.kind == ScenarioStep::Note) {
            host.trace.write("# " + step.name);
            touchdown = step.name;
            continue;
        }
        if (step.kind != ScenarioStep::Call && step.kind != ScenarioStep::Modal) {
            Apply(step, host, script);
            continue;
        }
        if (!module.hasExport(step.name)) {
            error = where + "the program has no export " + step.name;
            return false;
        }
        host.trace.write(">> " + step.name + "(" + FormatInt(step.argument) + ")");
        // The sizes before the call mark where its own entries begin. With 3 judgements before and
        // 5 after, entries 3 and 4 belong to this call.
        const size_t judged = host.judgements.size(), unanswered = script.unanswered.size();
        host.lastCall = nullptr;
        // The pointer refers to the step's own string, and is set back to null as soon as the call
        // returns so that no later exit is put down to this export.
        CurrentExport().name = step.name.c_str();  // for the report of an exit inside it
        ExportCall result;
        if (step.kind == ScenarioStep::Modal) {
            std::string text, problem;
            result = module.callModal(step.name, step.caption, text, problem);
            CurrentExport().name = nullptr;
            if (!problem.empty()) {
                // A modal problem ends the run before the "<<" trace line and the verdict are
                // written, unlike a convention fault below.
                error = where + step.name + ": " + problem;
                return false;
            }
            if (result.aborted == ExportAbort::None)
                host.trace.write("# message box " + Quote(step.caption) + ": " + Quote(text) + ", closed");
        } else {
            result = module.call(step.name, step.argument);
            CurrentExport().name = nullptr;
        }
        host.trace.write("<< " + step.name + " = " + FormatInt(result.resultByte));
        outcome.verdicts.push_back(
            {step.name, result.resultByte, {host.judgements.begin() + static_cast<long>(judged), host.judgements.end()}});
        if (recording) {
            // A recording's answers belong to the call after them.
            const std::string call = step.name + " (line " + FormatInt(step.lineNumber) + ")" +
                                     (touchdown.empty() ? "" : ", " + touchdown);
            // The old size is the index of the first entry this call added, and the test before it
            // makes sure there is one.
            if (outcome.firstUnanswered.empty() && script.unanswered.size() > unanswered)
                outcome.firstUnanswered = script.unanswered[unanswered] + " in " + call;
            outcome.unanswered += static_cast<long long>(script.unanswered.size() - unanswered);
            TakeUnused(script, scenario.path, ", recorded for " + call, outcome.unused);
        }
        // Tested last, so that the trace, the verdict and a recording's unused answers already
        // include the faulty call.
        if (!result.conventionOk) {
            error = where + step.name + ": " + result.fault;
            return false;
        }
    }
    // In a recording only answers after the last call are still queued here; otherwise this covers
    // the whole run.
    TakeUnused(script, scenario.path, "", outcome.unused);
    return true;
}

// A site that was not judged shows as "-", whatever its pass value: site 1 passed and site 2 not
// judged gives "site 1 pass, site 2 -".
std::string VerdictText(const ScenarioOutcome::Verdict& verdict)
{
    std::string text;
    for (const Judgement& j : verdict.judgements) {
        text += text.empty() ? "" : "; ";
        for (int s = 0; s < kSites; ++s)
            text += (s ? ", site " : "site ") + FormatInt(s + 1) + " " +
                    (!j.judged[s] ? "-" : j.pass[s] ? "pass" : "fail");
    }
    return text.empty() ? "no judgement" : text;
}

}  // namespace vt
