// The readable outputs of a wafer run: text datalog, CSV and the summary.
#pragma once

#include <array>
#include <map>
#include <string>

#include "tester/core/format.h"
#include "tester/flow/lot.h"

namespace vt {

// Each datalog is its header, then each wafer's part as the wafer ends.
std::string DatalogTextHeader(const LotInfo& info);
std::string DatalogTextWafer(const WaferResult& wafer);
std::string DatalogCsvHeader();
std::string DatalogCsvWafer(const LotInfo& info, const WaferResult& wafer);
std::string DatalogTextWaferHeader(const WaferResult& wafer);
// A wafer's part of both, die by die: the text datalog's values to six
// significant digits, the CSV's with every digit.
void AppendWaferDatalogs(const LotInfo& info, const WaferResult& wafer, std::string& text, std::string& csv);
// The whole lot's CSV, for a lot kept in memory.
std::string DatalogCsv(const LotResult& lot);

// What the summary shows, added up wafer by wafer so that no wafer need
// stay in memory.
struct LotTotals {
    long long wafers = 0, dice = 0, passed = 0, touchdowns = 0;
    std::map<int, long long> bins, trimCodes;
    double touchdownTime = 0.0, eotTime = 0.0, eotFloor = 0.0;
    std::array<double, kFlowItems> itemTime{}, itemFloor{};
    std::array<long long, kFlowItems> itemRuns{};
    void add(const WaferResult& wafer);
};

struct RunTiming {
    double wallSeconds = 0.0;  // wafer run after start-up
    long long touchdowns = 0;
};
// `end` says whether the lot stopped early (see LotEnd).
std::string Summary(const LotInfo& info, const LotTotals& totals, const LotEnd& end, const RunTiming& timing);

}  // namespace vt
