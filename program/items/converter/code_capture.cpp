#include "program/items/converter/code_capture.h"

#include "program/frame/frame.h"

double g_converterCode[2];

int32_t FailBitPosition(int32_t address)
{
    /* Unsigned arithmetic wraps; the conversion back is modular. */
    return static_cast<int32_t>(44u - static_cast<uint32_t>(address));
}

/* 2^e built from its bit pattern: exact by construction, and a few
 * instructions where ldexp is a library call per fail.  Normal powers carry
 * e in the exponent field, subnormal ones a single mantissa bit; beyond
 * float64 it is +inf above and 0.0 below.  The normal range, which holds
 * every fail of a sane conversion, is tested first and in one comparison:
 * -1022 <= e <= 1023 is e + 1022 <= 2045 in wrapping unsigned arithmetic. */
double FailWeight(int32_t address)
{
    const int32_t e = FailBitPosition(address);
    uint64_t bits;
    if (static_cast<uint32_t>(e) + 1022u <= 2045u)
        bits = static_cast<uint64_t>(e + 1023) << 52;
    else if (e > 1023)
        bits = 0x7ff0000000000000ull; /* +inf */
    else if (e >= -1074)
        bits = 1ull << (e + 1074);
    else
        bits = 0; /* 0.0 */
    double weight;
    __builtin_memcpy(&weight, &bits, sizeof weight);
    return weight;
}

bool CaptureConverterCodes(void)
{
    g_converterCode[0] = 0.0;
    g_converterCode[1] = 0.0;
    for (int s = 0; s < 2; ++s) {
        if (!SiteActive(s))
            continue;
        const int site = s + 1;
        const int count = GetFailCount(site);
        double code = 0.0; /* summed here, stored once: the same additions in the same order */
        for (int i = 0; i < count; ++i) /* no pass for a count <= 0 */
            code = FailWeight(GetFailAddress(site, i)) + code;
        g_converterCode[s] = code;
    }
    return true;
}
