/*
 * Appended bytes wait in their column's buffer until spillFrom hands them to spill, which writes
 * them at the end of the file and records where they went. readThrough replays those chunks and
 * then the bytes still buffered, both for the owner and for a Reader with its own handle. The
 * first failure stays in error_, and from then on reads return false.
 */
#include "scratch_columns.h"

#include <cerrno>
#include <cstring>
#include <filesystem>


namespace vt {
namespace {

// "w+b" empties an existing file, so a second handle must ask for `again`, which opens it for
// reading only. Paths are taken as UTF-8 on Windows.
std::FILE* OpenScratch(const std::string& path, bool again = false)
{
    if (path.empty())
        return std::tmpfile();
#if defined(_WIN32)
    return _wfopen(std::filesystem::u8path(path).c_str(), again ? L"rb" : L"w+b");
#else
    return std::fopen(path.c_str(), again ? "rb" : "w+b");
#endif
}

// Uses the 64-bit seek calls because the long of plain fseek has only 32 bits on Windows, too few
// past 2 GiB.
bool Seek(std::FILE* f, std::uint64_t offset, int whence)
{
#if defined(_WIN32)
    return _fseeki64(f, static_cast<long long>(offset), whence) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), whence) == 0;
#endif
}

}  // namespace

ScratchColumns::ScratchColumns(std::string path) : path_(std::move(path))
{
    errno = 0;
    file_ = OpenScratch(path_);
    if (!file_)
        fail(std::string("cannot open: ") + std::strerror(errno));
}

ScratchColumns::~ScratchColumns()
{
    if (file_)
        std::fclose(file_);
    // Removal follows the close, since Windows normally refuses to delete an open file. The
    // error_code form keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(path_), ec);
    }
}

// Keeps the first message, as later failures are often just its consequences.
void ScratchColumns::fail(const std::string& what)
{
    if (error_.empty())
        error_ = "scratch file " + (path_.empty() ? std::string("(temporary)") : path_) + ": " + what;
}

std::size_t ScratchColumns::add()
{
    columns_.emplace_back();
    return columns_.size() - 1;
}

void ScratchColumns::spill(Column& column)
{
    if (column.buffer.empty())
        return;
    if (file_ && error_.empty()) {
        errno = 0;
        // Reads move the position: every chunk goes to the end.
        if (!Seek(file_, 0, SEEK_END) ||
            std::fwrite(column.buffer.data(), 1, column.buffer.size(), file_) != column.buffer.size())
            fail(std::string("write failed: ") + std::strerror(errno ? errno : EIO));
    }
    // Recorded even when the write failed: the bytes are gone then, but error_ stops read from
    // using the chunk. Spills of 16384 and 20000 bytes get offsets 0 and 16384, leaving end_ at
    // 36384.
    column.chunks.push_back({end_, static_cast<std::uint32_t>(column.buffer.size())});
    end_ += column.buffer.size();
    buffered_ -= column.buffer.size();
    std::string().swap(column.buffer);  // its memory too: many columns wait between chunks
}

void ScratchColumns::spillFrom(Column& column)
{
    if (column.buffer.size() >= kColumnBuffer)
        spill(column);
    // Checked after the first spill, which may already have lowered the total. With 64 columns of
    // 8 KiB none is full, yet together they reach 512 KiB, so all are written.
    if (buffered_ >= kMostBuffered)
        for (Column& c : columns_)
            spill(c);
}

std::uint64_t ScratchColumns::size(std::size_t column) const { return columns_[column].size; }

bool ScratchColumns::flush()
{
    errno = 0;
    // Hands stdio's own buffer to the system, so that other handles on the file can see it; column
    // buffers stay in memory.
    if (file_ && error_.empty() && std::fflush(file_) != 0)
        fail(std::string("write failed: ") + std::strerror(errno ? errno : EIO));
    return error_.empty();
}

ScratchColumns::Reader::Reader(const ScratchColumns& scratch) : scratch_(scratch)
{
    errno = 0;
    file_ = OpenScratch(scratch.path_, true);
    if (!file_)
        error_ = "scratch file " + scratch.path_ + ": cannot open again: " + std::strerror(errno);
}

ScratchColumns::Reader::~Reader()
{
    if (file_)
        std::fclose(file_);
}

bool ScratchColumns::Reader::read(std::size_t index, const std::function<void(std::string_view)>& piece)
{
    if (error_.empty()) {
        // No flush here, as this handle never writes. chunk_ is kept between calls to reuse its
        // memory.
        const std::string failed = scratch_.readThrough(file_, false, index, chunk_, piece);
        if (!failed.empty())
            error_ = "scratch file " + scratch_.path_ + ": " + failed;
    }
    return error_.empty();
}

bool ScratchColumns::read(std::size_t index, const std::function<void(std::string_view)>& piece)
{
    if (!error_.empty())
        return false;
    std::string chunk;
    const std::string failed = readThrough(file_, true, index, chunk, piece);
    if (!failed.empty())
        fail(failed);
    return error_.empty();
}

// Each view given to `piece` is valid only during that call, and `piece` must not append to this
// scratch, because a spill could change the chunk list being walked.
std::string ScratchColumns::readThrough(std::FILE* file, bool flush, std::size_t index, std::string& chunk,
                                        const std::function<void(std::string_view)>& piece) const
{
    const Column& column = columns_[index];
    for (const Chunk& c : column.chunks) {
        chunk.resize(c.size);
        errno = 0;
        // The flush and seek are also what C requires when a stream turns from writing to reading.
        // A short read at end of file may leave errno at 0, so EIO stands in.
        if ((flush && std::fflush(file) != 0) || !Seek(file, c.offset, SEEK_SET) ||
            std::fread(chunk.data(), 1, c.size, file) != c.size)
            return std::string("read failed: ") + std::strerror(errno ? errno : EIO);
        piece(chunk);
    }
    if (!column.buffer.empty())
        piece(column.buffer);
    return "";
}

}  // namespace vt
