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

void RunOnce(const std::uint8_t* data, std::size_t size, std::vector<std::string>& trace,
             ModuleMemory::Image& end)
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
    trace = run.trace();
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
    std::vector<std::string> first, second;
    static ModuleMemory::Image firstEnd, secondEnd;
    RunOnce(data, size, first, firstEnd);
    RunOnce(data, size, second, secondEnd);
    ExpectSameTrace(first, second, "the same input run twice");
    if (firstEnd != secondEnd) {
        std::fprintf(stderr, "hostile host: the same input run twice left different module state\n");
        std::abort();
    }
    return 0;
}
