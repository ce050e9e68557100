// The test program's exports by name, for the checks and the benchmark that
// link the program in and call it as a front end calls the loaded DLL.
#pragma once

#include <cstring>

#include "program/frame/export.h"

using ProgramExportFn = bool (*)(int32_t);

struct ProgramExport {
    const char* name;
    ProgramExportFn fn;
};

#define VT_PROGRAM_EXPORT_ROW(name) {#name, name},
inline constexpr ProgramExport kProgramExports[] = {PROBE_EXPORTS(VT_PROGRAM_EXPORT_ROW)};
#undef VT_PROGRAM_EXPORT_ROW

// nullptr when the program has no export of that name.
inline ProgramExportFn FindProgramExport(const char* name)
{
    for (const ProgramExport& e : kProgramExports)
        if (std::strcmp(e.name, name) == 0)
            return e.fn;
    return nullptr;
}
