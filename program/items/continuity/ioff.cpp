/* Supply leakage: the device powered at 2.7 V from both supplies and put in
 * its quiet state by pattern lines 3 to 12 with "CS" high, then each supply
 * narrowed to its 9 uA range and its current measured.  The two currents of
 * a site, in uA, add up to its leakage "Ioff".
 *
 * Leaves both supplies at 2.7 V, connected, back on their 0.09 A range: the
 * pre-trim reference measurement starts from that state. */
#include "program/frame/frame.h"
#include "program/frame/instruments.h"

/* Per site, in uA, from the latest run; element 0 for site 1. */
double g_ioffVcc[2];
double g_ioffIovdd[2];
double g_ioffValue[2];

static const double kSupplyVolts = 2.7;       /* V, also the logged condition */
/* Copied on purpose by verify/fuzz/host_checks.cpp (kExports),
 * verify/unit/test_continuity.cpp and verify/golden/ioff_leakage.scn. */
static const Limits kIoffLimits = {-1.0, 3.0}; /* uA */

PROBE_EXPORT_FN(Ioff_Ioff_test)
{
    SaveActiveSites();

    SetSupply("VCC", kSupplyVolts, 0, 4, 1);
    SetSupply("IOVDD", kSupplyVolts, 0, 4, 1);
    ForceVoltage("CS", 0.0, 1, 4, 1);
    ForceVoltage("Vref", 2.5, 1, 4, 1);
    ForceVoltage("AUX", 2.0, 1, 4, 1);
    Wait(0.01);
    ConnectPatternPins("DataIn");
    RunPattern(3, 12, 1, 3, 0);
    ForceVoltage("CS", 2.7, 1, 4, 1);
    Wait(0.01);

    /* Same voltage, 9 uA range: the leakage is read on the finest range. */
    SetSupply("VCC", kSupplyVolts, 0, 0, 1);
    SetSupply("IOVDD", kSupplyVolts, 0, 0, 1);
    Wait(0.005);

    /* Each supply's currents are scaled to uA before they are added. */
    (void)DpsMeasure("VCC", 0, 0, 2, 5, 0.00005, g_resultBuffers[BUFFER_IOFF_VCC], __LINE__);
    ReadBothSites(g_resultBuffers[BUFFER_IOFF_VCC], "VCC", g_ioffVcc);
    ScaleToMicroamps(g_ioffVcc);
    (void)DpsMeasure("IOVDD", 0, 0, 2, 5, 0.00005, g_resultBuffers[BUFFER_IOFF_IOVDD], __LINE__);
    ReadBothSites(g_resultBuffers[BUFFER_IOFF_IOVDD], "IOVDD", g_ioffIovdd);
    ScaleToMicroamps(g_ioffIovdd);
    for (int s = 0; s < 2; ++s)
        g_ioffValue[s] = g_ioffVcc[s] + g_ioffIovdd[s];

    LogActiveSites("Ioff", kSupplyVolts, "V", g_ioffValue, "uA", kIoffLimits);

    SetSupply("VCC", kSupplyVolts, 0, 4, 1);
    SetSupply("IOVDD", kSupplyVolts, 0, 4, 1);
    ForceVoltage("CS", 0.0, 1, 4, 1);
    ForceVoltage("Vref", 0.0, 1, 4, 0);
    Wait(0.005);

    /* Both elements go to the host, an inactive site's included. */
    JudgeSites(g_ioffValue, kIoffLimits.low, kIoffLimits.high);
    return true;
}
