// What both front ends share when a program does not come back from an
// export: where the run was, and the report of exit() called inside one.
#include <cstdio>
#include <cstdlib>

#include "format.h"
#include "host.h"
#include "module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vt {
namespace {

const char* g_exitLoses = "";  // what the run loses, for the report's line

void OnExit()
{
    if (!CurrentExport().name)
        return;
    std::fflush(nullptr);  // a trace up to the call that exited, and what was printed
    std::fprintf(stderr, "tr6800: the program called exit inside %s%s%s\n", DescribeCurrentExport().c_str(),
                 *g_exitLoses ? "; " : "", g_exitLoses);
    std::fflush(stderr);
#if defined(_WIN32)
    StopExportWatchdog();  // the process ends with no other thread of ours running
    TerminateProcess(GetCurrentProcess(), kExitProgramExited);
#else
    _exit(kExitProgramExited);
#endif
}

}  // namespace

RunningExport& CurrentExport()
{
    static RunningExport running;
    return running;
}

std::string DescribeCurrentExport()
{
    const RunningExport& r = CurrentExport();
    std::string where = r.name ? r.name : "(no export)";
    std::string inside;
    if (r.wafer > 0)
        inside = "wafer " + FormatInt(r.wafer) + (r.touchdown > 0 ? ", touchdown " + FormatInt(r.touchdown) : "");
    const Host* host = Host::current();
    const std::string last = host && host->lastCall ? host->lastCall : "none";
    return where + " (" + (inside.empty() ? "" : inside + "; ") + "last host call " + last + ")";
}

void GuardAgainstExitInExport(const char* loses)
{
    g_exitLoses = loses;
    static bool installed = false;
    if (!installed)
        std::atexit(OnExit);
    installed = true;
}

}  // namespace vt
