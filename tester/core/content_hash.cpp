/*
 * Reads a file whole and names its content by a shortened 64-bit FNV-1a hash.
 */
#include "content_hash.h"

#include <cstdio>

namespace vt {

std::uint64_t Fnv1a64(std::string_view bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // Unsigned, so bytes from 0x80 up are not sign-extended into the upper bits of the hash.
    for (unsigned char c : bytes)
        h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

std::string FileContentHash(const std::string& path, std::string& error)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot read " + path;
        return "";
    }
    std::string bytes;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.append(chunk, n);
    // Must be asked before fclose, after which f is no longer valid.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = "cannot read " + path;
        return "";
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a64(bytes)));
    // Zero padding keeps the length fixed; an empty file gives cbf29ce48422.
    return std::string(hex, 12);
}

}  // namespace vt
