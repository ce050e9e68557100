/* The site set saved at the start of every test item and restored at its
 * end; the pass flags and the limit rule are inline in frame.h. */
#include "program/frame/frame.h"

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
