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
 * the limits (the host judges the pass flags once, after the last pad).
 * `passing` has bit s set while site index s passes; the pads pass it on as
 * one word, tested in an instruction, where the host's 1.0 / 0.0 doubles
 * need a comparison with its unordered case each.  Returns the sites that
 * still pass. */
static unsigned MeasurePadContinuity(const ContinuityPad &pad, const ContinuityPolarity &polarity, unsigned passing)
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
    double *values = polarity.values;
    ReadBothSites(polarity.buffer, pad.channel, values);
    unsigned inside = 0;
    for (int s = 0; s < 2; ++s)
        if (CheckSiteLimit(values[s], polarity.limits.low, polarity.limits.high))
            inside |= 1u << s;

    /* A site's row goes out while it still passes, so the pad at which it
     * fails is logged and none after it; both sites are judged regardless. */
    for (int s = 0; s < 2; ++s)
        if (passing & (1u << s))
            LogRow(s + 1, pad.item, polarity.condition, "uA", values[s], "V", polarity.limits);
    return passing & inside;
}

void RunContinuityTest(const ContinuityPolarity &polarity)
{
    SaveActiveSites();
    if (polarity.closeFirst)
        CloseRelay(polarity.closeFirst);
    SuppliesAtZero(1);
    Wait(kSupplySettle);
    unsigned passing = (SiteActive(0) ? 1u : 0u) | (SiteActive(1) ? 2u : 0u);

    /* Once both sites have failed the remaining pads are not touched at all;
     * the first pad is, even with no site active. */
    for (int p = 0; p < polarity.padCount; ++p) {
        passing = MeasurePadContinuity(polarity.pads[p], polarity, passing);
        if (passing == 0)
            break;
    }

    if (polarity.openAfterPads)
        OpenRelay(polarity.openAfterPads);
    SuppliesAtZero(0);
    Wait(polarity.endWait);
    RestoreActiveSites();
    double sitePass[2] = {(passing & 1u) ? 1.0 : 0.0, (passing & 2u) ? 1.0 : 0.0};
    JudgeSites(sitePass, kPassWindow.low, kPassWindow.high);
}
