/* Site bookkeeping shared by every test item, and the limit rule. */
#include "frame.h"

SiteState g_sites;

void SaveActiveSites(void)
{
    g_sites.saved[0] = 0;
    g_sites.saved[1] = 0;
    GetActiveSites(g_sites.active);
    /* The host may have written past active[1]; saved is set again from
     * what it reported for the two sites. */
    g_sites.saved[0] = g_sites.active[0];
    g_sites.saved[1] = g_sites.active[1];
    SetActiveSites(g_sites.saved[0], g_sites.saved[1], -1, -1);
}

void RestoreActiveSites(void)
{
    SetActiveSites(g_sites.saved[0], g_sites.saved[1], -1, -1);
}

bool SiteActive(int siteIndex)
{
    return g_sites.active[siteIndex] == 1;
}

void StartSitePass(double sitePass[2])
{
    sitePass[0] = 0.0;
    sitePass[1] = 0.0;
    for (int s = 0; s < 2; ++s)
        if (SiteActive(s))
            sitePass[s] = 1.0;
}

bool CheckSiteLimit(double value, double low, double high)
{
    return low <= value && value <= high; /* false for NaN */
}

void CheckBothSites(const double values[2], Limits limits, double sitePass[2])
{
    for (int s = 0; s < 2; ++s)
        if (!CheckSiteLimit(values[s], limits.low, limits.high))
            sitePass[s] = 0.0;
}
