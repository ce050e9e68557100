// For the checks only: the frame's hooks with test items that do nothing,
// except that the leakage item misbehaves on the touchdown the environment
// names, as a broken program would:
//   TR6800_FAULT=crash|hang|exit   TR6800_FAULT_AT=N (1-based touchdown, 1)
// A crash writes through a null pointer, a hang loops for ever, exit calls
// exit(0).  Each does a host call first, the one the report names.
#include <stdlib.h>
#include <string.h>

#include "program/frame/export.h"
#include "program/frame/host_api.h"

namespace {

int g_leakageRuns = 0;

void MaybeFault()
{
    const char* fault = getenv("TR6800_FAULT");
    const char* at = getenv("TR6800_FAULT_AT");
    if (!fault || ++g_leakageRuns != (at ? atoi(at) : 1))
        return;
    Delay(0.001);
    if (strcmp(fault, "crash") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (strcmp(fault, "hang") == 0) {
        volatile bool forever = true;
        while (forever) {
        }
    } else if (strcmp(fault, "exit") == 0) {
        exit(0);
    }
}

}  // namespace

PROBE_EXPORT_FN(Vdown_Vdown_test) { return true; }
PROBE_EXPORT_FN(Vup_Vup_test) { return true; }
PROBE_EXPORT_FN(Ioff_Ioff_test)
{
    MaybeFault();
    return true;
}
PROBE_EXPORT_FN(Vref_Pre_Vref_Pre_test) { return true; }
PROBE_EXPORT_FN(Trim_Fuse_Trim_Fuse_test) { return true; }
PROBE_EXPORT_FN(Vref_Aft_Vref_Aft_test) { return true; }
PROBE_EXPORT_FN(SER_VBAT_SER_VBAT) { return true; }
