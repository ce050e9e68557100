// The readable outputs of a wafer run: text datalog, CSV and the summary.
#pragma once

#include <string>

#include "tester/flow/lot.h"

namespace vt {

std::string DatalogText(const LotResult& lot);
std::string DatalogCsv(const LotResult& lot);

struct RunTiming {
    double wallSeconds = 0.0;  // wafer run after start-up
    long long touchdowns = 0;
};
std::string Summary(const LotResult& lot, const RunTiming& timing);

}  // namespace vt
