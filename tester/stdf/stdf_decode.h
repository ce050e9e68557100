// The reader's core, inline so that a caller reading many records (a
// wafer's PTRs) pays for neither a callback nor a variant per record: each
// record is parsed into a record of its own type on the stack and handed
// to the caller's function as that type.  The rules are stdf_reader.h's.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tester/stdf/stdf_records.h"

namespace vt::stdf {

struct ReadError {
    enum class Kind {
        kNotStdf,      // does not start with a FAR
        kUnsupported,  // a FAR of another byte order or STDF version
        kTruncated,    // the data ends inside a record, or before an MRR
        kMalformed,    // a record whose fields do not fit its REC_LEN
        kIo,           // the file could not be read
    };
    Kind kind = Kind::kMalformed;
    // Of the bad record's header; for a missing MRR, the end of the data.
    std::size_t offset = 0;
    // "PTR", "GDR", "50/99" for a type without a name; empty when the header
    // itself is cut.
    std::string record;
    // The whole story, for a person: "offset 1234: PTR (15/10): field
    // TEST_TXT needs 21 bytes, the record has 4 left".
    std::string message;
};

struct ReadResult {
    // Every record read; on an error, those before the bad one.
    std::vector<StdfRecord> records;
    // Records of types not in StdfRecord.
    std::size_t skipped = 0;
    std::optional<ReadError> error;

    bool ok() const { return !error.has_value(); }
};

namespace decode {

// The fields of one record body, read front to back.  Once the body is used
// up, every further field keeps its default: trailing fields may be left
// out.  A field that starts but does not fit is a fault: it is described in
// problem() and nothing more is read.
class FieldsIn {
public:
    FieldsIn(const std::uint8_t* p, std::size_t n) : p_(p), left_(n) {}

    bool more() const { return left_ > 0; }
    bool bad() const { return !problem_.empty(); }
    const std::string& problem() const { return problem_; }

    [[gnu::always_inline]] void field(wire::U1, std::uint8_t& v, const char* name) { take(v, name); }
    [[gnu::always_inline]] void field(wire::U2, std::uint16_t& v, const char* name) { take(v, name); }
    [[gnu::always_inline]] void field(wire::U4, std::uint32_t& v, const char* name) { take(v, name); }
    [[gnu::always_inline]] void field(wire::I1, std::int8_t& v, const char* name) { take(v, name); }
    [[gnu::always_inline]] void field(wire::I2, std::int16_t& v, const char* name) { take(v, name); }
    [[gnu::always_inline]] void field(wire::C1, char& v, const char* name) { take(v, name); }

    [[gnu::always_inline]] void field(wire::R4, double& v, const char* name)
    {
        std::uint32_t bits = 0;
        if (take(bits, name))
            v = static_cast<double>(std::bit_cast<float>(bits));
    }

    void field(wire::Cn, std::string& v, const char* name)
    {
        const std::uint8_t* p = counted(name);
        if (p)
            v.assign(reinterpret_cast<const char*>(p + 1), p[0]);
    }
    // Any field may be left out at the end of a record.
    void field(wire::CnTrailing, std::string& v, const char* name) { field(wire::Cn{}, v, name); }

    void field(wire::Bn, std::vector<std::uint8_t>& v, const char* name)
    {
        const std::uint8_t* p = counted(name);
        if (p)
            v.assign(p + 1, p + 1 + p[0]);
    }

    // The count, then all of the array it counts.
    void field(wire::U1Array, std::vector<std::uint8_t>& v, const char* name)
    {
        std::span<const std::uint8_t> bytes;
        field(wire::U1Array{}, bytes, name);
        if (!bytes.empty())
            v.assign(bytes.begin(), bytes.end());
    }

    // Present when the record goes on.
    template <class Group>
    void field(wire::Optional<Group>, std::optional<Group>& v, const char*)
    {
        if (!more())
            return;
        Group::walk(v.emplace(), *this);
    }

