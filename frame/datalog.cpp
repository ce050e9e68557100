/* Datalog rows: the host takes the high limit before the low one. */
#include "frame.h"

void LogRow(int site, const char *item, double condition, const char *conditionUnit, double value,
            const char *valueUnit, Limits limits)
{
    DataLog(site, item, condition, conditionUnit, "", value, valueUnit, "", limits.high, limits.low);
}

void LogActiveSites(const char *item, double condition, const char *conditionUnit, const double values[2],
                    const char *valueUnit, Limits limits)
{
    for (int s = 0; s < 2; ++s)
        if (SiteActive(s))
            LogRow(s + 1, item, condition, conditionUnit, values[s], valueUnit, limits);
}
