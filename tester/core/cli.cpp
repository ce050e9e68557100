#include "cli.h"

#include <cstdio>
#include <string>
#include <vector>

#include "host.h"
#include "module.h"
#include "scenario.h"

namespace vt {
namespace {

const char kUsage[] =
    "usage: TR6800 [options] PROGRAM\n"
    "Runs a test program (probe_program.dll natively or under Wine) in the virtual tester.\n"
    "\n"
    "  --scenario FILE       call the exports a scenario file names, with its scripted answers\n"
    "  --trace FILE          write every host call, one line each (- = standard output)\n"
    "  --hide-source-lines   print source-line arguments as L# (for golden traces)\n"
    "  --help                this text\n";

struct Options {
    std::string program;
    std::string scenario;
    std::string trace;
    bool hideSourceLines = false;
};

bool Parse(int argc, char** argv, Options& o, std::string& error, bool& help)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        auto value = [&](std::string& out) {
            if (k + 1 >= args.size()) {
                error = "option " + a + " needs a value";
                return false;
            }
            out = args[++k];
            return true;
        };
        if (a == "--help" || a == "-h") {
            help = true;
            return true;
        } else if (a == "--scenario") {
            if (!value(o.scenario))
                return false;
        } else if (a == "--trace") {
            if (!value(o.trace))
                return false;
        } else if (a == "--hide-source-lines") {
            o.hideSourceLines = true;
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else if (o.program.empty()) {
            o.program = a;
        } else {
            error = "more than one program given: " + o.program + " and " + a;
            return false;
        }
    }
    if (o.program.empty()) {
        error = "no test program given";
        return false;
    }
    if (o.scenario.empty()) {
        error = "no --scenario given";
        return false;
    }
    return true;
}

int Fail(int status, const std::string& message)
{
    std::fprintf(stderr, "tr6800: %s\n", message.c_str());
    return status;
}

}  // namespace

int TesterMain(int argc, char** argv)
{
    Options o;
    std::string error;
    bool help = false;
    if (!Parse(argc, argv, o, error, help))
        return Fail(2, error + " (see --help)");
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    Scenario scenario;
    if (!ReadScenario(o.scenario, scenario, error))
        return Fail(2, error);

    Host host;
    host.trace.setHideSourceLines(o.hideSourceLines);
    if (!o.trace.empty() && !host.trace.openFile(o.trace, error))
        return Fail(2, error);

    auto module = LoadModule(o.program, error);
    if (!module)
        return Fail(2, error);

    ScriptedResponder script;
    bool ran = RunScenario(scenario, host, script, *module, error);
    std::string closeError;
    bool written = host.trace.close(closeError);
    if (!ran)
        return Fail(1, error);
    if (!written)
        return Fail(1, closeError);
    return 0;
}

}  // namespace vt
