// A loaded test program, as a front end sees it: exports called by name.
// The Win32 front end loads the real DLL and checks the calling convention
// of every call; the native one loads the natively built module.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace vt {

// How an export can fail to come back: a fault in its code (a signal
// natively, an exception under Win32), or no return within the export
// timeout.  The program's state is then not to be trusted: it is called
// no more.
enum class ExportAbort { None, Crash, Hang };

struct ExportCall {
    bool found = false;
    bool conventionOk = true;  // stack restored by exactly the argument, result byte 1
    int resultByte = 0;
    std::string fault;         // what was wrong, when !conventionOk or aborted
    ExportAbort aborted = ExportAbort::None;
};

// Exit status of a run whose program crashed, hung, or called exit inside
// an export.
inline constexpr int kExitProgramCrashed = 4;
inline constexpr int kExitProgramHung = 5;
inline constexpr int kExitProgramExited = 6;

// Each export a front end calls, looked up once: the flow calls the same
// few exports at every touchdown, and a lookup searches the symbol table.
// A name the module lacks is remembered as null too.
template <typename Fn>
class ExportTable {
public:
    template <typename Lookup>
    Fn resolve(const std::string& name, Lookup&& lookup)
    {
        auto it = resolved_.find(name);
        if (it == resolved_.end())
            it = resolved_.emplace(name, lookup(name)).first;
        return it->second;
    }

private:
    std::unordered_map<std::string, Fn> resolved_;
};

class Module {
public:
    virtual ~Module() = default;
    // Seconds an export may run before it counts as hung (0: no limit).
    void setTimeout(double seconds) { timeoutSeconds_ = seconds; }
    virtual bool hasExport(const std::string& name) const = 0;
    virtual ExportCall call(const std::string& name, int argument) = 0;

    // Calls a modal export (one that shows a message box): the export runs
    // on a second thread while this one finds the box by its caption,
    // checks the export has not returned, reads the text and closes it.
    // Natively the box is the recorded stand-in and returns at once.
    virtual ExportCall callModal(const std::string& name, const std::string& caption, std::string& boxText,
                                 std::string& problem) = 0;

protected:
    double timeoutSeconds_ = 0.0;
};

// Where the run is, for the one line that reports a program that did not
// come back: the export, and the wafer and touchdown (0: outside them).
struct RunningExport {
    const char* name = nullptr;  // nullptr between exports
    int wafer = 0, touchdown = 0;
};
RunningExport& CurrentExport();
// "Vup_Vup_test (wafer 1, touchdown 3; last host call ViMeasure)"
std::string DescribeCurrentExport();
// Installs the report of an exit inside an export: one line, ending with
// what the run loses, and the process ends with kExitProgramExited instead
// of the program's status.
void GuardAgainstExitInExport(const char* loses = "nothing of the lot is kept");

#if defined(_WIN32)
// Ends the thread that looks for hung exports and waits until it has.
// Under Wine a process that ends itself while another of its threads runs
// dies of SIGSEGV now and then, instead of with its status.
void StopExportWatchdog();
#endif

// Loads a program from a path; nullptr with `error` naming what is wrong.
std::unique_ptr<Module> LoadModule(const std::string& path, std::string& error);

}  // namespace vt
