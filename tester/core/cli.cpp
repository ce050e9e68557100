/*
 * Turns a command line into a report, a comparison, a printed table, a scripted run or a wafer
 * run, and its outcome into an exit status. TesterMain has Parser fill an Options, answers the
 * listing options at once, and otherwise checks the paths, loads the test program and passes it
 * with a Host to RunWaferMode or RunScenarioMode. Bad input is refused before the program's
 * exports are run. A wafer run writes its outputs as staged files in an OutputSet and commits them
 * only after the run, the safety findings and the datalogs have ended without an error.
 */
#include "cli.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
// Windows spells these two calls with a leading underscore; the macros let one
// isatty(fileno(stderr)) test serve both platforms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "compare_command.h"
#include "content_hash.h"
#include "format.h"
#include "host.h"
#include "job_thread.h"
#include "memory_budget.h"
#include "module.h"
#include "recorder.h"
#include "report_command.h"
#include "run_paths.h"
#include "scenario.h"
#include "stop_request.h"
#include "lot_jobs.h"
#include "worker_process.h"
#include "tester/device/defects.h"
#include "tester/flow/die_list.h"
#include "tester/flow/flow_table.h"
#include "tester/flow/wafer_run.h"
#include "tester/report/html_report.h"
#include "tester/report/lot_datalogs.h"
#include "tester/report/output_file.h"
#include "tester/report/output_set.h"
#include "tester/report/outputs.h"
#include "tester/report/stdf_datalog.h"
#include "tester/report/wafer_map.h"
#include "tester/safety/monitor.h"
#include "tester/safety/safety_log.h"
#include "tester/safety/worker_parts.h"
#include "tester/stdf/stdf_file.h"

