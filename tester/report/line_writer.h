// Datalog lines written straight into the output string: room for the most
// the lines can take is made first, the characters are put at a pointer,
// and the string is cut back to what was written when the writer ends.
// The caller's bound must hold: every put is unchecked.
#pragma once

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "tester/core/format.h"

namespace vt {

class LineWriter {
public:
    LineWriter(std::string& out, size_t most) : out_(out)
    {
        const size_t start = out.size();
        out.resize(start + most);
        at_ = out.data() + start;
    }
    ~LineWriter() { out_.resize(static_cast<size_t>(at_ - out_.data())); }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    void put(std::string_view s)
    {
        std::memcpy(at_, s.data(), s.size());
        at_ += s.size();
    }
    void put(char c) { *at_++ = c; }
    void putInt(long long v) { at_ = std::to_chars(at_, at_ + kMostIntChars, v).ptr; }
    void putDouble(DoubleTexts& numbers, double v) { at_ = numbers.write(at_, v); }
    // What `write(char* at)` puts there; it returns the end.
    template <typename Write>
    void putWith(Write write)
    {
        at_ = write(at_);
    }

    // Blanks after what was put since `from`, up to `width` characters.
    char* mark() const { return at_; }
    void padFrom(const char* from, size_t width)
    {
        const size_t used = static_cast<size_t>(at_ - from);
        if (used < width) {
            std::memset(at_, ' ', width - used);
            at_ += width - used;
        }
    }

    static constexpr size_t kMostIntChars = 20;                             // -9223372036854775808
    static constexpr size_t kMostDoubleChars = DoubleTexts::kMostChars;

private:
    std::string& out_;
    char* at_;
};

}  // namespace vt
