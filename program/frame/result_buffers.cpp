/* The result buffers and the lookup of one site's value in them. */
#include "program/frame/frame.h"

/* Constant-initialised from MeasureResult's defaults: every record holds an
 * empty name, site index -1, value 0.0 and -1 in both host fields before the
 * host can call anything.  The module never writes them again. */
ResultBuffer g_resultBuffers[RESULT_BUFFERS];

/* The record's first eight name bytes against the packed name: equal
 * where the mask selects, whatever follows the record's NUL. */
static bool NameEquals(const char recordName[RESULT_NAME_BYTES], const ResultName &wanted)
{
    uint64_t word;
    __builtin_memcpy(&word, recordName, sizeof word);
    return ((word ^ wanted.word) & wanted.mask) == 0;
}

double FindSiteResult(const MeasureResult *buffer, const ResultName &name, int siteIndex)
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
void ReadBothSites(const MeasureResult *buffer, const ResultName &name, double values[2])
{
    values[0] = FindSiteResult(buffer, name, 0);
    values[1] = FindSiteResult(buffer, name, 1);
}
