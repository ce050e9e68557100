// Exact order statistics of values read in passes, in fixed memory: the
// value at each given place of them in ascending order, found a byte of a
// 32-bit key that sorts as the values do at a time (four passes over them,
// 256 counts per place and pass).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vt {

// One pass over the values: the callback gets every value's key, in blocks
// (a call per block, not per value).
using KeyBlock = std::span<const std::uint32_t>;
using KeyPass = std::function<void(const std::function<void(KeyBlock keys)>&)>;
// `places`: each below the number of keys a pass gives.
std::vector<std::uint32_t> KeysAtPlaces(const KeyPass& pass, const std::vector<long long>& places);

// A finite value that a float holds exactly (an R4 result) and its key.
std::uint32_t FloatKey(double v);
double FloatOfKey(std::uint32_t key);

}  // namespace vt