    // A record's View: strings and bytes point into the record's body, and
    // its group into this reader (one group a record: a PTR's tail).
    [[gnu::always_inline]] void field(wire::Cn, std::string_view& v, const char* name)
    {
        const std::uint8_t* p = counted(name);
        if (p)
            v = std::string_view(reinterpret_cast<const char*>(p + 1), p[0]);
    }
    [[gnu::always_inline]] void field(wire::CnTrailing, std::string_view& v, const char* name) { field(wire::Cn{}, v, name); }
    void field(wire::Bn, std::span<const std::uint8_t>& v, const char* name)
    {
        const std::uint8_t* p = counted(name);
        if (p)
            v = std::span<const std::uint8_t>(p + 1, p[0]);
    }
    void field(wire::U1Array, std::span<const std::uint8_t>& v, const char* name)
    {
        std::uint8_t count = 0;
        take(count, name);
        if (count == 0)
            return;
        if (left_ < count)
            return cut(name, count, "");
        v = std::span<const std::uint8_t>(p_, count);
        skip(count);
    }
    template <class Group>
    void field(wire::Optional<Group>, const typename Group::View*& v, const char*)
    {
        using View = typename Group::View;
        static_assert(sizeof(View) <= sizeof(group_) && std::is_trivially_destructible_v<View>);
        if (!more())
            return;
        View* g = new (group_) View{};
        View::walk(*g, *this);
        v = g;
    }

private:
    // Little-endian integer of sizeof(T) bytes; false when not read.
    template <class T>
    [[gnu::always_inline]] bool take(T& v, const char* name)
    {
        if (left_ >= sizeof(T)) {
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(&v, p_, sizeof(T));
            } else {
                std::uint32_t x = 0;
                for (std::size_t i = 0; i < sizeof(T); ++i)
                    x |= static_cast<std::uint32_t>(p_[i]) << (8 * i);
                v = static_cast<T>(x);  // modular for the signed types
            }
            skip(sizeof(T));
            return true;
        }
        if (left_ != 0)
            cut(name, sizeof(T), "");
        return false;
    }

    // A length byte and that many bytes; returns the length byte's address.
    [[gnu::always_inline]] const std::uint8_t* counted(const char* name)
    {
        if (left_ == 0)
            return nullptr;
        const std::size_t need = 1 + std::size_t{p_[0]};
        if (left_ < need) {
            cut(name, need, " (length byte " + std::to_string(p_[0]) + ")");
            return nullptr;
        }
        const std::uint8_t* p = p_;
        skip(need);
        return p;
    }

    void skip(std::size_t n)
    {
        p_ += n;
        left_ -= n;
    }

    void cut(const char* name, std::size_t need, const std::string& detail);

