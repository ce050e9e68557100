/* Reference before trimming: on the device as the leakage item leaves it
 * (both supplies at 2.7 V), pattern lines 13 to 22 switch the reference on
 * and "CS" is raised; its voltage at the "Vref" pad is read with the channel
 * forcing zero current, then the current VCC delivers on its 0.9 mA range.
 * Logged as "Vref1" and "Iref1" and judged against wide limits.
 *
 * Powers nothing up; ends with the device fully powered down and "RL_1",
 * "RL_2" open, the state in which the fuses are pulsed.  g_preTrimVref stays
 * for the trim item, whatever the judgement. */
#include "program/frame/frame.h"
#include "program/frame/instruments.h"
#include "program/items/trim/trim_state.h"

double g_preTrimVref[2]; /* V */
static double g_preTrimIref[2]; /* uA */

/* Copied on purpose by verify/fuzz/host_checks.cpp (kExports),
 * verify/unit/test_frame.cpp (the limit rule) and verify/golden/vref_pre.scn
 * (on and just outside). */
static const Limits kVref1Limits = {2.35, 2.65}; /* V */
static const Limits kIref1Limits = {272.0, 641.0}; /* uA */

/* With "RL_1" and "RL_2" closed: the pattern pins released, the supplies
 * to 0 V while still connected, the channels released, then the supplies;
 * the relays open last. */
static void PowerDown(void)
{
    CloseRelay("RL_1");
    CloseRelay("RL_2");
    Wait(0.005);
    PresetPinGroup("DataIn", 0);
    ConnectPinGroup("DataIn", 0);
    Wait(0.002);
    SetSupply("VCC", 0.0, 0, 4, 1);
    SetSupply("IOVDD", 0.0, 0, 4, 1);
    ForceVoltage("CS", 0.0, 1, 4, 0);
    ForceVoltage("Vref", 0.0, 1, 4, 0);
    ForceVoltage("AUX", 0.0, 1, 4, 0);
    Wait(0.01);
    SetSupply("VCC", 0.0, 0, 4, 0);
    SetSupply("IOVDD", 0.0, 0, 4, 0);
    Wait(0.002);
    OpenRelay("RL_1");
    OpenRelay("RL_2");
    Wait(0.005);
}

PROBE_EXPORT_FN(Vref_Pre_Vref_Pre_test)
{
    SaveActiveSites();

    CloseRelay("RL_1");
    CloseRelay("RL_2");
    Wait(0.005);
    ConnectPatternPins("DataIn");
    RunPattern(13, 22, 1, 13, 0);
    ForceVoltage("CS", 2.7, 1, 4, 1);
    ForceCurrent("Vref", 0.0, 1, 0, 1);
    Wait(0.01);

    (void)ViMeasure("Vref", 0, 0, 0, 0, 2, 20, 0.00005, g_resultBuffers[BUFFER_PRE_TRIM_VREF], __LINE__);
    ReadBothSites(g_resultBuffers[BUFFER_PRE_TRIM_VREF], "Vref", g_preTrimVref);
    ForceVoltage("Vref", 0.0, 1, 0, 0);
    Wait(0.002);
    LogActiveSites("Vref1", 0.0, "", g_preTrimVref, "V", kVref1Limits);

    /* VCC stays at 2.7 V, now on its 0.9 mA range; the current is read
     * with the relays open. */
    SetSupply("VCC", 2.7, 0, 2, 1);
    OpenRelay("RL_1");
    OpenRelay("RL_2");
    Wait(0.005);
    (void)DpsMeasure("VCC", 0, 0, 2, 5, 0.00005, g_resultBuffers[BUFFER_PRE_TRIM_VCC], __LINE__);
    ReadBothSites(g_resultBuffers[BUFFER_PRE_TRIM_VCC], "VCC", g_preTrimIref);
    ScaleToMicroamps(g_preTrimIref);
    LogActiveSites("Iref1", 0.0, "", g_preTrimIref, "uA", kIref1Limits);

    PowerDown();

    double sitePass[2];
    StartSitePass(sitePass);
    CheckBothSites(g_preTrimVref, kVref1Limits, sitePass);
    CheckBothSites(g_preTrimIref, kIref1Limits, sitePass);
    JudgeSites(sitePass, 0.9, 1.1);
    return true;
}
