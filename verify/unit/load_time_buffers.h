// The module's result buffers as it is loaded, for the cases that look at
// what a measurement writes there: every case shares the one linked-in
// module, so a case that relies on what the buffers hold first puts them
// back.
#pragma once

#include <array>
#include <cstring>

#include "program/frame/frame.h"

namespace vt::unit {

using ModuleBuffers = std::array<std::array<MeasureResult, RESULT_RECORDS>, RESULT_BUFFERS>;
static_assert(sizeof(ModuleBuffers) == sizeof g_resultBuffers);

// Copied during static initialisation, before main() and so before any
// case has called the module; the buffers themselves are constant-
// initialised and so already hold their load-time records then.
inline const ModuleBuffers kLoadTimeBuffers = [] {
    ModuleBuffers copy;
    std::memcpy(copy.data(), g_resultBuffers, sizeof copy);
    return copy;
}();

inline void RestoreLoadTimeBuffers() { std::memcpy(g_resultBuffers, kLoadTimeBuffers.data(), sizeof g_resultBuffers); }

}  // namespace vt::unit