    const std::uint8_t* p_;
    std::size_t left_;
    std::string problem_;
    alignas(std::max_align_t) unsigned char group_[160];
};

template <class R>
constexpr int Key()
{
    return R::kRecTyp << 8 | R::kRecSub;
}

// A caller that reads views (kReadsViews) gets every record but the FAR as
// R::View, valid until it returns: nothing is copied out of the body.
template <class Place>
constexpr bool ReadsViews()
{
    if constexpr (requires { Place::kReadsViews; })
        return Place::kReadsViews;
    else
        return false;
}

// Parses a body of type R and hands it on; a body whose fields do not fit
// is not handed on (fields.bad() says so).  A record is parsed where the
// caller places it (a variant it hands on as it is, with place<R>()), or
// else on the stack, or as its View.
template <class R, class Place, class Parsed>
void ParseAs(FieldsIn& fields, Place& place, Parsed& parsed)
{
    if constexpr (ReadsViews<std::remove_const_t<Place>>() && !std::is_same_v<R, Far>) {
        typename R::View r;
        R::View::walk(r, fields);
        if (!fields.bad())
            parsed(r);
    } else if constexpr (requires { place.template place<R>(); }) {
        R& r = place.template place<R>();
        R::walk(r, fields);
        if (!fields.bad())
            parsed(r);
    } else {
        R r;
        R::walk(r, fields);
        if (!fields.bad())
            parsed(r);
    }
}

// false: not one of our types.
template <class Place, class Parsed>
bool ParseBody(std::uint8_t typ, std::uint8_t sub, FieldsIn& f, Place& place, Parsed& parsed)
{
    // The hot ones first: a wafer is PIRs, PTRs and PRRs.
    switch (typ << 8 | sub) {
    case Key<Ptr>(): ParseAs<Ptr>(f, place, parsed); return true;
    case Key<Pir>(): ParseAs<Pir>(f, place, parsed); return true;
    case Key<Prr>(): ParseAs<Prr>(f, place, parsed); return true;
    case Key<Far>(): ParseAs<Far>(f, place, parsed); return true;
    case Key<Mir>(): ParseAs<Mir>(f, place, parsed); return true;
    case Key<Sdr>(): ParseAs<Sdr>(f, place, parsed); return true;
    case Key<Wcr>(): ParseAs<Wcr>(f, place, parsed); return true;
    case Key<Wir>(): ParseAs<Wir>(f, place, parsed); return true;
    case Key<Wrr>(): ParseAs<Wrr>(f, place, parsed); return true;
    case Key<Tsr>(): ParseAs<Tsr>(f, place, parsed); return true;
    case Key<Hbr>(): ParseAs<Hbr>(f, place, parsed); return true;
    case Key<Sbr>(): ParseAs<Sbr>(f, place, parsed); return true;
    case Key<Pcr>(): ParseAs<Pcr>(f, place, parsed); return true;
    case Key<Mrr>(): ParseAs<Mrr>(f, place, parsed); return true;
    default: return false;
    }
}

// A record sink that takes StdfRecord variants: each record is parsed in
// the one variant it keeps, and handed on from there.
template <class Sink>
class IntoVariant {
public:
    explicit IntoVariant(Sink& sink) : sink_(sink) {}
    template <class R>
    R& place()
    {
        return slot_.template emplace<R>();
    }
    template <class R>
    void operator()(R&, std::size_t recLen)
    {
        sink_(std::move(slot_), recLen);
    }

private:
    Sink& sink_;
    StdfRecord slot_;
};

// The errors of a bad file, out of line: they are rare.  The message is
// "offset N: LABEL: what", or "offset N: what" without a label.
ReadError MakeError(ReadError::Kind kind, std::size_t offset, std::string record, const std::string& label,
                    const std::string& what);
// Of the record with this header at `offset`: "PTR", "PTR (15/10)".
ReadError RecordError(ReadError::Kind kind, std::size_t offset, std::uint8_t typ, std::uint8_t sub,
                      const std::string& what);
// Why this FAR is not one we read, or empty.
std::string FarProblem(const Far& far, std::size_t recLen);

// Bytes in memory, all there at once.
class MemoryWindow {
public:
    MemoryWindow(const std::uint8_t* data, std::size_t size) : p_(data), left_(data ? size : 0) {}
    // At least n bytes from here when the data has them; how many there are.
    std::size_t fill(std::size_t) const { return left_; }
    const std::uint8_t* at() const { return p_; }
    void skip(std::size_t n)
    {
        p_ += n;
        left_ -= n;
    }

private:
    const std::uint8_t* p_;
    std::size_t left_;
};

// What the data is: a whole file (a FAR first, an MRR somewhere), or
// records out of one.
enum class Data { kFile, kRecords };

// The records of a window's bytes, each to `onRecord(record, recLen)` as its
// own type, until the data ends or a record is bad.
template <class Window, class OnRecord>
ReadResult Scan(Window& in, OnRecord& onRecord, Data data = Data::kFile)
{
    const bool file = data == Data::kFile;
    using Kind = ReadError::Kind;
    ReadResult result;
    bool sawMrr = false;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t got = in.fill(kRecordHeaderBytes);
        if (got == 0 && pos == 0 && file) {
            result.error = MakeError(Kind::kTruncated, 0, "", "", "no data: an empty file");
            return result;
        }
        if (got == 0)
            break;
        if (got < kRecordHeaderBytes) {
            result.error = MakeError(Kind::kTruncated, pos, "", "",
                                     "record header cut short: " + std::to_string(got) + " of 4 bytes");
            return result;
        }
        const std::uint8_t* header = in.at();
        const std::size_t recLen = std::size_t{header[0]} | std::size_t{header[1]} << 8;
        const std::uint8_t typ = header[2];
        const std::uint8_t sub = header[3];
        auto fail = [&](Kind kind, const std::string& what) {
            result.error = RecordError(kind, pos, typ, sub, what);
            return result;
        };
        if (pos == 0 && file) {
            if (typ != Far::kRecTyp || sub != Far::kRecSub)
                return fail(Kind::kNotStdf, "not an STDF file: it does not start with a FAR");
            // A big-endian writer's FAR reads 00 02 here.
            if (header[0] == 0 && header[1] == 2)
                return fail(Kind::kUnsupported, "REC_LEN is big-endian: only CPU_TYP 2 (little-endian) is read");
        }
        const std::size_t have = in.fill(kRecordHeaderBytes + recLen);
        if (have < kRecordHeaderBytes + recLen)
            return fail(Kind::kTruncated, "REC_LEN " + std::to_string(recLen) +
                                              " runs past the end of the data (" +
                                              std::to_string(have - kRecordHeaderBytes) + " bytes after the header)");

        FieldsIn fields(in.at() + kRecordHeaderBytes, recLen);
        std::string farProblem;
        auto parsed = [&](auto& record) {
            using R = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<R, Far>) {
                farProblem = FarProblem(record, recLen);
                if (!farProblem.empty())
                    return;
            }
            if constexpr (std::is_same_v<R, Mrr> || std::is_same_v<R, Mrr::View>)
                sawMrr = true;
            onRecord(record, recLen);
        };
        if (!ParseBody(typ, sub, fields, onRecord, parsed))
            ++result.skipped;
        else if (fields.bad())
            return fail(Kind::kMalformed, fields.problem());
        else if (!farProblem.empty())
            return fail(recLen < 2 ? Kind::kMalformed : Kind::kUnsupported, farProblem);
        in.skip(kRecordHeaderBytes + recLen);
        pos += kRecordHeaderBytes + recLen;
    }
    if (!sawMrr && file)
        result.error = MakeError(Kind::kTruncated, pos, "MRR", "", "the data ends without an MRR: the file is incomplete");
    return result;
}

}  // namespace decode

}  // namespace vt::stdf
