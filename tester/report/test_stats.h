// Statistics of one test's results as a yield engineer reads them: count,
// mean, sample sigma, extremes, the failing tails below and above the
// limits, process capability, and the shift between sites in units of the
// sigma they share.  Free of the datalog's types, so that any page that
// compares results (a lot, two runs) computes them the same way.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace vt {

struct TestLimits {
    bool hasLow = false, hasHigh = false;
    double low = 0.0, high = 0.0;
};

struct TestStats {
    long long count = 0;    // every result, finite or not
    long long finite = 0;   // the ones mean, sigma, min and max are of
    long long invalid = 0;  // NaN or +-inf
    double mean = 0.0;
    double sigma = 0.0;     // sample (n - 1); 0 for fewer than two values
    double min = 0.0, max = 0.0;
    long long below = 0;    // finite and under the low limit
    long long above = 0;    // finite and over the high limit
};

TestStats Summarize(std::span<const double> values, const TestLimits& limits);

// The same figures from values given twice, in the same order both times:
// every value to add(), then every value again to addAgain() (the spread is
// summed about the mean, which needs the first pass).  The result matches
// Summarize's to the bit.
class RunningStats {
public:
    explicit RunningStats(const TestLimits& limits = {}) : limits_(limits) {}
    void add(double v);
    void addAgain(double v);
    TestStats result() const;

private:
    TestLimits limits_;
    TestStats s_;
    double sum_ = 0, squares_ = 0;
    bool meanKnown_ = false;
};

// Cp = (high - low) / 6 sigma, Cpk = the nearer limit's distance from the
// mean / 3 sigma.  Empty without both limits (Cpk: without either), with
// no finite value or with a sigma of 0.
std::optional<double> Cp(const TestStats& s, const TestLimits& limits);
std::optional<double> Cpk(const TestStats& s, const TestLimits& limits);

// The spread the sites share: sqrt(sum (n_i - 1) s_i^2 / sum (n_i - 1)).
// Empty when no site has two finite values.
std::optional<double> PooledSigma(std::span<const TestStats> sites);

// The largest difference between two sites' means, in pooled sigmas.
// Empty with fewer than two sites holding a finite value, or a pooled
// sigma of 0.
std::optional<double> SiteShift(std::span<const TestStats> sites);

// A shift this large is flagged: at the lot sizes we test, chance alone
// stays far below it, and a probe card with a worn or offset channel
// shows up above it.
constexpr double kSiteShiftFlag = 0.5;

}  // namespace vt
