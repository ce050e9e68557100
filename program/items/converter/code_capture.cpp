/* The converter codes' state and their doubles' path; the capture itself
 * is inline in code_capture.h. */
#include "program/items/converter/code_capture.h"

double g_converterCode[2];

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

double AddFailsAsDoubles(int site, int first, int count, double code)
{
    for (int i = first; i < count; ++i)
        code = FailWeight(GetFailAddress(site, i)) + code;
    return code;
}

double ContinueInDoubles(int site, int index, int count, int32_t address, uint64_t exactSoFar)
{
    return AddFailsAsDoubles(site, index + 1, count, FailWeight(address) + static_cast<double>(exactSoFar));
}
