// The natively built test program, loaded with dlopen.  Its host
// operations resolve against this executable's exported symbols.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tester/core/format.h"
#include "tester/core/host.h"
#include "tester/core/module.h"

namespace vt {
namespace {

using ExportFn = bool (*)(int);

// A fault inside an export jumps back to the call that made it: the
// program's state is lost, the tester's is not (it was between host
// calls or inside one that the program's bad data broke).  The signal
// stays unblocked (SA_NODEFER), so the jump need not restore a mask and
// the call need not save one, which would cost a system call per export.
sigjmp_buf* g_landing = nullptr;
std::atomic<unsigned long> g_callNumber{0};     // of the export running, 0 between
std::atomic<unsigned long> g_hungCall{0};       // the one the watchdog gave up on
constexpr int kHangSignal = SIGUSR2;
const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
struct sigaction g_before[NSIG];  // what handled each signal before us

void OnFault(int signal)
{
    if (g_landing && (signal != kHangSignal || g_hungCall.load() == g_callNumber.load()))
        siglongjmp(*g_landing, signal);
    if (signal == kHangSignal)
        return;  // the export came back meanwhile
    // A fault of the tester's own: whoever handled it before us (the
    // default, or a sanitizer's report) handles it now.
    sigaction(signal, &g_before[signal], nullptr);
    raise(signal);
}

void InstallFaultHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Its own stack, so that a stack overflow can be reported too.
    static char altStack[1 << 16];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);
    struct sigaction action {};
    action.sa_handler = OnFault;
    action.sa_flags = SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals)
        sigaction(signal, &action, &g_before[signal]);
    sigaction(kHangSignal, &action, nullptr);
}

// One thread that looks at the export running a few times a second; one
// that is still the same call after the timeout is hung, and the calling
// thread is signalled, whose handler jumps out of the export.  The calls
// themselves only store their number.
class Watchdog {
public:
    Watchdog(pthread_t caller, double seconds) : caller_(caller), seconds_(seconds), thread_([this] { watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void watch()
    {
        using Clock = std::chrono::steady_clock;
        const auto poll = std::chrono::duration<double>(std::min(0.1, seconds_ / 4));
        unsigned long seen = 0;
        Clock::time_point since{};
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, poll, [this] { return done_; })) {
            const unsigned long call = g_callNumber.load();
            if (call == 0 || call != seen) {
                seen = call;
                since = Clock::now();
            } else if (std::chrono::duration<double>(Clock::now() - since).count() >= seconds_) {
                g_hungCall = call;
                pthread_kill(caller_, kHangSignal);
                seen = 0;
            }
        }
    }
    pthread_t caller_;
    double seconds_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

std::string SignalName(int signal)
{
    const char* abbrev = sigabbrev_np(signal);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

class NativeModule : public Module {
public:
    explicit NativeModule(void* handle) : handle_(handle) {}
    ~NativeModule() override { dlclose(handle_); }

    bool hasExport(const std::string& name) const override { return lookup(name) != nullptr; }

    ExportCall call(const std::string& name, int argument) override
    {
        ExportCall out;
        ExportFn fn = exports_.resolve(name, [this](const std::string& n) { return lookup(n); });
        if (!fn)
            return out;
        out.found = true;
        InstallFaultHandlers();
        if (timeoutSeconds_ > 0 && !watchdog_)
            watchdog_ = std::make_unique<Watchdog>(pthread_self(), timeoutSeconds_);
        static unsigned long calls = 0;
        const unsigned long call = ++calls;
        sigjmp_buf landing;
        const int signal = sigsetjmp(landing, 0);
        if (signal != 0) {
            g_landing = nullptr;
            g_callNumber = 0;
            out.conventionOk = false;
            out.aborted = signal == kHangSignal ? ExportAbort::Hang : ExportAbort::Crash;
            out.fault = signal == kHangSignal ? "hung: no return within the export timeout of " + FormatDouble(timeoutSeconds_) + " s"
                                              : "crashed (" + SignalName(signal) + ")";
            return out;
        }
        g_landing = &landing;
        g_callNumber = call;
        const bool result = fn(argument);
        g_callNumber = 0;
        g_landing = nullptr;
        out.resultByte = result ? 1 : 0;
        if (out.resultByte != 1) {
            out.conventionOk = false;
            out.fault = "returned false; every export must return true";
        }
        return out;
    }

    ExportCall callModal(const std::string& name, const std::string& caption, std::string& boxText,
                         std::string& problem) override
    {
        Host* host = Host::current();
        int before = host ? host->messageBox.shown : 0;
        ExportCall out = call(name, 0);
        if (out.aborted != ExportAbort::None)
            return out;  // whatever it showed, the crash is what went wrong
        if (!host || host->messageBox.shown != before + 1)
            problem = "showed no message box";
        else if (host->messageBox.caption != caption)
            problem = "message box caption is \"" + host->messageBox.caption + "\"";
        else
            boxText = host->messageBox.text;
        return out;
    }

private:
    // Only a function the program itself defines, as GetProcAddress finds
    // only a DLL's own exports: dlsym also searches the libraries the
    // program links (exit, nan, ...), and finds its data.
    ExportFn lookup(const std::string& name) const
    {
        void* symbol = dlsym(handle_, name.c_str());
        if (!symbol)
            return nullptr;
        Dl_info info;
        void* owner = nullptr;
        void* entry = nullptr;
        link_map* self = nullptr;
        if (!dladdr1(symbol, &info, &owner, RTLD_DL_LINKMAP) || !dladdr1(symbol, &info, &entry, RTLD_DL_SYMENT) ||
            dlinfo(handle_, RTLD_DI_LINKMAP, &self) != 0)
            return nullptr;
        const auto* sym = static_cast<const ElfW(Sym)*>(entry);
        if (owner != self || !sym || ELF64_ST_TYPE(sym->st_info) != STT_FUNC)
            return nullptr;
        return reinterpret_cast<ExportFn>(symbol);
    }
    void* handle_;
    ExportTable<ExportFn> exports_;
    std::unique_ptr<Watchdog> watchdog_;
};

}  // namespace

std::unique_ptr<Module> LoadModule(const std::string& path, std::string& error)
{
    std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "cannot load test program " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    return std::make_unique<NativeModule>(handle);
}

}  // namespace vt
