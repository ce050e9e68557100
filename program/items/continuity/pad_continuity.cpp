#include "program/items/continuity/pad_continuity.h"

#include "program/frame/instruments.h"

/* A pad relay gets 1 ms to settle after closing and after opening. */
static const double kRelaySettle = 0.001;
/* Supplies at 0 V before the first pad is forced, 2 ms. */
static const double kSupplySettle = 0.002;
/* Pass flags 1.0 / 0.0 sit inside / outside this window of JudgeSites.
 * Copied on purpose by verify/fuzz/host_checks.cpp (kExports). */
static const Limits kPassWindow = {0.9, 1.1};

static void SuppliesAtZero(int connect)
{
    SetSupply("VCC", 0.0, 1, 4, connect);
    SetSupply("IOVDD", 0.0, 1, 4, connect);
}

/* One pad: switch it in, force, settle, measure, release, switch it out,
 * read both sites, log each site that still passes, then check both against
 * the limits (the host judges the pass flags once, after the last pad). */
static void MeasurePadContinuity(const ContinuityPad &pad, const ContinuityPolarity &polarity, double sitePass[2])
{
    if (pad.relay) {
        CloseRelay(pad.relay);
        Wait(kRelaySettle);
    }
    ForceCurrent(pad.channel.text, polarity.current, 0, 2, 1);
    Wait(pad.settle);
    (void)ViMeasure(pad.channel.text, 0, 0, 0, 0, 0, 0, 0.0, polarity.buffer, __LINE__);
    ForceVoltage(pad.channel.text, 0.0, 0, 2, 0);
    if (pad.relay) {
        OpenRelay(pad.relay);
        Wait(kRelaySettle);
    }

    /* Every relay pad is read back as "PIN_OS": the buffer is reused for
     * each pad, and the host's fresh record is the first one of that name. */
    ReadBothSites(polarity.buffer, pad.channel, polarity.values);

    /* A site's row goes out while it still passes, so the pad at which it
     * fails is logged and none after it; both sites are judged regardless. */
    for (int s = 0; s < 2; ++s)
        if (sitePass[s] == 1.0)
            LogRow(s + 1, pad.item, polarity.condition, "uA", polarity.values[s], "V", polarity.limits);
    CheckBothSites(polarity.values, polarity.limits, sitePass);
}

void RunContinuityTest(const ContinuityPolarity &polarity)
{
    double sitePass[2] = {0.0, 0.0};

    SaveActiveSites();
    if (polarity.closeFirst)
        CloseRelay(polarity.closeFirst);
    SuppliesAtZero(1);
    Wait(kSupplySettle);
    StartSitePass(sitePass);

    /* Once both sites have failed the remaining pads are not touched at all. */
    for (int p = 0; p < polarity.padCount; ++p) {
        MeasurePadContinuity(polarity.pads[p], polarity, sitePass);
        if (sitePass[0] == 0.0 && sitePass[1] == 0.0)
            break;
    }

    if (polarity.openAfterPads)
        OpenRelay(polarity.openAfterPads);
    SuppliesAtZero(0);
    Wait(polarity.endWait);
    RestoreActiveSites();
    JudgeSites(sitePass, kPassWindow.low, kPassWindow.high);
}
