/* The result buffers and the search for one site's value in them; the
 * read of both sites is inline in frame.h. */
#include "program/frame/frame.h"

/* Constant-initialised from MeasureResult's defaults: every record holds an
 * empty name, site index -1, value 0.0 and -1 in both host fields before the
 * host can call anything.  The module never writes them again. */
ResultBuffer g_resultBuffers[RESULT_BUFFERS];

double FindSiteResult(const MeasureResult *buffer, const ResultName &name, int siteIndex)
{
    for (int r = 0; r < RESULT_RECORDS; ++r) {
        const MeasureResult &record = buffer[r];
        if (record.siteIndex == siteIndex && ResultNameMatches(record, name))
            return record.value;
    }
    return 0.0;
}
