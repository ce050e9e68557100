#include "tester/stdf/stdf_reader.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tester/stdf/stdf_file.h"

namespace vt::stdf {

namespace {

// Record types by name, ours and the rest of V4, for messages.
struct TypeName {
    std::uint8_t typ, sub;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {0, 10, "FAR"},  {0, 20, "ATR"},  {1, 10, "MIR"},  {1, 20, "MRR"},  {1, 30, "PCR"},
    {1, 40, "HBR"},  {1, 50, "SBR"},  {1, 60, "PMR"},  {1, 62, "PGR"},  {1, 63, "PLR"},
    {1, 70, "RDR"},  {1, 80, "SDR"},  {2, 10, "WIR"},  {2, 20, "WRR"},  {2, 30, "WCR"},
    {5, 10, "PIR"},  {5, 20, "PRR"},  {10, 30, "TSR"}, {15, 10, "PTR"}, {15, 15, "MPR"},
    {15, 20, "FTR"}, {20, 10, "BPS"}, {20, 20, "EPS"}, {50, 10, "GDR"}, {50, 30, "DTR"},
};

std::string NameOf(std::uint8_t typ, std::uint8_t sub)
{
    for (const TypeName& t : kTypeNames)
        if (t.typ == typ && t.sub == sub) return t.name;
    return std::to_string(typ) + "/" + std::to_string(sub);
}

// "PTR (15/10)", or "50/99" for a type without a name.
std::string Label(std::uint8_t typ, std::uint8_t sub)
{
    const std::string name = NameOf(typ, sub);
    const std::string numbers = std::to_string(typ) + "/" + std::to_string(sub);
    return name == numbers ? name : name + " (" + numbers + ")";
}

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

    void field(wire::U1, std::uint8_t& v, const char* name) { take(v, name); }
    void field(wire::U2, std::uint16_t& v, const char* name) { take(v, name); }
    void field(wire::U4, std::uint32_t& v, const char* name) { take(v, name); }
    void field(wire::I1, std::int8_t& v, const char* name) { take(v, name); }
    void field(wire::I2, std::int16_t& v, const char* name) { take(v, name); }
    void field(wire::C1, char& v, const char* name) { take(v, name); }

    void field(wire::R4, double& v, const char* name)
    {
        std::uint32_t bits = 0;
        if (take(bits, name)) v = static_cast<double>(std::bit_cast<float>(bits));
    }

    void field(wire::Cn, std::string& v, const char* name)
    {
        const std::uint8_t* p = counted(name);
        if (p) v.assign(reinterpret_cast<const char*>(p + 1), p[0]);
    }
    // Any field may be left out at the end of a record.
    void field(wire::CnTrailing, std::string& v, const char* name) { field(wire::Cn{}, v, name); }

    void field(wire::Bn, std::vector<std::uint8_t>& v, const char* name)
    {
        const std::uint8_t* p = counted(name);
        if (p) v.assign(p + 1, p + 1 + p[0]);
    }

    // The count, then all of the array it counts.
    void field(wire::U1Array, std::vector<std::uint8_t>& v, const char* name)
    {
        std::uint8_t count = 0;
        take(count, name);
        if (count == 0) return;
        if (left_ < count) return cut(name, count, "");
        v.assign(p_, p_ + count);
        skip(count);
    }

    // Present when the record goes on.
    template <class Group>
    void field(wire::Optional<Group>, std::optional<Group>& v, const char*)
    {
        if (!more()) return;
        Group group;
        Group::walk(group, *this);
        v = std::move(group);
    }

private:
    // Little-endian integer of sizeof(T) bytes; false when not read.
    template <class T>
    bool take(T& v, const char* name)
    {
        if (left_ == 0) return false;
        if (left_ < sizeof(T)) {
            cut(name, sizeof(T), "");
            return false;
        }
        std::uint32_t x = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) x |= static_cast<std::uint32_t>(p_[i]) << (8 * i);
        v = static_cast<T>(x);  // modular for the signed types
        skip(sizeof(T));
        return true;
    }

