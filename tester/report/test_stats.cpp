#include "test_stats.h"

#include <algorithm>
#include <cmath>

namespace vt {

TestStats Summarize(std::span<const double> values, const TestLimits& limits)
{
    TestStats s;
    s.count = static_cast<long long>(values.size());
    double sum = 0;
    for (double v : values) {
        if (!std::isfinite(v)) {
            ++s.invalid;
            continue;
        }
        s.min = s.finite ? std::min(s.min, v) : v;
        s.max = s.finite ? std::max(s.max, v) : v;
        sum += v;
        ++s.finite;
        s.below += limits.hasLow && v < limits.low;
        s.above += limits.hasHigh && v > limits.high;
    }
    if (!s.finite)
        return s;
    s.mean = sum / static_cast<double>(s.finite);
    // Second pass about the mean: sums of squares lose the spread of values
    // that sit far from zero.
    double squares = 0;
    for (double v : values)
        if (std::isfinite(v))
            squares += (v - s.mean) * (v - s.mean);
    s.sigma = s.finite > 1 ? std::sqrt(squares / static_cast<double>(s.finite - 1)) : 0.0;
    return s;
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
