// What the module itself costs per touchdown.
//
// The module (frame and test items, linked in) runs one whole touchdown,
// flow's items and EOT, against the replay host, which answers from a
// touchdown the virtual tester recorded for two passing dice.  The floor is
// the same touchdown's recorded host calls with the same words, without the
// module: what any program making these calls must pay.  It is measured
// two ways:
//   floor_compiled  the calls as straight-line code generated from the
//                   recording (every word a literal): the true floor;
//   floor_list      the calls made from a flat list of decoded calls, one
//                   dispatch per call; this pays for loading the words from
//                   memory and the dispatch, which the module does not.
// The figure is module / floor_compiled, measured side by side.
//
// Before anything is timed, the module's calls are compared word for word
// with the recording (twice, so that the second touchdown sees the state
// the first one left), and so are both floors'.
//
//   probe_bench [--recording TRACE] [--check-only] [benchmark options]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "compiled_touchdown.h"
#include "program/frame/export.h"
#include "program/frame/host_api.h"
#include "replay_host.h"
#include "trace_calls.h"
#include "tester/core/format.h"
#include "verify/program_exports.h"

#ifndef PROBE_BENCH_RECORDING
#define PROBE_BENCH_RECORDING ""
#endif

namespace bench {
namespace {

using ExportFn = ProgramExportFn;

ExportFn Lookup(const std::string& name)
{
    return FindProgramExport(name.c_str());
}

// What one benchmark iteration replays.
struct Setup {
    Recording rec;
    const Touchdown* td = nullptr;
    std::vector<ExportFn> exports;
    std::unique_ptr<MeasureResult[]> floorRecords;  // the floor's result buffers, one after the other
    std::vector<MeasureResult*> floorBuffers;       // [n] = buffer n of the recording
};
Setup g_setup;

// A recorded call's words, handed out in the order of the parameters.
class Words {
public:
    Words(const Call& c, MeasureResult* const* buffers) : c_(c), buffers_(buffers) {}
    template <class T>
    T next();

private:
    const Call& c_;
    MeasureResult* const* buffers_;
    int ns_ = 0, ni_ = 0, nd_ = 0;
    int32_t siteWords_[4];
    double perSite_[2];
};
template <>
inline const char* Words::next() { return c_.s[ns_++]; }
template <>
inline int Words::next() { return c_.i[ni_++]; }
template <>
inline double Words::next() { return c_.d[nd_++]; }
template <>
inline MeasureResult* Words::next() { return buffers_[c_.buffer]; }
template <>
inline int32_t* Words::next() { return c_.nullWords ? nullptr : siteWords_; }
template <>
inline double* Words::next()
{
    perSite_[0] = c_.d[nd_];
    perSite_[1] = c_.d[nd_ + 1];
    nd_ += 2;
    return c_.nullWords ? nullptr : perSite_;
}

// The braces take the words in order, as a call's arguments would not.
template <class R, class... A>
inline void Replay(R (*operation)(A...), Words& words)
{
    std::apply(operation, std::tuple<A...>{words.next<A>()...});
}

// One recorded call, made with its recorded words.
inline void MakeCall(const Call& c, MeasureResult* const* buffers)
{
    Words words(c, buffers);
    switch (c.op) {
#define VT_REPLAY_CALL(name, ordinal, parameters, kind) \
    case Op::name:                                      \
        Replay(&::name, words);                         \
        break;
        VT_HOST_OPERATIONS(VT_REPLAY_CALL)
#undef VT_REPLAY_CALL
    case Op::Count:
        break;
    }
}

bool RunModuleTouchdown()
{
    ReplayRewind(g_setup.td->firstAnswer);
    bool all = true;
    for (ExportFn fn : g_setup.exports)
        all &= fn(0);
    return all;
}

void RunCompiledFloor()
{
    ReplayRewind(g_setup.td->firstAnswer);
    CompiledTouchdown(g_setup.floorBuffers.data());
}

void RunFloor()
{
    ReplayRewind(g_setup.td->firstAnswer);
    const Call* c = g_setup.rec.calls.data() + g_setup.td->firstCall;
    const Call* end = g_setup.rec.calls.data() + g_setup.td->endCall;
    MeasureResult* const* buffers = g_setup.floorBuffers.data();
    for (; c != end; ++c)
        MakeCall(*c, buffers);
}

size_t AnswersIn(size_t first, size_t end)
{
    size_t n = 0;
    for (size_t k = first; k < end; ++k)
        n += g_setup.rec.calls[k].answer >= 0;
    return n;
}

bool Fail(const std::string& what)
{
    std::fprintf(stderr, "probe_bench: %s\n", what.c_str());
    return false;
}

// Loads the recording, runs INIT, and proves that module and floor make the
// recorded calls and use up exactly the recorded answers.
bool Prepare(const std::string& path)
{
    std::string error;
    Recording& rec = g_setup.rec;
    if (!ReadTrace(path, rec, error))
        return Fail(error);
    if (rec.init.size() != 1 || rec.init[0].name != "INIT_TextMode1" || rec.init[0].firstCall != 0)
        return Fail(path + ": the trace does not start with INIT_TextMode1");
    g_setup.td = FindPassingTouchdown(rec);
    if (!g_setup.td)
        return Fail(path + ": no touchdown of two passing dice through the flow's items and EOT");
    const Touchdown& td = *g_setup.td;
    for (const ExportRun& e : td.exports)
        g_setup.exports.push_back(Lookup(e.name));

    g_setup.floorRecords.reset(new MeasureResult[static_cast<size_t>(RESULT_RECORDS) * (rec.buffers + 1)]);
    for (int b = 0; b <= rec.buffers; ++b)
        g_setup.floorBuffers.push_back(&g_setup.floorRecords[static_cast<size_t>(b) * RESULT_RECORDS]);

    ReplayLoad(rec);
    ReplayRewind(0);
    ReplayCheckFrom(rec.init[0].firstCall, rec.init[0].endCall);
    bool returned = INIT_TextMode1(0);
    if (!ReplayCheckDone(error))
        return Fail("INIT_TextMode1 differs from the recording: " + error);
    if (!returned)
        return Fail("INIT_TextMode1 returned false");

    const size_t answers = AnswersIn(td.firstCall, td.endCall);
    for (int pass = 1; pass <= 2; ++pass) {
        ReplayCheckFrom(td.firstCall, td.endCall);
        returned = RunModuleTouchdown();
        if (!ReplayCheckDone(error))
            return Fail("touchdown " + vt::FormatInt(pass) + " of the module differs from the recording: " + error);
        if (!returned)
            return Fail("an export returned false");
        if (ReplayAnswersUsed() != answers)
            return Fail("the module used " + vt::FormatInt(static_cast<long long>(ReplayAnswersUsed())) +
                        " answers, the recording holds " + vt::FormatInt(static_cast<long long>(answers)));
    }
    const struct {
        const char* name;
        void (*run)();
    } floors[] = {{"list", RunFloor}, {"compiled", RunCompiledFloor}};
    if (kCompiledTouchdown != td.number || static_cast<size_t>(kCompiledCalls) != td.endCall - td.firstCall)
        return Fail("the compiled floor was generated from another recording; rebuild probe_bench");
    for (const auto& floor : floors) {
        ReplayCheckFrom(td.firstCall, td.endCall);
        ReplayCheckBuffers(g_setup.floorBuffers.data() + 1, rec.buffers);
        floor.run();
        if (!ReplayCheckDone(error))
            return Fail(std::string("the ") + floor.name + " floor differs from the recording: " + error);
        if (ReplayAnswersUsed() != answers)
            return Fail(std::string("the ") + floor.name + " floor used the wrong number of answers");
    }
    return true;
}

void ModuleTouchdown(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(RunModuleTouchdown());
    state.counters["host_calls"] = static_cast<double>(g_setup.td->endCall - g_setup.td->firstCall);
}

void FloorList(benchmark::State& state)
{
    for (auto _ : state) {
        RunFloor();
        benchmark::ClobberMemory();
    }
    state.counters["host_calls"] = static_cast<double>(g_setup.td->endCall - g_setup.td->firstCall);
}

void FloorCompiled(benchmark::State& state)
{
    for (auto _ : state) {
        RunCompiledFloor();
        benchmark::ClobberMemory();
    }
    state.counters["host_calls"] = static_cast<double>(g_setup.td->endCall - g_setup.td->firstCall);
}

// Keeps every repetition's time per touchdown, or the medians when only
// aggregates are reported.
class Collector : public benchmark::ConsoleReporter {
public:
    using Times = std::map<std::string, std::vector<double>>;  // seconds per touchdown
    Times real, cpu, medianReal, medianCpu;

