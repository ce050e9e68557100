#include "format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cfloat>
#include <cstring>

// The formatting library header-only, for the MinGW build as for the native one.
#define FMT_HEADER_ONLY
#include <fmt/format.h>

namespace vt {

namespace {

// Writes FormatDouble's text at `at` (room for 32 characters); returns its end.
char* DoubleChars(char* at, double value)
{
    auto copy = [&](std::string_view text) {
        text.copy(at, text.size());
        return at + text.size();
    };
    if (std::isnan(value))
        return copy("nan");
    if (std::isinf(value))
        return copy(value < 0 ? "-inf" : "inf");
    return std::to_chars(at, at + 32, value).ptr;
}

}  // namespace

void AppendDouble(std::string& out, double value)
{
    char buf[32];
    out.append(buf, DoubleChars(buf, value));
}

std::string FormatDouble(double value)
{
    std::string out;
    AppendDouble(out, value);
    return out;
}

std::string FormatFixed(double value, int digits)
{
    if (!std::isfinite(value))
        return FormatDouble(value);
    char buf[400];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
    return std::string(buf, result.ptr);
}

char* SignificantChars(char* at, double value, int digits)
{
    if (!std::isfinite(value))
        return DoubleChars(at, value);
    char* end = std::to_chars(at, at + kMostSignificantChars, value, std::chars_format::general, digits).ptr;
    if (end - at == 2 && at[0] == '-' && at[1] == '0')  // -0 reads as 0
        return std::copy_n("0", 1, at);
    return end;
}

std::string FormatSignificant(double value, int digits)
{
    char buf[kMostSignificantChars];
    return std::string(buf, SignificantChars(buf, value, digits));
}

void AppendInt(std::string& out, long long value)
{
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

std::string FormatInt(long long value)
{
    std::string out;
    AppendInt(out, value);
    return out;
}

namespace {

constexpr std::uint64_t kPow10[] = {1ull,
                                    10ull,
                                    100ull,
                                    1000ull,
                                    10000ull,
                                    100000ull,
                                    1000000ull,
                                    10000000ull,
                                    100000000ull,
                                    1000000000ull,
                                    10000000000ull,
                                    100000000000ull,
                                    1000000000000ull,
                                    10000000000000ull,
                                    100000000000000ull,
                                    1000000000000000ull,
                                    10000000000000000ull,
                                    100000000000000000ull};
constexpr int kMostShortestDigits = 17;
// Up to here a number to a few significant digits is only the shortest
// digits rounded; with more, two roundings could differ.
constexpr int kMostRoundedDigits = 15;

int DecimalCount(std::uint64_t digits)
{
    int count = kMostShortestDigits;
    while (count > 1 && digits < kPow10[count - 1])
        --count;
    return count;
}

// The eight digits of `part` (below 10^8), leading zeros too, at `at`: each
// half, then each quarter, then each digit split off in lanes of one 64-bit
// word, without a loop.
void PutEightDigits(char* at, std::uint32_t part)
{
    std::uint64_t v = (part / 10000) | std::uint64_t{part % 10000} << 32;
    std::uint64_t q = ((v * 10486) >> 20) & 0x0000007f0000007full;  // / 100 below 10^4
    v = q | (v - q * 100) << 16;
    q = ((v * 103) >> 10) & 0x000f000f000f000full;  // / 10 below 100
    v = q | (v - q * 10) << 8;
    v |= 0x3030303030303030ull;
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::memcpy(at, &v, 8);
}

// Below, `digits` is readable for 32 characters, and `at` has room for
// DoubleDigits::kRoom: whole blocks are copied and the end moved back.

char* PutExponent(char* at, int exponent)
{
    *at++ = 'e';
    *at++ = exponent < 0 ? '-' : '+';
    unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    if (magnitude >= 100) {
        *at++ = static_cast<char>('0' + magnitude / 100);
        magnitude %= 100;
    }
    *at++ = static_cast<char>('0' + magnitude / 10);
    *at++ = static_cast<char>('0' + magnitude % 10);
    return at;
}

// `count` digits (up to 17, the first not 0) as d.ddde+XX.
char* PutScientific(char* at, const char* digits, int count, int exponent)
{
    at[0] = digits[0];
    at[1] = '.';
    std::memcpy(at + 2, digits + 1, 16);
    return PutExponent(at + (count > 1 ? count + 1 : 1), exponent);
}

// The same digits in fixed notation, zeros filled in before or after; at
// most 4 zeros before, and at most 15 digits before the point.
char* PutFixed(char* at, const char* digits, int count, int exponent)
{
    if (exponent < 0) {
        std::memcpy(at, "0.0000", 6);
        at += 1 - exponent;
        std::memcpy(at, digits, 17);
        return at + count;
    }
    const int whole = exponent + 1;
    std::memcpy(at, digits, 16);
    if (count <= whole) {
        std::memcpy(at + count, "0000000000000000", 16);
        return at + whole;
    }
    at[whole] = '.';
    std::memcpy(at + whole + 1, digits + whole, 16);
    return at + count + 1;
}

}  // namespace

DoubleDigits::DoubleDigits(double value) : value_(value)
{
    if (!std::isfinite(value) || value == 0.0)
        return;
    // Dragonbox: the shortest digits that read back, the nearest of them to
    // the value, as std::to_chars picks them.
    const auto decimal = fmt::detail::dragonbox::to_decimal(value);
    std::uint64_t digits = decimal.significand;
    int exponent = decimal.exponent;
    while (digits % 10 == 0) {
        digits /= 10;
        ++exponent;
    }
    count_ = DecimalCount(digits);
    exponent_ = exponent + count_ - 1;
    // All 17 places, then the leading zeros skipped.
    const std::uint64_t high = digits / 100000000;
    digits_[0] = static_cast<char>('0' + high / 100000000);
    PutEightDigits(digits_ + 1, static_cast<std::uint32_t>(high % 100000000));
    PutEightDigits(digits_ + 9, static_cast<std::uint32_t>(digits - high * 100000000));
    first_ = kMostShortestDigits - count_;
}

char* DoubleDigits::shortest(char* at) const
{
    if (count_ == 0)
        return DoubleChars(at, value_);
    // The shorter of fixed and scientific notation, fixed when they tie.
    const int scientific = count_ + (count_ > 1) + (exponent_ <= -100 || exponent_ >= 100 ? 5 : 4);
    const int fixed = exponent_ < 0 ? count_ + 1 - exponent_ : std::max(count_, exponent_ + 1) + (count_ > exponent_ + 1);
    // Past 2^53 a whole number's fixed digits are its exact ones, which the
    // shortest digits do not give.
    if (fixed <= scientific && exponent_ >= 15)
        return DoubleChars(at, value_);
    if (std::signbit(value_))
        *at++ = '-';
    const char* digits = digits_ + first_;
    return fixed <= scientific ? PutFixed(at, digits, count_, exponent_) : PutScientific(at, digits, count_, exponent_);
}

char* DoubleDigits::significant(char* at, int digits) const
{
    // The shortest digits rounded are the exact value rounded unless a
    // tie could lie between them and the value: never past one digit more
    // than asked for, and that one only when it is a 5.  Subnormals read
    // back from digits far from their value; their rounding needs it.
    const char* shortest = digits_ + first_;
    if (count_ == 0 || digits < 1 || digits > kMostRoundedDigits || std::fabs(value_) < DBL_MIN ||
        (count_ == digits + 1 && shortest[digits] == '5'))
        return SignificantChars(at, value_, digits);
    char text[32];
    std::memcpy(text, shortest, sizeof text);
    int count = count_, exponent = exponent_;
    if (count > digits) {
        // Past the digits kept there are more, so a 5 there is past the half.
        count = digits;
        if (shortest[digits] >= '5') {
            int k = digits - 1;
            while (k >= 0 && text[k] == '9')
                text[k--] = '0';
            if (k >= 0) {
                ++text[k];
            } else {
                text[0] = '1';
                ++exponent;
            }
        }
        while (text[count - 1] == '0')
            --count;
    }
    if (value_ < 0)
        *at++ = '-';
    // As printf's %g: scientific for exponents below -4 or from `digits` up.
    return exponent < -4 || exponent >= digits ? PutScientific(at, text, count, exponent)
                                                 : PutFixed(at, text, count, exponent);
}

namespace {

void AppendHex(std::string& out, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
}

}  // namespace

std::string OneLine(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            AppendHex(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string Quote(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            AppendHex(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

bool ParseDouble(std::string_view token, double& out)
{
    if (token == "nan" || token == "NaN") {
        out = std::nan("");
        return true;
    }
    if (token == "inf" || token == "+inf") {
        out = INFINITY;
        return true;
    }
    if (token == "-inf") {
        out = -INFINITY;
        return true;
    }
    if (!token.empty() && token.front() == '+')
        token.remove_prefix(1);
    auto result = std::from_chars(token.data(), token.data() + token.size(), out);
    return result.ec == std::errc() && result.ptr == token.data() + token.size() && !token.empty();
}

bool ParseInt(std::string_view token, long long& out)
{
    if (!token.empty() && token.front() == '+')
        token.remove_prefix(1);
    auto result = std::from_chars(token.data(), token.data() + token.size(), out);
    return result.ec == std::errc() && result.ptr == token.data() + token.size() && !token.empty();
}

}  // namespace vt
