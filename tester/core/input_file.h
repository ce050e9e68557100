// Input files read whole (scenarios, die lists) are first checked to be
// what they claim: a plain file, not a folder, a device or a pipe, and of
// a size a run can hold.  /dev/zero or a sparse file of gigabytes is then
// refused before its first byte is read.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

// `what` names the file in the error: "scenario", "die list".
// False with an error naming the file and why.
bool CheckInputFile(const std::string& path, const char* what, std::uintmax_t maxBytes, std::string& error);

// CheckInputFile, then the whole file into `text`.
bool ReadInputFile(const std::string& path, const char* what, std::uintmax_t maxBytes, std::string& text,
                   std::string& error);

}  // namespace vt
