// The test program linked into a check binary, called by name as a front
// end calls the loaded DLL.
#pragma once

#include <string>

#include "tester/core/module.h"
#include "verify/program_exports.h"

namespace vt {

class LinkedProgram : public Module {
public:
    bool hasExport(const std::string& name) const override { return FindProgramExport(name.c_str()) != nullptr; }
    ExportCall call(const std::string& name, int argument) override
    {
        ExportCall out;
        ProgramExportFn fn = FindProgramExport(name.c_str());
        if (!fn)
            return out;
        out.found = true;
        out.resultByte = fn(argument) ? 1 : 0;
        return out;
    }
    ExportCall callModal(const std::string& name, const std::string&, std::string&, std::string&) override
    {
        return call(name, 0);
    }
};

}  // namespace vt
