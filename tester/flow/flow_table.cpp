#include "flow_table.h"

namespace vt {

std::span<const FlowItem> Flow()
{
    static const FlowItem items[] = {
        /* export                     short        bin  datalog items */
        {"Vdown_Vdown_test",         "Vdown",     2,
         {"BAT", "AUX", "Vref", "CS", "BUSY", "X+", "X-", "Y+", "Y-", "PENIRQ", "DOUT", "DIN", "DCLK"}},
        {"Vup_Vup_test",             "Vup",       3,
         {"AUX", "Vref", "CS", "BUSY", "X+", "X-", "Y+", "Y-", "PENIRQ", "DOUT", "DIN", "DCLK"}},
        {"Ioff_Ioff_test",           "Ioff",      4, {"Ioff"}},
        {"Vref_Pre_Vref_Pre_test",   "Vref_Pre",  5, {"Vref1", "Iref1"}},
        {"Trim_Fuse_Trim_Fuse_test", "Trim_Fuse", 0, {"T1", "T2", "T3"}},
        {"Vref_Aft_Vref_Aft_test",   "Vref_Aft",  6, {"Vref2", "Iref2"}},
        {"SER_VBAT_SER_VBAT",        "SER_VBAT",  7, {"Dout", "Vbat"}},
    };
    return items;
}

std::string BinName(int bin)
{
    if (bin == kPassBin)
        return "Pass";
    for (const FlowItem& item : Flow())
        if (item.bin == bin && bin != 0)
            return item.shortName;
    return "";
}

std::vector<int> AllBins()
{
    std::vector<int> bins{kPassBin};
    for (const FlowItem& item : Flow())
        if (item.bin)
            bins.push_back(item.bin);
    return bins;
}

std::vector<std::string> RequiredExports()
{
    std::vector<std::string> names{"INIT_TextMode1", "EOT_TextMode1", "EOW_TextMode1"};
    for (const FlowItem& item : Flow())
        names.push_back(item.exportName);
    names.push_back("Trim_Fuse_Trim_ALL");
    return names;
}

int TestNumbers::number(int flowIndex, const std::string& row)
{
    const FlowItem& item = Flow()[flowIndex];
    int base = 100 * (flowIndex + 1);
    for (size_t k = 0; k < item.rows.size(); ++k)
        if (row == item.rows[k])
            return base + static_cast<int>(k) + 1;
    if (unknown_.size() <= static_cast<size_t>(flowIndex))
        unknown_.resize(flowIndex + 1);
    auto& seen = unknown_[flowIndex];
    for (size_t k = 0; k < seen.size(); ++k)
        if (seen[k] == row)
            return base + 50 + static_cast<int>(k) + 1;
    seen.push_back(row);
    return base + 50 + static_cast<int>(seen.size());
}

}  // namespace vt
