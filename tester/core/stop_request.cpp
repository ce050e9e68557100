/*
 * Holds one stop request for the process in an atomic number. Signal handlers, console events and
 * RequestStop all go through Note, which keeps the first signal; StopSignal and StopReason only
 * read it, so stopping in good order is left to code that polls them.
 */
#include "stop_request.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vt {
namespace {

constexpr int kInterrupt = 2, kTerminate = 15;
std::atomic<int> requested{0};

// The first request is noted; the second ends the process at once, with
// the status of the signal, leaving whatever was put in place before.
void Note(int signal)
{
    int none = 0;
    // The exchange succeeds only while the value is 0, so two requests that race cannot both count
    // as the first.
    if (requested.compare_exchange_strong(none, signal))
        return;
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(StopExitStatus(signal)));
#else
    // _exit may be called from a signal handler; it runs no exit handlers or destructors and
    // flushes no stdio buffers. A second Ctrl-C gives 128 + 2 = 130.
    _exit(StopExitStatus(signal));
#endif
}

#if defined(_WIN32)
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        Note(kInterrupt);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        Note(kTerminate);
        return TRUE;
    default:
        return FALSE;
    }
}
#else
void OnSignal(int signal) { Note(signal == SIGINT ? kInterrupt : kTerminate); }
#endif

}  // namespace

void InstallStopHandlers()
{
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    // The zeroed flags leave out SA_RESTART, so a signal can make a blocking call return early
    // with EINTR.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

void IgnoreInterrupts()
{
#if defined(_WIN32)
    SetConsoleCtrlHandler(nullptr, TRUE);
#else
    signal(SIGINT, SIG_IGN);
#endif
}

void RequestStop(int signal) { Note(signal); }

int StopSignal() { return requested.load(); }

std::string StopReason()
{
    switch (requested.load()) {
    case 0:
        return "";
    case kInterrupt:
        return "interrupted (SIGINT)";
    default:
        return "terminated (SIGTERM)";
    }
}

}  // namespace vt
