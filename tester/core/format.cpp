#include "format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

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

char* DoubleTexts::write(char* at, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Entry& e = entries_[(bits * 0x9e3779b97f4a7c15ull) >> (64 - kBits)];
    if (e.size == 0 || e.bits != bits) {
        char buf[kMostSignificantChars];
        const char* end = digits_ ? SignificantChars(buf, value, digits_) : DoubleChars(buf, value);
        e.bits = bits;
        e.size = static_cast<std::uint8_t>(end - buf);
        std::memcpy(e.text, buf, e.size);
    }
    std::memcpy(at, e.text, e.size);
    return at + e.size;
}

void DoubleTexts::append(std::string& out, double value)
{
    char buf[kMostSignificantChars];
    out.append(buf, write(buf, value));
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
