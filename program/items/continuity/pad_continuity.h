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
 * sequence and the per-pad step exist once, here.
 */
#ifndef PROBE_PAD_CONTINUITY_H
#define PROBE_PAD_CONTINUITY_H

#include "program/frame/frame.h"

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

/* The whole item: site set, supplies at 0 V, one pass over the pad table
 * that ends as soon as both sites have failed, supplies off, site set
 * restored, pass flags judged.  Each pad: switch it in, force, settle,
 * measure, release, switch it out, read both sites, log each site that
 * still passes, then check both against the limits. */
void RunContinuityTest(const ContinuityPolarity &polarity);

#endif
