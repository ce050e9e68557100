/* Fuse trimming: each active site's pre-trim reference picks a three-bit
 * code, one bit per one-time fuse "Trim_T1" to "Trim_T3"; the codes are
 * logged as "T1" to "T3", then every fuse that some site needs gets one
 * pulse sequence with the host's site set narrowed to the sites that need
 * it.  Nothing is measured or judged; the post-trim item checks the result.
 *
 * Runs on the device as the pre-trim item leaves it (unpowered, relays
 * open) and trims whatever g_preTrimVref holds for a site the host reports
 * active, whether or not that site passed.  Returns with the site set it
 * read at its start in force again: a host that keeps the set between
 * items would otherwise skip a die's later items just because it did not
 * need the last fuse pulsed. */
#include <math.h>

#include "program/frame/frame.h"
#include "program/frame/instruments.h"
#include "program/items/trim/trim_state.h"

/* [fuse][site]: 1.0 = blow that fuse on that site.  Fuse 0 is "Trim_T1";
 * site 0 is site 1.  Holds the latest run's code. */
static double g_fuseMask[3][2];

/* Pre-trim reference to trim code.  A row runs from its lower bound,
 * included, to the next row's, excluded.  The first row also takes a
 * reading that is not a number.  The code is symmetric about the row that
 * blows nothing: T1 marks the rows below it, T2 T3 count the rows away.
 * Copied on purpose by verify/unit/test_trim.cpp (TrimWindow, TrimFlow)
 * and verify/golden/trim_windows.scn (each bound and just below it); the
 * report draws them from the datalog's dice, not from a copy. */
static const struct TrimWindow {
    double fromVolts;
    int blow[3];
} kTrimWindows[] = {
    /* from V      T1 T2 T3 */
    {-INFINITY, {1, 1, 1}},
    {2.435,     {1, 1, 0}},
    {2.461,     {1, 0, 1}},
    {2.487,     {0, 0, 0}},
    {2.514,     {0, 0, 1}},
    {2.54,      {0, 1, 0}},
    {2.566,     {0, 1, 1}},
};
static const int kTrimWindowCount = sizeof kTrimWindows / sizeof kTrimWindows[0];

static const TrimWindow &TrimWindowOf(double volts)
{
    for (int w = kTrimWindowCount - 1; w > 0; --w)
        if (volts >= kTrimWindows[w].fromVolts)
            return kTrimWindows[w];
    return kTrimWindows[0]; /* below 2.435 V, or NaN */
}

static const struct {
    const char *pad;
    const char *row;
} kFuses[3] = {
    /* pad        row */
    {"Trim_T1", "T1"},
    {"Trim_T2", "T2"},
    {"Trim_T3", "T3"},
};

/* Copied on purpose by verify/fuzz/host_checks.cpp (kExports). */
static const Limits kCodeLimits = {0.0, 2.0};

/* One pulse sequence on the pad, mode 2, range 5: 0 V, the 5 V pulse, 0 V,
 * then released and left to settle. */
static const struct {
    double volts;
    int connect;
    double seconds;
} kFusePulse[] = {
    /* volts connect wait s */
    {0.0,    1,      0.002},
    {5.0,    1,      0.005},
    {0.0,    1,      0.002},
    {0.0,    0,      0.002},
};

/* Pulses fuse 1, 2 or 3 on the sites whose mask asks for it, all at once;
 * any other number does nothing.  Leaves the site set narrowed. */
bool BlowFuse(int32_t fuse)
{
    if (fuse < 1 || fuse > 3)
        return true;
    const double *mask = g_fuseMask[fuse - 1];
    SetActiveSites(mask[0] == 1.0 ? 1 : 0, mask[1] == 1.0 ? 1 : 0, -1, -1);
    for (const auto &step : kFusePulse) {
        ForceVoltage(kFuses[fuse - 1].pad, step.volts, 2, 5, step.connect);
        Wait(step.seconds);
    }
    return true;
}

PROBE_EXPORT_FN(Trim_Fuse_Trim_Fuse_test)
{
    SaveActiveSites();
    for (auto &fuse : g_fuseMask)
        fuse[0] = fuse[1] = 0.0;

    /* Every code is logged before the first pulse. */
    for (int s = 0; s < 2; ++s) {
        if (!SiteActive(s))
            continue;
        const TrimWindow &window = TrimWindowOf(g_preTrimVref[s]);
        for (int f = 0; f < 3; ++f)
            g_fuseMask[f][s] = window.blow[f] ? 1.0 : 0.0;
        for (int f = 0; f < 3; ++f)
            LogRow(s + 1, kFuses[f].row, 0.0, "", g_fuseMask[f][s], "", kCodeLimits);
    }

    for (int fuse = 1; fuse <= 3; ++fuse)
        if (g_fuseMask[fuse - 1][0] == 1.0 || g_fuseMask[fuse - 1][1] == 1.0)
            (void)BlowFuse(fuse);

    RestoreActiveSites();
    return true;
}
