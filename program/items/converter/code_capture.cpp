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
static double WeightOfBit(int32_t e)
{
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

double FailWeight(int32_t address) { return WeightOfBit(FailBitPosition(address)); }

/* While every bit position lies in 0..40 and there are at most 4096 fails,
 * each partial sum is an integer of at most 4096 * 2^40 = 2^52: the doubles
 * would add it exactly, so adding in 64-bit integers gives the same sum
 * without a weight to build.  A conversion's fails, at most 12, lie at
 * positions 0..11.  The first fail outside the range hands the sum so far
 * to the doubles, which add it and every fail after it as before. */
static const uint32_t kExactTopBit = 40;
static const int kExactMaxFails = 4096;

static double SiteCode(int site, int count)
{
    double code = 0.0; /* the doubles add in the order of the fails */
    int i = 0;
    if (count <= kExactMaxFails) {
        uint64_t exact = 0;
        int32_t e = 0;
        while (i < count && static_cast<uint32_t>(e = FailBitPosition(GetFailAddress(site, i))) <= kExactTopBit) {
            exact += 1ull << e;
            ++i;
        }
        code = static_cast<double>(exact);
        if (i >= count) /* also no fail read for a count <= 0 */
            return code;
        code = WeightOfBit(e) + code; /* the fail that left the range */
        ++i;
    }
    for (; i < count; ++i)
        code = FailWeight(GetFailAddress(site, i)) + code;
    return code;
}

bool CaptureConverterCodes(void)
{
    g_converterCode[0] = 0.0;
    g_converterCode[1] = 0.0;
    for (int s = 0; s < 2; ++s) {
        if (!SiteActive(s))
            continue;
        const int site = s + 1;
        g_converterCode[s] = SiteCode(site, GetFailCount(site));
    }
    return true;
}
