/* What every test item stands on: the result buffers and their lookup, the
 * site bookkeeping around each item, the limit rule and the datalog row.
 * All state is module-level; nothing is allocated at run time.
 */
#ifndef PROBE_FRAME_H
#define PROBE_FRAME_H

#include "export.h"
#include "host_api.h"

/* Result buffers, one per measurement (Vdown and Vup measure through one
 * call site, each into its own buffer):
 *   0 Vdown ViMeasure   1 Vup ViMeasure    2 Ioff "VCC"    3 Ioff "IOVDD"
 *   4 pre-trim "VCC"    5 pre-trim "Vref"  6 post-trim "Vref"  7 post-trim "VCC" */
extern ResultBuffer g_resultBuffers[RESULT_BUFFERS];

/* Value of the first record (0..127) with this site index and exactly this
 * name; 0.0 when there is none.  A record name is compared within its 128
 * bytes only, so a name without a NUL there matches nothing. */
double FindSiteResult(const MeasureResult *buffer, const char *name, int siteIndex);

/* Reads one measurement: element 0 from site index 0, element 1 from 1. */
void ReadBothSites(const MeasureResult *buffer, const char *name, double values[2]);

/* The host's site set as read at the start of the running item. The host
 * may write up to four words behind the pointer, so active and saved are
 * consecutive. */
struct SiteState {
    int32_t active[2];
    int32_t saved[2];
};
static_assert(sizeof(SiteState) == 16, "four consecutive words");
extern SiteState g_sites;

/* Reads the host's site set into g_sites and sets it again at once, so the
 * item runs on exactly the two words it read, whatever the host keeps
 * behind them. */
void SaveActiveSites(void);
void RestoreActiveSites(void);
bool SiteActive(int siteIndex); /* the flag is exactly 1 */

/* Pass flags are 1.0 / 0.0: both 0.0, then 1.0 for every active site. */
void StartSitePass(double sitePass[2]);

struct Limits {
    double low;
    double high;
};

/* low <= value <= high, both included; NaN fails. */
bool CheckSiteLimit(double value, double low, double high);

/* Clears the pass flag of each site whose value is outside the limits. */
void CheckBothSites(const double values[2], Limits limits, double sitePass[2]);

/* One datalog row: condition, value, then high limit before low limit. */
void LogRow(int site, const char *item, double condition, const char *conditionUnit, double value,
            const char *valueUnit, Limits limits);

/* One row per active site, site 1 first. */
void LogActiveSites(const char *item, double condition, const char *conditionUnit, const double values[2],
                    const char *valueUnit, Limits limits);

/* Amperes as the host reports them to the microamperes we log and judge. */
void ScaleToMicroamps(double values[2]);

#endif
