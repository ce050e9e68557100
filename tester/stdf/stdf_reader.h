// Reads STDF V4 files (CPU_TYP 2, little-endian) into the records of
// stdf_records.h.  Nothing here throws for bad input, and no input makes it
// read outside the data it was given.
//
// What it accepts:
//  - The file starts with a FAR of CPU_TYP 2 and STDF_VER 4, and holds an
//    MRR; a file without one was cut short (an interrupted run).
//  - A record may end at any field boundary before its last field; the
//    fields left out keep the defaults of stdf_records.h.  A PTR that ends
//    before OPT_FLAG has no tail.  Bytes after a record's last field are
//    ignored.
//  - Records of other types are skipped and counted.
// What it rejects, naming the byte offset of the record's header and its type:
//  - a header or record cut by the end of the data (REC_LEN past the end);
//  - a field cut by the end of its record (a C*n whose length byte runs past
//    REC_LEN, two bytes of a U4, an SDR with fewer sites than SITE_CNT);
//  - a first record that is not a FAR, or a FAR of another byte order or
//    version.
//
// Two ways in: ReadStdfRecords hands each record to a function as its own
// type (Ptr, Prr, ...), parsed on the stack, which costs no allocation for
// a PTR or a PRR (or, to a function object with kReadsViews, as its View
// of the record's bytes, which copies nothing); the rest hand over
// StdfRecord variants, or keep them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tester/stdf/stdf_decode.h"
#include "tester/stdf/stdf_records.h"

namespace vt::stdf {

// A source of bytes: copies up to n bytes to `to` and returns how many, 0 at
// the end.
using ByteSource = std::function<std::size_t(std::uint8_t* to, std::size_t n)>;

// What a source is asked for at once: large blocks, and small ones from
// a file still being written, which comes a little at a time (so that a
// reader beside its writer holds little).
constexpr std::size_t kSourceBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kGrowingSourceBlockBytes = std::size_t{64} << 10;

// Bytes from a source, read in blocks; a record is whole in the window
// before it is parsed.
class SourceWindow {
public:
    explicit SourceWindow(const ByteSource& source, std::size_t blockBytes = kSourceBlockBytes);
    std::size_t fill(std::size_t n) { return end_ - begin_ >= n ? end_ - begin_ : refill(n); }
    const std::uint8_t* at() const { return bytes_.data() + begin_; }
    void skip(std::size_t n) { begin_ += n; }

private:
    std::size_t refill(std::size_t n);

    const ByteSource& source_;
    std::vector<std::uint8_t> bytes_;
    std::size_t begin_ = 0, end_ = 0;
    bool ended_ = false;
};

// Each record of ours, in file order, to onRecord(record, recLen): `record`
// an lvalue of its own type, so a generic lambda or a set of overloads; its
// strings may be moved from.  recLen is the record's REC_LEN, so that a
// reader can tell a record that gave its fields from one that left them all
// out.  ReadResult::records stays empty.
template <class OnRecord>
ReadResult ReadStdfRecords(const std::uint8_t* data, std::size_t size, OnRecord&& onRecord)
{
    decode::MemoryWindow in(data, size);
    return decode::Scan(in, onRecord);
}
// Records out of a file, as ReadStdfRecords reads them but without a FAR
// first or an MRR at the end (a wafer's records).
template <class OnRecord>
ReadResult ReadStdfFragment(const std::uint8_t* data, std::size_t size, OnRecord&& onRecord)
{
    decode::MemoryWindow in(data, size);
    return decode::Scan(in, onRecord, decode::Data::kRecords);
}
template <class OnRecord>
ReadResult ReadStdfRecords(const ByteSource& source, OnRecord&& onRecord, std::size_t blockBytes = kSourceBlockBytes)
{
    SourceWindow in(source, blockBytes);
    return decode::Scan(in, onRecord);
}

// A file read with `scan` on its bytes; messages start with the path.
// `more`, for a file still being written: called where the file gives no
// more bytes; true to read on from there, false once the file is whole.
ReadResult ReadFileWith(const std::filesystem::path& path,
                        const std::function<ReadResult(const ByteSource& source)>& scan,
                        const std::function<bool()>& more = {});
// A file read that way, one block in memory at a time: its size does not
// matter.
template <class OnRecord>
ReadResult ReadStdfFileRecords(const std::filesystem::path& path, OnRecord&& onRecord,
                               const std::function<bool()>& more = {})
{
    const std::size_t block = more ? kGrowingSourceBlockBytes : kSourceBlockBytes;
    return ReadFileWith(
        path, [&onRecord, block](const ByteSource& source) { return ReadStdfRecords(source, onRecord, block); },
        more);
}

ReadResult ReadStdf(const std::vector<std::uint8_t>& bytes);
ReadResult ReadStdf(const std::uint8_t* data, std::size_t size);
// The message of every error starts with the path.
ReadResult ReadStdfFile(const std::filesystem::path& path);

// The same reading without keeping the records: `onRecord` sees each one as
// it is read (a StdfRecord is about 1 KiB, so a wafer of PTRs held in a
// vector costs far more than the file).  ReadResult::records stays empty.
ReadResult ReadStdf(const std::uint8_t* data, std::size_t size,
                    const std::function<void(StdfRecord&&)>& onRecord);

// Reading from any source of bytes, with each record's REC_LEN.
using RecordSink = std::function<void(StdfRecord&& record, std::size_t recLen)>;
ReadResult ReadStdfStream(const ByteSource& source, const RecordSink& onRecord);
// A file read that way.  Messages start with the path.
ReadResult ReadStdfFile(const std::filesystem::path& path, const RecordSink& onRecord);

}  // namespace vt::stdf
