/* Pad continuity at a forced current, shared by both polarities.
 *
 * With both supplies held at 0 V, a current is forced into one pad at a time
 * and the pad voltage is measured on both sites at once: the protection diode
 * of a good pad clamps it inside the window, an open pad runs to the
 * channel's compliance and a short sits near 0 V.  Pads with a VI channel of
 * their own are forced directly; the others are switched one at a time onto
 * the shared channel "PIN_OS" through their own relay.
 *
 * The two polarities differ only in the values of ContinuityPolarity; the
 * sequence and the per-pad step exist once, here.  They are inline, each
 * item's call unrolled over its pad table (see RunContinuityTest).
 */
#ifndef PROBE_PAD_CONTINUITY_H
#define PROBE_PAD_CONTINUITY_H

#include "program/frame/frame.h"
#include "program/frame/instruments.h"

/* One row of a pad table.  `relay` is nullptr for a pad measured on its own
 * channel; a relay pad names "PIN_OS" as its channel. */
struct ContinuityPad {
    const char *item;    /* datalog item name */
    const char *relay;   /* relay that puts the pad on the channel, or nullptr */
    ResultName channel;  /* channel forced, measured and looked up */
    double settle;       /* s between forcing and measuring */
};

/* Everything in which one polarity differs from the other. */
struct ContinuityPolarity {
    const ContinuityPad *pads;
    int padCount;
    double current;              /* A forced into each pad */
    double condition;            /* datalog condition, in "uA" */
    Limits limits;               /* V, both bounds pass */
    const char *closeFirst;      /* relay closed before the supplies, or nullptr */
    const char *openAfterPads;   /* relay opened after the last pad, or nullptr */
    double endWait;              /* s after the supplies are switched off */
    MeasureResult *buffer;       /* this item's own result buffer */
    double *values;              /* this item's value array: the pad just measured */
};

/* Voltage of the pad measured last by each item, element 0 for site 1. */
extern double g_vdownValue[2];
extern double g_vupValue[2];

/* A pad relay gets 1 ms to settle after closing and after opening. */
static const double kRelaySettle = 0.001;
/* Supplies at 0 V before the first pad is forced, 2 ms. */
static const double kSupplySettle = 0.002;
/* Pass flags 1.0 / 0.0 sit inside / outside this window of JudgeSites.
 * Copied on purpose by verify/fuzz/host_checks.cpp (kExports). */
static const Limits kPassWindow = {0.9, 1.1};

static inline void SuppliesAtZero(int connect)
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
static inline unsigned MeasurePadContinuity(const ContinuityPad &pad, const ContinuityPolarity &polarity,
                                            unsigned passing)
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

/* The whole item: site set, supplies at 0 V, one pass over the pad table
 * that ends as soon as both sites have failed, supplies off, site set
 * restored, pass flags judged.
 *
 * Inline, and its pad loop unrolled by the compiler (16 is more than the 13
 * pads), as the power-down in frame/hooks.cpp: each item hands it its own
 * constant polarity, so every pad's relay, channel, packed name and waits
 * compile to constants and the table to its pads in a row, without a row
 * to load and a relay to test at run time. */
static inline void RunContinuityTest(const ContinuityPolarity &polarity)
{
    SaveActiveSites();
    if (polarity.closeFirst)
        CloseRelay(polarity.closeFirst);
    SuppliesAtZero(1);
    Wait(kSupplySettle);
    unsigned passing = (SiteActive(0) ? 1u : 0u) | (SiteActive(1) ? 2u : 0u);

    /* Once both sites have failed the remaining pads are not touched at all;
     * the first pad is, even with no site active. */
#pragma GCC unroll 16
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

#endif
