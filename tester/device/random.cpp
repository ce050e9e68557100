#include "random.h"

#include <bit>
#include <cmath>
#include <limits>

#include "tester/core/content_hash.h"
#include "tester/device/no_fp_contract.h"

namespace vt {

namespace {

// ln 2 split so that k * kLn2Hi is exact for every exponent a double has.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kSqrtHalf = 0.70710678118654752440;

std::uint64_t SplitMix64(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// std::frexp from the bits of a normal double (the die draw and every
// diode reading take a logarithm): exact, as frexp is.
double Frexp(double x, int& e)
{
    std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const int biased = static_cast<int>(bits >> 52 & 0x7ff);
    if (biased == 0 || biased == 0x7ff)
        return std::frexp(x, &e);  // zero, subnormal, infinite or NaN
    e = biased - 1022;
    bits = (bits & ~(std::uint64_t{0x7ff} << 52)) | (std::uint64_t{1022} << 52);
    return std::bit_cast<double>(bits);
}

std::uint64_t Rotl(std::uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

}  // namespace

double Ln(double x)
{
    if (std::isnan(x) || x < 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0)
        return -std::numeric_limits<double>::infinity();
    if (std::isinf(x))
        return x;
    // x = m * 2^e with m in [sqrt(1/2), sqrt(2)); frexp only takes the
    // exponent apart, it rounds nothing.
    int e = 0;
    double m = Frexp(x, e);
    if (m < kSqrtHalf) {
        m *= 2.0;
        --e;
    }
    // ln m = 2 atanh t = 2 (t + t^3/3 + t^5/5 + ...), t = (m-1)/(m+1),
    // |t| <= 0.1716: twelve terms leave less than 1e-17.
    double t = (m - 1.0) / (m + 1.0);
    double t2 = t * t;
    double series = 1.0 / 23.0;
    for (int k = 10; k >= 0; --k)
        series = 1.0 / (2 * k + 1) + t2 * series;
    double de = e;
    return de * kLn2Hi + (2.0 * t * series + de * kLn2Lo);
}

double Exp(double x)
{
    if (std::isnan(x))
        return x;
    if (x > 709.782712893383973096)
        return std::numeric_limits<double>::infinity();
    if (x < -745.13321910194110842)
        return 0.0;
    // x = k ln2 + r with |r| <= ln2 / 2; e^r by its Taylor series, whose
    // 17 terms leave less than 1e-21.
    double k = std::floor(x * kInvLn2 + 0.5);
    double r = (x - k * kLn2Hi) - k * kLn2Lo;
    double p = 1.0;
    for (int n = 17; n >= 1; --n)
        p = 1.0 + p * r / n;
    return std::ldexp(p, static_cast<int>(k));
}

Random::Random(std::uint64_t seed)
{
    std::uint64_t sm = seed;
    for (auto& word : s_)
        word = SplitMix64(sm);
}

std::uint64_t Random::next()
{
    const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
}

std::uint64_t KeyOf(std::uint64_t key, std::uint64_t part)
{
    std::uint64_t state = key ^ SplitMix64(part);
    return SplitMix64(state);
}

std::uint64_t NamePart(std::string_view name)
{
    return Fnv1a64(name);
}

double Random::uniform()
{
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

double Random::uniform(double low, double high)
{
    return low + (high - low) * uniform();
}

bool Random::chance(double probability)
{
    return uniform() < probability;
}

int Random::below(int n)
{
    if (n <= 1)
        return 0;
    const std::uint64_t bound = static_cast<std::uint64_t>(n);
    const std::uint64_t threshold = (0 - bound) % bound;  // 2^64 mod n
    for (;;) {
        std::uint64_t r = next();
        if (r >= threshold)
            return static_cast<int>(r % bound);
    }
}

double Random::normal()
{
    if (hasSpare_) {
        hasSpare_ = false;
        return spare_;
    }
    double u = 0.0, v = 0.0, s = 0.0;
    do {
        u = 2.0 * uniform() - 1.0;
        v = 2.0 * uniform() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * Ln(s) / s);
    spare_ = v * f;
    hasSpare_ = true;
    return u * f;
}

double Random::normal(double mean, double sigma)
{
    return mean + sigma * normal();
}

double Random::logNormal(double median, double sigmaLn)
{
    return median * Exp(sigmaLn * normal());
}

}  // namespace vt
