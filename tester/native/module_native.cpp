// The natively built test program, loaded with dlopen.  Its host
// operations resolve against this executable's exported symbols.
#include <dlfcn.h>

#include "tester/core/host.h"
#include "tester/core/module.h"

namespace vt {
namespace {

using ExportFn = bool (*)(int);

class NativeModule : public Module {
public:
    explicit NativeModule(void* handle) : handle_(handle) {}
    ~NativeModule() override { dlclose(handle_); }

    bool hasExport(const std::string& name) const override { return lookup(name) != nullptr; }

    ExportCall call(const std::string& name, int argument) override
    {
        ExportCall out;
        ExportFn fn = lookup(name);
        if (!fn)
            return out;
        out.found = true;
        out.resultByte = fn(argument) ? 1 : 0;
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
        if (!host || host->messageBox.shown != before + 1)
            problem = "showed no message box";
        else if (host->messageBox.caption != caption)
            problem = "message box caption is \"" + host->messageBox.caption + "\"";
        else
            boxText = host->messageBox.text;
        return out;
    }

private:
    ExportFn lookup(const std::string& name) const
    {
        return reinterpret_cast<ExportFn>(dlsym(handle_, name.c_str()));
    }
    void* handle_;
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
