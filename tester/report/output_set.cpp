#include "output_set.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwctype>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "tester/stdf/stdf_file.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

std::string PathText(const fs::path& p) { return stdf::PathText(p); }

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A name no other run picks: the process id and the time, and a count
// for the folders one process makes.
std::string UniqueId()
{
    static std::atomic<unsigned> made{0};
#if defined(_WIN32)
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(pid) + "-" + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) +
           "-" + std::to_string(made++);
}

// Moves what a moving folder still holds into `folder`, then removes it.
std::string FinishMoving(const fs::path& moving, const fs::path& folder)
{
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(moving, ec)) {
        const std::string why = stdf::RenameOver(e.path(), folder / e.path().filename());
        if (!why.empty())
            return "cannot put " + PathText(folder / e.path().filename()) + " in place: " + why;
    }
    if (ec)
        return "cannot read " + PathText(moving) + ": " + ec.message();
    fs::remove_all(moving, ec);
    return ec ? "cannot remove " + PathText(moving) + ": " + ec.message() : "";
}

}  // namespace

OutputSet::~OutputSet()
{
    abandon();
    unlock();
}

std::string OutputSet::open(const std::string& folder)
{
    folder_ = folder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec))
        return "cannot create output folder " + folder + (ec ? ": " + ec.message() : "");
    const std::string inUse = "output folder " + folder + " is in use by another run";
#if defined(_WIN32)
    // A named mutex for the folder's full path: nothing in the folder, and
    // the system lets go of it when the run ends, however it ends.
    std::wstring name = L"Local\\tr6800-output-folder:";
    for (wchar_t c : fs::absolute(fs::path(folder), ec).lexically_normal().wstring())
        name += c == L'\\' ? L'/' : static_cast<wchar_t>(towlower(c));
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!h)
        return "cannot lock output folder " + folder + " (Windows error " + std::to_string(GetLastError()) + ")";
    // Wine lets go of a killed run's mutex a moment after the process has
    // gone, so a run started right after one that was stopped at once
    // waits that moment before it calls the folder busy.
    const DWORD got = WaitForSingleObject(h, 1000);
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        CloseHandle(h);
        busy_ = true;
        return inUse;
    }
    lock_ = h;
#else
    // The folder itself is locked: nothing is left in it, and the kernel
    // lets go when the process ends, however it ends.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return "cannot open output folder " + folder + ": " + std::strerror(errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        busy_ = e == EWOULDBLOCK;
        return busy_ ? inUse : "cannot lock output folder " + folder + ": " + std::strerror(e);
    }
    lock_ = fd;
#endif
    std::string error = recover();
    if (!error.empty())
        return error;
    staging_ = (fs::path(folder) / (kUnfinishedPrefix + UniqueId())).string();
    fs::create_directory(staging_, ec);
    if (ec) {
        const std::string why = ec.message();
        staging_.clear();
        return "cannot write to output folder " + folder + ": " + why;
    }
    return "";
}

// Under the lock no other run is alive here: what runs left is ours to
// clear.  A moving folder holds a whole set, so it goes into place; an
// unfinished one is dropped.
std::string OutputSet::recover()
{
    std::error_code ec;
    std::vector<fs::path> moving, unfinished;
    for (const fs::directory_entry& e : fs::directory_iterator(folder_, ec)) {
        const std::string name = PathText(e.path().filename());
        if (StartsWith(name, kMovingPrefix))
            moving.push_back(e.path());
        else if (StartsWith(name, kUnfinishedPrefix))
            unfinished.push_back(e.path());
    }
    if (ec)
        return "cannot read output folder " + folder_ + ": " + ec.message();
    for (const fs::path& m : moving) {
        std::string error = FinishMoving(m, folder_);
        if (!error.empty())
            return error;
    }
    for (const fs::path& u : unfinished) {
        fs::remove_all(u, ec);
        if (ec)
            return "cannot remove " + PathText(u) + " an earlier run left: " + ec.message();
    }
    return "";
}

std::string OutputSet::staged(const std::string& name) const { return (fs::path(staging_) / name).string(); }

std::string OutputSet::commit(const std::vector<std::string>& names)
{
    std::error_code ec;
    // Whatever would stop a rename is found before the set is whole, so
    // that a failure leaves the earlier set as it was.
    for (const std::string& name : names) {
        const fs::path target = fs::path(folder_) / name;
        if (!fs::is_regular_file(staged(name), ec))
            return "cannot put " + target.string() + " in place: it was not written";
        if (fs::exists(fs::symlink_status(target, ec)) && !fs::is_regular_file(fs::symlink_status(target, ec)))
            return "cannot put " + target.string() + " in place: something other than a file is in the way";
    }
    const fs::path moving = fs::path(folder_) / (kMovingPrefix + fs::path(staging_).filename().string().substr(
                                                                     std::strlen(kUnfinishedPrefix)));
    fs::rename(staging_, moving, ec);
    if (ec)
        return "cannot put the outputs in place in " + folder_ + ": " + ec.message();
    committed_ = true;
    staging_.clear();
    // From here the set is whole: a run stopped now leaves it to the next.
    for (const std::string& name : names) {
        const std::string why = stdf::RenameOver(moving / name, fs::path(folder_) / name);
        if (!why.empty())
            return "cannot put " + (fs::path(folder_) / name).string() + " in place: " + why;
    }
    return FinishMoving(moving, folder_);
}

void OutputSet::abandon()
{
    if (staging_.empty() || committed_)
        return;
    std::error_code ec;
    fs::remove_all(staging_, ec);
    staging_.clear();
}

void OutputSet::unlock()
{
#if defined(_WIN32)
    if (lock_) {
        ReleaseMutex(static_cast<HANDLE>(lock_));
        CloseHandle(static_cast<HANDLE>(lock_));
    }
    lock_ = nullptr;
#else
    if (lock_ >= 0)
        ::close(lock_);
    lock_ = -1;
#endif
}

}  // namespace vt
