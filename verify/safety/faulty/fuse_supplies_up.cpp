/* Pulses a fuse with both supplies up, then powers down cleanly. */
#include "program/frame/export.h"
#include "program/frame/instruments.h"

PROBE_EXPORT_FN(Vdown_Vdown_test)
{
    SetSupply("VCC", 2.7, 0, 4, 1);
    SetSupply("IOVDD", 2.7, 0, 4, 1);
    ForceVoltage("Trim_T1", 5.0, 2, 5, 1);
    Wait(0.005);
    ForceVoltage("Trim_T1", 0.0, 2, 5, 1);
    ForceVoltage("Trim_T1", 0.0, 2, 5, 0);
    SetSupply("VCC", 0.0, 0, 4, 1);
    SetSupply("IOVDD", 0.0, 0, 4, 1);
    SetSupply("VCC", 0.0, 0, 4, 0);
    SetSupply("IOVDD", 0.0, 0, 4, 0);
    return true;
}
