/*
 * Connects a pin group only after selecting levels and presetting it.
 */
#include "program/frame/instruments.h"

void ConnectPatternPins(const char *pinGroup)
{
    SelectLevelSet("PAT_LEVE1");
    PresetPinGroup(pinGroup, 0);
    ConnectPinGroup(pinGroup, 1);
    // In seconds: 2 ms before the caller proceeds.
    Wait(0.002);
}
