// Fields as bytes for a file one build of this tester writes and reads back
// (a worker's wafer for the run that merges the lot): each value as it is in
// memory, strings and arrays behind a U4 count.  One field list per type,
// walked by ByteFieldsOut or ByteFieldsIn, serves both directions.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace vt {

class ByteFieldsOut {
public:
    template <typename T>
    bool raw(const T& v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        return true;
    }
    bool text(const std::string& s)
    {
        raw(static_cast<std::uint32_t>(s.size()));
        bytes += s;
        return true;
    }
    // A vector of plain values, all at once.
    template <typename T>
    bool array(const std::vector<T>& v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        raw(static_cast<std::uint32_t>(v.size()));
        if (!v.empty())
            bytes.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
        return true;
    }
    std::string bytes;
};

class ByteFieldsIn {
public:
    explicit ByteFieldsIn(const std::string& b) : bytes_(b) {}
    template <typename T>
    bool raw(T& v)
    {
        if (bytes_.size() - at_ < sizeof v)
            return false;
        std::memcpy(&v, bytes_.data() + at_, sizeof v);
        at_ += sizeof v;
        return true;
    }
    bool text(std::string& s)
    {
        std::uint32_t n = 0;
        if (!raw(n) || bytes_.size() - at_ < n)
            return false;
        s.assign(bytes_, at_, n);
        at_ += n;
        return true;
    }
    template <typename T>
    bool array(std::vector<T>& v)
    {
        std::uint32_t n = 0;
        if (!raw(n) || (bytes_.size() - at_) / sizeof(T) < n)
            return false;
        v.resize(n);
        if (n)
            std::memcpy(v.data(), bytes_.data() + at_, n * sizeof(T));
        at_ += n * sizeof(T);
        return true;
    }
    // A count of items of at least `atLeastBytesEach`, that the rest can hold.
    bool count(std::uint32_t& n, size_t atLeastBytesEach)
    {
        return raw(n) && (bytes_.size() - at_) / atLeastBytesEach >= n;
    }
    bool done() const { return at_ == bytes_.size(); }

private:
    const std::string& bytes_;
    size_t at_ = 0;
};

}  // namespace vt
