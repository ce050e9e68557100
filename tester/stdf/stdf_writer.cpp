/*
 * Encodes records into one buffer and hands the bytes to the sink the constructor chose. With the
 * memory sink that buffer is itself the output and keeps growing; with a stream or FILE it holds
 * one record, goes through emit() and is cleared. The set of tests whose PTR tail was written
 * lasts as long as the writer, so the order of write() calls decides which PTR keeps its tail.
 */
#include "tester/stdf/stdf_writer.h"

#include <cerrno>
#include <ostream>

#include "tester/stdf/stdf_encode.h"

namespace vt::stdf {

namespace {

void PutAny(EncodedBytes& out, const StdfRecord& record)
{
    std::visit([&out](const auto& r) { Encode<std::decay_t<decltype(r)>>(out, r); }, record);
}

}  // namespace

StdfWriter::StdfWriter() : sink_(Sink::kMemory) {}

StdfWriter::StdfWriter(std::ostream& out) : sink_(Sink::kStream), stream_(&out) {}

StdfWriter::StdfWriter(std::FILE* out) : sink_(Sink::kFile), file_(out) {}

void StdfWriter::write(const StdfRecord& record)
{
    const std::size_t before = encoded_.size();
    const Ptr* ptr = std::get_if<Ptr>(&record);
    // A PTR without a tail does not use up the test's turn: for test 7 sent without, with and
    // again with a tail, the second record keeps its tail and the third loses it.
    if (ptr && ptr->tail && ptrTails_ == PtrTails::kFirstPerTestOnly) {
        const bool first = testsWithTail_.insert(ptr->test_num).second;
        Encode<Ptr>(encoded_, *ptr, !first);
    } else {
        PutAny(encoded_, record);
    }
    if (sink_ == Sink::kMemory) {
        // The buffer still holds earlier records, so only the growth counts: from 100 to 130 bytes
        // adds 30.
        bytesWritten_ += encoded_.size() - before;
        return;
    }
    emit(encoded_.data(), encoded_.size());
    encoded_.clear();
}

void StdfWriter::write(const std::vector<StdfRecord>& records)
{
    for (const StdfRecord& r : records)
        write(r);
}

void StdfWriter::writeEncoded(const std::uint8_t* bytes, std::size_t size)
{
    // Encoded bytes bypass the tail bookkeeping: a PTR tail in them is neither dropped nor
    // remembered.
    if (sink_ == Sink::kMemory) {
        encoded_.append(bytes, size);
        bytesWritten_ += size;
        return;
    }
    emit(bytes, size);
}

void StdfWriter::emit(const std::uint8_t* bytes, std::size_t size)
{
    // After one refusal nothing more is sent, so no later record can follow a gap.
    if (!ok_ || size == 0)
        return;
    if (sink_ == Sink::kStream) {
        stream_->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        ok_ = static_cast<bool>(*stream_);
    } else {
        // Cleared first so that failureErrno_ cannot pick up a stale value from an earlier call.
        errno = 0;
        ok_ = std::fwrite(bytes, 1, size, file_) == size;
        if (!ok_)
            failureErrno_ = errno;
    }
    if (ok_)
        bytesWritten_ += size;
}

std::vector<std::uint8_t> StdfWriter::bytes() const
{
    return sink_ == Sink::kMemory ? std::vector<std::uint8_t>(encoded_.data(), encoded_.data() + encoded_.size())
                                  : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> StdfWriter::takeBytes()
{
    // bytesWritten_ and testsWithTail_ are left as they are, so later records continue the same
    // count and tail rule.
    return sink_ == Sink::kMemory ? encoded_.take() : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> EncodeRecord(const StdfRecord& record)
{
    EncodedBytes out;
    PutAny(out, record);
    return out.take();
}

std::vector<std::uint8_t> EncodeRecords(const std::vector<StdfRecord>& records)
{
    EncodedBytes out;
    for (const StdfRecord& r : records)
        PutAny(out, r);
    return out.take();
}

}  // namespace vt::stdf
