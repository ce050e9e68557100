// TR6800.EXE: the virtual tester as a Win32 host.  It exports the host
// operations by ordinal (see the .def made from program/frame/tr6800.def) and
// loads the real test program DLL.
#include "tester/core/cli.h"

int main(int argc, char** argv) { return vt::TesterMain(argc, argv); }
