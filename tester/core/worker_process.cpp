/*
 * Starts this program again as a child process, polls it and ends it, once for Win32 and once for
 * POSIX. start keeps the handle or pid; ended and kill record the exit status once and set ended_,
 * after which the system is not asked again. A worker that was never started counts as ended, with
 * status 0.
 */
#include "worker_process.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
extern char** environ;
#endif

namespace vt {

#if defined(_WIN32)
namespace {

// One argument as the C runtime's parser reads it back.
std::string Quoted(const std::string& a)
{
    // Without blanks or quotes the parser takes backslashes literally, so the text can go as it
    // is; an empty argument needs quotes to exist at all.
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos)
        return a;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special only before a quote: one backslash and a quote become three
        // backslashes and a quote, while one before a letter stays single.
        out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled, or the last would escape the closing quote.
    out.append(2 * slashes, '\\');
    return out + "\"";
}

}  // namespace

WorkerProcess::~WorkerProcess()
{
    int status;
    if (process_ && !ended(status))
        kill();
    if (process_)
        CloseHandle(process_);
}

std::string WorkerProcess::start(const std::vector<std::string>& args)
{
    char exe[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    // A path that does not fit is cut short and the buffer size returned, so that counts as
    // failure too.
    if (n == 0 || n >= sizeof exe)
        return "cannot find this program's own path to start a worker";
    std::string line;
    for (const std::string& a : args)
        line += (line.empty() ? "" : " ") + Quoted(a);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    SetHandleInformation(err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    si.hStdError = err;
    // The worker's standard output joins its standard error, which keeps it out of this process's
    // own output.
    si.hStdOutput = err;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi{};
    std::string writable = line;
    if (!CreateProcessA(exe, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return "cannot start a worker (Windows error " + std::to_string(GetLastError()) + ")";
    // Only the process handle is needed later; the destructor closes it.
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    return "";
}

bool WorkerProcess::ended(int& status)
{
    if (!ended_ && process_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
        DWORD code = 1;
        GetExitCodeProcess(process_, &code);
        ended_ = true;
        status_ = static_cast<int>(code);
    }
    status = status_;
    return ended_ || !process_;
}

void WorkerProcess::kill()
{
    if (process_ && !ended_) {
        TerminateProcess(process_, 1);
        // Termination is asynchronous, so this waits for it, but for five seconds at most.
        WaitForSingleObject(process_, 5000);
        ended_ = true;
        status_ = 1;
    }
}

unsigned long OwnId() { return GetCurrentProcessId(); }

bool ProcessGone(unsigned long id)
{
    // Opened on the first call and then kept, so later calls must pass the same id. The open
    // handle also keeps the id from being reused for another process.
    static HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    return !handle || WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

int AvailableCores()
{
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return 1;
    int n = 0;
    // Each pass clears the lowest set bit: a mask of binary 1011 takes three passes, for three
    // cores.
    for (; process; process &= process - 1)
        ++n;
    return n;
}

#else

WorkerProcess::~WorkerProcess()
{
    int status;
    if (pid_ > 0 && !ended(status))
        kill();
}

std::string WorkerProcess::start(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // The pointers borrow the strings of args, which outlive the spawn call.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The path this program was started by, so that a tool it runs under
    // (valgrind) is not what starts again.
    const std::string self = args[0].find('/') != std::string::npos ? args[0] : "/proc/self/exe";
    pid_t pid;
    // posix_spawn returns its error number instead of setting errno.
    const int error = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        return std::string("cannot start a worker: ") + std::strerror(error);
    pid_ = pid;
    return "";
}

bool WorkerProcess::ended(int& status)
{
    if (!ended_ && pid_ > 0) {
        int raw = 0;
        // WNOHANG makes this a poll that gives 0 while the worker runs. Success reaps the worker
        // and frees its pid, so ended_ must stop any later wait or kill from using that number.
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
            ended_ = true;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
    }
    status = status_;
    return ended_ || pid_ <= 0;
}

void WorkerProcess::kill()
{
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        // Waits without a time limit, so that no zombie is left behind.
        waitpid(pid_, &raw, 0);
        ended_ = true;
        status_ = 128 + SIGKILL;
    }
}

unsigned long OwnId() { return static_cast<unsigned long>(getpid()); }
// An orphan gets a new parent, so this works only for the id of the process that started this one.
bool ProcessGone(unsigned long id) { return static_cast<unsigned long>(getppid()) != id; }

int AvailableCores()
{
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0)
        return 1;
    return CPU_COUNT(&cores) > 0 ? CPU_COUNT(&cores) : 1;
}

#endif

}  // namespace vt
