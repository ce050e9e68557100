/* Forces 2.7 V on AUX for 10 ms while VCC, its rail, sits at 0 V. */
#include "program/frame/export.h"
#include "program/frame/instruments.h"

PROBE_EXPORT_FN(Vdown_Vdown_test)
{
    SetSupply("VCC", 0.0, 0, 4, 1);
    ForceVoltage("AUX", 2.7, 1, 4, 1);
    Wait(0.01);
    ForceVoltage("AUX", 0.0, 1, 4, 0);
    SetSupply("VCC", 0.0, 0, 4, 0);
    return true;
}
