// A loaded test program, as a front end sees it: exports called by name.
// The Win32 front end loads the real DLL and checks the calling convention
// of every call; the native one loads the natively built module.
#pragma once

#include <memory>
#include <string>

namespace vt {

struct ExportCall {
    bool found = false;
    bool conventionOk = true;  // stack restored by exactly the argument, result byte 1
    int resultByte = 0;
    std::string fault;         // what was wrong, when !conventionOk
};

class Module {
public:
    virtual ~Module() = default;
    virtual bool hasExport(const std::string& name) const = 0;
    virtual ExportCall call(const std::string& name, int argument) = 0;

    // Calls a modal export (one that shows a message box): the export runs
    // on a second thread while this one finds the box by its caption,
    // checks the export has not returned, reads the text and closes it.
    // Natively the box is the recorded stand-in and returns at once.
    virtual ExportCall callModal(const std::string& name, const std::string& caption, std::string& boxText,
                                 std::string& problem) = 0;
};

// Loads a program from a path; nullptr with `error` naming what is wrong.
std::unique_ptr<Module> LoadModule(const std::string& path, std::string& error);

}  // namespace vt