namespace vt {
namespace {

// Printed by --help, ahead of the process defaults and operation kinds that are generated from
// their tables, and handed to the report command. The defaults in brackets are typed by hand: the
// 60 of --export-timeout, for one, repeats the initial value in Options, so the two must be
// changed together.
const char kUsage[] =
    "usage: TR6800 [options] PROGRAM\n"
    "       TR6800 report FILE.stdf [--out DIR]\n"
    "       TR6800 compare A.stdf B.stdf [--out DIR]\n"
    "       TR6800 compare PROGRAM_A PROGRAM_B [wafer run options]\n"
    "Runs a test program (probe_program.dll, or the native probe_program.so) in the virtual tester.\n"
    "By default it tests a simulated lot and writes to the output folder the datalog (LOT.stdf,\n"
    "LOT_datalog.txt, LOT_datalog.csv), the wafer map LOT_map.svg, the table of tests LOT_tests.csv\n"
    "and the report LOT_report.html.\n"
    "\n"
    "Wafer run:\n"
    "  --wafers N            wafers in the lot (1)\n"
    "  --lot NAME            lot id (LOT1)\n"
    "  --diameter MM         wafer diameter (150)\n"
    "  --die WxH             die size in mm (2.5x2.5)\n"
    "  --edge MM             edge exclusion (3)\n"
    "  --flat SIDE           where the flat is: down, up, left, right (down)\n"
    "  --seed N              seed of the die parameters (1)\n"
    "  --defects SCALE       multiply every defect rate (1; 0 = no defects)\n"
    "  --defect NAME=P       one defect's probability per die (may repeat; the kinds, their rates\n"
    "                        and the item each fails: --list-defects)\n"
    "  --list-defects        print the defect table and exit\n"
    "  --list-flow           print the flow's test items (export, short name, bin, datalog items)\n"
    "                        and exit\n"
    "  --process NAME=V      one parameter of how good dice spread (may repeat; SI units):\n"
    "                        diode, diode-sigma, vcc-leakage, iovdd-leakage, leakage-sigma-ln,\n"
    "                        vcc-current, vcc-current-sigma, reference-current, iovdd-current,\n"
    "                        reference, reference-sigma, trim-step, trim-step-sigma,\n"
    "                        gain-error, offset-error, noise (the last three in LSB)\n"
    "  --dice FILE           test the dice a list names instead of the wafer's: one \"X Y KIND\" a line,\n"
    "                        KIND good or a defect name above (seed, defect rates and\n"
    "                        process do not apply)\n"
    "  --die-at X,Y          test only the wafer's die at column X, row Y, with the parameters it has\n"
    "                        in the whole wafer (may repeat)\n"
    "  --touchdown N         test only touchdown N of each wafer (from 1, as the trace numbers them)\n"
    "  --out DIR             output folder (out)\n"
    "  --node NAME           tester node name in the datalog (virtual)\n"
    "  --start-time T        start time in seconds since 1970 (0 = now)\n"
    "  --setup-time T        setup time in seconds since 1970 (0 = start time)\n"
    "  --real-time           Delay waits on the wall clock too (default: virtual time only)\n"
    "  --jobs N              worker processes that test the lot's wafers side by side (the cores\n"
    "                        available); the datalogs are those of --jobs 1, byte for byte\n"
    "  --export-timeout S    wall-clock seconds an export may take before the run counts the\n"
    "                        program as hung and stops, keeping what was tested (60)\n"
    "  --op-cost KIND=S      seconds each host call of a kind adds to the virtual clock (may repeat;\n"
    "                        the kinds are listed at the end, all = every kind)\n"
    "  --list-host-ops       print the host operations (name, ordinal, words, parameters, kind)\n"
    "                        and exit\n"
    "  --board FILE          load-board description (TOML) for the safety monitor (built-in board)\n"
    "  --safety MODE         report: events in the summary, report and LOT_safety.toml (default);\n"
    "                        strict: the same, and exit status 1 on any violation; off;\n"
    "                        recheck: report, with every rule also worked out afresh after each call\n"
    "                        and exit status 1 if that differs from what the monitor kept (slow)\n"
    "\n"
    "  --record FILE         write every answer the host gives as a scenario file, to replay the run\n"
    "                        with --scenario against any build of the program\n"
    "\n"
    "Scripted run (takes none of the wafer run's options):\n"
    "  --scenario FILE       call the exports a scenario file names, with its scripted answers; prints\n"
    "                        each call's verdicts and warns of answers never used; a recording\n"
    "                        (--record) replayed against a program that no longer makes the\n"
    "                        recorded calls is reported and exits 1\n"
    "\n"
    "Both:\n"
    "  --trace FILE          write every host call, one line each (- = standard output)\n"
    "  --hide-source-lines   print source-line arguments as L# (for golden traces)\n"
    "  --help                this text\n"
    "\n"
    "Report:\n"
    "  report FILE.stdf      the wafer map, table of tests and report of any STDF V4 datalog, as\n"
    "                        FILE_map.svg, FILE_tests.csv and FILE_report.html in its folder\n"
    "                        (or --out DIR)\n"
    "\n"
    "Compare:\n"
    "  compare A B           two datalogs of the same dice, or two programs run over the same seeded\n"
    "                        wafer (the same dice in the same touchdowns): the first host call that\n"
    "                        differs in each export and touchdown, dice whose bin changed, each test's\n"
    "                        statistics, changed limits and test times, on the terminal and as\n"
    "                        A_vs_B_compare.html in the output folder; exit 0 no difference,\n"
    "                        1 differences, 2 bad input\n"
    "\n"
    "Exit status: 0 done, 1 the program broke the host's calling convention or output failed\n"
    "(or, with --safety strict, a safety violation),\n"
    "2 bad input (options, files, program), 3 the output folder is in use by another run,\n"
    "4 the program crashed, 5 it hung, 6 it called exit inside an export, 130 Ctrl-C, 143 SIGTERM\n"
    "(4, 5, 130 and 143 keep the datalog of the dice tested, marked incomplete).\n";

// What the command line asked for. The initial values are the defaults of a run, and for most text
// fields an empty string means that the option was not given.
struct Options {
    bool listDefects = false;
    bool listFlow = false;
    bool listHostOps = false;
    std::string record;
    // The option names in the order given, without their values. Checks on which options a mode
    // accepts read this list, because a field that holds its default does not show whether the
    // user typed it.
    std::vector<std::string> optionsGiven;
    std::string secondProgram;  // compare
    std::string program;
    std::string scenario;
    std::string trace;
    bool hideSourceLines = false;
    std::string out = "out";
    std::string dice;
    bool realTime = false;
    LotInfo lot;
    RunSettings run;
    // All zero at the start, so host calls add no extra virtual time unless --op-cost says so.
    std::array<double, kOpKinds> opCost{};
    // Zero stands for "not given" in both times: a wafer run then takes the clock for the start
    // time, and the start time for the setup time.
    long long startTime = 0;
    long long setupTime = 0;
    double exportTimeout = 60;
    int jobs = 0;  // 0: the cores available
    WorkerRole worker;
    std::vector<std::string> args;  // as given, for the workers
    std::string board;
    std::string safety = "report";
};

// Every path a run reads or writes, kept apart by CheckRunPaths.  An option
// that writes a file is one more row.
std::vector<RunPath> RunPaths(const Options& o)
{
    // A scenario run writes no output folder, so the default "out" is blanked for it and cannot
    // collide with a path the user named.
    return {
        /* what               path                               role */
        {"the test program",  o.program,                         RunPath::kInput},
        {"--scenario",        o.scenario,                        RunPath::kInput},
        {"--dice",            o.dice,                            RunPath::kInput},
        {"--board",           o.board,                           RunPath::kInput},
        {"--trace",           o.trace,                           RunPath::kOutputFile},
        {"--record",          o.record,                          RunPath::kOutputFile},
        {"--out",             o.scenario.empty() ? o.out : "",   RunPath::kOutputFolder},
    };
}

// Process parameters a run may change, with the values that make sense.
struct ProcessOption {
    // Holding a pointer to member lets one table serve both directions: processParam writes
    // through it into the run's parameters, and ProcessDefaults reads the same member of a
    // default-made ProcessParams.
    const char* name;
    double ProcessParams::*value;
    double low, high;
};
// A new row is enough for the parser, its error message and the printed defaults. The names in the
// usage text are a separate, hand-written list.
const ProcessOption kProcess[] = {
    /* name                 parameter                               low   high */
    {"diode",               &ProcessParams::diodeDrop,              0.1,  1.5},
    {"diode-sigma",         &ProcessParams::diodeSigma,             0,    0.2},
    {"vcc-leakage",         &ProcessParams::vccLeakageMedian,       0,    1e-3},
    {"iovdd-leakage",       &ProcessParams::iovddLeakageMedian,     0,    1e-3},
    {"leakage-sigma-ln",    &ProcessParams::leakageSigmaLn,         0,    3},
    {"vcc-current",         &ProcessParams::vccOperating,           0,    0.1},
    {"vcc-current-sigma",   &ProcessParams::vccOperatingSigma,      0,    0.01},
    {"reference-current",   &ProcessParams::referenceCurrent,       0,    0.01},
    {"iovdd-current",       &ProcessParams::iovddOperating,         0,    0.1},
    {"reference",           &ProcessParams::reference,              1.5,  3.5},
    {"reference-sigma",     &ProcessParams::referenceSigma,         0,    0.5},
    {"trim-step",           &ProcessParams::trimStep,               0,    0.2},
    {"trim-step-sigma",     &ProcessParams::trimStepSigma,          0,    0.05},
    {"gain-error",          &ProcessParams::gainErrorSigmaLsb,      0,    100},
    {"offset-error",        &ProcessParams::offsetErrorSigmaLsb,    0,    100},
    {"noise",               &ProcessParams::noiseLsb,               0,    100},
};

// "relay, force-current, ..., all": what --op-cost takes.
std::string OpKindList()
{
    std::string kinds;
    for (const char* kind : kOpKindNames)
        kinds += std::string(kind) + ", ";
    return kinds + "all";
}

// Options that only a wafer run reads.
bool IsWaferOption(const std::string& a)
{
    // Parser refuses these together with --scenario. An option that is left out of the list would
    // be accepted there and then have no effect, so a new wafer-only option belongs here as well
    // as in parse.
    static const char* const kWaferOptions[] = {
        "--wafers", "--lot", "--diameter", "--die", "--edge", "--flat", "--seed", "--defects", "--defect",
        "--process", "--dice", "--out", "--node", "--start-time", "--setup-time", "--die-at", "--touchdown", "--record",
        "--board", "--safety",
    };
    for (const char* option : kWaferOptions)
        if (a == option)
            return true;
    return false;
}

// Reads the arguments in one pass. k_ is the argument being looked at, and value() moves it on
// past an option's value, so a value is not taken for an option or a program. The constructor
// skips argv[0]; for `compare` the caller passes the array shifted by one, so that the word
// "compare" is what gets skipped. A Parser is meant for one parse, and on failure the Options may
// be partly filled.
class Parser {
public:
    // `programs`: how many program paths the command line names.
    Parser(int argc, char** argv, int programs = 1) : args_(argv + 1, argv + argc), programs_(programs) {}

