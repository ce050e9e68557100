#include "tester/stdf/stdf_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <optional>
#include <ostream>
#include <string>

namespace vt::stdf {

namespace {

// Appends one record to `out`: a header whose REC_LEN is patched in when the
// record is finished, then the fields as the record's walk visits them.
class RecordOut {
public:
    // `dropOptional`: write every Optional group as absent.
    RecordOut(std::vector<std::uint8_t>& out, std::uint8_t typ, std::uint8_t sub, bool dropOptional)
        : out_(out), start_(out.size()), dropOptional_(dropOptional)
    {
        out_.insert(out_.end(), {0, 0, typ, sub});
    }
    ~RecordOut()
    {
        if (mayEndAt_) out_.resize(*mayEndAt_);
        const std::size_t len = out_.size() - start_ - 4;
        out_[start_] = static_cast<std::uint8_t>(len & 0xFF);
        out_[start_ + 1] = static_cast<std::uint8_t>(len >> 8);
    }
    RecordOut(const RecordOut&) = delete;
    RecordOut& operator=(const RecordOut&) = delete;

    void field(wire::U1, std::uint8_t v, const char*) { u1(v); }
    void field(wire::U2, std::uint16_t v, const char*) { u2(v); }
    void field(wire::U4, std::uint32_t v, const char*) { u4(v); }
    void field(wire::I1, std::int8_t v, const char*) { u1(static_cast<std::uint8_t>(v)); }
    void field(wire::I2, std::int16_t v, const char*) { u2(static_cast<std::uint16_t>(v)); }
    void field(wire::C1, char v, const char*) { u1(static_cast<std::uint8_t>(v)); }
    // IEEE double to float rounds to nearest and overflows to inf: what we want.
    void field(wire::R4, double v, const char*) { u4(std::bit_cast<std::uint32_t>(static_cast<float>(v))); }
    void field(wire::Cn, const std::string& s, const char*) { counted(s); }
    void field(wire::Bn, const std::vector<std::uint8_t>& b, const char*) { counted(b); }

    // The count's byte then the bytes: the wire form of a B*n.
    void field(wire::U1Array, const std::vector<std::uint8_t>& v, const char*) { counted(v); }

    // Written now and cut again at the end when nothing but empty ones and
    // absent groups follows: an empty C*n is what a reader assumes for a
    // field left out.
    void field(wire::CnTrailing, const std::string& s, const char*)
    {
        const std::size_t mark = mayEndAt_.value_or(out_.size());
        counted(s);
        if (s.empty()) mayEndAt_ = mark;
    }

    template <class Group>
    void field(wire::Optional<Group>, const std::optional<Group>& group, const char*)
    {
        if (!group || dropOptional_) return;
        Group::walk(*group, *this);
    }

private:
    void u1(std::uint8_t v)
    {
        out_.push_back(v);
        mayEndAt_.reset();
    }
    void u2(std::uint16_t v)
    {
        u1(static_cast<std::uint8_t>(v));
        u1(static_cast<std::uint8_t>(v >> 8));
    }
    void u4(std::uint32_t v)
    {
        u2(static_cast<std::uint16_t>(v));
        u2(static_cast<std::uint16_t>(v >> 16));
    }
    template <class Bytes>
    void counted(const Bytes& b)
    {
        const std::size_t n = std::min(b.size(), kMaxStringBytes);
        u1(static_cast<std::uint8_t>(n));
        out_.insert(out_.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    }

    std::vector<std::uint8_t>& out_;
    std::size_t start_;
    bool dropOptional_;
    // Where the record may end: every field since is an empty CnTrailing.
    std::optional<std::size_t> mayEndAt_;
};

template <class R>
void Put(std::vector<std::uint8_t>& out, const R& r, bool dropOptional = false)
{
    RecordOut rec(out, R::kRecTyp, R::kRecSub, dropOptional);
    R::walk(r, rec);
}

void PutAny(std::vector<std::uint8_t>& out, const StdfRecord& record)
{
    std::visit([&out](const auto& r) { Put(out, r); }, record);
}

}  // namespace

StdfWriter::StdfWriter() : sink_(Sink::kMemory) {}

StdfWriter::StdfWriter(std::ostream& out) : sink_(Sink::kStream), stream_(&out) {}

StdfWriter::StdfWriter(std::FILE* out) : sink_(Sink::kFile), file_(out) {}

void StdfWriter::write(const StdfRecord& record)
{
    std::vector<std::uint8_t>& out = sink_ == Sink::kMemory ? buffer_ : scratch_;
    const std::size_t before = out.size();

    const Ptr* ptr = std::get_if<Ptr>(&record);
    if (ptr && ptr->tail && ptrTails_ == PtrTails::kFirstPerTestOnly) {
        const bool first = testsWithTail_.insert(ptr->test_num).second;
        Put(out, *ptr, !first);
    } else {
        PutAny(out, record);
    }

    if (sink_ == Sink::kMemory) {
        bytesWritten_ += out.size() - before;
        return;
    }
    emit(scratch_);
    scratch_.clear();
}

void StdfWriter::write(const std::vector<StdfRecord>& records)
{
    for (const StdfRecord& r : records) write(r);
}

void StdfWriter::writeEncoded(const std::vector<std::uint8_t>& bytes)
{
    if (sink_ == Sink::kMemory) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        bytesWritten_ += bytes.size();
        return;
    }
    emit(bytes);
}

void StdfWriter::emit(const std::vector<std::uint8_t>& bytes)
{
    if (!ok_ || bytes.empty()) return;
    if (sink_ == Sink::kStream) {
        stream_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ok_ = static_cast<bool>(*stream_);
    } else {
        errno = 0;
        ok_ = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
        if (!ok_) failureErrno_ = errno;
    }
    if (ok_) bytesWritten_ += bytes.size();
}

std::vector<std::uint8_t> StdfWriter::takeBytes()
{
    std::vector<std::uint8_t> out;
    out.swap(buffer_);
    return out;
}

std::vector<std::uint8_t> EncodeRecord(const StdfRecord& record)
{
    std::vector<std::uint8_t> out;
    PutAny(out, record);
    return out;
}

std::vector<std::uint8_t> EncodeRecords(const std::vector<StdfRecord>& records)
{
    std::vector<std::uint8_t> out;
    for (const StdfRecord& r : records) PutAny(out, r);
    return out;
}

}  // namespace vt::stdf
