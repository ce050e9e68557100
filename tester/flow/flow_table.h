// The host's flow for this device: the test items in the order the program
// expects, the bin each one fails into, and the datalog items the flow
// knows, which fix the test numbers.
#pragma once

#include <iterator>
#include <map>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

struct FlowItem {
    const char* exportName;
    const char* shortName;  // as the bins and the report call it
    int bin;                // soft = hard bin of a die that fails here; 0: never judges
    std::span<const char* const> rows;  // datalog items in the order the item logs them
};

// The datalog items of each flow item, in the order it logs them.
namespace flow_rows {
inline constexpr const char* kVdown[] = {"BAT", "AUX", "Vref", "CS", "BUSY", "X+", "X-",
                                         "Y+",  "Y-",  "PENIRQ", "DOUT", "DIN", "DCLK"};
inline constexpr const char* kVup[] = {"AUX", "Vref", "CS", "BUSY", "X+", "X-",
                                       "Y+",  "Y-",   "PENIRQ", "DOUT", "DIN", "DCLK"};
inline constexpr const char* kIoff[] = {"Ioff"};
inline constexpr const char* kVrefPre[] = {"Vref1", "Iref1"};
inline constexpr const char* kTrimFuse[] = {"T1", "T2", "T3"};
inline constexpr const char* kVrefAft[] = {"Vref2", "Iref2"};
inline constexpr const char* kSerVbat[] = {"Dout", "Vbat"};
}  // namespace flow_rows

// The one list of the test items: everything that counts or names them
// (time per item, the summary, the datalog's test numbers, the fuzz and
// bench flows, --list-flow for the scripts) is derived from it.
inline constexpr FlowItem kFlowTable[] = {
    /* export                     short        bin  datalog items */
    {"Vdown_Vdown_test",         "Vdown",     2,   flow_rows::kVdown},
    {"Vup_Vup_test",             "Vup",       3,   flow_rows::kVup},
    {"Ioff_Ioff_test",           "Ioff",      4,   flow_rows::kIoff},
    {"Vref_Pre_Vref_Pre_test",   "Vref_Pre",  5,   flow_rows::kVrefPre},
    {"Trim_Fuse_Trim_Fuse_test", "Trim_Fuse", 0,   flow_rows::kTrimFuse},
    {"Vref_Aft_Vref_Aft_test",   "Vref_Aft",  6,   flow_rows::kVrefAft},
    {"SER_VBAT_SER_VBAT",        "SER_VBAT",  7,   flow_rows::kSerVbat},
};
inline constexpr int kFlowItems = static_cast<int>(std::size(kFlowTable));

inline std::span<const FlowItem> Flow() { return kFlowTable; }
constexpr int kPassBin = 1;

// Bin number -> name ("Pass", "Vdown", ...); "" for a bin the flow lacks.
std::string BinName(int bin);
std::vector<int> AllBins();

// Every export the program must have: hooks, items and the sample message.
std::vector<std::string> RequiredExports();

// The flow as the scripts read it (--list-flow): one item a line, in flow
// order: export, short name, bin, then its datalog items.
std::string FlowListing();

// Stable test number of a datalog item within a flow item: 100 * (item's
// place in the flow, from 1) + its place in `rows` (from 1); items the flow
// does not know get 100 * place + 50 + n in order of first appearance, the
// first 49 of an item; any more of them numbers from 10000 on, which no
// flow item reaches, so that no two items ever share a number.
class TestNumbers {
public:
    TestNumbers();
    int number(int flowIndex, const std::string& row);

    static constexpr int kUnknownPerItem = 49;
    static constexpr int kFirstOverflowNumber = 10000;

private:
    std::map<std::pair<int, std::string>, int> unknown_;
    std::vector<int> unknownPerItem_;
    // Per item: its rows' names, and the row found last, where the next
    // is looked for first.
    std::vector<std::vector<std::string_view>> rows_;
    std::vector<size_t> lastRow_;
    int overflow_ = 0;
};

}  // namespace vt
