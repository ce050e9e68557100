// TR6800 compare A B: two STDF datalogs of the same dice, or two programs
// run over the same seeded wafer.  Exit status as diff has it: 0 no
// difference, 1 differences, 2 bad input.
#pragma once

#include <array>
#include <string>

#include "host.h"
#include "tester/flow/lot.h"
#include "tester/flow/wafer_run.h"

namespace vt {

struct CompareInput {
    std::string a, b;
    bool datalogs = false;  // two STDF files; otherwise two programs
    std::string out = "out";
    // For two programs: the wafer both run over.
    LotInfo lot;
    RunSettings run;
    std::array<double, kOpKinds> opCost{};
};

// True for a file that starts as an STDF V4 datalog does (a FAR).
bool LooksLikeStdf(const std::string& path);

int RunCompare(const CompareInput& input);

}  // namespace vt
