// Seconds each kind of host call takes on a real tester, as modelled: the
// clock the safety monitor measures how long a state lasts by, whether or
// not the run's own test time charges them (--op-cost).  Assumed figures of
// the right order for a mixed-signal prober cell (docs/benchmarks.md);
// bench/test_time.py keeps a copy as MODELLED.
#pragma once

#include <array>

#include "tester/core/host.h"

namespace vt {

constexpr std::array<double, kOpKinds> kModelledOpCost = [] {
    std::array<double, kOpKinds> c{};
    c[static_cast<int>(OpKind::Relay)] = 0.5e-3;   // reed relay operate time with its driver
    c[static_cast<int>(OpKind::ForceCurrent)] = 50e-6;
    c[static_cast<int>(OpKind::ForceVoltage)] = 50e-6;
    c[static_cast<int>(OpKind::Measure)] = 100e-6;
    c[static_cast<int>(OpKind::SiteSet)] = 5e-6;
    c[static_cast<int>(OpKind::Judge)] = 10e-6;
    c[static_cast<int>(OpKind::Delay)] = 2e-6;
    c[static_cast<int>(OpKind::DataLog)] = 20e-6;
    c[static_cast<int>(OpKind::Supply)] = 100e-6;
    c[static_cast<int>(OpKind::Digital)] = 20e-6;
    c[static_cast<int>(OpKind::Pattern)] = 200e-6;
    c[static_cast<int>(OpKind::FailLog)] = 5e-6;
    return c;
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