    Collector() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations <= 0)
                continue;
            std::string name = r.run_name.function_name;
            if (r.run_type == Run::RT_Iteration) {
                real[name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
                cpu[name].push_back(r.cpu_accumulated_time / static_cast<double>(r.iterations));
            } else if (r.aggregate_name == "median") {
                // An aggregate counts the repetitions as its iterations.
                medianReal[name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
                medianCpu[name].push_back(r.cpu_accumulated_time / static_cast<double>(r.iterations));
                repetitions = r.repetitions;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Median seconds per touchdown, and how many repetitions it is over.
    bool median(bool useCpu, const std::string& name, double& out, long long& count) const
    {
        const Times& agg = useCpu ? medianCpu : medianReal;
        const Times& all = useCpu ? cpu : real;
        if (agg.count(name)) {
            out = agg.at(name).front();
            count = repetitions;
            return true;
        }
        if (!all.count(name))
            return false;
        std::vector<double> v = all.at(name);
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        out = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
        count = static_cast<long long>(n);
        return true;
    }

private:
    long long repetitions = 0;
};

std::string Us(double seconds) { return vt::FormatFixed(seconds * 1e6, 2) + " us"; }

void PrintRatio(const Collector& c)
{
    const size_t calls = g_setup.td->endCall - g_setup.td->firstCall;
    double m = 0, fc = 0, fl = 0;
    long long n = 0, ignored = 0;
    if (!c.median(true, "module_touchdown", m, n) || !c.median(true, "floor_compiled", fc, ignored) ||
        !c.median(true, "floor_list", fl, ignored))
        return;
    std::printf("\nModule overhead: touchdown %d of the recording, %zu host calls; CPU time, median of %lld "
                "repetitions\n",
                g_setup.td->number, calls, n);
    std::printf("  module touchdown %s, compiled floor %s (%.2f ns a call), list floor %s (%.2f ns a call)\n",
                Us(m).c_str(), Us(fc).c_str(), fc * 1e9 / static_cast<double>(calls), Us(fl).c_str(),
                fl * 1e9 / static_cast<double>(calls));
    std::printf("  ratio module / compiled floor %.3f (goal at most 1.2): %s; module / list floor %.3f\n", m / fc,
                m / fc <= 1.2 ? "met" : "NOT met", m / fl);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv)
{
    std::string recording = PROBE_BENCH_RECORDING;
    bool checkOnly = false;
    std::vector<char*> rest{argv[0]};
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--recording") == 0 && k + 1 < argc)
            recording = argv[++k];
        else if (std::strcmp(argv[k], "--check-only") == 0)
            checkOnly = true;
        else
            rest.push_back(argv[k]);
    }
    if (recording.empty()) {
        std::fprintf(stderr, "probe_bench: no recording (--recording TRACE)\n");
        return 2;
    }
    if (!bench::Prepare(recording))
        return 1;
    const bench::Touchdown& td = *bench::g_setup.td;
    if (checkOnly) {
        std::printf("module and both floors make the %zu recorded calls of touchdown %d with the recorded words\n",
                    td.endCall - td.firstCall, td.number);
        return 0;
    }

    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 2;
    benchmark::RegisterBenchmark("module_touchdown", bench::ModuleTouchdown)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("floor_compiled", bench::FloorCompiled)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("floor_list", bench::FloorList)->Unit(benchmark::kMicrosecond);
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    bench::PrintRatio(collector);
    return 0;
}
