/*
 * Turns STDF bytes from memory, a file or any byte source into records, and words the errors that
 * reading reports. Every entry point ends in the ReadStdfRecords or ReadStdfFileRecords templates;
 * the ones here choose whether records go to a callback as variants or gather in a vector. For a
 * file, ReadFileWith wraps the open handle as a ByteSource, SourceWindow pulls blocks from it, and
 * the scan parses out of that window. Failures come back in ReadResult::error, built by the decode
 * helpers with a byte offset or by ReadFileWith with the path.
 */
#include "tester/stdf/stdf_reader.h"

#include <algorithm>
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
    // NameOf falls back to the bare numbers, so equality here means the type has no name; both
    // must keep the same "typ/sub" format.
    return name == numbers ? name : name + " (" + numbers + ")";
}


}  // namespace

namespace decode {

// With two bytes left for a U4 test_num, the message reads "field TEST_NUM needs 4 bytes, the
// record has 2 left".
void FieldsIn::cut(const char* name, std::size_t need, const std::string& detail)
{
    std::string field = name;  // the member's name: the STDF one in lower case
    // toupper is undefined for negative values, hence the cast through unsigned char.
    for (char& c : field) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    problem_ = "field " + field + " needs " + std::to_string(need) + " bytes" + detail + ", the record has " +
               std::to_string(left_) + " left";
    // Cleared only after the message has quoted it; nothing of the record is left for later
    // fields.
    left_ = 0;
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

ReadError RecordError(ReadError::Kind kind, std::size_t offset, std::uint8_t typ, std::uint8_t sub,
                      const std::string& what)
{
    return MakeError(kind, offset, NameOf(typ, sub), Label(typ, sub), what);
}

std::string FarProblem(const Far& far, std::size_t recLen)
{
    // Must come first: omitted fields keep Far's defaults, 2 and 4, which would pass both checks
    // below.
    if (recLen < 2) return "REC_LEN " + std::to_string(recLen) + " leaves out CPU_TYP or STDF_VER";
    if (far.cpu_typ != 2)
        return "CPU_TYP " + std::to_string(far.cpu_typ) + ": only 2 (little-endian IEEE) is read";
    if (far.stdf_ver != 4) return "STDF_VER " + std::to_string(far.stdf_ver) + ": only version 4 is read";
    return {};
}

}  // namespace decode

// A window's room: a block read at once, and room for a whole record.
SourceWindow::SourceWindow(const ByteSource& source, std::size_t blockBytes)
    : source_(source), bytes_(blockBytes + kMaxRecordBytes)
{
}

// Moves the unread bytes to the front, then reads until n are held or the source ends; a result
// below n means the data ran out. Pointers taken from at() earlier no longer hold. n may be at
// most kMaxRecordBytes: the buffer is a block larger, so each request has room for more than
// blockBytes, and a zero return can only mean the end.
std::size_t SourceWindow::refill(std::size_t n)
{
    if (begin_ > 0) {
        std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ < n && !ended_) {
        const std::size_t k = source_(bytes_.data() + end_, bytes_.size() - end_);
        ended_ = k == 0;
        end_ += k;
    }
    return end_;
}

ReadResult ReadFileWith(const std::filesystem::path& path,
                        const std::function<ReadResult(const ByteSource& source)>& scan,
                        const std::function<bool()>& more)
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
    // Borrows f and readErrno from this call, so scan must not keep the source. A short read is
    // passed on as it is; only zero bytes without an error lead to asking more().
    const ByteSource source = [&](std::uint8_t* to, std::size_t n) {
        std::size_t k = std::fread(to, 1, n, f);
        while (k == 0 && !std::ferror(f) && more && more()) {
            // A seek to where it is forgets the end it reached, in the C
            // library and below it (Windows' C runtime keeps its own).
#ifdef _WIN32
            _fseeki64(f, 0, SEEK_CUR);
#else
            fseeko(f, 0, SEEK_CUR);
#endif
            k = std::fread(to, 1, n, f);
        }
        if (k == 0 && std::ferror(f) && !readErrno) readErrno = errno ? errno : EIO;
        return k;
    };
    result = scan(source);
    std::fclose(f);
    // Checked before the scan's own error: a failed read looks like the end of the data to the
    // scan, which could report a cut record instead of the real cause.
    if (readErrno) return ioError(std::string("read failed: ") + std::strerror(readErrno));
    if (result.error) result.error->message = PathText(path) + ": " + result.error->message;
    return result;
}

ReadResult ReadStdfStream(const ByteSource& source, const RecordSink& onRecord)
{
    decode::IntoVariant<const RecordSink> into(onRecord);
    return ReadStdfRecords(source, into);
}

ReadResult ReadStdf(const std::uint8_t* data, std::size_t size,
                    const std::function<void(StdfRecord&&)>& onRecord)
{
    auto sink = [&onRecord](StdfRecord&& r, std::size_t) { onRecord(std::move(r)); };
    decode::IntoVariant<decltype(sink)> into(sink);
    return ReadStdfRecords(data, size, into);
}

ReadResult ReadStdfFile(const std::filesystem::path& path, const RecordSink& onRecord)
{
    decode::IntoVariant<const RecordSink> into(onRecord);
    return ReadStdfFileRecords(path, into);
}

// Records read before an error are still returned beside it.
ReadResult ReadStdf(const std::uint8_t* data, std::size_t size)
{
    std::vector<StdfRecord> records;
    ReadResult result = ReadStdfRecords(data, size, [&records](auto& r, std::size_t) { records.emplace_back(std::move(r)); });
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
        ReadStdfFileRecords(path, [&records](auto& r, std::size_t) { records.emplace_back(std::move(r)); });
    result.records = std::move(records);
    return result;
}

}  // namespace vt::stdf
