// The real test program DLL, loaded into this TR6800.EXE.  Every export is
// called through a small thunk that checks the convention the host relies
// on: the export removes its one 32-bit argument itself (__stdcall), leaves
// the x87 stack as it found it, and returns its boolean in AL (the upper
// bytes of EAX are not looked at).
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "tester/core/format.h"
#include "tester/core/module.h"

namespace vt {
namespace {

// An export that faults, or that the watchdog gives up on, is left by
// pointing the thread at Land() on a stack of its own; Land() puts back
// the exception-handler chain and the x87 unit as they were at the call
// and jumps back into it (__builtin_longjmp: registers only, no unwinding
// through the program's frames, whose state is lost anyway).
void** g_landing = nullptr;
void* g_handlerChain = nullptr;  // FS:[0] at the call
std::atomic<unsigned long> g_callNumber{0};
std::atomic<int> g_aborted{0};   // ExportAbort of the call that did not return
DWORD g_exceptionCode = 0;
alignas(16) char g_landingStack[1 << 16];

__attribute__((noreturn)) void Land()
{
    __asm__ __volatile__("movl %0, %%fs:0\n\tfninit\n\tcld" : : "r"(g_handlerChain) : "memory");
    __builtin_longjmp(g_landing, 1);
}

void RedirectToLanding(CONTEXT& context)
{
    context.Eip = reinterpret_cast<DWORD>(&Land);
    context.Esp = reinterpret_cast<DWORD>(g_landingStack + sizeof g_landingStack - 16);
}

// A modal export runs on a thread of its own, which a fault ends: the
// thread's handler chain and the x87 unit put back as they were when it
// started, and the thread left on the landing stack.
std::atomic<DWORD> g_modalThread{0};  // its id while the export runs
void* g_modalHandlerChain = nullptr;
std::atomic<DWORD> g_modalFault{0};   // the exception that ended it

__attribute__((noreturn)) void EndModalThread()
{
    __asm__ __volatile__("movl %0, %%fs:0\n\tfninit\n\tcld" : : "r"(g_modalHandlerChain) : "memory");
    g_modalThread = 0;
    ExitThread(1);
}

// Faults nobody in the program handled; any other exception, or one
// outside an export, goes on as before.
LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* e)
{
    if (g_modalThread.load() != 0 && g_modalThread.load() == GetCurrentThreadId()) {
        g_modalFault = e->ExceptionRecord->ExceptionCode;
        e->ContextRecord->Eip = reinterpret_cast<DWORD>(&EndModalThread);
        e->ContextRecord->Esp = reinterpret_cast<DWORD>(g_landingStack + sizeof g_landingStack - 16);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (!g_landing || g_callNumber.load() == 0)
        return EXCEPTION_CONTINUE_SEARCH;
    g_exceptionCode = e->ExceptionRecord->ExceptionCode;
    g_aborted = static_cast<int>(ExportAbort::Crash);
    RedirectToLanding(*e->ContextRecord);
    return EXCEPTION_CONTINUE_EXECUTION;
}

std::string ExceptionName(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    default: {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        return std::string("exception ") + hex;
    }
    }
}

class Watchdog;
Watchdog* g_watchdog = nullptr;  // the one running, for StopExportWatchdog

// Looks at the export running a few times a second; one still running
// after the timeout is hung: its thread is stopped and sent to Land().
class Watchdog {
public:
    explicit Watchdog(double seconds) : seconds_(seconds)
    {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &caller_, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
        g_watchdog = this;
    }
    ~Watchdog()
    {
        stop();
        CloseHandle(stop_);
        CloseHandle(caller_);
        g_watchdog = nullptr;
    }
    // Ends the thread and waits until it has.
    void stop()
    {
        if (!thread_)
            return;
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }

private:
    static DWORD WINAPI Run(LPVOID self)
    {
        static_cast<Watchdog*>(self)->watch();
        return 0;
    }
    void watch()
    {
        const DWORD poll = static_cast<DWORD>(seconds_ < 0.4 ? seconds_ * 250 : 100);
        unsigned long seen = 0;
        ULONGLONG since = 0;
        while (WaitForSingleObject(stop_, poll ? poll : 1) == WAIT_TIMEOUT) {
            const unsigned long call = g_callNumber.load();
            if (call == 0 || call != seen) {
                seen = call;
                since = GetTickCount64();
                continue;
            }
            if (static_cast<double>(GetTickCount64() - since) < seconds_ * 1000)
                continue;
            SuspendThread(caller_);
            CONTEXT context{};
            context.ContextFlags = CONTEXT_CONTROL;
            if (g_callNumber.load() == call && GetThreadContext(caller_, &context)) {
                g_aborted = static_cast<int>(ExportAbort::Hang);
                RedirectToLanding(context);
                SetThreadContext(caller_, &context);
            }
            ResumeThread(caller_);
            seen = 0;
        }
    }
    double seconds_;
    HANDLE caller_ = nullptr, stop_ = nullptr, thread_ = nullptr;
};

struct RawCall {
    unsigned eax = 0;
    int stackDelta = 0;  // ESP after the call minus ESP before the push
    int x87Delta = 0;    // values the call left on (or took off) the x87 stack
};

// Depth of the x87 register stack, from TOP in the status word (TOP counts
// down as values are pushed).
int X87Top()
{
    unsigned short status;
    __asm__ __volatile__("fnstsw %0" : "=m"(status));
    return (status >> 11) & 7;
}

// Pushes the argument, calls, and measures what the callee left on the
// stack; ESP is put back in any case so that a cdecl export cannot wreck us.
RawCall CallStdcall(void* fn, int argument)
{
    RawCall out;
    unsigned eax, delta;
    int topBefore = X87Top();
    __asm__ __volatile__(
        "movl %%esp, %%esi\n\t"
        "pushl %[arg]\n\t"
        "call *%[fn]\n\t"
        "movl %%esp, %%ecx\n\t"
        "subl %%esi, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(eax), "=c"(delta)
        : [fn] "r"(fn), [arg] "r"(argument)
        : "esi", "edx", "memory", "cc");
    out.eax = eax;
    out.stackDelta = static_cast<int>(delta);
    out.x87Delta = (topBefore - X87Top()) & 7;
    return out;
}

ExportCall Judge(const RawCall& raw)
{
    ExportCall out;
    out.found = true;
    out.resultByte = static_cast<int>(raw.eax & 0xff);
    if (raw.stackDelta != 0) {
        out.conventionOk = false;
        out.fault = "convention fault: the export left the stack " + std::to_string(-raw.stackDelta) +
                    " bytes off (it must remove its 4-byte argument itself)";
    } else if (raw.x87Delta != 0) {
        // A double a host operation returned in ST0 and nobody popped: a
        // program that declares ViMeasure or DpsMeasure without their double.
        out.conventionOk = false;
        out.fault = "convention fault: the export left the x87 stack " + std::to_string(raw.x87Delta) +
                    " deep (a floating result not popped)";
    } else if (out.resultByte != 1) {
        out.conventionOk = false;
        out.fault = "convention fault: result byte AL is " + std::to_string(out.resultByte) + ", not 1";
    }
    return out;
}

struct ModalThread {
    void* fn;
    RawCall raw;
};

DWORD WINAPI RunModal(LPVOID param)
{
    auto* t = static_cast<ModalThread*>(param);
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(g_modalHandlerChain));
    g_modalThread = GetCurrentThreadId();
    t->raw = CallStdcall(t->fn, 0);
    g_modalThread = 0;
    return 0;
}

