/* One measurement record as the host writes it, and the buffers it writes
 * them into.  The host fills these records itself, so the layout is the
 * host's binary layout and must not move:
 *
 *   offset  width  field
 *        0    128  name, NUL-terminated channel or supply name
 *      128      4  host field (never read here)
 *      132      4  site index: 0 = site 1, 1 = site 2
 *      136      8  measured value
 *      144      4  host field (never read here)
 *      148      4  padding to the next 8-byte record
 */
#ifndef PROBE_MEASURE_RESULT_H
#define PROBE_MEASURE_RESULT_H

#include <stddef.h>
#include <stdint.h>

enum { RESULT_NAME_BYTES = 128, RESULT_RECORDS = 128 };

struct alignas(8) MeasureResult {
    char name[RESULT_NAME_BYTES] = {};
    int32_t hostTag = -1;
    int32_t siteIndex = -1;
    double value = 0.0;
    int32_t hostTail = -1;
};

static_assert(sizeof(MeasureResult) == 152, "host record is 152 bytes");
static_assert(offsetof(MeasureResult, name) == 0, "name at 0");
static_assert(offsetof(MeasureResult, hostTag) == 128, "host field at 128");
static_assert(offsetof(MeasureResult, siteIndex) == 132, "site index at 132");
static_assert(offsetof(MeasureResult, value) == 136, "value at 136");
static_assert(offsetof(MeasureResult, hostTail) == 144, "host field at 144");

/* 128 consecutive records; handed to the host as a pointer to the first. */
typedef MeasureResult ResultBuffer[RESULT_RECORDS];
static_assert(sizeof(ResultBuffer) == 19456, "a buffer is 19,456 bytes");

#endif