    bool parse(Options& o, bool& help, std::string& error)
    {
        // The scale and the single rates are kept aside until all arguments are read, so that the
        // order of --defects and --defect does not matter.
        double scale = 1.0;
        std::vector<std::pair<int, double>> setRates;  // defect row, rate
        for (k_ = 0; k_ < args_.size(); ++k_) {
            const std::string& a = args_[k_];
            std::string v;
            // Noted before the option is recognised. An unknown name may get in as well, but
            // parsing then fails.
            if (a.rfind("--", 0) == 0)
                o.optionsGiven.push_back(a);
            // Help and the three listings return at once: arguments after them are not looked at,
            // and no test program has to be given.
            if (a == "--help" || a == "-h") {
                help = true;
                return true;
            } else if (a == "--list-defects") {
                o.listDefects = true;
                return true;
            } else if (a == "--list-flow") {
                o.listFlow = true;
                return true;
            } else if (a == "--list-host-ops") {
                o.listHostOps = true;
                return true;
            } else if (a == "--scenario") {
                if (!value(a, o.scenario, error))
                    return false;
            } else if (a == "--trace") {
                if (!value(a, o.trace, error))
                    return false;
            } else if (a == "--hide-source-lines") {
                o.hideSourceLines = true;
            } else if (a == "--real-time") {
                o.realTime = true;
            } else if (a == "--out") {
                if (!value(a, o.out, error))
                    return false;
            } else if (a == "--dice") {
                if (!value(a, o.dice, error))
                    return false;
            } else if (a == "--record") {
                if (!value(a, o.record, error))
                    return false;
            } else if (a == "--die-at") {
                DiePosition at;
                if (!value(a, v, error) || !diePosition(v, at, error))
                    return false;
                // Positions are compared, not the text, so two spellings that parse to the same
                // column and row count as the same die.
                if (std::find(o.run.dieAt.begin(), o.run.dieAt.end(), at) != o.run.dieAt.end()) {
                    error = "--die-at " + v + " is given twice";
                    return false;
                }
                o.run.dieAt.push_back(at);
            } else if (a == "--touchdown") {
                if (!integer(a, 1, 100000000, o.run.touchdown, error))
                    return false;
            } else if (a == "--lot") {
                if (!value(a, o.lot.lot, error) || !lotName(o.lot.lot, error))
                    return false;
            } else if (a == "--node") {
                if (!value(a, o.lot.node, error))
                    return false;
            } else if (a == "--wafers") {
                if (!integer(a, 1, 1000, o.run.wafers, error))
                    return false;
            } else if (a == "--seed") {
                long long seed;
                // The upper bound is that of the signed type ParseInt fills, so the cast to
                // unsigned below cannot change the value.
                if (!integer(a, 0, INT64_MAX, seed, error))
                    return false;
                o.lot.seed = static_cast<std::uint64_t>(seed);
            } else if (a == "--start-time") {
                // Kept to 32 bits because the lot information stores both times as 32-bit seconds;
                // the casts in RunWaferMode then lose nothing.
                if (!integer(a, 0, UINT32_MAX, o.startTime, error))
                    return false;
            } else if (a == "--setup-time") {
                if (!integer(a, 0, UINT32_MAX, o.setupTime, error))
                    return false;
            } else if (a == "--diameter") {
                if (!number(a, 10, 1000, o.lot.geometry.diameterMm, error))
                    return false;
            } else if (a == "--edge") {
                if (!number(a, 0, 100, o.lot.geometry.edgeExclusionMm, error))
                    return false;
            } else if (a == "--die") {
                if (!value(a, v, error) || !dieSize(v, o.lot.geometry, error))
                    return false;
            } else if (a == "--flat") {
                if (!value(a, v, error))
                    return false;
                const Flat flats[] = {Flat::Down, Flat::Up, Flat::Left, Flat::Right};
                bool found = false;
                for (Flat f : flats)
                    if (v == FlatName(f)) {
                        o.lot.geometry.flat = f;
                        found = true;
                    }
                if (!found) {
                    error = "bad value for --flat: '" + v + "' (down, up, left or right)";
                    return false;
                }
            } else if (a == "--defects") {
                if (!number(a, 0, 20, scale, error))
                    return false;
            } else if (a == "--defect") {
                int rate = 0;
                double p = 0;
                if (!value(a, v, error) || !namedNumber(a, v, rate, p, error))
                    return false;
                setRates.push_back({rate, p});
            } else if (a == "--process") {
                if (!value(a, v, error) || !processParam(a, v, o.run.process, error))
                    return false;
            } else if (a == "--jobs") {
                if (!integer(a, 1, 256, o.jobs, error))
                    return false;
            } else if (a == "--worker") {
                // Takes "INDEX/COUNT" with the index counted from 0: "0/4" to "3/4" are accepted
                // and "4/4" is refused. The two index checks together also force the count to be
                // at least 1. The --worker options are not in the usage text; they fill the
                // WorkerRole that makes RunWaferMode take its worker path.
                if (!value(a, v, error) || std::sscanf(v.c_str(), "%d/%d", &o.worker.index, &o.worker.count) != 2 ||
                    o.worker.index < 0 || o.worker.index >= o.worker.count) {
                    error = "bad value for --worker: '" + v + "'";
                    return false;
                }
            } else if (a == "--worker-dir") {
                if (!value(a, o.worker.dir, error))
                    return false;
            } else if (a == "--worker-parent") {
                long long id = 0;
                if (!integer(a, 1, UINT32_MAX, id, error))
                    return false;
                o.worker.parent = static_cast<unsigned long>(id);
            } else if (a == "--export-timeout") {
                if (!number(a, 0.01, 86400, o.exportTimeout, error))
                    return false;
            } else if (a == "--board") {
                if (!value(a, o.board, error))
                    return false;
            } else if (a == "--safety") {
                if (!value(a, o.safety, error))
                    return false;
                // Checked here because later code only compares the mode with single names: a
                // misspelt "strict" would otherwise run as plain "report" and lose its exit
                // status.
                if (o.safety != "report" && o.safety != "strict" && o.safety != "off" && o.safety != "recheck") {
                    error = "bad value for --safety: '" + o.safety + "' (report, strict, off or recheck)";
                    return false;
                }
            } else if (a == "--op-cost") {
                if (!value(a, v, error) || !opCost(v, o.opCost, error))
                    return false;
            } else if (a.size() > 1 && a[0] == '-') {
                // Reached only when no option above matched. A lone "-" is not counted as an
                // option.
                error = "unknown option " + a;
                return false;
            } else if (o.program.empty()) {
                // The first plain argument is the program. A second one is accepted only for
                // `compare`, and any further one is an error.
                o.program = a;
            } else if (programs_ == 2 && o.secondProgram.empty()) {
                o.secondProgram = a;
            } else {
                error = "more than one program given: " + o.program + " and " + a;
                return false;
            }
        }
        // The scale goes over the whole table first and the named rates are set after it, so these
        // are taken as given: with --defects 2 --defect NAME=0.1 the other rates double and NAME
        // is 0.1, not 0.2. When a defect is named twice, the later rate stands.
        for (double& rate : o.run.defects.rate)
            rate *= scale;
        for (auto [row, p] : setRates)
            o.run.defects.rate[row] = p;
        if (o.program.empty() || (programs_ == 2 && o.secondProgram.empty())) {
            error = programs_ == 2 ? "compare needs two datalogs or two programs" : "no test program given";
            return false;
        }
        // Done after the loop, since a wafer option may come before --scenario on the command
        // line. The message names the first such option.
        const auto waferOption = std::find_if(o.optionsGiven.begin(), o.optionsGiven.end(), IsWaferOption);
        if (!o.scenario.empty() && waferOption != o.optionsGiven.end()) {
            error = *waferOption + " is an option of the wafer run; a scenario run (--scenario) takes none of them";
            return false;
        }
        return true;
    }

private:
    // Takes the argument after the current one and moves k_ onto it, so that the loop in parse
    // goes on behind it. Only a leading "--" is refused: "-3,4" for --die-at and "-" for --trace
    // are proper values. On failure `out` keeps what it had.
    bool value(const std::string& option, std::string& out, std::string& error)
    {
        if (k_ + 1 >= args_.size()) {
            error = "option " + option + " needs a value";
            return false;
        }
        // "--lot --out x" is a forgotten value, not a lot named "--out".
        if (args_[k_ + 1].rfind("--", 0) == 0) {
            error = "option " + option + " needs a value, got option " + args_[k_ + 1];
            return false;
        }
        out = args_[++k_];
        return true;
    }