void FilterFaults()
{
    static bool filtered = false;
    if (!filtered)
        SetUnhandledExceptionFilter(OnUnhandled);
    filtered = true;
}

ExportCall Crashed(DWORD code)
{
    ExportCall out;
    out.found = true;
    out.conventionOk = false;
    out.aborted = ExportAbort::Crash;
    out.fault = "crashed (" + ExceptionName(code) + ")";
    return out;
}

// What a modal export's thread came back with, once it has ended.
ExportCall ModalOutcome(const RawCall& raw)
{
    const DWORD fault = g_modalFault.exchange(0);
    return fault ? Crashed(fault) : Judge(raw);
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM param)
{
    char cls[32] = {}, text[512] = {};
    GetClassNameA(child, cls, sizeof cls);
    if (lstrcmpiA(cls, "Static") == 0 && GetWindowTextA(child, text, sizeof text) > 0) {
        auto* out = reinterpret_cast<std::string*>(param);
        if (out->empty())
            *out = text;
    }
    return TRUE;
}

class Win32Module : public Module {
public:
    explicit Win32Module(HMODULE module) : module_(module) {}
    ~Win32Module() override { FreeLibrary(module_); }

    bool hasExport(const std::string& name) const override { return lookup(name) != nullptr; }

    ExportCall call(const std::string& name, int argument) override
    {
        void* fn = exports_.resolve(name, [this](const std::string& n) { return lookup(n); });
        if (!fn)
            return {};
        FilterFaults();
        if (timeoutSeconds_ > 0 && !watchdog_)
            watchdog_ = std::make_unique<Watchdog>(timeoutSeconds_);
        static unsigned long calls = 0;
        void* landing[5];
        __asm__ __volatile__("movl %%fs:0, %0" : "=r"(g_handlerChain));
        if (__builtin_setjmp(landing)) {
            g_landing = nullptr;
            g_callNumber = 0;
            ExportCall out;
            out.found = true;
            out.conventionOk = false;
            out.aborted = static_cast<ExportAbort>(g_aborted.exchange(0));
            out.fault = out.aborted == ExportAbort::Hang
                            ? "hung: no return within the export timeout of " + FormatDouble(timeoutSeconds_) + " s"
                            : Crashed(g_exceptionCode).fault;
            return out;
        }
        g_landing = landing;
        g_callNumber = ++calls;
        const RawCall raw = CallStdcall(fn, argument);
        g_callNumber = 0;
        g_landing = nullptr;
        return Judge(raw);
    }

