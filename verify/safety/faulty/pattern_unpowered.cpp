/* Runs the reference pattern on the pins of a die whose supplies are off. */
#include "program/frame/export.h"
#include "program/frame/instruments.h"

PROBE_EXPORT_FN(Vdown_Vdown_test)
{
    SelectLevelSet("PAT_LEVE1");
    PresetPinGroup("DataIn", 0);
    ConnectPinGroup("DataIn", 1);
    RunPattern(13, 22, 1, 13, 0);
    ConnectPinGroup("DataIn", 0);
    return true;
}
