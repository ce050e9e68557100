// The command line both front ends share.
#pragma once

#include <string>

namespace vt {

// Exit status: 0 done, 1 the test program misbehaved (convention fault,
// output could not be written), 2 bad input (options, files, program),
// 3 the output folder is in use by another run.
inline constexpr int kExitBusy = 3;
int TesterMain(int argc, char** argv);

// The command line of a run checked as TesterMain checks it before it
// loads the program (options, values, paths): "" when it is accepted,
// otherwise the one line TesterMain prints.
std::string CheckCommandLine(int argc, char** argv);

// Prints "tr6800: MESSAGE" on standard error and returns `status`.
int Fail(int status, const std::string& message);

}  // namespace vt
