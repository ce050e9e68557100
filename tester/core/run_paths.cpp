/*
 * Compares a run's paths pair by pair and returns the first conflict as one line of text, or an
 * empty string when there is none. An output file is tested for being the same file as another
 * path, an output folder for holding another path under a name the lot would use. The disk is only
 * queried, so a refused run leaves it as it was.
 */
#include "run_paths.h"

#include <filesystem>

namespace vt {
namespace {

namespace fs = std::filesystem;

// Where a path leads: links and ".." resolved as far as it exists.
fs::path Resolved(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::absolute(path, ec).lexically_normal() : p;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        // This also recognises two hard links to one file, which resolved paths would not show. A
        // file still to be made falls through to the path comparison.
        const bool same = fs::equivalent(a, b, ec);
        if (!ec)
            return same;
    }
    return Resolved(a) == Resolved(b);
}

// A file the run writes into `folder` for lot `lot`: every name there that
// starts with the lot's (LOT1.stdf, LOT1_map.svg, their temporary files).
bool InOutputSet(const std::string& file, const std::string& folder, const std::string& lot)
{
    const fs::path f = Resolved(file);
    // It is a prefix test: with lot LOT1, an input LOT10.stdf in that folder is refused too.
    return SameFile(f.parent_path().string(), folder) && f.filename().string().rfind(lot, 0) == 0;
}

std::string Named(const RunPath& p) { return std::string(p.what) + " " + p.path; }

}  // namespace

std::string CheckRunPaths(const std::vector<RunPath>& paths, const std::string& lot)
{
    for (const RunPath& out : paths) {
        if (out.path.empty() || out.role == RunPath::kInput || out.path == "-")
            continue;
        std::error_code ec;
        if (out.role == RunPath::kOutputFile) {
            if (fs::is_directory(out.path, ec))
                return Named(out) + " is a folder, not a file";
            const fs::path folder = fs::path(out.path).parent_path();
            // A bare name such as a.stdf has an empty parent and lands in the current directory.
            if (!folder.empty() && !fs::is_directory(folder, ec))
                return "the folder of " + Named(out) + " does not exist";
        }
        for (const RunPath& other : paths) {
            // Entries are told apart by address, so two that hold the same path are still
            // compared.
            if (&other == &out || other.path.empty() || other.path == "-")
                continue;
            if (out.role == RunPath::kOutputFile && SameFile(out.path, other.path))
                return Named(out) + " is the same file as " + Named(other);
            if (out.role == RunPath::kOutputFolder && other.role != RunPath::kOutputFolder &&
                InOutputSet(other.path, out.path, lot))
                return Named(other) + " is in the output folder " + out.path + ", where the run writes its " +
                       lot + "* files";
        }
    }
    return "";
}

}  // namespace vt
