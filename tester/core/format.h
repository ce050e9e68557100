// The one way the virtual tester prints numbers and names, so that the
// Win32 and the native build write the same text: shortest round-trip
// doubles from std::to_chars, never the C library's printf.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt {

std::string FormatDouble(double value);
std::string FormatInt(long long value);
// The same texts appended to `out`, without a string of their own.
void AppendDouble(std::string& out, double value);
void AppendInt(std::string& out, long long value);

std::string FormatFixed(double value, int digits);  // "92.3" for (92.31, 1)
// At most `digits` (up to 17) significant digits, the shorter of fixed
// and exponent notation: "-0.648266", "428.148", "2.5e-05" for 6.
std::string FormatSignificant(double value, int digits);
// The same text at `at`, with room for kMostSignificantChars; returns its end.
constexpr size_t kMostSignificantChars = 32;
char* SignificantChars(char* at, double value, int digits);

// A double's texts from one conversion to decimal: the shortest that reads
// back (FormatDouble's) and the one to a number of significant digits
// (SignificantChars'), byte for byte what those print, at a fraction of
// their cost.  The few values whose rounding only the exact binary value
// decides (ties, subnormals, wide whole numbers) go to those formatters.
class DoubleDigits {
public:
    explicit DoubleDigits(double value);
    static constexpr size_t kMostChars = 24;  // shortest: -2.2250738585072014e-308
    // The writers put whole blocks and keep what they need: room at `at`
    // for kRoom characters, more than kMostChars and kMostSignificantChars.
    static constexpr size_t kRoom = 40;
    // The shortest text at `at`; returns its end.
    char* shortest(char* at) const;
    // SignificantChars' text at `at`; returns its end.
    char* significant(char* at, int digits) const;

private:
    double value_;
    char digits_[48] = {};  // the shortest decimal's 17 places, from first_ on its digits
    int first_ = 0;
    int count_ = 0;     // digits, the last not 0; none for zero, infinity and NaN
    int exponent_ = 0;  // of the first: |value| reads as d.ddd * 10^exponent
};

std::string Quote(std::string_view text);  // "text" with non-printables as \xNN
// Text fit for a one-line message: control characters (a line break in a
// file name or an option) as \xNN, everything else as it is.
std::string OneLine(std::string_view text);

// Parses a whole token as a number; false on anything else ("nan", "inf"
// and "-inf" are numbers).
bool ParseDouble(std::string_view token, double& out);
bool ParseInt(std::string_view token, long long& out);

}  // namespace vt
