/*
 * Wraps the long host calls in short ones, each a single pass-through that keeps no state; only
 * the supply setter looks something up, taking its current limit from a table keyed by range.
 */
#include "instruments.h"

void CloseRelay(const char *relay) { SetRelay(relay, 1, 0, 0); }
void OpenRelay(const char *relay) { SetRelay(relay, 0, 0, 0); }
void Wait(double seconds) { Delay(seconds); }

void ForceVoltage(const char *channel, double volts, int mode, int range, int connect)
{
    ViForceVoltage(channel, volts, mode, range, connect, 0, 0, 0, 0, 0, 0, 0, 0, 1);
}

void ForceCurrent(const char *channel, double amps, int mode, int range, int connect)
{
    ViForceCurrent(channel, amps, mode, range, connect, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
}

/* Supply ranges and the current limit the host pairs with each. */
static const struct {
    int range;
    double currentLimit; /* A */
} kSupplyRanges[] = {
    /* range  limit */
    {4, 0.09},
    {2, 0.0009},
    {0, 0.000009},
};

// Matches the range exactly, so 2 gives 0.0009 A; an unlisted range such as 1 falls through to the
// first row's 0.09 A, the largest limit, so keep range 4 first.
double SupplyCurrentLimit(int range)
{
    for (const auto &row : kSupplyRanges)
        if (row.range == range)
            return row.currentLimit;
    return kSupplyRanges[0].currentLimit; /* unreachable: every caller passes a listed range */
}

void SetSupply(const char *supply, double volts, int mode, int range, int connect)
{
    DpsSet(supply, volts, 0, 0, mode, range, SupplyCurrentLimit(range), 0, 0, connect, 1);
}

void ConnectPatternPins(const char *pinGroup)
{
    // The level set is selected and the group preset before it is connected; the wait comes last,
    // so it covers the connection.
    SelectLevelSet("PAT_LEVE1");
    PresetPinGroup(pinGroup, 0);
    ConnectPinGroup(pinGroup, 1);
    Wait(0.002);
}
