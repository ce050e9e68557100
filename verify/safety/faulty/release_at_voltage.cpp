/* Releases VCC while it still sits at 2.7 V. */
#include "program/frame/export.h"
#include "program/frame/instruments.h"

PROBE_EXPORT_FN(Vdown_Vdown_test)
{
    SetSupply("VCC", 2.7, 0, 4, 1);
    Wait(0.005);
    SetSupply("VCC", 2.7, 0, 4, 0);
    return true;
}
