// Writing an STDF file so that it only ever appears complete.
//
// The records go to "<path>.tmp" in the same folder; Commit() flushes it to
// the disk, closes it and renames it over <path> (one rename within a folder:
// a reader sees the old file or the whole new one).  On any failure, and when
// the writer goes away without Commit(), the temporary file is removed and
// <path> is left as it was.  A run killed outright leaves at most the .tmp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tester/stdf/stdf_records.h"
#include "tester/stdf/stdf_writer.h"

namespace vt::stdf {

// Empty error: it worked.  Otherwise the message names the path.
struct [[nodiscard]] FileStatus {
    std::string error;
    bool ok() const { return error.empty(); }
};

class StdfFileWriter {
public:
    StdfFileWriter() = default;
    ~StdfFileWriter();  // without Commit(): closes and removes the temporary file
    StdfFileWriter(const StdfFileWriter&) = delete;
    StdfFileWriter& operator=(const StdfFileWriter&) = delete;

    // Creates (or empties) "<path>.tmp".
    FileStatus open(const std::filesystem::path& path);
    // The writer for the records; only after a successful open().
    StdfWriter& writer() { return *writer_; }
    void write(const StdfRecord& record) { writer_->write(record); }
    // Appends bytes of another file (AppendFileBytes); a failure shows here
    // and at commit().
    FileStatus appendFile(const std::filesystem::path& from, std::uint64_t at, std::uint64_t bytes);
    // Hands what was written so far to the system (a failure shows at commit()).
    void flush()
    {
        if (file_)
            std::fflush(file_);
    }

    // Pushes what was flushed down to the disk now, beside other work that
    // does not write to this file, so that commit() has little left to wait
    // for (a failure shows there).
    void syncAhead();
    // Flushes, syncs, closes and renames into place.  After it, open() again
    // for another file.
    FileStatus commit();
    // Drops what was written: the temporary file goes, <path> stays as it was.
    void abandon();

    bool isOpen() const { return file_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path tempPath() const;

private:
    FileStatus fail(const std::string& what);

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    bool ownTemp_ = false;  // we created the .tmp and it is still there
    std::string copyError_;  // the first appendFile() that failed
    std::optional<StdfWriter> writer_;
};

FileStatus WriteStdfFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
FileStatus WriteStdfFile(const std::filesystem::path& path, const std::vector<StdfRecord>& records);

// Shared with the reader.
enum class FileMode { kRead, kWrite };
// fopen in binary mode; wide paths on Windows.
std::FILE* OpenFile(const std::filesystem::path& path, FileMode mode);
// Renames over an existing file in one step; "" or why not.
std::string RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);
// The path as UTF-8, for messages.
std::string PathText(const std::filesystem::path& path);
// Appends `bytes` bytes of the file `from`, from byte `at` on, to the end of
// `to` (open for writing, its buffer flushed first): in the kernel
// (copy_file_range) where it can, else in large blocks.  "" or why not,
// naming the path; a file shorter than at + bytes is a failure.
std::string AppendFileBytes(std::FILE* to, const std::filesystem::path& from, std::uint64_t at, std::uint64_t bytes);
// The size of a file, or -1.
long long FileBytes(const std::filesystem::path& path);

}  // namespace vt::stdf
