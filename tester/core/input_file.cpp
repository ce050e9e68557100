/*
 * Refuses a path that is missing, a folder, not a regular file or over a size limit, and reads an
 * accepted file whole into a string. ReadInputFile runs CheckInputFile first, then holds the read
 * to the same limit. Both return false with a sentence in `error`, which success leaves untouched.
 */
#include "input_file.h"

#include <cstdio>
#include <filesystem>

#include "format.h"

namespace vt {

bool CheckInputFile(const std::string& path, const char* what, std::uintmax_t maxBytes, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    const std::string name = std::string(what) + " " + path;
    if (ec || !fs::exists(status)) {
        error = "cannot read " + name + ": no such file";
        return false;
    }
    if (fs::is_directory(status)) {
        error = "cannot read " + name + ": it is a folder, not a file";
        return false;
    }
    if (!fs::is_regular_file(status)) {
        error = "cannot read " + name + ": not a regular file";
        return false;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        error = "cannot read " + name + ": " + ec.message();
        return false;
    }
    // A file of exactly maxBytes is accepted.
    if (size > maxBytes) {
        error = name + " is " + FormatInt(static_cast<long long>(size)) + " bytes, more than the " +
                FormatInt(static_cast<long long>(maxBytes)) + " a " + what + " may have";
        return false;
    }
    return true;
}

bool ReadInputFile(const std::string& path, const char* what, std::uintmax_t maxBytes, std::string& text,
                   std::string& error)
{
    if (!CheckInputFile(path, what, maxBytes, error))
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot read " + std::string(what) + " " + path;
        return false;
    }
    text.clear();
    char chunk[1 << 16];
    size_t n;
    // The size was checked, but a file may grow while it is read.
    while (text.size() <= maxBytes && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    // The error flag must be read before fclose ends the stream; without it, a failed read would
    // pass for the end of the file.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = "cannot read " + std::string(what) + " " + path;
        return false;
    }
    // The loop stops once the limit is passed, so `text` exceeds it by at most one chunk, 65536
    // bytes.
    if (text.size() > maxBytes) {
        error = std::string(what) + " " + path + " grew past " + FormatInt(static_cast<long long>(maxBytes)) +
                " bytes while it was read";
        return false;
    }
    return true;
}

}  // namespace vt
