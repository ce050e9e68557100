#include "code_capture.h"

#include <math.h>

#include "frame.h"

double ConverterCode[2];

int32_t FailBitPosition(int32_t address)
{
    /* Unsigned arithmetic wraps; the conversion back is modular. */
    return static_cast<int32_t>(44u - static_cast<uint32_t>(address));
}

double FailWeight(int32_t address)
{
    /* ldexp scales 1.0 by a power of two without rounding; it overflows to
     * +inf and underflows to 0.0 exactly where 2^e leaves float64. */
    return ldexp(1.0, FailBitPosition(address));
}

bool CaptureConverterCodes(void)
{
    ConverterCode[0] = 0.0;
    ConverterCode[1] = 0.0;
    for (int s = 0; s < 2; ++s) {
        if (!SiteActive(s))
            continue;
        const int site = s + 1;
        const int count = GetFailCount(site);
        for (int i = 0; i < count; ++i) /* no pass for a count <= 0 */
            ConverterCode[s] = FailWeight(GetFailAddress(site, i)) + ConverterCode[s];
    }
    return true;
}
