// Serialises STDF V4 records: little-endian (CPU_TYP 2), each record behind
// its 4-byte header REC_LEN (U2, bytes after the header), REC_TYP, REC_SUB.
//
// On the wire:
//  - C*n and B*n longer than 255 bytes are cut to their first 255 bytes, and
//    an SDR lists at most 255 sites: the format has one length byte.
//  - R4 values are rounded from double to the nearest float; beyond the float
//    range they become +-inf, NaN stays NaN.
//  - Records are written with all their fields except a PTR, whose optional
//    tail (OPT_FLAG onward) is written only when Ptr::tail is set; without it
//    the record ends after RESULT, TEST_TXT or ALARM_ID, whichever is the
//    last one that is not empty.
// No record can outgrow REC_LEN: the largest, an MIR with 30 strings of 255
// bytes, is under 8 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <unordered_set>
#include <vector>

#include "tester/stdf/stdf_encode.h"
#include "tester/stdf/stdf_records.h"

namespace vt::stdf {

// What the writer does with the tail of a PTR.
enum class PtrTails {
    kAsGiven,          // write Ptr::tail whenever it is set
    kFirstPerTestOnly  // write it for the first PTR of a TEST_NUM that has one, drop it after
};

class StdfWriter {
public:
    // Collects the bytes in memory: bytes(), takeBytes().
    StdfWriter();
    // Appends to a stream or FILE the caller keeps open (binary mode) for
    // the writer's lifetime.  Nothing is flushed or closed here.
    explicit StdfWriter(std::ostream& out);
    explicit StdfWriter(std::FILE* out);

    StdfWriter(const StdfWriter&) = delete;
    StdfWriter& operator=(const StdfWriter&) = delete;

    void setPtrTails(PtrTails mode) { ptrTails_ = mode; }

    void write(const StdfRecord& record);
    void write(const std::vector<StdfRecord>& records);
    // Bytes already encoded (whole records), passed through unchanged.
    void writeEncoded(const std::uint8_t* bytes, std::size_t size);
    void writeEncoded(const std::vector<std::uint8_t>& bytes) { writeEncoded(bytes.data(), bytes.size()); }
    void writeEncoded(const EncodedBytes& bytes) { writeEncoded(bytes.data(), bytes.size()); }

    // False once the stream or FILE refused bytes; it stays false.
    bool ok() const { return ok_; }
    // errno as the FILE refused bytes (0 for the other sinks).
    int failureErrno() const { return failureErrno_; }
    // Bytes handed to the sink (or collected), headers included.
    std::uint64_t bytesWritten() const { return bytesWritten_; }

    // In-memory writer only (empty otherwise).
    std::vector<std::uint8_t> bytes() const;
    std::vector<std::uint8_t> takeBytes();

private:
    void emit(const std::uint8_t* bytes, std::size_t size);

    enum class Sink { kMemory, kStream, kFile };
    Sink sink_;
    std::ostream* stream_ = nullptr;
    std::FILE* file_ = nullptr;
    EncodedBytes encoded_;  // kMemory: the output; otherwise one record at a time
    PtrTails ptrTails_ = PtrTails::kAsGiven;
    std::unordered_set<std::uint32_t> testsWithTail_;
    std::uint64_t bytesWritten_ = 0;
    bool ok_ = true;
    int failureErrno_ = 0;
};

// One record, header included, as StdfWriter writes it (PtrTails::kAsGiven).
std::vector<std::uint8_t> EncodeRecord(const StdfRecord& record);
std::vector<std::uint8_t> EncodeRecords(const std::vector<StdfRecord>& records);

}  // namespace vt::stdf
