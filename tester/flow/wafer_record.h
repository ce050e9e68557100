// A wafer's result as bytes, for a worker process to hand it to the run
// that merges the lot: every field as it is in memory (doubles by their
// bits), so that the merged datalogs are those one process would write.
#pragma once

#include <string>

#include "tester/flow/lot.h"

namespace vt {

// `end` says whether the lot stopped in this wafer, and why.  The dice's
// rows may be left out (their datalogs went as pieces): they come back
// without any.
enum class WaferRows { kKept, kLeftOut };
std::string EncodeWafer(const WaferResult& wafer, const LotEnd& end, WaferRows rows = WaferRows::kKept);
// false for bytes EncodeWafer did not make.
bool DecodeWafer(const std::string& bytes, WaferResult& wafer, LotEnd& end);

}  // namespace vt
