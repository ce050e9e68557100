// The test program linked into a check binary, called by name as a front
// end calls the loaded DLL.
#pragma once

#include <map>
#include <string>

#include "frame/export.h"
#include "tester/core/module.h"

namespace vt {

class LinkedProgram : public Module {
public:
    bool hasExport(const std::string& name) const override { return exports().count(name) > 0; }
    ExportCall call(const std::string& name, int argument) override
    {
        ExportCall out;
        auto it = exports().find(name);
        if (it == exports().end())
            return out;
        out.found = true;
        out.resultByte = it->second(argument) ? 1 : 0;
        return out;
    }
    ExportCall callModal(const std::string& name, const std::string&, std::string&, std::string&) override
    {
        return call(name, 0);
    }

private:
    static const std::map<std::string, bool (*)(int32_t)>& exports()
    {
        static const std::map<std::string, bool (*)(int32_t)> table{
            {"INIT_TextMode1", INIT_TextMode1},
            {"EOT_TextMode1", EOT_TextMode1},
            {"EOW_TextMode1", EOW_TextMode1},
            {"Vdown_Vdown_test", Vdown_Vdown_test},
            {"Vup_Vup_test", Vup_Vup_test},
            {"Ioff_Ioff_test", Ioff_Ioff_test},
            {"Vref_Pre_Vref_Pre_test", Vref_Pre_Vref_Pre_test},
            {"Trim_Fuse_Trim_Fuse_test", Trim_Fuse_Trim_Fuse_test},
            {"Vref_Aft_Vref_Aft_test", Vref_Aft_Vref_Aft_test},
            {"SER_VBAT_SER_VBAT", SER_VBAT_SER_VBAT},
        };
        return table;
    }
};

}  // namespace vt
