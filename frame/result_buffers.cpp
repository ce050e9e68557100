/* The eight result buffers and the lookup of one site's value in them. */
#include "frame.h"

/* Constant-initialised from MeasureResult's defaults: every record holds an
 * empty name, site index -1, value 0.0 and -1 in both host fields before the
 * host can call anything.  The module never writes them again. */
ResultBuffer g_resultBuffers[RESULT_BUFFERS];

static bool NameEquals(const char recordName[RESULT_NAME_BYTES], const char *wanted)
{
    for (int i = 0; i < RESULT_NAME_BYTES; ++i) {
        if (recordName[i] != wanted[i])
            return false;
        if (wanted[i] == '\0')
            return true;
    }
    return false; /* no NUL within the record's name bytes */
}

double FindSiteResult(const MeasureResult *buffer, const char *name, int siteIndex)
{
    for (int r = 0; r < RESULT_RECORDS; ++r) {
        const MeasureResult &record = buffer[r];
        if (record.siteIndex == siteIndex && NameEquals(record.name, name))
            return record.value;
    }
    return 0.0;
}

/* Both targets are overwritten; a site without a record reads 0.0, so no
 * value of an earlier run survives. */
void ReadBothSites(const MeasureResult *buffer, const char *name, double values[2])
{
    values[0] = FindSiteResult(buffer, name, 0);
    values[1] = FindSiteResult(buffer, name, 1);
}

void ScaleToMicroamps(double values[2])
{
    values[0] = values[0] * 1000000.0;
    values[1] = values[1] * 1000000.0;
}
