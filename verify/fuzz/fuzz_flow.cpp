// Touchdowns as the host's flow makes them (INIT; two to four touchdowns of
// the flow table's items in order, each followed by EOT; EOW at the end), or
// now and then any sequence of exports, repeats included, with every answer
// from the input and every check of host_checks.h.  Later touchdowns run on
// whatever the earlier ones left in the module.  The same input run twice
// on the module as loaded must make the same host calls, word for word
// (compared by their digest; where they differ, both runs are made again
// with their traces to show it), and leave the same module state.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "harness.h"
#include "module_memory.h"
#include "tester/flow/flow_table.h"

using namespace fuzz;

namespace {

// One run of the input; its trace text is kept only when asked for, to
// show where two runs part.
std::uint64_t RunOnce(const std::uint8_t* data, std::size_t size, TraceText text, std::vector<std::string>* trace)
{
    Run run(text);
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
    if (trace)
        *trace = run.trace();
    return run.digest();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KeepLoadState();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ModuleMemory::End firstEnd;
    const std::uint64_t first = RunOnce(data, size, TraceText::None, nullptr);
    ModuleMemory::CaptureEnd(firstEnd);
    const std::uint64_t second = RunOnce(data, size, TraceText::None, nullptr);
    if (first != second) {
        std::vector<std::string> a, b;
        RunOnce(data, size, TraceText::Kept, &a);
        RunOnce(data, size, TraceText::Kept, &b);
        ExpectSameTrace(a, b, "the same input run twice");
        std::fprintf(stderr, "hostile host: the same input run twice made host calls that differ in words their "
                             "traces do not show\n");
        std::abort();
    }
    const long differs = ModuleMemory::FirstDifference(firstEnd);
    if (differs >= 0) {
        std::fprintf(stderr, "hostile host: the same input run twice left different module state, first at %s\n",
                     ModuleMemory::NameAt(differs).c_str());
        std::abort();
    }
    return 0;
}
