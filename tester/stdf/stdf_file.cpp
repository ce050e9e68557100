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

namespace vt::stdf {

namespace {

std::string ErrnoText(int e)
{
    return e != 0 ? std::strerror(e) : "unknown error";
}

// Pushes the file's bytes from the C library down to the disk.
bool SyncToDisk(std::FILE* f)
{
#ifdef _WIN32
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


std::FILE* OpenFile(const std::filesystem::path& path, FileMode mode)
{
#ifdef _WIN32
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
    std::filesystem::path tmp = path_;
    tmp += ".tmp";
    return tmp;
}

FileStatus StdfFileWriter::open(const std::filesystem::path& path)
{
    abandon();
    path_ = path;
    errno = 0;
    file_ = OpenFile(tempPath(), FileMode::kWrite);
    if (!file_) {
        const int e = errno;
        return fail("cannot create " + PathText(tempPath()) + ": " + ErrnoText(e));
    }
    ownTemp_ = true;
    writer_.emplace(file_);
    return {};
}

FileStatus StdfFileWriter::commit()
{
    if (!file_) return {"cannot write " + PathText(path_) + ": not open"};
    const std::string tmp = PathText(tempPath());
    if (!writer_->ok()) return fail("writing " + tmp + " failed: " + ErrnoText(writer_->failureErrno()));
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
    file_ = nullptr;
    if (std::fclose(f) != 0) {
        const int e = errno;
        return fail("closing " + tmp + " failed: " + ErrnoText(e));
    }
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
        std::filesystem::remove(tempPath(), ignored);
        ownTemp_ = false;
    }
}

FileStatus StdfFileWriter::fail(const std::string& what)
{
    abandon();
    return {"cannot write " + PathText(path_) + ": " + what};
}

FileStatus WriteStdfFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    StdfFileWriter out;
    if (FileStatus s = out.open(path); !s.ok()) return s;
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
