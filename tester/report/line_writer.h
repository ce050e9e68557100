// Datalog lines put together in a buffer of their own, made large enough
// once for the most they can take, and appended to the output whole: no
// room is cleared and no string grown piece by piece.  The caller's bound
// must hold: every put is unchecked.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

class LineBuffer {
public:
    // Empties the buffer, with room for `most` characters.
    void start(size_t most)
    {
        if (buffer_.size() < most)
            buffer_.resize(std::max(most, 2 * buffer_.size()));
        at_ = buffer_.data();
    }
    std::string_view view() const { return {buffer_.data(), static_cast<size_t>(at_ - buffer_.data())}; }
    void appendTo(std::string& out) const { out += view(); }

    void put(std::string_view s)
    {
        std::memcpy(at_, s.data(), s.size());
        at_ += s.size();
    }
    void put(char c) { *at_++ = c; }
    void putInt(long long v) { at_ = std::to_chars(at_, at_ + kMostIntChars, v).ptr; }
    // What `write(char* at)` puts there; it returns the end.
    template <typename Write>
    void putWith(Write write)
    {
        at_ = write(at_);
    }

    static constexpr size_t kMostIntChars = 20;  // -9223372036854775808

private:
    std::vector<char> buffer_;
    char* at_ = nullptr;
};

}  // namespace vt
