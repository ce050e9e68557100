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

inline constexpr ProgramExport kProgramExports[] = {
    {"INIT_TextMode1",           INIT_TextMode1},
    {"EOT_TextMode1",            EOT_TextMode1},
    {"EOW_TextMode1",            EOW_TextMode1},
    {"Vdown_Vdown_test",         Vdown_Vdown_test},
    {"Vup_Vup_test",             Vup_Vup_test},
    {"Ioff_Ioff_test",           Ioff_Ioff_test},
    {"Vref_Pre_Vref_Pre_test",   Vref_Pre_Vref_Pre_test},
    {"Trim_Fuse_Trim_Fuse_test", Trim_Fuse_Trim_Fuse_test},
    {"Vref_Aft_Vref_Aft_test",   Vref_Aft_Vref_Aft_test},
    {"SER_VBAT_SER_VBAT",        SER_VBAT_SER_VBAT},
    {"Trim_Fuse_Trim_ALL",       Trim_Fuse_Trim_ALL},
};

// nullptr when the program has no export of that name.
inline ProgramExportFn FindProgramExport(const char* name)
{
    for (const ProgramExport& e : kProgramExports)
        if (std::strcmp(e.name, name) == 0)
            return e.fn;
    return nullptr;
}
