#include "harness.h"

#include <cstdio>
#include <cstdlib>

#include "module_memory.h"

// Without the stack of every allocation: nearly half the time of a run
// went to recording them, and a report still shows where the bad access
// was.  ASAN_OPTIONS can still ask for them.
extern "C" const char* __asan_default_options() { return "malloc_context_size=0"; }

namespace fuzz {
namespace {
const bool g_printTraces = std::getenv("HOSTILE_TRACE") != nullptr;
}

void KeepLoadState() { ModuleMemory::KeepLoaded(); }

Run::Run(TraceText text)
{
    ModuleMemory::RestoreLoaded();
    if (text == TraceText::Kept || g_printTraces)
        host.trace.keepInMemory();
    BeginRun();
}

Run::~Run()
{
    if (!g_printTraces)
        return;
    std::fprintf(stderr, "---- run\n");
    for (const std::string& line : host.trace.lines())
        std::fprintf(stderr, "%s\n", line.c_str());
}

void Run::call(const ExportInfo& e, HostileResponder& answers)
{
    answers.nextSiteWords(host);
    host.responder = &answers;
    if (host.trace.enabled())
        host.trace.write(std::string(">> ") + e.name);
    CallChecked(e, answers.exportArgument(), host);
}

void ExpectSameTrace(const std::vector<std::string>& a, const std::vector<std::string>& b, const char* what)
{
    if (a == b)
        return;
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k])
        ++k;
    std::fprintf(stderr, "hostile host: %s: the traces differ at host call %zu of %zu / %zu:\n  %s\n  %s\n", what,
                 k + 1, a.size(), b.size(), k < a.size() ? a[k].c_str() : "(end)",
                 k < b.size() ? b[k].c_str() : "(end)");
    std::abort();
}

}  // namespace fuzz
