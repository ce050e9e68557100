/* Reference after trimming: the device, unpowered since the fuse pulses, is
 * powered at 2.7 V with "CS" low and "AUX" at 2 V; pattern lines 13 to 22
 * run, "CS" goes high, and the trimmed reference at the "Vref" pad is read
 * with the channel forcing zero current, then the current VCC delivers on
 * its 0.9 mA range.  Logged as "Vref2" and "Iref2"; the reference must now
 * lie within 25 mV of 2.5 V, the current within the pre-trim limits.
 *
 * Ends powered: both supplies at 2.7 V on their 0.09 A range, "CS" low,
 * "AUX" at 2 V, "DataIn" connected, "RL_1" and "RL_2" closed.  The battery
 * conversion that follows switches no supply itself. */
#include "program/frame/frame.h"
#include "program/frame/instruments.h"

static double g_postTrimVref[2]; /* V */
static double g_postTrimIref[2]; /* uA */

/* Copied on purpose by verify/fuzz/host_checks.cpp (kExports) and
 * verify/golden/vref_aft.scn (on and just outside). */
static const Limits kVref2Limits = {2.475, 2.525}; /* V */
static const Limits kIref2Limits = {272.0, 641.0}; /* uA */

/* Relays "RL_1" and "RL_2" closed, both supplies at 2.7 V on their 0.09 A
 * range, "CS" low: how the item starts, and the state it leaves. */
static void PowerUpWithCsLow(void)
{
    CloseRelay("RL_1");
    CloseRelay("RL_2");
    Wait(0.005);
    SetSupply("VCC", 2.7, 0, 4, 1);
    SetSupply("IOVDD", 2.7, 0, 4, 1);
    ForceVoltage("CS", 0.0, 1, 4, 1);
}

PROBE_EXPORT_FN(Vref_Aft_Vref_Aft_test)
{
    SaveActiveSites();

    PowerUpWithCsLow();
    ForceVoltage("AUX", 2.0, 1, 4, 1);
    ForceCurrent("Vref", 0.0, 1, 0, 1);
    Wait(0.01);
    ConnectPatternPins("DataIn");
    RunPattern(13, 22, 1, 13, 0);
    ForceVoltage("CS", 2.7, 1, 4, 1);
    Wait(0.005);

    (void)ViMeasure("Vref", 0, 0, 0, 0, 2, 20, 0.00005, g_resultBuffers[BUFFER_POST_TRIM_VREF], __LINE__);
    ReadBothSites(g_resultBuffers[BUFFER_POST_TRIM_VREF], "Vref", g_postTrimVref);
    ForceVoltage("Vref", 0.0, 1, 0, 0);
    Wait(0.005);
    LogActiveSites("Vref2", 0.0, "", g_postTrimVref, "V", kVref2Limits);

    /* VCC stays at 2.7 V, now on its 0.9 mA range; the current is read
     * with the relays open. */
    SetSupply("VCC", 2.7, 0, 2, 1);
    Wait(0.005);
    OpenRelay("RL_1");
    OpenRelay("RL_2");
    Wait(0.01);
    (void)DpsMeasure("VCC", 0, 0, 2, 5, 0.00005, g_resultBuffers[BUFFER_POST_TRIM_VCC], __LINE__);
    ReadBothSites(g_resultBuffers[BUFFER_POST_TRIM_VCC], "VCC", g_postTrimIref);
    ScaleToMicroamps(g_postTrimIref);
    LogActiveSites("Iref2", 0.0, "", g_postTrimIref, "uA", kIref2Limits);

    /* Back to the powered state the next item converts on. */
    PowerUpWithCsLow();
    Wait(0.005);

    double sitePass[2];
    StartSitePass(sitePass);
    CheckBothSites(g_postTrimVref, kVref2Limits, sitePass);
    CheckBothSites(g_postTrimIref, kIref2Limits, sitePass);
    JudgeSites(sitePass, 0.9, 1.1);
    return true;
}
