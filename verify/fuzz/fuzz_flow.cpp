// Touchdowns as the host's flow makes them (INIT; two to four touchdowns of
// the flow table's items in order, each followed by EOT; EOW at the end), or
// now and then any sequence of exports, repeats included, with every answer
// from the input and every check of host_checks.h.  Later touchdowns run on
// whatever the earlier ones left in the module.  The same input run twice
// on the module as loaded must give the same trace and leave the same
// module state.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "harness.h"
#include "module_memory.h"
#include "tester/flow/flow_table.h"

using namespace fuzz;

namespace {

// The trace of a run in 64 bits (FNV-1a over its lines): the two runs of
// an input are compared by it, and only when they differ run again with
// their traces kept, to show where.
std::uint64_t Digest(const std::vector<std::string>& lines)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const std::string& line : lines) {
        for (unsigned char c : line)
            h = (h ^ c) * 1099511628211ull;
        h = (h ^ '\n') * 1099511628211ull;
    }
    return h;
}

struct Outcome {
    std::uint64_t digest = 0;
    std::vector<std::string> trace;  // kept only when asked for
};

void RunOnce(const std::uint8_t* data, std::size_t size, Outcome& out, bool keepTrace, ModuleMemory::Image& end)
{
    Run run;
    FuzzInput in(data, size);
    HostileResponder answers(in);
    if (in.pick(4) != 3) {
        run.call(ExportNamed("INIT_TextMode1"), answers);
        for (int touchdown = 2 + in.pick(3); touchdown > 0; --touchdown) {
            for (const vt::FlowItem& item : vt::Flow())
                run.call(ExportNamed(item.exportName), answers);
            run.call(ExportNamed("EOT_TextMode1"), answers);
        }
        run.call(ExportNamed("EOW_TextMode1"), answers);
    } else {
        for (int n = 1 + in.pick(16); n > 0; --n)
            run.call(kExports[in.pick(kExportCount)], answers);
    }
    out.digest = Digest(run.trace());
    if (keepTrace)
        out.trace = run.trace();
    ModuleMemory::CaptureInto(end);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KeepLoadState();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Outcome first, second;
    static ModuleMemory::Image firstEnd, secondEnd;
    RunOnce(data, size, first, false, firstEnd);
    RunOnce(data, size, second, false, secondEnd);
    if (first.digest != second.digest) {
        RunOnce(data, size, first, true, firstEnd);
        RunOnce(data, size, second, true, secondEnd);
        ExpectSameTrace(first.trace, second.trace, "the same input run twice");
        std::fprintf(stderr, "hostile host: the same input run twice gave traces of different digests\n");
        std::abort();
    }
    if (firstEnd != secondEnd) {
        std::fprintf(stderr, "hostile host: the same input run twice left different module state\n");
        std::abort();
    }
    return 0;
}
