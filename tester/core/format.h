// The one way the virtual tester prints numbers and names, so that the
// Win32 and the native build write the same text: shortest round-trip
// doubles from std::to_chars, never the C library's printf.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Texts of doubles already formatted, by bit pattern: a datalog prints the
// same limits and conditions for every die, so each is formatted once and
// copied after.  The text is always the formatter's (FormatDouble's, or
// SignificantChars' to a number of digits); a value pushed out by another
// is only formatted again.
class DoubleTexts {
public:
    // `digits` 0: FormatDouble's text; otherwise SignificantChars' with that
    // many significant digits.
    explicit DoubleTexts(int digits = 0) : digits_(digits) {}
    static constexpr size_t kMostChars = 24;  // shortest: -2.2250738585072014e-308
    void append(std::string& out, double value);
    // Room at `at` for kMostChars, or kMostSignificantChars with digits; returns the end.
    char* write(char* at, double value);

private:
    struct Entry {
        std::uint64_t bits = 0;
        std::uint8_t size = 0;  // 0: empty (no double's text is)
        char text[kMostSignificantChars];
    };
    static constexpr int kBits = 10;
    std::vector<Entry> entries_ = std::vector<Entry>(size_t{1} << kBits);
    int digits_;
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
