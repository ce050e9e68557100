#include "format.h"

#include <charconv>
#include <cmath>

namespace vt {

std::string FormatDouble(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string FormatFixed(double value, int digits)
{
    if (!std::isfinite(value))
        return FormatDouble(value);
    char buf[400];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
    return std::string(buf, result.ptr);
}

std::string FormatInt(long long value)
{
    char buf[32];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string Quote(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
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