    // Reads a whole number and checks it against the range as long long, before it is narrowed.
    // The range a caller passes must therefore fit Int, or the cast could change an accepted
    // value. On failure `out` is left alone.
    template <typename Int>
    bool integer(const std::string& option, long long low, long long high, Int& out, std::string& error)
    {
        std::string v;
        long long n;
        if (!value(option, v, error))
            return false;
        if (!ParseInt(v, n) || n < low || n > high) {
            error = "bad number for " + option + ": '" + v + "' (a whole number from " + FormatInt(low) + " to " +
                    FormatInt(high) + ")";
            return false;
        }
        out = static_cast<Int>(n);
        return true;
    }

    bool number(const std::string& option, double low, double high, double& out, std::string& error)
    {
        std::string v;
        if (!value(option, v, error))
            return false;
        return checkNumber(option, v, low, high, out, error);
    }

    // `option` is used only in the message, so callers may add a parameter name to it. `out` is
    // written only on success.
    static bool checkNumber(const std::string& option, const std::string& v, double low, double high, double& out,
                            std::string& error)
    {
        double d;
        // Written as "not inside the range" on purpose: comparisons with NaN are false, so NaN is
        // refused, while "d < low || d > high" would let it through.
        if (!ParseDouble(v, d) || !(d >= low && d <= high)) {
            error = "bad number for " + option + ": '" + v + "' (from " + FormatDouble(low) + " to " +
                    FormatDouble(high) + ")";
            return false;
        }
        out = d;
        return true;
    }

    // Handles one NAME=V. For "noise=2" the name is "noise", its row allows 0 to 100, and 2 is
    // stored through the row's member pointer. The name is looked up before the "=" is asked for,
    // so an unknown name brings the list of valid ones even when the value was forgotten.
    static bool processParam(const std::string& option, const std::string& v, ProcessParams& process,
                             std::string& error)
    {
        auto eq = v.find('=');
        std::string name = v.substr(0, eq);
        for (const ProcessOption& p : kProcess)
            if (name == p.name) {
                if (eq == std::string::npos) {
                    error = "option " + option + " needs NAME=V, got '" + v + "'";
                    return false;
                }
                return checkNumber(option + " " + name, v.substr(eq + 1), p.low, p.high, process.*p.value, error);
            }
        std::string names;
        for (const ProcessOption& p : kProcess)
            names += (names.empty() ? "" : ", ") + std::string(p.name);
        error = "unknown process parameter '" + name + "' for " + option + " (" + names + ")";
        return false;
    }

    // The lot names the output files, so it must stay one plain file name.
    static bool lotName(const std::string& v, std::string& error)
    {
        // Neither "/" nor "\" is among the characters allowed, so a file name built from the lot
        // stays inside the output folder.
        bool plain = !v.empty() && v.size() <= 64 && v[0] != '.' && v[0] != '-';
        for (char c : v)
            plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.');
        if (!plain)
            error = "bad lot name for --lot: '" + v + "' (1 to 64 letters, digits, '-', '_' or '.', not first '.' or '-')";
        return plain;
    }

    // Splits at the first comma and needs a whole number on both sides. The range is checked on
    // the long long values, so that the conversion to int loses nothing.
    static bool diePosition(const std::string& v, DiePosition& at, std::string& error)
    {
        auto comma = v.find(',');
        long long x = 0, y = 0;
        if (comma == std::string::npos || !ParseInt(v.substr(0, comma), x) || !ParseInt(v.substr(comma + 1), y) ||
            x < -32767 || x > 32767 || y < -32767 || y > 32767) {
            error = "bad value for --die-at: '" + v + "' (X,Y: whole numbers from -32767 to 32767)";
            return false;
        }
        at = {static_cast<int>(x), static_cast<int>(y)};
        return true;
    }

    // "2.5x3" splits at the x into a width of 2.5 and a height of 3; a capital X is tried when
    // there is no small one. Both parts are checked before the geometry is touched, so a bad
    // height does not leave a new width behind.
    static bool dieSize(const std::string& v, WaferGeometry& g, std::string& error)
    {
        auto x = v.find('x');
        if (x == std::string::npos)
            x = v.find('X');
        double w, h;
        if (x == std::string::npos || !checkNumber("--die", v.substr(0, x), 0.1, 100, w, error) ||
            !checkNumber("--die", v.substr(x + 1), 0.1, 100, h, error)) {
            // Replaces the message checkNumber made for one half by one that shows the whole value
            // and the form it should have.
            error = "bad value for --die: '" + v + "' (WIDTHxHEIGHT in mm, 0.1 to 100 each)";
            return false;
        }
        g.dieWidthMm = w;
        g.dieHeightMm = h;
        return true;
    }

    // Turns NAME=P into a row of the defect table and a probability from 0 to 1. As in
    // processParam, an unknown name is reported first, with the names that exist.
    static bool namedNumber(const std::string& option, const std::string& v, int& row, double& p,
                            std::string& error)
    {
        auto eq = v.find('=');
        std::string name = v.substr(0, eq);
        const DefectKind* defect = FindDefect(name);
        if (!defect) {
            error = "unknown defect '" + name + "' for " + option + " (" + DefectNames() + ")";
            return false;
        }
        // The row is the distance from the start of the table, so FindDefect has to return a
        // pointer into DefectKinds() itself. parse uses the row to index the rates, which
        // therefore have to be in the same order as the table.
        row = static_cast<int>(defect - DefectKinds().data());
        if (eq == std::string::npos) {
            error = "option " + option + " needs NAME=P, got '" + v + "'";
            return false;
        }
        return checkNumber(option + " " + name, v.substr(eq + 1), 0, 1, p, error);
    }

    // Options are applied as they come, so the later one wins: "all=0.001" followed by a single
    // kind at 0.002 leaves that kind at 0.002, while the reverse order puts every kind at 0.001.
    static bool opCost(const std::string& v, std::array<double, kOpKinds>& costs, std::string& error)
    {
        auto eq = v.find('=');
        std::string name = v.substr(0, eq);
        double seconds;
        if (eq == std::string::npos || !checkNumber("--op-cost " + name, v.substr(eq + 1), 0, 1, seconds, error)) {
            // Without "=" no number was checked and the general message is needed. Otherwise the
            // more exact one from checkNumber is kept.
            if (error.empty() || eq == std::string::npos)
                error = "option --op-cost needs KIND=SECONDS, got '" + v + "'";
            return false;
        }
        bool found = false;
        // "all" matches in each round and so fills the whole array; a kind's own name fills its
        // one entry.
        for (int k = 0; k < kOpKinds; ++k)
            if (name == kOpKindNames[k] || name == "all") {
                costs[k] = seconds;
                found = true;
            }
        if (!found) {
            error = "unknown operation kind '" + name + "' for --op-cost (" + OpKindList() + ")";
        }
        return found;
    }

