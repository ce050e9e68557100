// Two programs' traces of the same wafer, call by call: for each export
// call of each touchdown, the first host call in which they differ.  The
// same difference in many touchdowns (the same export, the same place in
// it, the same operation on each side) is one group, with every touchdown
// it occurs in and the lines of its first one.
#pragma once

#include <string>
#include <vector>

namespace vt {

struct CallDifference {
    std::string exportName;
    int callIndex = 0;            // host calls into the export, from 1
    std::string lineA, lineB;     // "" where that side's export ends, or is not called
    std::vector<std::string> touchdowns;  // "wafer 1 touchdown 3", in trace order
};

std::vector<CallDifference> CompareTraces(const std::vector<std::string>& a, const std::vector<std::string>& b);

// "wafer 1 touchdown 1-3, 7" for a group's touchdowns.
std::string TouchdownList(const std::vector<std::string>& touchdowns, size_t most = 20);

}  // namespace vt
