// Recording a wafer run as a scenario: every answer the host gives the
// program (its site flags at each call, each measurement's records, each
// pattern run's fails) in call order, with a note at each touchdown, so
// that `--scenario` replays the run against any build of the program.
// With the same program the replay's trace is the recorded run's, byte for
// byte.
//
// The recorder sits between the host and the responder that answers (the
// device model); RecordingModule tells it each export call as it returns.
#pragma once

#include <cstdio>
#include <string>

#include "module.h"
#include "responder.h"

namespace vt {

class Host;

class Recorder : public Responder {
public:
    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    ~Recorder() override;

    // Starts the file with a comment and the build the program is.
    bool open(const std::string& path, const std::string& comment, const std::string& build, std::string& error);
    void answerFrom(Responder& inner) { inner_ = &inner; }

    void note(const std::string& text);
    // The program's export returned: the host's site flags at its start,
    // the answers it took, the call.
    void called(const std::string& name, int argument, const std::array<int, kSites>& flags);
    // False with `error` when the file could not be written whole, or held
    // a name a scenario cannot spell.
    bool close(std::string& error);

    std::vector<RecordWrite> measure(MeasureKind kind, const std::string& name,
                                     const InstrumentState& state) override;
    void patternRun(const PatternRun& run, InstrumentState& state) override;
    void instrumentsChanged(const InstrumentState& state) override;
    void timePassed(double seconds, const InstrumentState& state) override;

private:
    void put(const std::string& text);

    std::FILE* file_ = nullptr;
    std::string path_;
    Responder* inner_ = nullptr;
    std::string answers_;  // of the call under way
    std::string problem_;
};

// A program whose every call is told to a recorder.
class RecordingModule : public Module {
public:
    RecordingModule(Module& inner, Host& host, Recorder& recorder) : inner_(inner), host_(host), recorder_(recorder) {}
    bool hasExport(const std::string& name) const override { return inner_.hasExport(name); }
    ExportCall call(const std::string& name, int argument) override;
    ExportCall callModal(const std::string& name, const std::string& caption, std::string& boxText,
                         std::string& problem) override
    {
        return inner_.callModal(name, caption, boxText, problem);
    }

private:
    Module& inner_;
    Host& host_;
    Recorder& recorder_;
};

}  // namespace vt
