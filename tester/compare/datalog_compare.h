// Two datalogs of the same dice, side by side: which dice changed bin and
// the first test whose result changed on each, every test's statistics on
// both sides with the shift of its mean in sigmas, limits that changed
// (once per test), and the test time per item and per touchdown.  Both
// sides come from STDF as our reader takes it, whether two files were given
// or two programs were just run over the same wafer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tester/report/report_data.h"
#include "tester/report/test_stats.h"

namespace vt {

struct DieChange {
    int wafer = 0;  // index into the datalog's wafers
    int x = 0, y = 0;
    int binA = 0, binB = 0;
    // The first test, in test-number order, whose result or verdict
    // differs ("" when all results agree, as when a die's bin moved for a
    // reason the datalog does not show).
    std::string firstTest;
    std::optional<double> valueA, valueB;
    bool passA = false, passB = false;  // of those values, against each side's limits
};

struct TestComparison {
    std::uint32_t number = 0;
    std::string label, units;
    TestLimits limitsA, limitsB;
    TestStats a, b;
    long long failsA = 0, failsB = 0;
    std::optional<double> cpkA, cpkB;
    std::optional<double> shiftSigmas;  // (mean B - mean A) / sigma A
    bool inA = false, inB = false;
    bool limitsChanged() const;
    bool changed() const;
};

struct ItemTimeComparison {
    std::string name;
    double msA = 0.0, msB = 0.0;  // mean per run
    bool inA = false, inB = false;
};

struct DatalogComparison {
    std::string jobA, jobB, buildA, buildB;
    long long dice = 0;
    long long valuesChanged = 0;  // dice with any result changed
    std::vector<DieChange> binChanges;
    std::vector<TestComparison> tests;  // by test number, both sides' tests
    std::vector<ItemTimeComparison> items;
    long long touchdowns = 0, touchdownsChanged = 0;
    double touchdownMsA = 0.0, touchdownMsB = 0.0;  // mean per touchdown

    bool differs() const;
};

// False with `error` when the two datalogs do not hold the same dice (by
// wafer and coordinates).
bool CompareDatalogs(const ReportData& a, const ReportData& b, DatalogComparison& out, std::string& error);

}  // namespace vt
