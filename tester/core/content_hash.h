// A short name for the bytes of a file: what tells two builds of a test
// program apart in a datalog.  Not for security: FNV-1a, 64 bits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt {

std::uint64_t Fnv1a64(std::string_view bytes);

// The first 12 hex digits of the hash of the file's bytes; "" with `error`
// when the file cannot be read.
std::string FileContentHash(const std::string& path, std::string& error);

}  // namespace vt
