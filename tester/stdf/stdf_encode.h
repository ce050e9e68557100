// Encoding STDF V4 records straight into a byte buffer: the writer's core,
// inline so that a caller encoding many records (a wafer's PTRs) pays for
// neither a call nor a copy per field.  A record is encoded from the
// record itself or from its View (stdf_records.h), walking the one field
// list either way.  The wire rules are those of stdf_writer.h.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tester/stdf/stdf_records.h"

namespace vt::stdf {

inline constexpr std::size_t kMaxStringBytes = 255;

// Bytes appended at the end through a pointer: room is made once per
// record, not checked per byte, and never cleared first.
class EncodedBytes {
public:
    EncodedBytes() = default;
    EncodedBytes(EncodedBytes&&) noexcept = default;
    EncodedBytes& operator=(EncodedBytes&&) noexcept = default;

    // Room for n more bytes at the end; what is written there counts once
    // commit() is given the end of it.
    std::uint8_t* room(std::size_t n)
    {
        if (capacity_ - size_ < n)
            grow(n);
        return bytes_.get() + size_;
    }
    void commit(const std::uint8_t* end) { size_ = static_cast<std::size_t>(end - bytes_.get()); }
    void append(const std::uint8_t* data, std::size_t n)
    {
        if (n)
            std::memcpy(room(n), data, n);
        size_ += n;
    }

    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    std::vector<std::uint8_t> take()
    {
        std::vector<std::uint8_t> bytes(data(), data() + size_);
        size_ = 0;
        return bytes;
    }

private:
    void grow(std::size_t n)
    {
        const std::size_t capacity = std::max(2 * capacity_, size_ + n);
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[capacity]);
        if (size_)
            std::memcpy(bytes.get(), bytes_.get(), size_);
        bytes_ = std::move(bytes);
        capacity_ = capacity;
    }

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0, capacity_ = 0;
};

// One record's fields, written from `p` on as the record's walk visits them.
class RecordOut {
public:
    // `dropOptional`: write every Optional group as absent.
    RecordOut(std::uint8_t* p, bool dropOptional) : p_(p), dropOptional_(dropOptional) {}

    // Past the last byte of the record: trailing empty CnTrailing fields
    // left out.
    std::uint8_t* end() const { return mayEndAt_ ? mayEndAt_ : p_; }

    void field(wire::U1, std::uint8_t v, const char*) { u1(v); }
    void field(wire::U2, std::uint16_t v, const char*) { u2(v); }
    void field(wire::U4, std::uint32_t v, const char*) { u4(v); }
    void field(wire::I1, std::int8_t v, const char*) { u1(static_cast<std::uint8_t>(v)); }
    void field(wire::I2, std::int16_t v, const char*) { u2(static_cast<std::uint16_t>(v)); }
    void field(wire::C1, char v, const char*) { u1(static_cast<std::uint8_t>(v)); }
    // IEEE double to float rounds to nearest and overflows to inf: what we want.
    void field(wire::R4, double v, const char*) { u4(std::bit_cast<std::uint32_t>(static_cast<float>(v))); }
    void field(wire::Cn, std::string_view s, const char*) { counted(s.data(), s.size()); }
    void field(wire::Bn, std::span<const std::uint8_t> b, const char*) { counted(b.data(), b.size()); }
    // The count's byte then the bytes: the wire form of a B*n.
    void field(wire::U1Array, std::span<const std::uint8_t> v, const char*) { counted(v.data(), v.size()); }

    // Written now and cut again at the end when nothing but empty ones and
    // absent groups follows: an empty C*n is what a reader assumes for a
    // field left out.
    void field(wire::CnTrailing, std::string_view s, const char*)
    {
        std::uint8_t* mark = mayEndAt_ ? mayEndAt_ : p_;
        counted(s.data(), s.size());
        if (s.empty())
            mayEndAt_ = mark;
    }

    template <class Group>
    void field(wire::Optional<Group>, const std::optional<Group>& group, const char*)
    {
        if (group && !dropOptional_)
            Group::walk(*group, *this);
    }
    template <class Group>
    void field(wire::Optional<Group>, const typename Group::View* group, const char*)
    {
        if (group && !dropOptional_)
            Group::View::walk(*group, *this);
    }

private:
    void u1(std::uint8_t v)
    {
        *p_++ = v;
        mayEndAt_ = nullptr;
    }
    void u2(std::uint16_t v) { little(v); }
    void u4(std::uint32_t v) { little(v); }
    // Little-endian: one store on the hosts we build for.
    template <class T>
    void little(T v)
    {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(p_, &v, sizeof v);
        } else {
            for (std::size_t i = 0; i < sizeof v; ++i)
                p_[i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
        p_ += sizeof v;
        mayEndAt_ = nullptr;
    }
    // Short ones (names, units) byte by byte: cheaper than a call.
    [[gnu::always_inline]] void counted(const void* data, std::size_t size)
    {
        const std::size_t n = std::min(size, kMaxStringBytes);
        *p_++ = static_cast<std::uint8_t>(n);
        const auto* from = static_cast<const std::uint8_t*>(data);
        if (n <= 16)
            for (std::size_t i = 0; i < n; ++i)
                p_[i] = from[i];
        else
            std::memcpy(p_, from, n);
        p_ += n;
        mayEndAt_ = nullptr;
    }

    std::uint8_t* p_;
    bool dropOptional_;
    // Where the record may end: every field since is an empty CnTrailing.
    std::uint8_t* mayEndAt_ = nullptr;
};

// Appends record R, given as R or as R::View, with its header: Encode<Ptr>(out, view).
template <class R, class Fields>
void Encode(EncodedBytes& out, const Fields& fields, bool dropOptional = false)
{
    std::uint8_t* start = out.room(kMaxRecordBytes);
    RecordOut rec(start + kRecordHeaderBytes, dropOptional);
    Fields::walk(fields, rec);
    std::uint8_t* end = rec.end();
    const std::size_t len = static_cast<std::size_t>(end - start) - kRecordHeaderBytes;
    start[0] = static_cast<std::uint8_t>(len & 0xFF);
    start[1] = static_cast<std::uint8_t>(len >> 8);
    start[2] = R::kRecTyp;
    start[3] = R::kRecSub;
    out.commit(end);
}

}  // namespace vt::stdf
