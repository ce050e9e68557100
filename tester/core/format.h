// The one way the virtual tester prints numbers and names, so that the
// Win32 and the native build write the same text: shortest round-trip
// doubles from std::to_chars, never the C library's printf.
#pragma once

#include <string>
#include <string_view>

namespace vt {

std::string FormatDouble(double value);
std::string FormatInt(long long value);
std::string FormatFixed(double value, int digits);  // "92.3" for (92.31, 1)
std::string Quote(std::string_view text);  // "text" with non-printables as \xNN

// Parses a whole token as a number; false on anything else ("nan", "inf"
// and "-inf" are numbers).
bool ParseDouble(std::string_view token, double& out);
bool ParseInt(std::string_view token, long long& out);

}  // namespace vt
