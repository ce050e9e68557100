/* Converter codes from the fail log.
 *
 * The converter shifts its result out while the conversion pattern runs;
 * every result bit that reads 1 shows up as a fail at pattern address
 * 44 - bit.  So a fail at address a weighs 2^(44 - a):
 *
 *   address  23 ... 32     33 ... 44     45 ... 48
 *   weight   2^21 .. 2^12  2^11 .. 2^0   1/2 .. 1/16
 *            (>= 4096)     12-bit code   fractions
 *
 * Any address the host reports is weighed this way, sane or not.
 *
 * The capture is inline: the battery conversion runs it ten times a
 * touchdown, each time for a handful of fails, and a call with its saved
 * registers cost more than the sums.
 */
#ifndef PROBE_CODE_CAPTURE_H
#define PROBE_CODE_CAPTURE_H

#include <stdint.h>

#include "program/frame/frame.h"

/* Code of the last capture per site (element 0 = site 1); 0.0 for a site the
 * capture skipped.  Written only by CaptureConverterCodes. */
extern double g_converterCode[2];

/* 44 - address in two's-complement 32-bit arithmetic: an address below
 * INT32_MIN + 45 wraps round to a large negative bit position. */
static inline int32_t FailBitPosition(int32_t address)
{
    /* Unsigned arithmetic wraps; the conversion back is modular. */
    return static_cast<int32_t>(44u - static_cast<uint32_t>(address));
}

/* 2^(44 - address), exact: +inf from bit position 1024 on, 0.0 below the
 * smallest subnormal (position -1074). */
double FailWeight(int32_t address);

/* The code is the doubles' sum of the fails' weights, added in the order
 * the host lists them.  While every address lies in 0..44 (bit positions 44
 * down to 0) and there are at most 256 fails, each partial sum is an
 * integer of at most 256 * 2^44 = 2^52: the doubles would add it exactly,
 * so adding in 64-bit integers gives the same sum without a weight to
 * build.  A conversion's fails, at most 26, lie at addresses 23..48, and
 * only its fractions (45..48) leave the range. */
enum { EXACT_LAST_ADDRESS = 44, EXACT_MAX_FAILS = 256 };

/* 2^(44 - a) for the integers' addresses a: the sum adds a fail with one
 * load from here, where a shift first has to work out and move its count. */
struct ExactWeights {
    uint64_t of[EXACT_LAST_ADDRESS + 1];
    constexpr ExactWeights() : of()
    {
        for (int a = 0; a <= EXACT_LAST_ADDRESS; ++a)
            of[a] = 1ull << (EXACT_LAST_ADDRESS - a);
    }
};
inline constexpr ExactWeights kExactWeights;

/* The doubles' sum of fails `first` to `count` - 1 of the site, read in
 * order and added to `code`: for the logs the integer sums do not cover. */
double AddFailsAsDoubles(int site, int first, int count, double code);

/* The fail just read at `index`, whose address left the integers' range,
 * hands their sum so far to the doubles: its weight is added to it, then
 * every fail after it as AddFailsAsDoubles adds them. */
double ContinueInDoubles(int site, int index, int count, int32_t address, uint64_t exactSoFar);

/* One site's code: its fail count, then every fail in order. */
static inline double SiteCode(int site)
{
    const int count = GetFailCount(site);
    /* Unsigned, a count of 0 or below is out of range too; the doubles
     * read no fail for it and give 0.0. */
    if (static_cast<uint32_t>(count) - 1u >= EXACT_MAX_FAILS)
        return AddFailsAsDoubles(site, 0, count, 0.0);
    uint64_t exact = 0;
    /* Unrolled: the compiler enters a row of eight reads at the place the
     * count gives, found by comparing the count with each remainder in
     * turn.  Each comparison is a branch of its own, so the predictor
     * learns which counts a site usually has (a conversion's varies by one
     * or two from run to run); as a loop, the one exit test was mispredicted
     * at nearly every site. */
#pragma GCC unroll 8
    for (int i = 0; i < count; ++i) {
        /* Unsigned, a negative address is above the range too. */
        const uint32_t address = static_cast<uint32_t>(GetFailAddress(site, i));
        if (address > EXACT_LAST_ADDRESS)
            return ContinueInDoubles(site, i, count, static_cast<int32_t>(address), exact);
        exact += kExactWeights.of[address];
    }
    /* At most 2^52: as a signed word it converts in one instruction. */
    return static_cast<double>(static_cast<int64_t>(exact));
}

/* Rebuilds g_converterCode from the fail log of the most recent pattern run:
 * for each site whose active flag is exactly 1, site 1 completely first, the
 * weight of every fail in the order the host lists them.  A count of 0 or
 * below reads nothing.  Always true. */
static inline bool CaptureConverterCodes(void)
{
    g_converterCode[0] = SiteActive(0) ? SiteCode(1) : 0.0;
    g_converterCode[1] = SiteActive(1) ? SiteCode(2) : 0.0;
    return true;
}

#endif
