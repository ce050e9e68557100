/*
 * Writes a run down as lines of text while passing measurements and pattern runs through to an
 * optional inner model. Answers given during an export call gather in answers_, and called()
 * writes them out ahead of the call's own line once it has returned. Write errors and names that
 * cannot be spelled do not interrupt the run: the first is kept in problem_ and close() reports
 * it.
 */
#include "recorder.h"

#include "format.h"
#include "host.h"

namespace vt {
namespace {

// A name as a scenario word: no white space, no quote or comment sign, and
// no '/', which separates a record's fields.
bool Spellable(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#' || c == '"' || c == '/')
            return false;
    return true;
}

std::string Addresses(const std::vector<int>& fails)
{
    std::string out;
    for (size_t k = 0; k < fails.size(); ++k)
        out += (k ? "," : "") + FormatInt(fails[k]);
    return out;
}

}  // namespace

Recorder::~Recorder()
{
    if (file_)
        std::fclose(file_);
}

bool Recorder::open(const std::string& path, const std::string& comment, const std::string& build,
                    std::string& error)
{
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error = "cannot write recording " + path;
        return false;
    }
    path_ = path;
    put("# " + comment + "\nrecorded " + build + "\n");
    return true;
}

// Without an open file this does nothing. A short write is only remembered, so callers need no
// check.
void Recorder::put(const std::string& text)
{
    if (file_ && std::fwrite(text.data(), 1, text.size(), file_) != text.size() && problem_.empty())
        problem_ = "cannot write recording " + path_;
}

void Recorder::note(const std::string& text)
{
    put("note " + text + "\n");
}

void Recorder::called(const std::string& name, int argument, const std::array<int, kSites>& flags)
{
    // The answers stand between the flags and the call they belong to. An argument of 0 is left
    // out: "call X" stands for 0, "call X 2" for 2.
    put("active " + FormatInt(flags[0]) + " " + FormatInt(flags[1]) + "\n" + answers_ + "call " + name +
        (argument ? " " + FormatInt(argument) : "") + "\n");
    answers_.clear();
}

bool Recorder::close(std::string& error)
{
    // Buffered text may reach the disk only here, so a failing fclose counts as a write error.
    if (file_ && std::fclose(file_) != 0 && problem_.empty())
        problem_ = "cannot write recording " + path_;
    // Keeps the destructor from closing the file a second time.
    file_ = nullptr;
    error = problem_;
    return problem_.empty();
}

std::vector<RecordWrite> Recorder::measure(MeasureKind kind, const std::string& name, const InstrumentState& state)
{
    std::vector<RecordWrite> records = inner_ ? inner_->measure(kind, name, state) : std::vector<RecordWrite>{};
    // The line is still built and the records still returned; only close() will fail.
    if (!Spellable(name) && problem_.empty())
        problem_ = "the recording cannot name the measurement of '" + name + "'";
    // An answer of no records is recorded too: it keeps the next
    // measurement of the name from taking this one's place.
    std::string line = "meas " + name;
    for (const RecordWrite& w : records) {
        if ((!Spellable(w.name) || w.nameWithoutNul) && problem_.empty())
            problem_ = "the recording cannot name the record '" + w.name + "'";
        line += " r" + FormatInt(w.index) + "=" + w.name + "/" + FormatInt(w.siteIndex) + "/" + FormatDouble(w.value);
    }
    answers_ += line + "\n";
    return records;
}

void Recorder::patternRun(const PatternRun& run, InstrumentState& state)
{
    // The inner model may change the state, so it runs before the fails are read from it.
    if (inner_)
        inner_->patternRun(run, state);
    // A run from 10 with site 1 failing at 3 and 17, and a reported count of 5, starts "fails 10
    // s1=3,17 n1=5". A site without fails has nothing after its "=".
    std::string line = "fails " + FormatInt(run.first);
    for (int s = 0; s < kSites; ++s) {
        line += " s" + FormatInt(s + 1) + "=" + Addresses(state.fails[s]);
        if (state.reportedFailCount[s])
            line += " n" + FormatInt(s + 1) + "=" + FormatInt(*state.reportedFailCount[s]);
    }
    answers_ += line + "\n";
}

void Recorder::instrumentsChanged(const InstrumentState& state)
{
    if (inner_)
        inner_->instrumentsChanged(state);
}

void Recorder::timePassed(double seconds, const InstrumentState& state)
{
    if (inner_)
        inner_->timePassed(seconds, state);
}

ExportCall RecordingModule::call(const std::string& name, int argument)
{
    // Copied before the call, because the export may change the flags while it runs and the
    // recording needs those it started with.
    const std::array<int, kSites> flags = host_.state.siteFlags;
    ExportCall result = inner_.call(name, argument);
    recorder_.called(name, argument, flags);
    return result;
}

}  // namespace vt
