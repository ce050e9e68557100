/*
 * Derives bin names, the export list and the script listing from the flow table, and numbers the
 * datalog rows. RowsDistinct proves at compile time what the search in TestNumbers relies on.
 * TestNumbers keeps state: rows outside the table are numbered as they first appear, so two
 * instances agree on them only when asked in the same order.
 */
#include "flow_table.h"

#include <string>
#include <string_view>

namespace vt {

std::string BinName(int bin)
{
    if (bin == kPassBin)
        return "Pass";
    // Bin 0 marks an item that never judges; without the second test BinName(0) would return
    // "Trim_Fuse".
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
    // Required as well, but not a flow item, so the loop does not supply it.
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

namespace {

// A row's name is its place in its item: no item names two rows alike
// (so the look-up below may start anywhere).
constexpr bool RowsDistinct()
{
    for (const FlowItem& item : kFlowTable)
        for (size_t a = 0; a < item.rows.size(); ++a)
            for (size_t b = a + 1; b < item.rows.size(); ++b)
                if (std::string_view(item.rows[a]) == item.rows[b])
                    return false;
    return true;
}
static_assert(RowsDistinct(), "an item of the flow table names two datalog rows alike");

}  // namespace

TestNumbers::TestNumbers() : lastRow_(Flow().size())
{
    for (const FlowItem& item : Flow())
        rows_.emplace_back(item.rows.begin(), item.rows.end());
}

// flowIndex counts from 0 and must lie within the flow; it indexes the vectors unchecked.
int TestNumbers::number(int flowIndex, const std::string& row)
{
    int base = 100 * (flowIndex + 1);
    // An item logs its rows in table order, each once per site: the row
    // found last is tried first, then the rows after it.
    const std::vector<std::string_view>& rows = rows_[flowIndex];
    size_t& last = lastRow_[flowIndex];
    // Starts at the last hit and wraps, trying each row once at most. For item 3, "Iref1" is row 1
    // and gets 400 + 1 + 1 = 402.
    for (size_t tried = 0, k = last; tried < rows.size(); ++tried, k = k + 1 < rows.size() ? k + 1 : 0) {
        if (row == rows[k]) {
            last = k;
            return base + static_cast<int>(k) + 1;
        }
    }
    // A row seen before keeps its number; only a new one is counted.
    auto [at, added] = unknown_.try_emplace({flowIndex, row}, 0);
    if (added) {
        if (unknownPerItem_.size() <= static_cast<size_t>(flowIndex))
            unknownPerItem_.resize(flowIndex + 1);
        const int n = ++unknownPerItem_[flowIndex];
        // For item 3 the first 49 unknown rows get 451 to 499; later ones share one overflow
        // counter across the items.
        at->second = n <= kUnknownPerItem ? base + 50 + n : kFirstOverflowNumber + overflow_++;
    }
    return at->second;
}

}  // namespace vt
