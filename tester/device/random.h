// The virtual tester's own random numbers and the little maths they need.
//
// A wafer drawn from a seed must come out the same on Linux x86-64 and on
// i686 Windows (SSE2 maths), so nothing here comes from the C or C++
// library's generators or distributions, and nothing calls log, exp or the
// trigonometric functions, whose last bit differs between C libraries.
// Everything is integer arithmetic, +, -, *, / and sqrt on doubles, which
// IEEE 754 rounds the same everywhere, as long as no a * b + c is fused into
// one rounding: the device sources switch contraction off themselves, and the
// build should pass -ffp-contract=off as well.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vt {

// Natural logarithm of x > 0 (NaN for x <= 0 or NaN, +inf for +inf), within
// an ulp or two of the exact value.
double Ln(double x);

// e raised to x; 0 below about -745, +inf above about 709.8.
double Exp(double x);

// xoshiro256** seeded through SplitMix64: 64-bit outputs, period 2^256 - 1.
class Random {
public:
    explicit Random(std::uint64_t seed = 0);

    std::uint64_t next();

    double uniform();                          // [0, 1), 53 random bits
    double uniform(double low, double high);   // [low, high)
    bool chance(double probability);           // true with that probability
    int below(int n);                          // 0 .. n-1, unbiased; 0 for n <= 1

    // Normal deviates by Marsaglia's polar method; the second deviate of
    // each pair is kept for the next call.
    double normal();                           // N(0, 1)
    double normal(double mean, double sigma);
    // median * e^(sigmaLn * N(0, 1))
    double logNormal(double median, double sigmaLn);

    bool operator==(const Random&) const = default;

private:
    std::array<std::uint64_t, 4> s_{};
    double spare_ = 0.0;
    bool hasSpare_ = false;
};

// Keys of independent streams.  A key folds in one part after another
// (seed, wafer, x, y, then the name of what is drawn), so that each die and
// each thing drawn for it has a stream of its own: what one draw takes
// never shifts another, whatever is added to or left out of the draws.
std::uint64_t KeyOf(std::uint64_t key, std::uint64_t part);
// The part the name of what is drawn folds in: the stream of that name
// under `key` is Random(KeyOf(key, NamePart(name))).
std::uint64_t NamePart(std::string_view name);

}  // namespace vt
