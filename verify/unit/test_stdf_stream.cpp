// Reading STDF from a stream: whatever sizes the source hands the bytes
// in, the records, their lengths and the errors (kind, offset, message)
// are those of reading the whole data at once, at every place it may be
// cut; and a file read while it is written reads as the file it becomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tester/stdf/stdf_reader.h"
#include "tester/stdf/stdf_writer.h"
#include "verify/unit/scratch_dir.h"

namespace {

using namespace vt::stdf;
using vt::ScratchDir;

std::vector<StdfRecord> Sample()
{
    Mir mir;
    mir.lot_id = "LOT7";
    Ptr ptr;
    ptr.test_num = 401;
    ptr.test_txt = "Vref1";
    ptr.result = 2.5;
    PtrTail tail;
    tail.units = "V";
    ptr.tail = tail;
    Prr prr;
    prr.hard_bin = 1;
    prr.part_id = "1";
    return {Far{}, mir, Pir{}, ptr, prr, Mrr{}};
}

struct Read {
    ReadResult result;
    std::vector<StdfRecord> records;
    std::vector<std::size_t> lengths;
};

// `chunk` bytes at most per call of the source.
Read Stream(const std::vector<std::uint8_t>& bytes, std::size_t size, std::size_t chunk)
{
    Read out;
    std::size_t pos = 0;
    out.result = ReadStdfStream(
        [&](std::uint8_t* to, std::size_t n) {
            const std::size_t k = std::min({n, chunk, size - pos});
            std::memcpy(to, bytes.data() + pos, k);
            pos += k;
            return k;
        },
        [&](StdfRecord&& r, std::size_t length) {
            out.records.push_back(std::move(r));
            out.lengths.push_back(length);
        });
    return out;
}

TEST(StdfStream, ReadsAsTheWholeDataDoesInAnyChunksAndAtAnyCut)
{
    const std::vector<std::uint8_t> bytes = EncodeRecords(Sample());
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        const ReadResult whole = ReadStdf(bytes.data(), size);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
            const Read s = Stream(bytes, size, chunk);
            EXPECT_EQ(s.records, whole.records) << "cut at " << size << ", chunks of " << chunk;
            ASSERT_EQ(s.result.ok(), whole.ok()) << "cut at " << size;
            if (!whole.ok()) {
                EXPECT_EQ(s.result.error->kind, whole.error->kind) << "cut at " << size;
                EXPECT_EQ(s.result.error->offset, whole.error->offset) << "cut at " << size;
                EXPECT_EQ(s.result.error->message, whole.error->message) << "cut at " << size;
            }
        }
    }
    // Each record's length is its REC_LEN.
    const Read s = Stream(bytes, bytes.size(), 7);
    std::size_t pos = 0;
    ASSERT_EQ(s.lengths.size(), Sample().size());
    for (std::size_t length : s.lengths) {
        EXPECT_EQ(length, std::size_t{bytes[pos]} | std::size_t{bytes[pos + 1]} << 8);
        pos += 4 + length;
    }
    EXPECT_EQ(pos, bytes.size());
}

// The file is written `step` bytes at a time, the next step each time the
// reader finds no more, up to `size` bytes; then it is whole.
ReadResult ReadWhileWritten(const std::vector<std::uint8_t>& bytes, std::size_t size, std::size_t step,
                            std::vector<StdfRecord>& records)
{
    const ScratchDir scratch("vt_stdf_growing");
    const std::filesystem::path path = scratch / "lot.stdf";
    std::FILE* out = std::fopen(path.string().c_str(), "wb");
    std::size_t written = 0;
    auto more = [&] {
        if (written == size)
            return false;
        const std::size_t k = std::min(step, size - written);
        std::fwrite(bytes.data() + written, 1, k, out);
        std::fflush(out);
        written += k;
        return true;
    };
    const ReadResult result =
        ReadStdfFileRecords(path, [&](auto& r, std::size_t) { records.emplace_back(std::move(r)); }, more);
    std::fclose(out);
    return result;
}

TEST(StdfStream, AFileReadWhileItIsWrittenReadsAsTheFileItBecomes)
{
    const std::vector<std::uint8_t> bytes = EncodeRecords(Sample());
    // Whole, and cut inside a record (a writer that stopped there).
    for (std::size_t size : {bytes.size(), bytes.size() - 3}) {
        const ReadResult whole = ReadStdf(bytes.data(), size);
        for (std::size_t step : {std::size_t{1}, std::size_t{5}, bytes.size()}) {
            std::vector<StdfRecord> records;
            const ReadResult grown = ReadWhileWritten(bytes, size, step, records);
            EXPECT_EQ(records, whole.records) << size << " bytes, " << step << " at a time";
            ASSERT_EQ(grown.ok(), whole.ok()) << size << " bytes, " << step << " at a time";
            if (!whole.ok())
                EXPECT_EQ(grown.error->offset, whole.error->offset);
        }
    }
}

}  // namespace
