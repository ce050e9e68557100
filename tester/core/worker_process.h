// A worker: this same tester program started again with other arguments,
// its standard error shared with ours.  Natively from the path it was
// started by (or /proc/self/exe);
// under Win32 from this executable's own path (under Wine a TR6800.EXE of
// its own, in the same Wine server).
#pragma once

#include <string>
#include <vector>

namespace vt {

class WorkerProcess {
public:
    WorkerProcess() = default;
    ~WorkerProcess();  // a worker still running is ended
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // args[0] is the program name, as in main's argv.  "" or the error.
    std::string start(const std::vector<std::string>& args);
    // true once it has ended; `status` is then its exit status (128 + the
    // signal natively for one a signal ended).
    bool ended(int& status);
    void kill();

private:
#if defined(_WIN32)
    void* process_ = nullptr;
#else
    int pid_ = -1;
#endif
    bool ended_ = false;
    int status_ = 0;
};

// This process's id, and whether the one with that id (the run that
// started a worker) is gone: a worker whose run ended at once stops too.
unsigned long OwnId();
bool ProcessGone(unsigned long id);
// Cores this process may run on.
int AvailableCores();

}  // namespace vt
