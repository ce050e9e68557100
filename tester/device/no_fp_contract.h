// Included by every file of the device model: a * b + c stays two
// roundings whatever the target offers, so a seed draws the same dice on
// every build (see random.h).  The build also passes -ffp-contract=off;
// this keeps the files safe on any other build line.
#pragma once

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
