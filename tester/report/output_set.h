// The files of one run land in the output folder as a set: the folder
// holds the earlier set whole or the new set whole, never some of each.
//
// A run owns the folder while it holds its lock: natively a lock on the
// folder itself, under Win32 a named mutex for the folder's full path;
// the system lets go of either however the run ends, and neither leaves
// a file.  (A native run and one under Wine do not see each other's.)
//
//   out/tr6800-unfinished.<id>/       this run's files while they are written
//   out/tr6800-moving.<id>/           the same folder once the set is whole,
//                                     while its files are renamed into out/
//
// The set is whole once the staging folder is renamed to "moving" (one
// rename); the renames of its files into place follow.  A run killed
// before that leaves the earlier set and an unfinished folder; a run
// killed among the renames leaves a moving folder whose files the next
// run puts in place first.  Either way the next run that takes the lock
// clears what was left, so the folder holds at most one such folder.
#pragma once

#include <string>
#include <vector>

namespace vt {

class OutputSet {
public:
    OutputSet() = default;
    ~OutputSet();  // without commit(): the staged files go, the earlier set stays
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Creates the folder if needed and takes its lock.  "" or one line:
    // busy() tells a folder another run holds from any other failure.
    std::string open(const std::string& folder);
    bool busy() const { return busy_; }

    // Where a file of the set is written until commit().
    std::string staged(const std::string& name) const;
    // Puts every staged file in place (those named, in that order).
    std::string commit(const std::vector<std::string>& names);
    // Drops the staged files now, as the destructor would.
    void abandon();

    const std::string& folder() const { return folder_; }
    const std::string& stagingFolder() const { return staging_; }

private:
    std::string recover();
    void unlock();

    std::string folder_, staging_;
    bool busy_ = false;
    bool committed_ = false;
#if defined(_WIN32)
    void* lock_ = nullptr;
#else
    int lock_ = -1;
#endif
};

// Names of the run's own folders inside an output folder.
inline constexpr const char* kUnfinishedPrefix = "tr6800-unfinished.";
inline constexpr const char* kMovingPrefix = "tr6800-moving.";

}  // namespace vt