    // A length byte and that many bytes; returns the length byte's address.
    const std::uint8_t* counted(const char* name)
    {
        if (left_ == 0) return nullptr;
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

    void cut(const char* name, std::size_t need, const std::string& detail)
    {
        std::string field = name;  // the member's name: the STDF one in lower case
        for (char& c : field) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        problem_ = "field " + field + " needs " + std::to_string(need) + " bytes" + detail +
                   ", the record has " + std::to_string(left_) + " left";
        left_ = 0;
    }

    const std::uint8_t* p_;
    std::size_t left_;
    std::string problem_;
};

template <class R>
StdfRecord Parse(FieldsIn& f)
{
    R r;
    R::walk(r, f);
    return r;
}

template <class R>
constexpr int Key()
{
    return R::kRecTyp << 8 | R::kRecSub;
}

// nullopt: not one of our types.
std::optional<StdfRecord> ParseBody(std::uint8_t typ, std::uint8_t sub, FieldsIn& f)
{
    switch (typ << 8 | sub) {
    case Key<Far>(): return Parse<Far>(f);
    case Key<Mir>(): return Parse<Mir>(f);
    case Key<Sdr>(): return Parse<Sdr>(f);
    case Key<Wcr>(): return Parse<Wcr>(f);
    case Key<Wir>(): return Parse<Wir>(f);
    case Key<Pir>(): return Parse<Pir>(f);
    case Key<Ptr>(): return Parse<Ptr>(f);
    case Key<Prr>(): return Parse<Prr>(f);
    case Key<Wrr>(): return Parse<Wrr>(f);
    case Key<Tsr>(): return Parse<Tsr>(f);
    case Key<Hbr>(): return Parse<Hbr>(f);
    case Key<Sbr>(): return Parse<Sbr>(f);
    case Key<Pcr>(): return Parse<Pcr>(f);
    case Key<Mrr>(): return Parse<Mrr>(f);
    default: return std::nullopt;
    }
}

ReadError MakeError(ReadError::Kind kind, std::size_t offset, std::string record, const std::string& label,
                    const std::string& what)
{
    ReadError e;
    e.kind = kind;
    e.offset = offset;
    e.record = std::move(record);
    e.message = "offset " + std::to_string(offset) + ": " + (label.empty() ? "" : label + ": ") + what;
    return e;
}

// Why this FAR is not one we read, or empty.
std::string FarProblem(const Far& far, std::size_t recLen)
{
    if (recLen < 2) return "REC_LEN " + std::to_string(recLen) + " leaves out CPU_TYP or STDF_VER";
    if (far.cpu_typ != 2)
        return "CPU_TYP " + std::to_string(far.cpu_typ) + ": only 2 (little-endian IEEE) is read";
    if (far.stdf_ver != 4) return "STDF_VER " + std::to_string(far.stdf_ver) + ": only version 4 is read";
    return {};
}

}  // namespace

