// One export at a time: alone on the module as it was loaded, then again
// with the same answers after other exports have run first with answers of
// their own.  Besides every check of host_checks.h, its host calls must be
// the same both times, call for call: an item reads nothing that another
// one left behind, except the pre-trim reference that trimming takes, so
// that item never runs before trimming here.
//
// Input: the export (first byte), then the answers to it from the front and
// the exports before it, with their answers, from the back.
#include <cstddef>
#include <cstdint>

#include "harness.h"

using namespace fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KeepLoadState();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const ExportInfo& item = kExports[data[0] % kExportCount];
    const ExportInfo& preTrim = ExportNamed("Vref_Pre_Vref_Pre_test");
    const bool trims = item.role == Role::Trim;
    ++data;
    --size;

    std::vector<std::string> alone;
    {
        Run run(TraceText::Kept);
        FuzzInput in(data, size);
        HostileResponder answers(in);
        run.call(item, answers);
        alone = run.trace();
    }

    Run run(TraceText::Kept);
    FuzzInput back(data, size, /*fromBack=*/true);
    HostileResponder others(back);
    for (int n = back.pick(8); n > 0; --n) {
        const ExportInfo& e = kExports[back.pick(kExportCount)];
        if (&e != &item && !(trims && &e == &preTrim))
            run.call(e, others);
    }
    run.host.resetBufferNames();
    const std::size_t from = run.trace().size();
    FuzzInput in(data, size);
    HostileResponder answers(in);
    run.call(item, answers);
    ExpectSameTrace(alone, std::vector<std::string>(run.trace().begin() + from, run.trace().end()), item.name);
    return 0;
}
