// The real test program DLL, loaded into this TR6800.EXE.  Every export is
// called through a small thunk that checks the convention the host relies
// on: the export removes its one 32-bit argument itself (__stdcall), leaves
// the x87 stack as it found it, and returns its boolean in AL (the upper
// bytes of EAX are not looked at).
#include <windows.h>

#include "tester/core/module.h"

namespace vt {
namespace {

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
    t->raw = CallStdcall(t->fn, 0);
    return 0;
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
        void* fn = lookup(name);
        if (!fn)
            return {};
        return Judge(CallStdcall(fn, argument));
    }

    ExportCall callModal(const std::string& name, const std::string& caption, std::string& boxText,
                         std::string& problem) override
    {
        ModalThread t{lookup(name), {}};
        if (!t.fn)
            return {};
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
            problem = "returned without a message box captioned \"" + caption +
                      "\" staying open (is there a display? run under xvfb-run)";
            return Judge(t.raw);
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
        return Judge(t.raw);
    }

private:
    void* lookup(const std::string& name) const
    {
        return reinterpret_cast<void*>(GetProcAddress(module_, name.c_str()));
    }
    HMODULE module_;
};

}  // namespace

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
