// TR6800 report FILE.stdf [--out DIR]: the map and report of a datalog.
#pragma once

namespace vt {

// argv[0] is "report"; `usage` is printed for --help.  Exit status as for
// the wafer run: 0 done, 1 an output could not be written, 2 bad input.
int RunReportCommand(int argc, char** argv, const char* usage);

}  // namespace vt
