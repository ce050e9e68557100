// What a wafer run will hold in memory, and what this process may use,
// so that a run that cannot fit is refused before it starts instead of
// failing for memory half-way through.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

// Bytes a run of wafers of `dicePerWafer` dice needs, however many: one
// wafer's dice with their datalog rows until that wafer is written, and
// with `safetyEvents` (the safety monitor on) that wafer's events.
std::uint64_t RunMemoryBytes(std::uint64_t dicePerWafer, bool safetyEvents);

// The memory this process may use: physical memory, or less where an
// address-space limit (32 bits, ulimit -v) is lower.  0 when unknown.
std::uint64_t UsableMemoryBytes();

// "" when the run fits in `usable` bytes (0: unknown, taken to fit);
// otherwise one line saying what it needs and what would fit.
std::string CheckRunFits(std::uint64_t dicePerWafer, std::uint64_t wafers, std::uint64_t usable, bool safetyEvents);

}  // namespace vt
