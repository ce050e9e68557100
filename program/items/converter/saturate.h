/* Float64 to int32 the way the converter sums need it: truncation toward
 * zero, saturating where the value does not fit.  A host that reports a fail
 * far outside the conversion lines can make a code of 2^31 or more, or
 * +infinity; such a sum pins at INT32_MAX instead of wrapping or trapping.
 *
 *   value                        result
 *   NaN                          0
 *   >= 2^31 (and +inf)           INT32_MAX
 *   <= -2^31 - 1 (and -inf)      INT32_MIN
 *   otherwise                    truncated toward zero
 */
#ifndef PROBE_SATURATE_H
#define PROBE_SATURATE_H

#include <stdint.h>

inline int32_t TruncateToInt32(double value)
{
    /* The value that fits, every sum of a sane conversion, is tested first
     * and in two comparisons; both are false for NaN. */
    if (value < 2147483648.0 && value > -2147483649.0)
        return static_cast<int32_t>(value); /* -2^31 - 1 < value < 2^31: fits */
    if (value != value)
        return 0;
    return value > 0.0 ? INT32_MAX : INT32_MIN;
}

#endif
