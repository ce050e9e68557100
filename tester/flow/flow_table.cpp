#include "flow_table.h"

#include <string>

namespace vt {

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

std::string FlowListing()
{
    std::string text = "# export short-name bin datalog-items...\n";
    for (const FlowItem& item : Flow()) {
        text += item.exportName;
        text += ' ';
        text += item.shortName;
        text += ' ' + std::to_string(item.bin);
        for (const char* row : item.rows)
            text += std::string(" ") + row;
        text += '\n';
    }
    return text;
}

int TestNumbers::number(int flowIndex, const std::string& row)
{
    const FlowItem& item = Flow()[flowIndex];
    int base = 100 * (flowIndex + 1);
    for (size_t k = 0; k < item.rows.size(); ++k)
        if (row == item.rows[k])
            return base + static_cast<int>(k) + 1;
    auto [at, added] = unknown_.try_emplace({flowIndex, row}, 0);
    if (added) {
        if (unknownPerItem_.size() <= static_cast<size_t>(flowIndex))
            unknownPerItem_.resize(flowIndex + 1);
        const int n = ++unknownPerItem_[flowIndex];
        at->second = n <= kUnknownPerItem ? base + 50 + n : kFirstOverflowNumber + overflow_++;
    }
    return at->second;
}

}  // namespace vt
