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
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

ReadResult ReadStdf(const std::vector<std::uint8_t>& bytes);
ReadResult ReadStdf(const std::uint8_t* data, std::size_t size);
// The message of every error starts with the path.
ReadResult ReadStdfFile(const std::filesystem::path& path);

// The same reading without keeping the records: `onRecord` sees each one as
// it is read (a StdfRecord is about 1 KiB, so a wafer of PTRs held in a
// vector costs far more than the file).  ReadResult::records stays empty.
ReadResult ReadStdf(const std::uint8_t* data, std::size_t size,
                    const std::function<void(StdfRecord&&)>& onRecord);

// Reading from any source of bytes, one record in memory at a time: the
// source copies up to n bytes to `to` and returns how many, 0 at the end.
// The sink also gets the record's REC_LEN, so that a reader can tell a
// record that gave its fields from one that left them all out.
using ByteSource = std::function<std::size_t(std::uint8_t* to, std::size_t n)>;
using RecordSink = std::function<void(StdfRecord&& record, std::size_t recLen)>;
ReadResult ReadStdfStream(const ByteSource& source, const RecordSink& onRecord);
// A file read that way: its size does not matter.  Messages start with
// the path.
ReadResult ReadStdfFile(const std::filesystem::path& path, const RecordSink& onRecord);

}  // namespace vt::stdf