ReadResult ReadStdfStream(const ByteSource& source, const RecordSink& onRecord)
{
    using Kind = ReadError::Kind;
    ReadResult result;
    // Up to n bytes into `to`, as many as the source still has.
    auto take = [&source](std::uint8_t* to, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            const std::size_t k = source(to + got, n - got);
            if (k == 0) break;
            got += k;
        }
        return got;
    };

    bool sawMrr = false;
    std::size_t pos = 0;
    std::vector<std::uint8_t> body(0xFFFF);
    for (;;) {
        std::uint8_t header[4];
        const std::size_t got = take(header, 4);
        if (got == 0 && pos == 0) {
            result.error = MakeError(Kind::kTruncated, 0, "", "", "no data: an empty file");
            return result;
        }
        if (got == 0) break;
        if (got < 4) {
            result.error = MakeError(Kind::kTruncated, pos, "", "",
                                     "record header cut short: " + std::to_string(got) + " of 4 bytes");
            return result;
        }
        const std::size_t recLen = std::size_t{header[0]} | std::size_t{header[1]} << 8;
        const std::uint8_t typ = header[2];
        const std::uint8_t sub = header[3];
        auto fail = [&](Kind kind, const std::string& what) {
            result.error = MakeError(kind, pos, NameOf(typ, sub), Label(typ, sub), what);
            return result;
        };

        if (pos == 0) {
            if (typ != Far::kRecTyp || sub != Far::kRecSub)
                return fail(Kind::kNotStdf, "not an STDF file: it does not start with a FAR");
            // A big-endian writer's FAR reads 00 02 here.
            if (header[0] == 0 && header[1] == 2)
                return fail(Kind::kUnsupported, "REC_LEN is big-endian: only CPU_TYP 2 (little-endian) is read");
        }
        const std::size_t have = take(body.data(), recLen);
        if (have < recLen)
            return fail(Kind::kTruncated, "REC_LEN " + std::to_string(recLen) +
                                              " runs past the end of the data (" + std::to_string(have) +
                                              " bytes after the header)");

        FieldsIn fields(body.data(), recLen);
        std::optional<StdfRecord> record = ParseBody(typ, sub, fields);
        if (!record) {
            ++result.skipped;
        } else if (fields.bad()) {
            return fail(Kind::kMalformed, fields.problem());
        } else {
            if (const Far* far = std::get_if<Far>(&*record)) {
                const std::string problem = FarProblem(*far, recLen);
                if (!problem.empty()) return fail(recLen < 2 ? Kind::kMalformed : Kind::kUnsupported, problem);
            }
            sawMrr = sawMrr || std::holds_alternative<Mrr>(*record);
            onRecord(std::move(*record), recLen);
        }
        pos += 4 + recLen;
    }

    if (!sawMrr)
        result.error = MakeError(Kind::kTruncated, pos, "MRR", "",
                                 "the data ends without an MRR: the file is incomplete");
    return result;
}

ReadResult ReadStdf(const std::uint8_t* data, std::size_t size,
                    const std::function<void(StdfRecord&&)>& onRecord)
{
    std::size_t pos = 0;
    const ByteSource source = [&](std::uint8_t* to, std::size_t n) {
        const std::size_t k = data ? std::min(n, size - pos) : 0;
        if (k) std::memcpy(to, data + pos, k);
        pos += k;
        return k;
    };
    return ReadStdfStream(source, [&onRecord](StdfRecord&& r, std::size_t) { onRecord(std::move(r)); });
}

ReadResult ReadStdfFile(const std::filesystem::path& path, const RecordSink& onRecord)
{
    ReadResult result;
    auto ioError = [&](const std::string& what) {
        ReadError e;
        e.kind = ReadError::Kind::kIo;
        e.message = PathText(path) + ": " + what;
        result.error = std::move(e);
        return result;
    };
    errno = 0;
    std::FILE* f = OpenFile(path, FileMode::kRead);
    if (!f) return ioError(std::string("cannot open: ") + std::strerror(errno));
    int readErrno = 0;
    const ByteSource source = [&](std::uint8_t* to, std::size_t n) {
        const std::size_t k = std::fread(to, 1, n, f);
        if (k == 0 && std::ferror(f) && !readErrno) readErrno = errno ? errno : EIO;
        return k;
    };
    result = ReadStdfStream(source, onRecord);
    std::fclose(f);
    if (readErrno) return ioError(std::string("read failed: ") + std::strerror(readErrno));
    if (result.error) result.error->message = PathText(path) + ": " + result.error->message;
    return result;
}

ReadResult ReadStdf(const std::uint8_t* data, std::size_t size)
{
    std::vector<StdfRecord> records;
    ReadResult result = ReadStdf(data, size, [&records](StdfRecord&& r) { records.push_back(std::move(r)); });
    result.records = std::move(records);
    return result;
}

ReadResult ReadStdf(const std::vector<std::uint8_t>& bytes)
{
    return ReadStdf(bytes.data(), bytes.size());
}

ReadResult ReadStdfFile(const std::filesystem::path& path)
{
    std::vector<StdfRecord> records;
    ReadResult result =
        ReadStdfFile(path, [&records](StdfRecord&& r, std::size_t) { records.push_back(std::move(r)); });
    result.records = std::move(records);
    return result;
}

}  // namespace vt::stdf
