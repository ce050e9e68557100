// Ctrl-C and SIGTERM ask a wafer run to stop after the touchdown in hand:
// the run ends the wafer (EOT, EOW), writes the datalogs of the dice it
// tested, marked incomplete, and exits 130 (Ctrl-C) or 143 (SIGTERM), as a
// shell reports a process those signals ended.  A second request ends the
// process at once; the output folder keeps its earlier set.
//
// Under Win32 a console's Ctrl-C and Ctrl-Break reach the process as
// console control events (SetConsoleCtrlHandler) and count as Ctrl-C; a
// console closing counts as SIGTERM.
#pragma once

#include <string>

namespace vt {

void InstallStopHandlers();
// A worker leaves Ctrl-C to the run that started it, which tells it.
void IgnoreInterrupts();
// Asks for a stop as the signal would (for workers told by their parent).
void RequestStop(int signal);
// 0 while no stop was asked for; else the signal number (2 or 15).
int StopSignal();
// "interrupted (SIGINT)" and the like; "" while no stop was asked for.
std::string StopReason();
// 128 + the signal, the status of a run that stopped on request.
inline int StopExitStatus(int signal) { return 128 + signal; }

}  // namespace vt