    std::vector<std::string> args_;
    int programs_ = 1;
    size_t k_ = 0;
};

// The --process defaults, from the table, wrapped for a terminal.
std::string ProcessDefaults()
{
    // A default-made ProcessParams is the source of the values, so the text follows a change of
    // the defaults by itself.
    const ProcessParams defaults;
    std::string text = "\nProcess defaults (--process):\n ", line;
    for (const ProcessOption& p : kProcess) {
        const std::string item = " " + std::string(p.name) + "=" + FormatDouble(defaults.*p.value);
        // Wraps between items, before one that would take the line beyond 90 characters. Each item
        // brings its own leading space, which together with the one after the line break indents a
        // continued line by two.
        if (line.size() + item.size() > 90) {
            text += line + "\n ";
            line.clear();
        }
        line += item;
    }
    return text + line + "\n";
}

// The host-operation table as the scripts read it: one operation a line.
std::string HostOpListing()
{
    std::string text = "# name ordinal words parameters kind\n";
    for (const HostOpInfo& op : kHostOpTable)
        text += std::string(op.name) + " " + std::to_string(op.ordinal) + " " + std::to_string(op.words) + " " +
                op.parameters + " " + OpKindName(op.kind) + "\n";
    return text;
}

// The defect table as the checks read it: kind, rate, the item it fails
// and that item's bin, one kind a line.
std::string DefectTable()
{
    std::string text = "# kind       rate    fails      bin\n";
    for (const DefectKind& d : DefectKinds()) {
        // Stays 0 when the flow has no item with the short name that the defect row gives. The
        // search does not stop at a match, so the last matching item decides.
        int bin = 0;
        for (const FlowItem& item : Flow())
            if (std::string(item.shortName) == d.fails)
                bin = item.bin;
        char line[96];
        std::snprintf(line, sizeof line, "%-12s %-7s %-10s %d\n", d.name, FormatDouble(d.rate).c_str(), d.fails, bin);
        text += line;
    }
    return text;
}

// A recording replayed: where the program's calls left the recorded ones.
int ReportReplay(const Scenario& scenario, const std::string& program, const ScenarioOutcome& outcome)
{
    std::string error;
    // The build hash is only for the text. Whether the replay matches is decided from the outcome
    // alone.
    const std::string build = FileContentHash(program, error);
    // Both directions count: a call the recording has no answer for, and a recorded answer that no
    // call asked for. Either one makes the exit status 1.
    if (outcome.firstUnanswered.empty() && outcome.unused.empty()) {
        std::printf("Replay of %s (build %s) with build %s: every host call had its recorded answer\n",
                    scenario.path.c_str(), scenario.recordedBuild.c_str(), build.c_str());
        return 0;
    }
    std::fprintf(stderr, "tr6800: replay of %s (build %s) with build %s: the program's calls no longer match the "
                         "recording\n",
                 scenario.path.c_str(), scenario.recordedBuild.c_str(), build.c_str());
    if (!outcome.firstUnanswered.empty())
        std::fprintf(stderr, "  first call without a recorded answer: %s (%lld in all)\n",
                     outcome.firstUnanswered.c_str(), outcome.unanswered);
    // Keeps the list short: of 13 unused answers, 10 are printed, followed by "... and 3 more".
    const size_t shown = 10;
    if (!outcome.unused.empty())
        std::fprintf(stderr, "  recorded answers not used: %zu\n", outcome.unused.size());
    for (size_t k = 0; k < outcome.unused.size() && k < shown; ++k)
        std::fprintf(stderr, "    %s\n", outcome.unused[k].c_str());
    if (outcome.unused.size() > shown)
        std::fprintf(stderr, "    ... and %zu more\n", outcome.unused.size() - shown);
    return 1;
}

// The file name without folder and last extension: "bin/probe_program.dll" gives "probe_program".
std::string JobName(const std::string& program)
{
    return std::filesystem::path(program).stem().string();
}

// Opened only once the run's own input has been checked, so that a
// rejected run leaves no empty trace behind.
bool OpenTrace(const Options& o, Host& host, std::string& error)
{
    return o.trace.empty() || host.trace.openFile(o.trace, error);
}

// Replays one scenario file against the program. Everything that can be wrong with the input is
// checked first and gives status 2; a run that fails, or a trace that cannot be closed, gives 1.
int RunScenarioMode(const Options& o, Host& host, Module& module)
{
    Scenario scenario;
    std::string error;
    if (!ReadScenario(o.scenario, scenario, error))
        return Fail(2, error);
    // Looks up all the exports the scenario calls before the first one is run, so a wrong name is
    // reported with its place in the file instead of stopping a run half way.
    for (const ScenarioStep& step : scenario.steps)
        if ((step.kind == ScenarioStep::Call || step.kind == ScenarioStep::Modal) && !module.hasExport(step.name))
            return Fail(2, o.scenario + ":" + FormatInt(step.lineNumber) + ": test program " + o.program +
                               " has no export " + step.name);
    if (!OpenTrace(o, host, error))
        return Fail(2, error);
    ScriptedResponder script;
    ScenarioOutcome outcome;
    GuardAgainstExitInExport("");
    bool ran = RunScenario(scenario, host, script, module, outcome, error);
    std::string closeError;
    // The trace is closed before any of the returns below, so it is finished for a failed run too.
    // The result is kept, because an error of the run itself is reported first.
    bool written = host.trace.close(closeError);
    // Printed even when the run failed, so the verdicts reached before the failure can be seen.
    for (const ScenarioOutcome::Verdict& v : outcome.verdicts)
        std::printf("%-28s = %d  %s\n", v.exportName.c_str(), v.result, VerdictText(v).c_str());
    if (!ran)
        return Fail(1, error);
    if (!written)
        return Fail(1, closeError);
    // No recorded build means the scenario is not a recording. Unused answers are then only warned
    // of and the status stays 0, whereas for a recording they count as a mismatch.
    if (scenario.recordedBuild.empty()) {
        for (const std::string& unused : outcome.unused)
            std::fprintf(stderr, "tr6800: warning: %s: scripted answer never used\n", unused.c_str());
        return 0;
    }
    return ReportReplay(scenario, o.program, outcome);
}

// An output folder this run made, removed again (while it is empty) when
// the run is refused before it starts.
struct FolderOfARefusedRun {
    std::string path;
    bool made;
    ~FolderOfARefusedRun()
    {
        // The error_code form reports a failure instead of throwing, which would end the process
        // if it happened in a destructor. Since remove does not delete a folder with something in
        // it, files already there are kept.
        std::error_code ec;
        if (made)
            std::filesystem::remove(path, ec);
    }
};

// What the monitor found, once the run is over: this process's, whose
// parts went to `log` as they ended, or with `workersDir` the parts the
// workers left there; "" or why not.
std::string SafetyFindings(Host& host, SafetyMonitor& monitor, SafetyLogWriter& log, const std::string& workersDir,
                           int wafers)
{
    // The monitor is finished while the host still refers to it, and only then is the host
    // detached, so later use of the host no longer reaches a monitor whose results have been
    // taken.
    monitor.finish(host);
    host.safety = nullptr;
    std::string error = log.error();
    if (!workersDir.empty())
        ReadSafetyParts(workersDir, wafers, log, error);
    // Counts the touchdowns of a wafer with the default geometry, whatever geometry this run used.
    log.totals().defaultWaferTouchdowns = static_cast<long long>(Touchdowns(DiceOnWafer(WaferGeometry{})).size());
    return error;
}

// Redrawn at most five times a second, and at the end: a console under
// Wine takes tens of milliseconds to draw a line, longer than many
// touchdowns take.
void ShowProgress(long long done, long long total)
{
    using Clock = std::chrono::steady_clock;
    // These two keep their values between calls and have no lock, so the function is meant to be
    // called from one thread.
    static Clock::time_point shownAt;
    static bool shown = false;
    const Clock::time_point now = Clock::now();
    // The first call and the last one get past the time limit; without that a short run might show
    // no bar, or one that stops short of the end.
    if (shown && done != total && now - shownAt < std::chrono::milliseconds(200))
        return;
    shown = true;
    shownAt = now;
    const int width = 40;
    // 30 of 120 touchdowns fill 30 * 40 / 120 = 10 of the 40 places. A total of 0 gives a full bar
    // instead of a division by zero. `done` must not exceed `total`, or the number of dots below
    // would be negative.
    int filled = total ? static_cast<int>(done * width / total) : width;
    std::string bar(filled, '#');
    bar.append(width - filled, '.');
    // The carriage return goes back to the start of the line, so each bar overwrites the one
    // before; the line break comes only with the last one.
    std::fprintf(stderr, "\r[%s] %lld/%lld touchdowns", bar.c_str(), done, total);
    if (done == total)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

// --die-at and --touchdown name dice and a touchdown the wafer has.
std::string CheckSelection(const Options& o)
{
    // Needs o.run.dice to be set already, which CheckWafer does before it calls this. Returns ""
    // when the selection is possible.
    const WaferGeometry& g = o.lot.geometry;
    if (!o.run.dieAt.empty() && !o.dice.empty())
        return "--die-at names dice of the seeded wafer; it cannot be given with --dice";
    if (!o.run.dieAt.empty() && o.run.touchdown)
        return "--die-at and --touchdown each choose what is tested: give one of them";
    // With a die list the touchdowns are worked out from the listed dice, so --touchdown is
    // checked against those and not against the full wafer.
    std::vector<DiePosition> dice;
    if (o.run.dice)
        for (const ListedDie& d : *o.run.dice)
            dice.push_back(d.position);
    else
        dice = DiceOnWafer(g);
    for (const DiePosition& at : o.run.dieAt)
        if (std::find(dice.begin(), dice.end(), at) == dice.end())
            return "--die-at " + FormatInt(at.x) + "," + FormatInt(at.y) + ": no such die on the wafer (" +
                   FormatDouble(g.diameterMm) + " mm, dice " + FormatDouble(g.dieWidthMm) + "x" +
                   FormatDouble(g.dieHeightMm) + " mm, edge " + FormatDouble(g.edgeExclusionMm) + " mm)";
    const size_t touchdowns = Touchdowns(dice).size();
    // Touchdowns count from 1 and 0 means that none was chosen, so on a wafer with 12 of them 12
    // is accepted and 13 refused.
    if (o.run.touchdown > 0 && static_cast<size_t>(o.run.touchdown) > touchdowns)
        return "--touchdown " + FormatInt(o.run.touchdown) + ": the wafer has " +
               FormatInt(static_cast<long long>(touchdowns)) + " touchdowns";
    return "";
}

// The dice the run tests: the die list read into `listed` (and named by
// o.run), or the wafer's; "" or what is wrong.
std::string CheckWafer(Options& o, std::vector<ListedDie>& listed)
{
    // Once a list is read, o.run keeps a pointer to `listed`. The caller has to keep that vector
    // alive until the run is over, which is why it is passed in and not a local here.
    std::string error;
    if (!o.dice.empty()) {
        if (!ReadDieList(o.dice, listed, error) || !CheckDiceOnWafer(listed, o.lot.geometry, o.dice, error))
            return error;
        o.run.dice = &listed;
    } else if (DiceOnWafer(o.lot.geometry).empty()) {
        const WaferGeometry& g = o.lot.geometry;
        return "no die of " + FormatDouble(g.dieWidthMm) + "x" + FormatDouble(g.dieHeightMm) + " mm fits on a " +
               FormatDouble(g.diameterMm) + " mm wafer with " + FormatDouble(g.edgeExclusionMm) + " mm edge exclusion";
    }
    const std::size_t dicePerWafer = o.run.dice ? listed.size() : DiceOnWafer(o.lot.geometry).size();
    // The size check comes before the selection check and before any output is opened. It is told
    // whether the safety monitor will run, as well as the dice per wafer, the wafers and the
    // memory that can be used.
    error = CheckRunFits(dicePerWafer, static_cast<std::uint64_t>(o.run.wafers), UsableMemoryBytes(), o.safety != "off");
    if (!error.empty())
        return error;
    return CheckSelection(o);
}

// Runs a lot from checked input to committed outputs. The input is checked first, a worker process
// branches off before the output folder is touched, and then the folder, recording, trace and
// datalogs are opened, the lot is run, and the results are gathered and committed. Failures before
// the datalogs are opened give status 2, or kExitBusy for a folder in use; later ones give 1
// unless the run supplies its own status. Many lambdas here capture locals by reference, so they
// are valid only while this function runs.
int RunWaferMode(Options& o, Host& host, Module& module)
{
    std::vector<ListedDie> listed;
    std::string error = CheckWafer(o, listed);
    if (!error.empty())
        return Fail(2, error);
    const std::string jobRev = FileContentHash(o.program, error);
    // An empty hash means that the file could not be read; the reason is then in `error`.
    if (jobRev.empty())
        return Fail(2, error);
    std::optional<SafetyMonitor> safety;
    if (o.safety != "off") {
        Board board = DefaultBoard();
        if (!o.board.empty() && !ReadBoardFile(o.board, board, error))
            return Fail(2, error);
        // The host gets a plain pointer to the monitor inside this function's optional.
        // SafetyFindings takes it away again when the run is over.
        host.safety = &safety.emplace(std::move(board));
        if (o.safety == "recheck")
            safety->recheckEveryCall();
    }
    if (o.worker.active()) {
        // A worker of a run that owns the output folder: its wafers go to
        // that run, which writes everything.
        IgnoreInterrupts();
        GuardAgainstExitInExport();
        module.setTimeout(o.exportTimeout);
        LotResult lot;
        lot.info = o.lot;
        return RunWorker(module, host, o.run, lot, o.worker);
    }
    // The trace and the recording follow one process's calls in order.
    int jobs = o.jobs ? o.jobs : AvailableCores();
    if (!o.trace.empty() || !o.record.empty() || o.safety == "recheck")
        jobs = 1;
    // A worker needs at least one wafer to test: 8 cores and 3 wafers give 3 jobs. With one wafer
    // this ends at 1, and the lot runs in this process.
    jobs = std::min(jobs, o.run.wafers);

    std::string closeError;
    std::error_code ec;
    // Whether the folder exists has to be asked before set.open. Until `made` is cleared below,
    // each return takes a folder that was not there before away again.
    FolderOfARefusedRun madeOut{o.out, !std::filesystem::exists(o.out, ec)};  // goes after the set lets go
    OutputSet set;
    error = set.open(o.out);
    if (!error.empty())
        return Fail(set.busy() ? kExitBusy : 2, error);
    Recorder recorder;
    // Opened before the trace. If the trace then fails, the recording file already exists, which
    // is why that branch closes and removes it.
    if (!o.record.empty() &&
        !recorder.open(o.record, "recording of a wafer run of " + JobName(o.program) + " (build " + jobRev + ")",
                       jobRev, error))
        return Fail(2, error);
    if (!OpenTrace(o, host, error)) {
        if (!o.record.empty()) {
            recorder.close(closeError);
            std::remove(o.record.c_str());
        }
        return Fail(2, error);
    }
    RecordingModule recordingModule(module, host, recorder);
    if (!o.record.empty()) {
        // Puts the recorder between the host and the model that works out the answers: the
        // recorder is given the model and is itself returned as the one to ask.
        o.run.answerFrom = [&recorder](Responder& model) {
            recorder.answerFrom(model);
            return &recorder;
        };
        o.run.touchdownStarted = [&recorder](const std::string& header) { recorder.note(header); };
    }
    // The run is accepted from here on, so the folder stays even if something later fails.
    madeOut.made = false;

    LotResult lot;
    lot.info = o.lot;
    lot.info.jobName = JobName(o.program);
    lot.info.jobRev = jobRev;
    // Taken from the clock only when no start time was given. A fixed --start-time keeps the clock
    // out of the datalog's start and setup times, so two runs can be compared.
    if (o.startTime == 0)
        o.startTime = static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
    lot.info.startTime = static_cast<std::uint32_t>(o.startTime);
    lot.info.setupTime = static_cast<std::uint32_t>(o.setupTime ? o.setupTime : o.startTime);
    // The bar is drawn only on a terminal; in a redirected file the repeated carriage returns
    // would be clutter.
    if (isatty(fileno(stderr)))
        o.run.progress = ShowProgress;

    // Every datalog gets each wafer as it ends; nothing of a wafer stays.
    LotDatalogs datalogs(lot.info, set);
    error = datalogs.open();
    if (!error.empty())
        return Fail(1, error);
    o.run.touchdownDone = [&datalogs](const WaferResult& wafer, std::span<DieResult> dice) {
        datalogs.addTouchdown(wafer, dice);
    };
    // Returns false when the wafer could not be written, with the reason in `why`.
    o.run.waferDone = [&datalogs](const WaferResult& wafer, std::string& why) {
        why = datalogs.addWafer(wafer);
        return why.empty();
    };

    // Installed only now that the setup is done and there are datalogs to keep. The run learns of
    // a stop request through stopReason and takes its exit status from stopStatus.
    InstallStopHandlers();
    GuardAgainstExitInExport();
    module.setTimeout(o.exportTimeout);
    o.run.stopReason = StopReason;
    o.run.stopStatus = [] { return StopExitStatus(StopSignal()); };
    auto began = std::chrono::steady_clock::now();
    // The status for a run that fails. RunLot leaves it at 1, while RunLotInWorkers is given it to
    // fill in.
    int failed = 1;
    const std::string workersDir = set.staged("workers");
    // The safety events go to a scratch file as each wafer ends.
    std::optional<SafetyLogWriter> safetyLog;
    if (safety) {
        safetyLog.emplace(set.staged("safety-events"));
        // With one job the monitor in this process hands its parts straight to the log. With
        // several, the workers leave theirs in workersDir, and SafetyFindings reads them from
        // there after the run.
        if (jobs == 1)
            safety->handPackedPartsTo([&safetyLog](int, PackedPart&& part) { safetyLog->addPart(std::move(part)); });
    }
    bool ran = jobs > 1 ? RunLotInWorkers(o.args, jobs, workersDir, o.run, lot, error, failed)
                        : RunLot(o.record.empty() ? module : recordingModule, host, o.run, lot, error);
    // The wall time covers the lot itself and not the closing of the files below.
    RunTiming timing;
    timing.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    timing.touchdowns = datalogs.totals().touchdowns;

    // Closed before the result of the run is looked at, so the trace of a failed run is finished
    // too. A failure to close it is reported further down, after errors of the run.
    bool traced = host.trace.close(closeError);
    // Returns before anything is committed.
    if (!ran)
        return Fail(failed, error);
    // What the monitor found is gathered, its log written beside the STDF
    // and the workers' folder cleared while the datalogs close and the
    // report is made; the run waits for it where the report shows it, and
    // before anything fails.
    std::vector<std::string> names = datalogs.names();
    // Must stay the last name added: the job below takes names.back() as the safety log's name. It
    // also reads `names` while this function goes on, so the list must not change until the job
    // has been waited for.
    if (safetyLog)
        names.push_back(lot.info.lot + kSafetyLogSuffix);
    std::string findingsError, safetyLogError;
    JobThread safetyWork(1);
    // From here until safetyWork.wait() returns, the job owns the monitor, the safety log and the
    // two error strings. Reading them earlier would race with it.
    safetyWork.give([&] {
        if (safety) {
            findingsError = SafetyFindings(host, *safety, *safetyLog, jobs > 1 ? workersDir : "", o.run.wafers);
            if (findingsError.empty())
                safetyLogError = safetyLog->write(set.staged(names.back()));
        }
        std::error_code ignored;
        std::filesystem::remove_all(workersDir, ignored);
    });
    // The first of what went wrong, in the order the run meets them.
    const std::string runError = error;
    auto failure = [&](const std::string& closing) {
        // Waits before reading, because two of the strings are written by the job and the recheck
        // result depends on the monitor having finished. The first text that is not empty is
        // returned, and "" means that nothing went wrong.
        safetyWork.wait();
        for (const std::string& why : {findingsError, runError,
                                       safety ? safety->recheckFailure() : std::string(), closing, safetyLogError})
            if (!why.empty())
                return why;
        return std::string();
    };
    // Waiting here would give up the overlap with closing the datalogs, so it is done only when an
    // error is already known or when a recheck may have found one.
    if (!error.empty() || o.safety == "recheck" || !traced)
        if (const std::string why = failure(traced ? "" : closeError); !why.empty())
            return Fail(1, why);
    if (!recorder.close(closeError))
        return Fail(1, failure(closeError));

    if (safetyLog)
        datalogs.safety = [&]() -> std::optional<SafetyTotals> {
            // Whoever asks for the totals waits for the job first; the log is still being filled
            // until then.
            safetyWork.wait();
            return safetyLog->totals();
        };
    error = datalogs.finish(lot.end);
    // Also the point after which the job is surely done, so the safety log can be read directly
    // below. Its errors are reported ahead of the one from finish.
    if (const std::string why = failure(""); !why.empty())
        return Fail(1, why);
    if (!error.empty())
        return Fail(1, error);
    // Both values fall back to nothing with --safety off, where there is no log.
    const std::string safetySummary = safetyLog ? SafetySummary(safetyLog->totals()) : "";
    const long long violations = safetyLog ? safetyLog->totals().violations() : 0;
    // Comes after all the checks above, so a run that failed one of them has returned without
    // committing its files.
    error = set.commit(names);
    if (!error.empty())
        return Fail(1, error);
    std::string written;
    for (const std::string& name : names)
        written += (written.empty() ? "" : ", ") + name;
    std::fputs(Summary(lot.info, datalogs.totals(), lot.end, timing).c_str(), stdout);
    std::fputs(safetySummary.c_str(), stdout);
    std::printf("\nOutputs in %s: %s\n", o.out.c_str(), written.c_str());
    // The outputs are committed and the summary printed before this, so a lot that was stopped or
    // broke off keeps the datalog of the dice it tested and still ends with its own exit status.
    if (!lot.end.complete())
        return Fail(lot.end.exitStatus, StopSignal() ? "lot stopped early: " + lot.end.note() : lot.end.stopped);
    // Looked at only for a complete lot; an incomplete one has already returned its own status. In
    // the other modes violations do not change the exit status.
    if (o.safety == "strict" && violations > 0)
        return Fail(1, FormatInt(violations) + " safety violations (--safety strict)");
    return 0;
}

// compare: two datalogs take --out alone; two programs take the wafer
// run's options, and the run is checked as a wafer run's would be.
int RunCompareMode(Options& o)
{
    // Sorts the two inputs into datalogs or programs, refuses options that do not apply to that
    // kind, and leaves the comparison itself to RunCompare.
    CompareInput in;
    in.a = o.program;
    in.b = o.secondProgram;
    in.out = o.out;
    in.datalogs = LooksLikeStdf(in.a) && LooksLikeStdf(in.b);
    // With one of each, the message names the input that is not a datalog.
    if (LooksLikeStdf(in.a) != LooksLikeStdf(in.b))
        return Fail(2, "compare: " + (LooksLikeStdf(in.a) ? in.b : in.a) +
                           " is not an STDF datalog; compare takes two datalogs or two programs");
    // Datalogs take --out and no other option. Two programs take more, but not the options that
    // belong to a single run, such as --trace and --record.
    for (const std::string& option : o.optionsGiven)
        if ((in.datalogs && option != "--out") || option == "--scenario" || option == "--trace" ||
            option == "--record" || option == "--hide-source-lines")
            return Fail(2, "compare " + std::string(in.datalogs ? "of two datalogs" : "of two programs") +
                               " takes no " + option);
    if (in.datalogs)
        return RunCompare(in);

    std::vector<ListedDie> listed;
    const std::string error = CheckWafer(o, listed);
    if (!error.empty())
        return Fail(2, error);
    in.lot = o.lot;
    // The start time is used for both fields. A value of 0 is passed on as it is, not replaced by
    // the clock as in RunWaferMode.
    in.lot.startTime = in.lot.setupTime = static_cast<std::uint32_t>(o.startTime);
    // The copy still points to `listed` when --dice was given; that vector lives until RunCompare
    // has returned.
    in.run = o.run;
    in.opCost = o.opCost;
    return RunCompare(in);
}

}  // namespace

// Prints the message to stderr as a single line and returns the status unchanged, so a caller can
// report and leave in one statement.
int Fail(int status, const std::string& message)
{
    std::fprintf(stderr, "tr6800: %s\n", OneLine(message).c_str());
    return status;
}

// Parses the command line of a run and checks its paths without loading the program. Returns ""
// when nothing is wrong, otherwise a message of one line.
std::string CheckCommandLine(int argc, char** argv)
{
    Options o;
    std::string error;
    bool help = false;
    if (!Parser(argc, argv).parse(o, help, error))
        return OneLine(error + " (see --help)");
    return OneLine(help || o.listDefects || o.listFlow ? "" : CheckRunPaths(RunPaths(o), o.lot.lot));
}

// The order matters: `report` has its own command and is passed on before parsing, `compare` is
// parsed for two programs, and the listings are answered before any check of the paths, so they
// work without a test program.
int TesterMain(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "report")
        return RunReportCommand(argc - 1, argv + 1, kUsage);
    const bool compare = argc > 1 && std::string(argv[1]) == "compare";
    Options o;
    std::string error;
    bool help = false;
    // Keeps the arguments as they came, argv[0] included; RunWaferMode hands them to
    // RunLotInWorkers.
    o.args.assign(argv, argv + argc);
    // `compare` counts as 0 or 1 here. When it is 1 the array starts one place later, and Parser
    // skips the word "compare" in place of the program's own name.
    if (!Parser(argc - compare, argv + compare, compare ? 2 : 1).parse(o, help, error))
        return Fail(2, error + " (see --help)");
    if (help) {
        std::fputs(kUsage, stdout);
        std::fputs(ProcessDefaults().c_str(), stdout);
        std::fputs(("\nOperation kinds (--op-cost): " + OpKindList() + "\n").c_str(), stdout);
        return 0;
    }
    if (o.listDefects) {
        std::fputs(DefectTable().c_str(), stdout);
        return 0;
    }
    if (o.listFlow) {
        std::fputs(FlowListing().c_str(), stdout);
        return 0;
    }
    if (o.listHostOps) {
        std::fputs(HostOpListing().c_str(), stdout);
        return 0;
    }

    if (compare)
        return RunCompareMode(o);
    // Before the program is loaded or a file opened for writing, so a clash between the given
    // paths is found while the files are still as they were.
    error = CheckRunPaths(RunPaths(o), o.lot.lot);
    if (!error.empty())
        return Fail(2, error);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(o.program, ec))
        return Fail(2, "no test program at " + o.program);
    auto module = LoadModule(o.program, error);
    if (!module)
        return Fail(2, error);
    if (o.scenario.empty()) {
        // Only a wafer run needs the full set of exports. A scenario may call just a few, and
        // RunScenarioMode checks those it names.
        for (const std::string& name : RequiredExports())
            if (!module->hasExport(name))
                return Fail(2, "test program " + o.program + " has no export " + name);
    }

    // The settings both kinds of run share are put into the host here, before either mode opens
    // the trace or calls an export.
    Host host;
    host.realTime = o.realTime;
    host.opCost = o.opCost;
    host.trace.setHideSourceLines(o.hideSourceLines);

    return o.scenario.empty() ? RunWaferMode(o, host, *module) : RunScenarioMode(o, host, *module);
}

}  // namespace vt
