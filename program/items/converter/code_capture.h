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
 */
#ifndef PROBE_CODE_CAPTURE_H
#define PROBE_CODE_CAPTURE_H

#include <stdint.h>

/* Code of the last capture per site (element 0 = site 1); 0.0 for a site the
 * capture skipped.  Written only by CaptureConverterCodes. */
extern double g_converterCode[2];

/* 44 - address in two's-complement 32-bit arithmetic: an address below
 * INT32_MIN + 45 wraps round to a large negative bit position. */
int32_t FailBitPosition(int32_t address);

/* 2^(44 - address), exact: +inf from bit position 1024 on, 0.0 below the
 * smallest subnormal (position -1074). */
double FailWeight(int32_t address);

/* Rebuilds g_converterCode from the fail log of the most recent pattern run:
 * for each site whose active flag is exactly 1, site 1 completely first, the
 * weight of every fail in the order the host lists them.  A count of 0 or
 * below reads nothing.  Always true. */
bool CaptureConverterCodes(void);

#endif
