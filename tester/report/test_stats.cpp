/*
 * Computes a test's statistics in two passes and derives capability and site figures from them.
 * add() collects counts, extremes and the sum; addAgain() then sums the squared distances from the
 * mean those give, and result() turns the sums into mean and sigma. Summarize runs both passes
 * over values held in memory. Cp, Cpk, PooledSigma and SiteShift read finished TestStats.
 */
#include "test_stats.h"

#include <algorithm>
#include <cmath>

namespace vt {

void RunningStats::add(double v)
{
    ++s_.count;
    // A NaN or infinity is counted but kept out of the sum, which it would spoil for good.
    if (!std::isfinite(v)) {
        ++s_.invalid;
        return;
    }
    // finite still holds the count before this value, so 0 marks the first one; it must go up only
    // after both extremes are set.
    s_.min = s_.finite ? std::min(s_.min, v) : v;
    s_.max = s_.finite ? std::max(s_.max, v) : v;
    sum_ += v;
    ++s_.finite;
    // A value exactly on a limit is not a failure.
    s_.below += limits_.hasLow && v < limits_.low;
    s_.above += limits_.hasHigh && v > limits_.high;
}

void RunningStats::addAgain(double v)
{
    if (!std::isfinite(v))
        return;
    // The first finite value of the second pass freezes the mean, so add() must not be called
    // after that.
    if (!meanKnown_) {
        s_.mean = sum_ / static_cast<double>(s_.finite);
        meanKnown_ = true;
    }
    // About the mean: sums of squares lose the spread of values that sit
    // far from zero.
    squares_ += (v - s_.mean) * (v - s_.mean);
}

TestStats RunningStats::result() const
{
    TestStats s = s_;
    if (!s.finite)
        return s;
    s.mean = sum_ / static_cast<double>(s.finite);
    // For 2, 4 and 6 the squares sum to 8, and 8 / 2 gives a sigma of 2.
    s.sigma = s.finite > 1 ? std::sqrt(squares_ / static_cast<double>(s.finite - 1)) : 0.0;
    return s;
}

TestStats Summarize(std::span<const double> values, const TestLimits& limits)
{
    RunningStats stats(limits);
    for (double v : values)
        stats.add(v);
    for (double v : values)
        stats.addAgain(v);
    return stats.result();
}

namespace {

bool Spread(const TestStats& s) { return s.finite > 0 && s.sigma > 0 && std::isfinite(s.sigma); }

}  // namespace

std::optional<double> Cp(const TestStats& s, const TestLimits& limits)
{
    if (!Spread(s) || !limits.hasLow || !limits.hasHigh)
        return std::nullopt;
    return (limits.high - limits.low) / (6 * s.sigma);
}

std::optional<double> Cpk(const TestStats& s, const TestLimits& limits)
{
    if (!Spread(s) || (!limits.hasLow && !limits.hasHigh))
        return std::nullopt;
    // Infinity loses to either distance, so a lone limit decides. With mean 5, sigma 1 and limits
    // 0 and 8, the distances are 5 and 3 and Cpk is 1. A mean outside a limit gives a negative
    // Cpk.
    double nearest = INFINITY;
    if (limits.hasLow)
        nearest = std::min(nearest, s.mean - limits.low);
    if (limits.hasHigh)
        nearest = std::min(nearest, limits.high - s.mean);
    return nearest / (3 * s.sigma);
}

std::optional<double> PooledSigma(std::span<const TestStats> sites)
{
    double squares = 0, degrees = 0;
    for (const TestStats& s : sites)
        if (s.finite > 1) {
            // Multiplying by n - 1 brings back the site's sum of squares, so larger sites weigh
            // more.
            squares += static_cast<double>(s.finite - 1) * s.sigma * s.sigma;
            degrees += static_cast<double>(s.finite - 1);
        }
    if (degrees <= 0)
        return std::nullopt;
    return std::sqrt(squares / degrees);
}

std::optional<double> SiteShift(std::span<const TestStats> sites)
{
    int withValues = 0;
    double lowest = 0, highest = 0;
    // A site with one value counts here with its mean, though it adds nothing to the pooled sigma.
    for (const TestStats& s : sites)
        if (s.finite > 0) {
            lowest = withValues ? std::min(lowest, s.mean) : s.mean;
            highest = withValues ? std::max(highest, s.mean) : s.mean;
            ++withValues;
        }
    const std::optional<double> pooled = PooledSigma(sites);
    if (withValues < 2 || !pooled || !(*pooled > 0))
        return std::nullopt;
    return (highest - lowest) / *pooled;
}

}  // namespace vt
