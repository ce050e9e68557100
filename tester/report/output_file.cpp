/*
 * Writes a file through a temporary neighbour, reads one whole, and tests that a folder takes new
 * files. The two writing functions return an error text, empty on success, and the filesystem
 * calls report through an error code instead of throwing.
 */
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vt {

std::string WriteFileAtomically(const std::string& path, std::string_view content)
{
    std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return "cannot write " + path + ": " + std::strerror(errno);
    // Cleared so that a value found later comes from this write; if it stays 0, the message falls
    // back to "write failed".
    errno = 0;
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    ok = std::fflush(f) == 0 && ok;
    // Saved before fclose, which may overwrite errno.
    const int writeError = ok ? 0 : errno;
    // The call stands left of && so that the file is closed even after a failed write.
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (!ok) {
        std::filesystem::remove(temp, ec);
        const int why = writeError ? writeError : errno;
        return "cannot write " + path + ": " + (why ? std::strerror(why) : "write failed");
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        // Copied first, because the remove below reuses ec.
        const std::string why = ec.message();
        std::filesystem::remove(temp, ec);
        return "cannot put " + path + " in place: " + why;
    }
    return "";
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes.clear();
    char block[1 << 16];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.append(block, n);
    // A read of 0 bytes means either the end or an error; ferror tells them apart.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::string PrepareOutputFolder(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec))
        return "cannot create output folder " + folder + (ec ? ": " + ec.message() : "");
    std::string probe = (std::filesystem::path(folder) / ".tr6800-write-probe").string();
    std::FILE* f = std::fopen(probe.c_str(), "wb");
    if (!f)
        return "cannot write to output folder " + folder + ": " + std::strerror(errno);
    std::fclose(f);
    std::filesystem::remove(probe, ec);
    return "";
}

}  // namespace vt
