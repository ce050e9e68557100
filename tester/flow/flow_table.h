// The host's flow for this device: the test items in the order the program
// expects, the bin each one fails into, and the datalog items the flow
// knows, which fix the test numbers.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vt {

struct FlowItem {
    const char* exportName;
    const char* shortName;  // as the bins and the report call it
    int bin;                // soft = hard bin of a die that fails here; 0: never judges
    std::vector<const char*> rows;  // datalog items in the order the item logs them
};

std::span<const FlowItem> Flow();
constexpr int kPassBin = 1;

// Bin number -> name ("Pass", "Vdown", ...); "" for a bin the flow lacks.
std::string BinName(int bin);
std::vector<int> AllBins();

// Every export the program must have: hooks, items and the sample message.
std::vector<std::string> RequiredExports();

// Stable test number of a datalog item within a flow item: 100 * (item's
// place in the flow, from 1) + its place in `rows` (from 1); items the flow
// does not know get 100 * place + 50 + n in order of first appearance.
class TestNumbers {
public:
    int number(int flowIndex, const std::string& row);

private:
    std::vector<std::vector<std::string>> unknown_;
};

}  // namespace vt