    ExportCall callModal(const std::string& name, const std::string& caption, std::string& boxText,
                         std::string& problem) override
    {
        ModalThread t{lookup(name), {}};
        if (!t.fn)
            return {};
        FilterFaults();
        HANDLE thread = CreateThread(nullptr, 0, RunModal, &t, 0, nullptr);
        if (!thread) {
            problem = "cannot start a thread for the modal call";
            return {};
        }
        HWND box = nullptr;
        for (int waited = 0; waited < 20000 && !box; waited += 20) {
            box = FindWindowA(nullptr, caption.c_str());
            if (!box && WaitForSingleObject(thread, 20) == WAIT_OBJECT_0)
                break;
        }
        if (!box) {
            WaitForSingleObject(thread, 20000);
            CloseHandle(thread);
            const ExportCall out = ModalOutcome(t.raw);
            if (out.aborted == ExportAbort::None)
                problem = "returned without a message box captioned \"" + caption +
                          "\" staying open (is there a display? run under xvfb-run)";
            return out;
        }
        Sleep(200);
        if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0)
            problem = "returned while its message box was still open";
        EnumChildWindows(box, CollectStaticText, reinterpret_cast<LPARAM>(&boxText));
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        if (WaitForSingleObject(thread, 20000) != WAIT_OBJECT_0) {
            problem = "did not return after its message box was closed";
            CloseHandle(thread);
            return {};
        }
        CloseHandle(thread);
        return ModalOutcome(t.raw);
    }

private:
    void* lookup(const std::string& name) const
    {
        return reinterpret_cast<void*>(GetProcAddress(module_, name.c_str()));
    }
    HMODULE module_;
    ExportTable<void*> exports_;
    std::unique_ptr<Watchdog> watchdog_;
};

}  // namespace

void StopExportWatchdog()
{
    g_callNumber = 0;  // whatever runs now is not hung
    if (g_watchdog)
        g_watchdog->stop();
}

std::unique_ptr<Module> LoadModule(const std::string& path, std::string& error)
{
    UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    SetErrorMode(oldMode);
    if (!module) {
        DWORD code = GetLastError();
        error = "cannot load test program " + path + " (Windows error " + std::to_string(code) +
                (code == ERROR_BAD_EXE_FORMAT ? ": not a valid Win32 DLL)" : ")");
        return nullptr;
    }
    return std::make_unique<Win32Module>(module);
}

}  // namespace vt
