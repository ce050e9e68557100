/*
 * Builds an STDF file under a temporary name and renames it into place only once its bytes are
 * flushed, synced and closed, so that a write broken off leaves whatever stood at the final path
 * as it was. open() starts the temporary file and its record writer, appendFile() adds byte ranges
 * of other files, and commit() finishes. A failed commit, or destruction without one, removes the
 * temporary. Errors travel as text, empty meaning success.
 */
#include "tester/stdf/stdf_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <vector>

namespace vt::stdf {

namespace {

// A seek to a 64-bit offset, on either system.
int SeekTo(std::FILE* f, std::uint64_t at)
{
#ifdef _WIN32
    return _fseeki64(f, static_cast<long long>(at), SEEK_SET);
#else
    return fseeko(f, static_cast<off_t>(at), SEEK_SET);
#endif
}

std::string ErrnoText(int e)
{
    // Zero means the failing call set no code; callers that clear errno first avoid reporting a
    // stale one.
    return e != 0 ? std::strerror(e) : "unknown error";
}

// Pushes the file's bytes from the C library down to the disk.
bool SyncToDisk(std::FILE* f)
{
#ifdef _WIN32
    // This acts on the descriptor, so bytes still in the stream's own buffer are not covered;
    // commit() calls fflush first.
    return _commit(_fileno(f)) == 0;
#else
    return fsync(fileno(f)) == 0;
#endif
}

}  // namespace

// Renames over an existing file in one step.  (The C library's rename
// refuses to replace a file on Windows.)
std::string RenameOver(const std::filesystem::path& from, const std::filesystem::path& to)
{
#ifdef _WIN32
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD code = GetLastError();
    return std::system_category().message(static_cast<int>(code)) + " (error " + std::to_string(code) + ")";
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return ErrnoText(errno);
#endif
}


long long FileBytes(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::uintmax_t n = std::filesystem::file_size(path, ec);
    // A missing file gives -1, which keeps it apart from an empty one, 0.
    return ec ? -1 : static_cast<long long>(n);
}

std::string AppendFileBytes(std::FILE* to, const std::filesystem::path& from, std::uint64_t at, std::uint64_t bytes)
{
    errno = 0;
    // The kernel copy below writes through the descriptor, past the stream's buffer, so buffered
    // bytes must go down first or they would land after the copied ones.
    if (std::fflush(to) != 0) return "writing failed: " + ErrnoText(errno);
    if (bytes == 0) return {};
    errno = 0;
    std::FILE* in = OpenFile(from, FileMode::kRead);
    if (!in) return "cannot read " + PathText(from) + ": " + ErrnoText(errno);
    std::string error;
    std::uint64_t left = bytes;
#ifndef _WIN32
    // In the kernel: the bytes never come up into this process.
    off_t offset = static_cast<off_t>(at);
    while (left > 0) {
        // A call may copy less than asked and moves `offset` on by what it did: from 100 with 5000
        // left, a copy of 4096 leaves offset 4196 and 904 to go. The target's null offset means
        // its own file position is used and advanced.
        const ssize_t n = copy_file_range(fileno(in), &offset, fileno(to), nullptr, static_cast<std::size_t>(left), 0);
        if (n <= 0) {
            // Not between these two files (another file system, an old
            // kernel): the bytes go through a buffer instead.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
            error = n == 0 ? PathText(from) + " ends early" : "copying from " + PathText(from) + " failed: " + ErrnoText(errno);
            break;
        }
        left -= static_cast<std::uint64_t>(n);
    }
    // The buffered copy takes over where the kernel stopped, matching `left`.
    at = static_cast<std::uint64_t>(offset);
#endif
    if (error.empty() && left > 0) {
        std::vector<char> block(std::size_t{1} << 20);
        if (SeekTo(in, at) != 0) error = "cannot read " + PathText(from) + ": " + ErrnoText(errno);
        while (error.empty() && left > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            const std::size_t got = std::fread(block.data(), 1, want, in);
            if (got == 0) {
                error = std::ferror(in) ? "reading " + PathText(from) + " failed: " + ErrnoText(errno)
                                        : PathText(from) + " ends early";
                break;
            }
            errno = 0;
            if (std::fwrite(block.data(), 1, got, to) != got) error = "writing failed: " + ErrnoText(errno);
            left -= got;
        }
    }
    std::fclose(in);
    // The stream goes on from the file's new end.
    if (error.empty() && std::fseek(to, 0, SEEK_END) != 0) error = "writing failed: " + ErrnoText(errno);
    return error;
}

std::FILE* OpenFile(const std::filesystem::path& path, FileMode mode)
{
#ifdef _WIN32
    // Binary mode matters on Windows, where text mode would turn each 0x0A byte into two.
    return _wfopen(path.c_str(), mode == FileMode::kRead ? L"rb" : L"wb");
#else
    return std::fopen(path.c_str(), mode == FileMode::kRead ? "rb" : "wb");
#endif
}

std::string PathText(const std::filesystem::path& path)
{
    try {
        const std::u8string s = path.u8string();
        return std::string(s.begin(), s.end());
    } catch (...) {
        return "(a path that is not valid Unicode)";
    }
}

StdfFileWriter::~StdfFileWriter()
{
    abandon();
}

std::filesystem::path StdfFileWriter::tempPath() const
{
    // Appended to the whole name, not put in place of the extension: LOT.stdf gives LOT.stdf.tmp,
    // in the same folder as the final file.
    std::filesystem::path tmp = path_;
    tmp += ".tmp";
    return tmp;
}

FileStatus StdfFileWriter::open(const std::filesystem::path& path)
{
    // Must come before path_ changes, since the old temporary's name is derived from it.
    abandon();
    path_ = path;
    errno = 0;
    file_ = OpenFile(tempPath(), FileMode::kWrite);
    if (!file_) {
        const int e = errno;
        return fail("cannot create " + PathText(tempPath()) + ": " + ErrnoText(e));
    }
    // Set only once the file is created, so a failed open deletes nothing.
    ownTemp_ = true;
    writer_.emplace(file_);
    return {};
}

void StdfFileWriter::syncAhead()
{
    if (file_)
        SyncToDisk(file_);
}

FileStatus StdfFileWriter::commit()
{
    if (!file_) return {"cannot write " + PathText(path_) + ": not open"};
    const std::string tmp = PathText(tempPath());
    if (!writer_->ok()) return fail("writing " + tmp + " failed: " + ErrnoText(writer_->failureErrno()));
    if (!copyError_.empty()) return fail("writing " + tmp + " failed: " + copyError_);
    errno = 0;
    if (std::fflush(file_) != 0) {
        const int e = errno;
        return fail("writing " + tmp + " failed: " + ErrnoText(e));
    }
    if (!SyncToDisk(file_)) {
        const int e = errno;
        return fail("syncing " + tmp + " failed: " + ErrnoText(e));
    }
    writer_.reset();
    std::FILE* f = file_;
    // Cleared before fclose, which ends the stream even when it fails; otherwise fail() would
    // close it again through abandon().
    file_ = nullptr;
    if (std::fclose(f) != 0) {
        const int e = errno;
        return fail("closing " + tmp + " failed: " + ErrnoText(e));
    }
    // Comes after the sync, so that a crash does not leave the new name on contents that never
    // reached the disk.
    const std::string renameError = RenameOver(tempPath(), path_);
    if (!renameError.empty()) return fail("renaming " + tmp + " into place failed: " + renameError);
    ownTemp_ = false;
    return {};
}

void StdfFileWriter::abandon()
{
    writer_.reset();
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (ownTemp_) {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, as the destructor comes
        // through here.
        std::filesystem::remove(tempPath(), ignored);
        ownTemp_ = false;
    }
}

FileStatus StdfFileWriter::appendFile(const std::filesystem::path& from, std::uint64_t at, std::uint64_t bytes)
{
    if (!file_) return {"cannot write " + PathText(path_) + ": not open"};
    // The first copy error sticks: later appends are skipped and commit() fails with it.
    if (copyError_.empty()) copyError_ = AppendFileBytes(file_, from, at, bytes);
    return {copyError_.empty() ? "" : "cannot write " + PathText(path_) + ": " + copyError_};
}

FileStatus StdfFileWriter::fail(const std::string& what)
{
    // Closing and removing may change errno, so callers take its value before coming here.
    abandon();
    return {"cannot write " + PathText(path_) + ": " + what};
}

FileStatus WriteStdfFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    StdfFileWriter out;
    if (FileStatus s = out.open(path); !s.ok()) return s;
    // A write failure shows up in commit(), through the writer's ok().
    out.writer().writeEncoded(bytes);
    return out.commit();
}

FileStatus WriteStdfFile(const std::filesystem::path& path, const std::vector<StdfRecord>& records)
{
    StdfFileWriter out;
    if (FileStatus s = out.open(path); !s.ok()) return s;
    out.writer().write(records);
    return out.commit();
}

}  // namespace vt::stdf
