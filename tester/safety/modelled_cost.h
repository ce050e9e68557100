// Seconds each kind of host call takes on a real tester, as modelled: the
// clock the safety monitor measures how long a state lasts by, whether or
// not the run's own test time charges them (--op-cost).  Assumed figures of
// the right order for a mixed-signal prober cell, not measured on one: relay
// operate time with its driver, VI and supply programming over the
// instrument bus, a sampled measurement with its read-back for both sites,
// pattern start and stop, host bookkeeping for the rest (docs/benchmarks.md).
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "tester/core/host.h"

namespace vt {

struct ModelledCost {
    const char* kind;  // as --op-cost names it
    double seconds;
};

// bench/test_time.py reads these rows for its report, in this order: keep
// one row a line, a string and a number literal.
inline constexpr ModelledCost kModelledCosts[] = {
    // kind            seconds a call
    {"relay",          0.5e-3},  // reed relay operate time with its driver
    {"force-current",  50e-6},
    {"force-voltage",  50e-6},
    {"measure",        100e-6},
    {"site-set",       5e-6},
    {"judge",          10e-6},
    {"delay",          2e-6},
    {"datalog",        20e-6},
    {"supply",         100e-6},
    {"digital",        20e-6},
    {"pattern",        200e-6},
    {"fail-log",       5e-6},
};

// Every kind has exactly one row, and every row is a kind's.
static_assert(std::size(kModelledCosts) == static_cast<std::size_t>(kOpKinds), "one row for each kind of operation");
static_assert([] {
    for (const char* kind : kOpKindNames) {
        int rows = 0;
        for (const ModelledCost& row : kModelledCosts)
            rows += std::string_view(row.kind) == kind;
        if (rows != 1)
            return false;
    }
    return true;
}(), "a kind without exactly one modelled cost");

// Indexed by OpKind.
constexpr std::array<double, kOpKinds> kModelledOpCost = [] {
    std::array<double, kOpKinds> cost{};
    for (int k = 0; k < kOpKinds; ++k)
        for (const ModelledCost& row : kModelledCosts)
            if (std::string_view(row.kind) == kOpKindNames[k])
                cost[k] = row.seconds;
    return cost;
}();

// The modelled time since the run began: every call's modelled cost and every wait.
inline double ModelledClock(const Host& host)
{
    double t = host.waited;
    for (int k = 0; k < kOpKinds; ++k)
        t += static_cast<double>(host.opCount[k]) * kModelledOpCost[k];
    return t;
}

}  // namespace vt
