/* Shorthands for the host calls whose fixed words never change: the zero
 * words and the trailing 1 are filled in here, once, so a test item's
 * sequence reads as its steps.  They are inline: each is one host call, and
 * a touchdown makes hundreds.  Measurements are called directly by the
 * items, since the host wants the calling statement's own line number.
 */
#ifndef PROBE_INSTRUMENTS_H
#define PROBE_INSTRUMENTS_H

#include "program/frame/host_api.h"

static inline void CloseRelay(const char *relay) { SetRelay(relay, 1, 0, 0); }
static inline void OpenRelay(const char *relay) { SetRelay(relay, 0, 0, 0); }
static inline void Wait(double seconds) { Delay(seconds); }

/* ViForceVoltage with its eight zero words and the final 1. */
static inline void ForceVoltage(const char *channel, double volts, int mode, int range, int connect)
{
    ViForceVoltage(channel, volts, mode, range, connect, 0, 0, 0, 0, 0, 0, 0, 0, 1);
}

/* ViForceCurrent with its thirteen zero words and the final 1. */
static inline void ForceCurrent(const char *channel, double amps, int mode, int range, int connect)
{
    ViForceCurrent(channel, amps, mode, range, connect, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
}

/* The current limit the host pairs with each supply range. */
static inline double SupplyCurrentLimit(int range)
{
    static const struct {
        int range;
        double currentLimit; /* A */
    } kSupplyRanges[] = {
        /* range  limit */
        {4, 0.09},
        {2, 0.0009},
        {0, 0.000009},
    };
    for (const auto &row : kSupplyRanges)
        if (row.range == range)
            return row.currentLimit;
    return kSupplyRanges[0].currentLimit; /* unreachable: every caller passes a listed range */
}

/* DpsSet with the current limit of the range, its zero words and the final 1. */
static inline void SetSupply(const char *supply, double volts, int mode, int range, int connect)
{
    DpsSet(supply, volts, 0, 0, mode, range, SupplyCurrentLimit(range), 0, 0, connect, 1);
}

/* SelectLevelSet("PAT_LEVE1"), preset and connect a pin group, 2 ms. */
static inline void ConnectPatternPins(const char *pinGroup)
{
    SelectLevelSet("PAT_LEVE1");
    PresetPinGroup(pinGroup, 0);
    ConnectPinGroup(pinGroup, 1);
    Wait(0.002);
}

#endif
