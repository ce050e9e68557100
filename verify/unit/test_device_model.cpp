// The device model on its own: its random numbers, how dice are drawn, and
// what the instruments read on a die as the host sets them up.  The model is
// driven through a hand-built InstrumentState, the way the host drives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <ostream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tester/device/device_model.h"
#include "tester/device/die.h"
#include "tester/device/die_draw.h"
#include "tester/device/random.h"

namespace vt {
namespace {

constexpr double kMicro = 1e-6;
// Bench::vi and dps give this when the model writes no record for a site. NaN fails both EXPECT_EQ
// and EXPECT_NEAR, so a missing reading cannot pass for a reading of 0.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Own maths and random numbers

double RelativeError(double got, double want)
{
    // The expected value must not be zero, or the quotient is infinite or NaN. The Ln list below
    // therefore leaves out 1.0, whose logarithm is 0; the edge value test checks that point with
    // an exact comparison.
    return std::fabs(got - want) / std::fabs(want);
}

TEST(OwnMaths, LnAndExpAgreeWithTheLibraryWithinTwoUlp)
{
    // Epsilon is one ulp of 1.0. As a relative error, twice that is two ulp for a mantissa near 1
    // and almost four for one near 2.
    const double tol = 2 * std::numeric_limits<double>::epsilon();
    // The list starts at the smallest subnormal. The pair 0.70710678 and 0.7071068 lies on either
    // side of the square root of one half, and the two values next to 1.0 have logarithms close to
    // zero, where a lost digit weighs most in a relative error.
    for (double x : {4.9e-324, 1e-300, 1e-10, 0.1, 0.5, 0.70710678, 0.7071068, 0.9999999, 1.0000001, 1.5, 2.0,
                     10.0, 12345.678, 1e300})
        EXPECT_LE(RelativeError(Ln(x), std::log(x)), tol) << "Ln(" << x << ")";
    // At -745 the result is the smallest subnormal, so the relative tolerance lets nothing but the
    // exact value through. The pair 0.3465 and 0.3466 encloses half of ln 2, and 709.7 is just
    // short of the overflow near 709.78.
    for (double x : {-745.0, -700.0, -20.0, -1.0, -1e-10, 1e-10, 0.3465, 0.3466, 1.0, 10.0, 700.0, 709.7})
        EXPECT_LE(RelativeError(Exp(x), std::exp(x)), tol) << "Exp(" << x << ")";

    Random rng(3);
    for (int k = 0; k < 20000; ++k) {
        const double e = rng.uniform(-700.0, 700.0);
        EXPECT_LE(RelativeError(Exp(e), std::exp(e)), tol) << e;
        const double x = std::exp(e);
        // When x is close to 1 its logarithm is close to 0 and a relative error would grow without
        // bound. The tolerance is therefore absolute while the logarithm is below 1 in size, and
        // relative above that.
        EXPECT_LE(std::fabs(Ln(x) - std::log(x)), tol * std::max(1.0, std::fabs(std::log(x)))) << x;
    }
}

TEST(OwnMaths, LnAndExpEdgeValues)
{
    EXPECT_EQ(Ln(1.0), 0.0);
    EXPECT_EQ(Exp(0.0), 1.0);
    EXPECT_EQ(Ln(0.0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(Ln(-1.0)));
    EXPECT_TRUE(std::isnan(Ln(kNan)));
    // e^-800 is about 1e-347, below the smallest subnormal of 4.9e-324, and e^800 is about 1e347,
    // above the largest double. The results must be a clean 0 and infinity, not NaN.
    EXPECT_EQ(Exp(-800.0), 0.0);
    EXPECT_EQ(Exp(800.0), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(Exp(kNan)));
}

TEST(OwnRandom, SameSeedSameNumbersOtherSeedOthers)
{
    Random a(42), b(42), c(43);
    // The number comes from a temporary seeded with 42, so a and b are not advanced and still
    // start level in the loop below.
    EXPECT_NE(Random(42).next(), c.next());
    for (int k = 0; k < 1000; ++k) {
        ASSERT_EQ(a.next(), b.next()) << k;
        ASSERT_EQ(a.normal(), b.normal()) << k;  // odd calls come from the kept deviate
    }
    // A copy takes the whole state of the generator and then runs on its own. If the two shared
    // state, the draws below would take turns from one sequence and differ.
    Random copy = a;
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(copy.normal(), a.normal());
}

TEST(OwnRandom, NormalDeviatesHaveUnitSpread)
{
    Random rng(11);
    const int n = 200000;
    double sum = 0, sum2 = 0;
    int within1 = 0, within2 = 0;
    for (int k = 0; k < n; ++k) {
        const double z = rng.normal();
        sum += z;
        sum2 += z * z;
        within1 += std::fabs(z) < 1.0;
        within2 += std::fabs(z) < 2.0;
    }
    // The tolerances below are more than four standard errors wide: for 200000 draws the mean has
    // a standard error of 1/sqrt(n) = 0.0022 against 0.01 allowed, and the variance sqrt(2/n) =
    // 0.0032 against 0.015. The seed is fixed, so a run gives the same result each time.
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(sum2 / n - mean * mean, 1.0, 0.015);
    EXPECT_NEAR(double(within1) / n, 0.6827, 0.005);
    EXPECT_NEAR(double(within2) / n, 0.9545, 0.003);
}

TEST(OwnRandom, LogNormalHasItsMedianAndSpread)
{
    Random rng(12);
    const int n = 50000;
    std::vector<double> v;
    double sumLn = 0, sumLn2 = 0;
    for (int k = 0; k < n; ++k) {
        v.push_back(rng.logNormal(0.3e-6, 0.5));
        // Dividing by the median centres the logarithms on 0, so their standard deviation can be
        // compared directly with the 0.5 passed as the second argument.
        const double l = std::log(v.back() / 0.3e-6);
        sumLn += l;
        sumLn2 += l * l;
    }
    // nth_element puts the value that sorting would place at n / 2 there, without sorting the
    // rest. It reorders v, which does no harm because the sums over the logarithms are already
    // taken.
    std::nth_element(v.begin(), v.begin() + n / 2, v.end());
    EXPECT_NEAR(v[n / 2], 0.3e-6, 0.01e-6);
    EXPECT_NEAR(std::sqrt(sumLn2 / n - (sumLn / n) * (sumLn / n)), 0.5, 0.01);
}

TEST(OwnRandom, BelowAndUniformStayInRangeAndCoverIt)
{
    Random rng(5);
    std::vector<int> counts(13);
    for (int k = 0; k < 130000; ++k) {
        const int r = rng.below(13);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 13);
        ++counts[r];
    }
    for (int c : counts)
        EXPECT_NEAR(c, 10000, 500);  // five sigma
    // A range of one value and an empty range both give 0. A caller that uses the result as an
    // index still has to check for an empty table itself.
    EXPECT_EQ(rng.below(1), 0);
    EXPECT_EQ(rng.below(0), 0);
    for (int k = 0; k < 10000; ++k) {
        const double u = rng.uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

// Parameterised cases are named after their `what`.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    // gtest accepts letters, digits and underscores in a case name, so other characters are
    // dropped and the next letter becomes a capital. "DIN at +100 uA on IOVDD" turns into
    // "DINAtPlus100UAOnIOVDD". A minus is spelled out only after a capital: "X- through RL_XF"
    // gives "XMinusThroughRLXF", while "power-down" gives "PowerDown".
    std::string name;
    bool upper = true;
    for (const char* p = info.param.what; *p; ++p) {
        const char c = *p;
        // The cast matters because isalnum and toupper have undefined behaviour for a negative
        // char other than EOF.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
            if (c == '+')
                name += "Plus";
            else if (c == '-' && p != info.param.what && std::isupper(static_cast<unsigned char>(p[-1])))
                name += "Minus";  // X-, Y-
        }
    }
    return name;
}

// ---------------------------------------------------------------------------
// Drawing dice

const DefectRates kNoDefects = DefectRates::Uniform(0);
const DefectRates kAllDefects = DefectRates::Uniform(1);

// The k-th die of a run of keys: dice of one seed's wafer, row after row.
std::uint64_t Key(std::uint64_t seed, int k)
{
    // Rows are 60 dice wide, with x running from -30 to 29 and y counting up from -30. For example
    // k = 61 is the die at x = -29, y = -29. Different values of k from 0 up give different
    // positions.
    return DieKey(seed, 1, k % 60 - 30, k / 60 - 30);
}

bool HasFault(const DieParams& d, PadFault f)
{
    return std::count(d.padFault.begin(), d.padFault.end(), f) > 0;
}

TEST(DrawDie, SameKeyGivesIdenticalDiceOtherKeysOthers)
{
    // The flags gather over 200 dice, so the test asks that the seed, the wafer and the position
    // each matter somewhere, not that two given dice must differ. Equality for the same key, in
    // contrast, is asserted on each die.
    bool seedDiffers = false, waferDiffers = false, placeDiffers = false;
    for (int k = 0; k < 200; ++k) {
        const DieParams da = DrawDie(Key(7, k)), db = DrawDie(Key(7, k));
        ASSERT_EQ(da, db) << "die " << k;
        seedDiffers |= !(da == DrawDie(Key(8, k)));
        waferDiffers |= !(da == DrawDie(DieKey(7, 2, k % 60 - 30, k / 60 - 30)));
        placeDiffers |= !(da == DrawDie(Key(7, k + 1)));
    }
    EXPECT_TRUE(seedDiffers);
    EXPECT_TRUE(waferDiffers);
    EXPECT_TRUE(placeDiffers);
    // x and y are not interchangeable, nor is a coordinate's sign lost.
    EXPECT_NE(DieKey(1, 1, 3, 5), DieKey(1, 1, 5, 3));
    EXPECT_NE(DieKey(1, 1, -3, 5), DieKey(1, 1, 3, 5));
}

TEST(DrawDie, RatesChangeTheDefectsAndNothingElse)
{
    for (int k = 0; k < 200; ++k) {
        // Both dice come from the same key and differ only in the rates. A defect draw that took
        // numbers from the stream of the process draws would shift the fields compared below.
        const DieParams good = DrawDie(Key(21, k), kNoDefects);
        const DieParams bad = DrawDie(Key(21, k), kAllDefects);
        ASSERT_EQ(good.groundDiode, bad.groundDiode);
        ASSERT_EQ(good.vccOperating, bad.vccOperating);
        ASSERT_EQ(good.iovddLeakage, bad.iovddLeakage);
        ASSERT_EQ(good.gainErrorLsb, bad.gainErrorLsb);
        ASSERT_EQ(good.noiseSeed, bad.noiseSeed);

        EXPECT_FALSE(HasFault(good, PadFault::Open) || HasFault(good, PadFault::Short) ||
                     HasFault(good, PadFault::RailDiodeOpen));
        EXPECT_EQ(good.stuckBit, -1);
        EXPECT_EQ(std::count(good.fuseWontBlow.begin(), good.fuseWontBlow.end(), true), 0);

        // A pad holds a single fault, so a short or a missing rail diode may meet another fault on
        // the same pad and be hidden. That is why only the open pad is asked for here.
        EXPECT_TRUE(HasFault(bad, PadFault::Open));
        EXPECT_GE(bad.vccLeakage, 5e-6);
        EXPECT_LE(bad.vccLeakage, 51e-6);
        // The defect moves the reference by 0.2 V to 0.5 V in either direction. The 1e-12 allows
        // for rounding when 2.5 is subtracted again.
        EXPECT_GE(std::fabs(bad.untrimmedReference - 2.5), 0.2 - 1e-12);
        EXPECT_LE(std::fabs(bad.untrimmedReference - 2.5), 0.5 + 1e-12);
        EXPECT_EQ(std::count(bad.fuseWontBlow.begin(), bad.fuseWontBlow.end(), true), 1);
        EXPECT_GE(bad.stuckBit, 0);
        EXPECT_LT(bad.stuckBit, 12);
        EXPECT_NE(bad.padFault[PadIndex(Pad::Bat)], PadFault::RailDiodeOpen);  // BAT has no rail diode
    }
}

TEST(DrawDie, OneDefectsRateMovesThatDefectAlone)
{
    // Raising "leaky" to 1 adds leakage to every die and leaves each die's
    // other defects exactly where they struck.
    DefectRates leakier;
    // The rates are an array parallel to DefectKinds(), so the distance of the found entry from
    // the table's start is its index in the rates.
    leakier.rate[static_cast<size_t>(FindDefect("leaky") - DefectKinds().data())] = 1.0;
    int struck = 0;
    for (int k = 0; k < 3000; ++k) {
        DieParams base = DrawDie(Key(1, k)), more = DrawDie(Key(1, k), leakier);
        struck += more.vccLeakage != base.vccLeakage;
        // The leakage has been counted, so it is blanked on both dice and the comparison below
        // covers what remains.
        base.vccLeakage = more.vccLeakage = 0;
        ASSERT_EQ(base, more) << "die " << k;
    }
    EXPECT_GT(struck, 2900);  // all but the dice that were leaky already
}

// Each die's draws stay as they were when the tables grow: a defect kind
// added at the front of the defect table and a process parameter added at
// the front of the process draws change what they set and nothing else.
TEST(DrawDie, AnAddedDefectKindOrProcessParameterLeavesTheOtherDrawsAlone)
{
    std::vector<DefectKind> defects{{"crack", 0.5, "Ioff",
                                     [](Random& rng, DieParams& d, const ProcessParams&) {
                                         d.iovddLeakage += rng.uniform(1e-6, 2e-6);
                                     },
                                     [](DieParams&) {}}};
    defects.insert(defects.end(), DefectKinds().begin(), DefectKinds().end());
    // The rates must stand in the order of the defects vector, so the new kind's rate goes in
    // front just as the kind did. Otherwise each older kind would be drawn at its neighbour's
    // rate.
    std::vector<double> rates{0.5};
    const DefectRates defaults;
    rates.insert(rates.end(), defaults.rate.begin(), defaults.rate.end());
    std::vector<ProcessDraw> draws{{"iovdd-current", [](Random& rng, DieParams& d, const ProcessParams& p) {
                                        d.iovddOperating = rng.normal(p.iovddOperating, 0.1e-6);
                                    }}};
    draws.insert(draws.end(), ProcessDraws().begin(), ProcessDraws().end());

    int cracked = 0, defective = 0;
    for (int k = 0; k < 2000; ++k) {
        const DieParams before = DrawDie(Key(1, k));
        DieParams after = DrawDieFrom(Key(1, k), draws, defects, rates, {});
        ASSERT_NE(after.iovddOperating, before.iovddOperating);
        cracked += after.iovddLeakage != before.iovddLeakage;
        // The two fields that the added entries may change are put back before the comparison.
        // What is left must be equal field by field, whether or not the die was cracked.
        after.iovddOperating = before.iovddOperating;
        after.iovddLeakage = before.iovddLeakage;
        ASSERT_EQ(after, before) << "die " << k;
        defective += !(before == DrawDie(Key(1, k), kNoDefects));
    }
    // At a rate of 0.5 the expected count is 1000 of 2000 with a standard deviation of about 22,
    // so 150 leaves more than six of them.
    EXPECT_NEAR(cracked, 1000, 150);
    EXPECT_GT(defective, 50);  // the comparison covers dice with defects too
}

struct Spread {
    double mean = 0, sd = 0;
};
// This is the standard deviation of the population, dividing by n and not n - 1, which makes no
// visible difference for the tens of thousands of values passed here. An empty vector would give
// NaN.
Spread SpreadOf(const std::vector<double>& v)
{
    double s = 0, s2 = 0;
    for (double x : v) {
        s += x;
        s2 += x * x;
    }
    const double m = s / v.size();
    return {m, std::sqrt(s2 / v.size() - m * m)};
}
// The vector is taken by value because nth_element reorders it and the caller's list should stay
// as it was. For an even number of values this is the upper of the two middle ones; the vector
// must not be empty.
double MedianOf(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

TEST(DrawDie, GoodDiceSpreadAsTheProcess)
{
    std::vector<double> ref, iop, diode, vccLeak, ioLeak, step;
    for (int k = 0; k < 20000; ++k) {
        // Each 3000 dice fill a wafer of 60 columns and 50 rows, so the 20000 dice spread over
        // wafers 1 to 7. For example k = 3061 is wafer 2, x = 1, y = 1.
        const DieParams d = DrawDie(DieKey(31, 1 + k / 3000, k % 60, k % 3000 / 60), kNoDefects);
        ref.push_back(d.untrimmedReference);
        iop.push_back(d.vccOperating);
        // Each die gives one pad, and the pads take turns, so the sample covers them all without
        // weighting one more than another.
        diode.push_back(d.groundDiode[k % kPadCount]);
        diode.push_back(d.railDiode[k % kPadCount]);
        vccLeak.push_back(d.vccLeakage);
        ioLeak.push_back(d.iovddLeakage);
        step.push_back(d.trimStep);
    }
    // With 20000 dice the standard error of the mean is 0.030 / sqrt(20000) = 0.0002 V, so 1 mV is
    // almost five of them. The same holds for the operating current: 45 uA / 141 = 0.32 uA against
    // 1.5 uA allowed.
    EXPECT_NEAR(SpreadOf(ref).mean, 2.500, 0.001);
    EXPECT_NEAR(SpreadOf(ref).sd, 0.030, 0.001);
    EXPECT_NEAR(SpreadOf(iop).mean, 450e-6, 1.5e-6);
    EXPECT_NEAR(SpreadOf(iop).sd, 45e-6, 1.5e-6);
    EXPECT_NEAR(SpreadOf(diode).mean, 0.62, 0.001);
    EXPECT_NEAR(SpreadOf(diode).sd, 0.015, 0.001);
    // The leakages are compared by their median, which a few dice with large values hardly move.
    EXPECT_NEAR(MedianOf(vccLeak), 0.3e-6, 0.015e-6);
    EXPECT_NEAR(MedianOf(ioLeak), 0.1e-6, 0.005e-6);
    // No spread of the trim step by default.
    EXPECT_EQ(*std::min_element(step.begin(), step.end()), 0.026);
    // With the smallest and the largest step both exactly 0.026, each value between them is 0.026
    // too.
    EXPECT_EQ(*std::max_element(step.begin(), step.end()), 0.026);
}

TEST(DrawDie, DefectsStrikeAtTheirRates)
{
    const DefectRates rates;
    const int n = 20000;
    int open = 0, shorted = 0, rail = 0, leaky = 0, offRef = 0, fuse = 0, stuck = 0, stuckHigh = 0;
    for (int k = 0; k < n; ++k) {
        const DieParams d = DrawDie(DieKey(41, 1 + k / 3000, k % 60, k % 3000 / 60), rates);
        open += HasFault(d, PadFault::Open);
        shorted += HasFault(d, PadFault::Short);
        rail += HasFault(d, PadFault::RailDiodeOpen);
        leaky += d.vccLeakage >= 5e-6;
        // The ordinary spread of the reference is 0.030 V, so 0.2 V is more than six standard
        // deviations out and good dice do not add to this count.
        offRef += std::fabs(d.untrimmedReference - 2.5) >= 0.2;
        fuse += std::count(d.fuseWontBlow.begin(), d.fuseWontBlow.end(), true) > 0;
        stuck += d.stuckBit >= 0;
        stuckHigh += d.stuckBit >= 5;
    }
    auto rate = [&](const char* name) { return FindDefect(name)->rate; };
    // Within five binomial sigmas; two faults on one pad hide one of them,
    // a thirteenth of the time, so the pad counts may fall a little short.
    auto near = [n](double p) { return 5 * std::sqrt(n * p * (1 - p)) + n * p / 13; };
    EXPECT_NEAR(open, n * rate("open"), near(rate("open")));
    EXPECT_NEAR(shorted, n * rate("short"), near(rate("short")));
    EXPECT_NEAR(rail, n * rate("rail"), near(rate("rail")));
    EXPECT_NEAR(leaky, n * rate("leaky"), near(rate("leaky")));
    EXPECT_NEAR(offRef, n * rate("reference"), near(rate("reference")));
    EXPECT_NEAR(fuse, n * rate("fuse"), near(rate("fuse")));
    EXPECT_NEAR(stuck, n * rate("stuck"), near(rate("stuck")));
    // Stuck bits sit where the converter's big capacitors are.
    EXPECT_GE(stuckHigh, stuck * 95 / 100);
}

// ---------------------------------------------------------------------------
// The bench: an instrument state set up by hand, as the host sets it

class Bench {
public:
    // The helpers below write this state first and then tell the model, in that order, because the
    // model reads what it is handed. A case may also write it directly, as those without a level
    // set do; the next helper call hands it over.
    InstrumentState st;
    DeviceModel model;

    Bench()
    {
        // Without a selected level set the pins drive nothing and patterns have no effect on the
        // die, so the bench starts with one. The cases about a missing level set take it away
        // again.
        st.levelSets[st.id("PAT_LEVE1")] = {"ALL_T", {2.7, 0.0, 1.2, 1.0}};
        st.selectedLevelSet = st.id("PAT_LEVE1");
    }

    void changed() { model.instrumentsChanged(st); }
    void relay(const std::string& name, bool closed)
    {
        st.relays[st.id(name)] = closed;
        changed();
    }
    void forceCurrent(const std::string& ch, double amps) { set(ch, ForceKind::Current, amps); }
    void forceVoltage(const std::string& ch, double volts) { set(ch, ForceKind::Voltage, volts); }
    void release(const std::string& ch) { set(ch, ForceKind::None, 0.0); }
    void supply(const std::string& name, double volts, double limit = 0.09, bool connected = true)
    {
        st.supplies[st.id(name)] = {volts, 0, 4, limit, connected};
        changed();
    }
    void supplies(double volts, double limit = 0.09, bool connected = true)
    {
        // These are two separate changes. Between them the model sees VCC at its new value and
        // IOVDD still at the old one, just as when a program sets one supply after the other.
        supply("VCC", volts, limit, connected);
        supply("IOVDD", volts, limit, connected);
    }
    void sites(int s1, int s2)
    {
        st.siteFlags = {s1, s2};
        changed();
    }
    void pinGroup(const std::string& name, bool connected)
    {
        st.pinGroups[st.id(name)].connected = connected;
        changed();
    }
    void delay(double seconds)
    {
        // The clock moves first and the model is then told how long the present state has lasted.
        // A voltage whose duration matters must therefore be forced before the call, and a change
        // made after it does not count for the time that has passed.
        st.clock += seconds;
        model.timePassed(seconds, st);
    }
    void pattern(int first, int last)
    {
        // The lists are emptied before the run, so afterwards they describe this run alone. A run
        // that converts nothing, or a site that is switched off, leaves an empty list and not the
        // code of the run before.
        for (auto& f : st.fails)
            f.clear();
        model.patternRun({first, last, 1, first}, st);
        changed();
    }

    std::optional<double> read(MeasureKind kind, const std::string& name, int site)
    {
        std::optional<double> value;
        // The first record for the site wins. No record for it gives nullopt, which keeps "not
        // written" apart from a value of 0; the name is checked on each record, including those of
        // the other site.
        for (const RecordWrite& r : model.measure(kind, name, st)) {
            EXPECT_EQ(r.name, name);
            if (r.siteIndex == site && !value)
                value = r.value;
        }
        return value;
    }
    double vi(const std::string& ch, int site = 0) { return read(MeasureKind::Vi, ch, site).value_or(kNan); }
    double dps(const std::string& name, int site = 0) { return read(MeasureKind::Supply, name, site).value_or(kNan); }

    // A powered die with CS low, as the pattern-based tests set it up.
    void powerUp()
    {
        // CS has to be low before a pattern runs, because the reference, power-down and conversion
        // lines do nothing to a die whose CS is high or floating.
        supplies(2.7);
        forceVoltage("CS", 0.0);
    }
    void referenceOn()
    {
        pinGroup("DataIn", true);
        pattern(13, 22);
    }
    void pulseFuse(int fuse, double volts, double seconds)
    {
        // Fuses are counted from 0 here and pads from 1, so fuse 2 is pulsed on Trim_T3. The pad
        // goes back to 0 V before it is released, which ends the pulse at a known moment.
        const std::string pad = "Trim_T" + std::to_string(fuse + 1);
        forceVoltage(pad, volts);
        delay(seconds);
        forceVoltage(pad, 0.0);
        delay(0.002);
        release(pad);
    }

private:
    void set(const std::string& ch, ForceKind kind, double value)
    {
        ViChannel& c = st.channels[st.id(ch)];
        c.kind = kind;
        c.value = value;
        // The connection follows from the kind of force: forcing nothing means the channel is
        // disconnected. A released pad therefore floats and is not held at 0 V, which is a
        // different case for CS, BAT and Vref.
        c.connected = kind != ForceKind::None;
        changed();
    }
};

// A die whose every pad has a drop of its own, so a reading names the pad.
DieParams MarkedDie()
{
    DieParams d = TypicalDie();
    // Neighbouring pads differ by 4 mV, far above the 1e-12 V the readings are compared with.
    // Ground and rail drops start 10 mV apart, which is no multiple of 4 mV, so no ground drop
    // equals the rail drop of another pad.
    for (int k = 0; k < kPadCount; ++k) {
        d.groundDiode[k] = 0.590 + 0.004 * k;
        d.railDiode[k] = 0.600 + 0.004 * k;
    }
    return d;
}

// Turns a fail log back into a converter code: address 44 is bit 0 and address 33 is bit 11, so
// {36, 37, 40, 41, 43} gives 256 + 128 + 16 + 8 + 2 = 410. An empty log gives 0. Addresses must
// lie between 14 and 44 to keep the shift within an int, and one listed twice counts twice.
int Code(const std::vector<int>& fails)
{
    int code = 0;
    for (int a : fails)
        code += 1 << (44 - a);  // the addresses the converter's bits come back at
    return code;
}

// ---------------------------------------------------------------------------
// Pads: what a forced current reads, through the relays

enum class Rails { BothAtZero, VccOnly, IovddOnly, None };
// Ground and Rail stand for the diode drop of the case's pad, negative and positive. The clamps
// are the -4 V and 4 V a channel reaches when its current finds no path.
enum class Expect { Ground, Rail, ClampLow, ClampHigh, Zero, Forced };

struct PadCase {
    const char* what;
    std::vector<const char*> closed;
    const char* channel;
    ForceKind force;
    double value;
    Rails rails;
    Pad pad;  // whose drop the reading should show
    Expect expect;
};

// gtest uses this overload to show the parameter in a failure message; without it the struct would
// be printed as raw bytes.
void PrintTo(const PadCase& c, std::ostream* os) { *os << c.what; }

class PadReading : public testing::TestWithParam<PadCase> {};

TEST_P(PadReading, FollowsRelaysChannelAndSupplies)
{
    const PadCase& c = GetParam();
    Bench b;
    const DieParams die = MarkedDie();
    b.model.load(0, die);
    b.model.load(1, std::nullopt);  // an empty socket on site 2
    // Both supplies are set to 0 V and differ only in being connected. A connected supply at 0 V
    // gives the rail diode something to conduct into, so the reading is the bare drop; a
    // disconnected one leaves the current without a path.
    b.supply("VCC", 0.0, 0.09, c.rails == Rails::BothAtZero || c.rails == Rails::VccOnly);
    b.supply("IOVDD", 0.0, 0.09, c.rails == Rails::BothAtZero || c.rails == Rails::IovddOnly);
    for (const char* r : c.closed)
        b.relay(r, true);
    // A case that forces nothing leaves the channel untouched, so it checks that one never set up
    // still gives a reading of 0 V.
    if (c.force == ForceKind::Current)
        b.forceCurrent(c.channel, c.value);
    else if (c.force == ForceKind::Voltage)
        b.forceVoltage(c.channel, c.value);

    const int k = PadIndex(c.pad);
    double want = 0.0;
    switch (c.expect) {
    case Expect::Ground: want = -die.groundDiode[k]; break;
    case Expect::Rail: want = die.railDiode[k]; break;
    case Expect::ClampLow: want = -4.0; break;
    case Expect::ClampHigh: want = 4.0; break;
    case Expect::Zero: want = 0.0; break;
    case Expect::Forced: want = c.value; break;
    }
    EXPECT_NEAR(b.vi(c.channel, 0), want, 1e-12) << c.what;
    // The empty socket is open wherever the die's pad would be.
    if (c.force == ForceKind::Current) {
        EXPECT_EQ(b.vi(c.channel, 1), c.value < 0 ? -4.0 : 4.0) << c.what;
    }
}

// Negative current leaves through the ground diode and needs no supply; positive current needs the
// pad's own rail, VCC or IOVDD. Pads on PIN_OS are reached through two relays in series, their own
// and RL_5, so either one left open gives the clamp. The pad column matters only where Ground or
// Rail is expected.
const PadCase kPadCases[] = {
    // what                                 closed relays                 channel   force               value    rails              pad          expect
    {"BUSY through its relay and RL_5",     {"RL_BUSY", "RL_5"},          "PIN_OS", ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::Busy,   Expect::Ground},
    {"X+ through RL_XZ",                    {"RL_XZ", "RL_5"},            "PIN_OS", ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::XPlus,  Expect::Ground},
    {"X- through RL_XF",                    {"RL_XF", "RL_5"},            "PIN_OS", ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::XMinus, Expect::Ground},
    {"Y+ through RL_YZ",                    {"RL_YZ", "RL_5"},            "PIN_OS", ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::YPlus,  Expect::Ground},
    {"Y- through RL_YF",                    {"RL_YF", "RL_5"},            "PIN_OS", ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::YMinus, Expect::Ground},
    {"PENIRQ through RL_PENIRQ",            {"RL_PENIRQ", "RL_5"},        "PIN_OS", ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::Penirq, Expect::Ground},
    {"DOUT through RL_DOUT",                {"RL_DOUT", "RL_5"},          "PIN_OS", ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::Dout,   Expect::Ground},
    {"DIN through RL_DIN",                  {"RL_DIN", "RL_5"},           "PIN_OS", ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::Din,    Expect::Ground},
    {"DCLK through RL_DCLK",                {"RL_DCLK", "RL_5"},          "PIN_OS", ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::Dclk,   Expect::Ground},
    {"pad relay without RL_5",              {"RL_BUSY"},                  "PIN_OS", ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::Busy,   Expect::ClampLow},
    {"RL_5 without a pad relay",            {"RL_5"},                     "PIN_OS", ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::Busy,   Expect::ClampLow},
    {"RL_1 RL_2 RL_3 reach no pad",         {"RL_1", "RL_2", "RL_3", "RL_5"}, "PIN_OS", ForceKind::Current, 1e-4, Rails::BothAtZero, Pad::Busy,  Expect::ClampHigh},
    {"X+ at +100 uA on VCC at 0 V",         {"RL_XZ", "RL_5"},            "PIN_OS", ForceKind::Current, 1e-4,    Rails::BothAtZero, Pad::XPlus,  Expect::Rail},
    {"X+ rides on VCC, not IOVDD",          {"RL_XZ", "RL_5"},            "PIN_OS", ForceKind::Current, 1e-4,    Rails::IovddOnly,  Pad::XPlus,  Expect::ClampHigh},
    {"DIN rides on IOVDD, not VCC",         {"RL_DIN", "RL_5"},           "PIN_OS", ForceKind::Current, 1e-4,    Rails::VccOnly,    Pad::Din,    Expect::ClampHigh},
    {"DIN at +100 uA on IOVDD",             {"RL_DIN", "RL_5"},           "PIN_OS", ForceKind::Current, 1e-4,    Rails::IovddOnly,  Pad::Din,    Expect::Rail},
    {"positive with no supply connected",   {"RL_DCLK", "RL_5"},          "PIN_OS", ForceKind::Current, 1e-4,    Rails::None,       Pad::Dclk,   Expect::ClampHigh},
    {"negative needs no supply",            {"RL_DCLK", "RL_5"},          "PIN_OS", ForceKind::Current, -1e-4,   Rails::None,       Pad::Dclk,   Expect::Ground},
    {"BAT needs no relay",                  {},                           "BAT",    ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::Bat,    Expect::Ground},
    {"BAT has no diode to a supply",        {},                           "BAT",    ForceKind::Current, 1e-4,    Rails::BothAtZero, Pad::Bat,    Expect::ClampHigh},
    {"AUX direct",                          {},                           "AUX",    ForceKind::Current, 1e-4,    Rails::VccOnly,    Pad::Aux,    Expect::Rail},
    {"Vref direct",                         {},                           "Vref",   ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::Vref,   Expect::Ground},
    {"CS direct, rail IOVDD",               {},                           "CS",     ForceKind::Current, 1e-4,    Rails::IovddOnly,  Pad::Cs,     Expect::Rail},
    {"open relays do not touch direct pads", {"RL_5"},                    "CS",     ForceKind::Current, -1e-4,   Rails::BothAtZero, Pad::Cs,     Expect::Ground},
    {"channel forcing nothing reads 0 V",   {"RL_BUSY", "RL_5"},          "PIN_OS", ForceKind::None,    0.0,     Rails::BothAtZero, Pad::Busy,   Expect::Zero},
    {"channel forcing a voltage reads it",  {"RL_BUSY", "RL_5"},          "PIN_OS", ForceKind::Voltage, -0.45,   Rails::BothAtZero, Pad::Busy,   Expect::Forced},
};
// Names must be unique within a suite. Two rows whose descriptions differ only in characters that
// CaseName drops would clash when the tests are registered.
INSTANTIATE_TEST_SUITE_P(Device, PadReading, testing::ValuesIn(kPadCases), CaseName<PadCase>);

TEST(DevicePads, RecordsOnlyForActiveSitesInSiteOrder)
{
    Bench b;
    b.model.load(0, TypicalDie());
    b.model.load(1, TypicalDie());
    b.forceCurrent("BAT", -1e-4);

    auto recs = b.model.measure(MeasureKind::Vi, "BAT", b.st);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].siteIndex, 0);
    EXPECT_EQ(recs[1].siteIndex, 1);
    EXPECT_EQ(recs[1].index, 1);

    b.sites(0, 1);
    recs = b.model.measure(MeasureKind::Vi, "BAT", b.st);
    ASSERT_EQ(recs.size(), 1u);
    // With site 1 off the remaining record has index 0 but siteIndex 1: the first counts the
    // records written, the second names the socket. With both sites on the two numbers are the
    // same, so this is the case that tells them apart.
    EXPECT_EQ(recs[0].index, 0);
    EXPECT_EQ(recs[0].siteIndex, 1);
    EXPECT_NEAR(recs[0].value, -0.62, 1e-12);

    b.sites(0, 0);
    EXPECT_TRUE(b.model.measure(MeasureKind::Vi, "BAT", b.st).empty());
    // A resource the tester does not have gets nothing written.
    b.sites(1, 1);
    EXPECT_TRUE(b.model.measure(MeasureKind::Vi, "NO_SUCH", b.st).empty());
    EXPECT_TRUE(b.model.measure(MeasureKind::Supply, "BAT", b.st).empty());
}

TEST(DevicePads, DropFollowsTheForcedCurrent)
{
    Bench b;
    b.model.load(0, TypicalDie());
    b.supplies(0.0);
    // The typical drop of 0.62 V holds at 100 uA. The two currents here are one decade above and
    // one below it, and each may move the drop by 50 mV to 150 mV.
    b.forceCurrent("AUX", -1e-3);
    const double at1mA = b.vi("AUX");
    b.forceCurrent("AUX", -1e-5);
    const double at10uA = b.vi("AUX");
    // A decade of current moves a diode by a few tens of millivolts.
    EXPECT_LT(at1mA, -0.62 - 0.05);
    EXPECT_GT(at1mA, -0.62 - 0.15);
    EXPECT_GT(at10uA, -0.62 + 0.05);
    EXPECT_LT(at10uA, -0.62 + 0.15);
    // A drop that follows the logarithm of the current has no value at zero, so zero current is a
    // case of its own and must read exactly 0 V.
    b.forceCurrent("AUX", 0.0);
    EXPECT_EQ(b.vi("AUX"), 0.0);
}

TEST(DevicePads, ParallelPadsReadTheSmallerDrop)
{
    Bench b;
    DieParams d = MarkedDie();
    d.padFault[PadIndex(Pad::XPlus)] = PadFault::Open;
    b.model.load(0, d);
    b.supplies(0.0);
    b.relay("RL_5", true);
    b.relay("RL_XZ", true);
    b.forceCurrent("PIN_OS", -1e-4);
    EXPECT_EQ(b.vi("PIN_OS"), -4.0);  // the open pad alone
    // Three pads now share the channel. The open X+ takes no part, and of the other two BUSY has
    // the smaller drop, since the drops of MarkedDie grow with the pad index.
    b.relay("RL_DCLK", true);
    b.relay("RL_BUSY", true);
    EXPECT_NEAR(b.vi("PIN_OS"), -d.groundDiode[PadIndex(Pad::Busy)], 1e-12);
}

TEST(DevicePads, PositiveCurrentRidesOnTheRailVoltage)
{
    Bench b;
    b.model.load(0, TypicalDie());
    // The supplies differ on purpose: AUX must read 1.0 + 0.62 = 1.62 V on VCC, while riding on
    // IOVDD would give 0.62 V.
    b.supply("VCC", 1.0);
    b.supply("IOVDD", 0.0);
    b.forceCurrent("AUX", 1e-4);
    EXPECT_NEAR(b.vi("AUX"), 1.62, 1e-12);
    b.supply("VCC", 2.7);
    b.supply("IOVDD", 2.7);
    EXPECT_NEAR(b.vi("AUX"), 3.32, 1e-12);
}

// ---------------------------------------------------------------------------
// Supplies and the die's power states

struct SupplyCase {
    const char* what;
    std::function<void(Bench&)> setUp;
    double vccMicro, iovddMicro;
};

void PrintTo(const SupplyCase& c, std::ostream* os) { *os << c.what; }

class SupplyCurrent : public testing::TestWithParam<SupplyCase> {};

TEST_P(SupplyCurrent, FollowsTheDieState)
{
    const SupplyCase& c = GetParam();
    Bench b;
    b.model.load(0, TypicalDie());  // 0.3/0.1 uA leakage, 450 uA with the reference, 100 uA of it the reference
    c.setUp(b);
    // The figures add up from the typical die: running without the reference VCC draws 450 - 100 +
    // 0.3 = 350.3 uA, and with it 450.3 uA. IOVDD draws 2.1 uA while the die runs, of which 0.1 uA
    // is leakage.
    EXPECT_NEAR(b.dps("VCC"), c.vccMicro * kMicro, 1e-12) << c.what;
    EXPECT_NEAR(b.dps("IOVDD"), c.iovddMicro * kMicro, 1e-12) << c.what;
}

// Leaves the die with the command given but CS still low, so it keeps running at 350.3 uA. The
// case itself raises CS, which is when the current falls to leakage.
void PowerDownCommand(Bench& b)
{
    b.powerUp();
    b.pinGroup("DataIn", true);
    b.pattern(3, 12);
}

const SupplyCase kSupplyCases[] = {
    {"supplies disconnected", [](Bench& b) { b.supplies(2.7, 0.09, false); }, 0, 0},
    {"connected at 0 V", [](Bench& b) { b.supplies(0.0); }, 0, 0},
    {"below the run voltage: leakage", [](Bench& b) { b.supplies(1.5); }, 0.3, 0.1},
    {"VCC alone does not run the die", [](Bench& b) { b.supply("VCC", 2.7); }, 0.3, 0},
    {"running, reference off", [](Bench& b) { b.powerUp(); }, 350.3, 2.1},
    {"reference on", [](Bench& b) { b.powerUp(); b.referenceOn(); }, 450.3, 2.1},
    {"power-down command, CS high", [](Bench& b) { PowerDownCommand(b); b.forceVoltage("CS", 2.7); }, 0.3, 0.1},
    {"power-down command, CS still low", [](Bench& b) { PowerDownCommand(b); }, 350.3, 2.1},
    {"power-down command, CS high, then low again",
     [](Bench& b) { PowerDownCommand(b); b.forceVoltage("CS", 2.7); b.forceVoltage("CS", 0.0); }, 350.3, 2.1},
    {"power-down command without DataIn",
     [](Bench& b) { b.powerUp(); b.pattern(3, 12); b.forceVoltage("CS", 2.7); }, 350.3, 2.1},
    {"power-down command with CS floating",
     [](Bench& b) { b.powerUp(); b.release("CS"); b.pinGroup("DataIn", true); b.pattern(3, 12);
                    b.forceVoltage("CS", 2.7); }, 350.3, 2.1},
    {"power-down command with no level set",
     [](Bench& b) { b.st.selectedLevelSet = b.st.id(""); PowerDownCommand(b); b.forceVoltage("CS", 2.7); }, 350.3, 2.1},
    {"a part of the power-down lines does nothing",
     [](Bench& b) { b.powerUp(); b.pinGroup("DataIn", true); b.pattern(3, 10); b.forceVoltage("CS", 2.7); },
     350.3, 2.1},
    {"reference on, then the supplies dropped",
     [](Bench& b) { b.powerUp(); b.referenceOn(); b.supplies(0.0); b.supplies(2.7); }, 350.3, 2.1},
    {"running into a 9 uA limit", [](Bench& b) { b.powerUp(); b.supplies(2.7, 9e-6); }, 9, 2.1},
    {"low power under a 9 uA limit",
     [](Bench& b) { PowerDownCommand(b); b.forceVoltage("CS", 2.7); b.supplies(2.7, 9e-6); }, 0.3, 0.1},
    {"reference on under a 0.9 mA limit",
     [](Bench& b) { b.powerUp(); b.referenceOn(); b.supply("VCC", 2.7, 0.0009); }, 450.3, 2.1},
};
INSTANTIATE_TEST_SUITE_P(Device, SupplyCurrent, testing::ValuesIn(kSupplyCases), CaseName<SupplyCase>);

TEST(DeviceSupplies, EmptySocketDrawsNothing)
{
    Bench b;
    b.model.load(1, TypicalDie());
    b.powerUp();
    // The empty socket still gives a record with the value 0. Had none been written, dps would
    // return NaN and the comparison would fail.
    EXPECT_EQ(b.dps("VCC", 0), 0.0);
    EXPECT_NEAR(b.dps("VCC", 1), 350.3e-6, 1e-12);
}

// The model keeps the ids of the names it reads; they must follow the state
// it is handed, whatever order the names came in and whenever they appear.
TEST(DeviceNames, ReadsEachStateByItsOwnNames)
{
    DeviceModel model;
    model.load(0, TypicalDie());
    // The order of the names decides which id each one gets in the state. In the second state
    // IOVDD is named first, so ids remembered from the first state would mix up the two supplies.
    auto powered = [](InstrumentState& st, std::vector<std::string> order, bool iovddOn) {
        for (const std::string& name : order)
            st.supplies[st.id(name)] = {2.7, 0, 4, 0.09, name == "VCC" || iovddOn};
    };
    auto vcc = [&](InstrumentState& st) {
        auto records = model.measure(MeasureKind::Supply, "VCC", st);
        return records.empty() ? kNan : records[0].value;
    };

    InstrumentState first;
    EXPECT_EQ(vcc(first), 0.0) << "a supply the host has not set up yet";
    powered(first, {"VCC", "IOVDD"}, true);
    EXPECT_NEAR(vcc(first), 350.3e-6, 1e-12) << "supplies named after the model first looked";

    // The same two names in the other order, IOVDD off: VCC alone does not run the die.
    InstrumentState second;
    powered(second, {"IOVDD", "VCC"}, false);
    EXPECT_NEAR(vcc(second), 0.3e-6, 1e-12);
    // Going back to the first state shows that the ids found for the second are not carried over
    // in turn.
    EXPECT_NEAR(vcc(first), 350.3e-6, 1e-12);
}

// ---------------------------------------------------------------------------
// The reference on the Vref pad

struct ReferenceCase {
    const char* what;
    std::function<void(Bench&)> setUp;
    bool readsReference;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.what; }

class ReferencePad : public testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferencePad, DrivesVrefOnlyWhenOnAndNothingForcesAVoltage)
{
    const ReferenceCase& c = GetParam();
    Bench b;
    DieParams d = TypicalDie();
    // The value is off the nominal 2.5 V so that a model answering with the nominal would be
    // noticed. With a small current or none forced, the pad must give the die's own reference
    // exactly.
    d.untrimmedReference = 2.4871;
    b.model.load(0, d);
    // Power comes before the case's own steps, so each setUp starts on a running die with CS low
    // and the reference still off.
    b.powerUp();
    c.setUp(b);
    if (c.readsReference)
        EXPECT_EQ(b.vi("Vref"), 2.4871) << c.what;
    else
        EXPECT_EQ(b.vi("Vref"), 0.0) << c.what;
}

// The state of CS counts while the pattern runs and not after it, so raising CS later keeps the
// reference on. A channel that forces a voltage or is released reads 0 V even with the reference
// on, since a reading needs a current mode, at 0 A if need be.
const ReferenceCase kReferenceCases[] = {
    {"on, zero current forced", [](Bench& b) { b.referenceOn(); b.forceCurrent("Vref", 0.0); }, true},
    {"on, CS raised after the pattern",
     [](Bench& b) { b.referenceOn(); b.forceVoltage("CS", 2.7); b.forceCurrent("Vref", 0.0); }, true},
    {"on, a small current drawn", [](Bench& b) { b.referenceOn(); b.forceCurrent("Vref", -1e-4); }, true},
    {"never switched on", [](Bench& b) { b.forceCurrent("Vref", 0.0); }, false},
    {"pattern without DataIn", [](Bench& b) { b.pattern(13, 22); b.forceCurrent("Vref", 0.0); }, false},
    {"pattern with CS high", [](Bench& b) { b.forceVoltage("CS", 2.7); b.referenceOn(); b.forceCurrent("Vref", 0.0); },
     false},
    {"on, but the channel forces 0 V", [](Bench& b) { b.referenceOn(); b.forceVoltage("Vref", 0.0); }, false},
    {"on, channel released", [](Bench& b) { b.referenceOn(); b.release("Vref"); }, false},
    {"on, then switched off by the power-down lines",
     [](Bench& b) { b.referenceOn(); b.pattern(3, 12); b.forceCurrent("Vref", 0.0); }, false},
    {"on, then the die unpowered",
     [](Bench& b) { b.referenceOn(); b.supplies(0.0); b.forceCurrent("Vref", 0.0); }, false},
};
INSTANTIATE_TEST_SUITE_P(Device, ReferencePad, testing::ValuesIn(kReferenceCases), CaseName<ReferenceCase>);

// ---------------------------------------------------------------------------
// Fuses

struct FuseCase {
    const char* what;
    int site1, site2;        // active flags
    ForceKind force;
    double value;
    std::vector<double> holds;  // consecutive Delay calls under the pulse
    bool breakBetween;          // the pad back to 0 V between them
    bool blown1, blown2;
};

void PrintTo(const FuseCase& c, std::ostream* os) { *os << c.what; }

class FusePulse : public testing::TestWithParam<FuseCase> {};

TEST_P(FusePulse, BlowsOnlyWithTheFullPulseOnAnActiveSite)
{
    const FuseCase& c = GetParam();
    Bench b;
    b.model.load(0, TypicalDie());
    b.model.load(1, TypicalDie());
    b.sites(c.site1, c.site2);
    for (size_t k = 0; k < c.holds.size(); ++k) {
        // Without a break the same voltage is forced again before each wait. That must not restart
        // the pulse: two waits of 2 ms add up to the 4 ms needed. With a break, 3 ms and 3 ms stay
        // two pulses that are each too short.
        if (c.force == ForceKind::Voltage)
            b.forceVoltage("Trim_T2", c.value);
        else if (c.force == ForceKind::Current)
            b.forceCurrent("Trim_T2", c.value);
        else
            b.release("Trim_T2");
        b.delay(c.holds[k]);
        if (c.breakBetween)
            b.forceVoltage("Trim_T2", 0.0);
    }
    b.forceVoltage("Trim_T2", 0.0);
    b.delay(0.002);
    b.release("Trim_T2");
    b.delay(0.002);

    const std::array<bool, kFuses> none{}, t2{false, true, false};
    // The whole array is compared, so a pulse on Trim_T2 that also blew a neighbouring fuse would
    // show.
    EXPECT_EQ(b.model.dieState(0)->fuseBlown, c.blown1 ? t2 : none) << c.what;
    EXPECT_EQ(b.model.dieState(1)->fuseBlown, c.blown2 ? t2 : none) << c.what;
}

// A fuse needs at least 4.5 V for at least 4 ms, both bounds included. The rows just inside and
// just outside each bound fix these limits, and the last rows show that the site must be active
// and that the pad must be forced with a voltage.
const FuseCase kFuseCases[] = {
    // what                          site flags  force               value  holds            break  blown
    {"5 V for 5 ms",                 1, 1, ForceKind::Voltage, 5.0,  {0.005},         false, true,  true},
    {"4.5 V for 4 ms, both bounds",  1, 1, ForceKind::Voltage, 4.5,  {0.004},         false, true,  true},
    {"5 V for 3.9 ms",               1, 1, ForceKind::Voltage, 5.0,  {0.0039},        false, false, false},
    {"4.4 V for 5 ms",               1, 1, ForceKind::Voltage, 4.4,  {0.005},         false, false, false},
    {"5 V held over two waits",      1, 1, ForceKind::Voltage, 5.0,  {0.002, 0.002},  false, true,  true},
    {"two 3 ms pulses with a break", 1, 1, ForceKind::Voltage, 5.0,  {0.003, 0.003},  true,  false, false},
    {"site 2 inactive",              1, 0, ForceKind::Voltage, 5.0,  {0.005},         false, true,  false},
    {"site 1 inactive",              0, 1, ForceKind::Voltage, 5.0,  {0.005},         false, false, true},
    {"no site active",               0, 0, ForceKind::Voltage, 5.0,  {0.005},         false, false, false},
    {"channel released",             1, 1, ForceKind::None,    0.0,  {0.005},         false, false, false},
    {"a current, not a voltage",     1, 1, ForceKind::Current, 5e-3, {0.005},         false, false, false},
};
INSTANTIATE_TEST_SUITE_P(Device, FusePulse, testing::ValuesIn(kFuseCases), CaseName<FuseCase>);

TEST(DeviceFuses, PulseHeldWhileTheSiteIsDroppedDoesNotCount)
{
    Bench b;
    b.model.load(0, TypicalDie());
    b.forceVoltage("Trim_T1", 5.0);
    b.delay(0.003);
    b.sites(0, 1);
    b.delay(0.001);
    b.sites(1, 1);
    b.delay(0.003);
    // The pad has been at 5 V for 7 ms, but the site was off for 1 ms in between, so its pulse
    // started over and stands at 3 ms. One more millisecond reaches the 4 ms and blows the fuse.
    EXPECT_FALSE(b.model.dieState(0)->fuseBlown[0]);
    b.delay(0.001);
    EXPECT_TRUE(b.model.dieState(0)->fuseBlown[0]);
}

TEST(DeviceFuses, BlownStaysBlownAndTheStuckFuseNeverBlows)
{
    Bench b;
    DieParams d = TypicalDie();
    d.fuseWontBlow[2] = true;
    b.model.load(0, d);
    b.pulseFuse(0, 5.0, 0.005);
    // This pulse lasts 50 ms, more than twelve times what a good fuse needs, so the fuse staying
    // intact cannot be put down to a short pulse. The power cycle that follows must leave both
    // fuses as they are.
    b.pulseFuse(2, 5.0, 0.050);
    b.powerUp();
    b.supplies(0.0, 0.09, false);
    EXPECT_EQ(b.model.dieState(0)->fuseBlown, (std::array<bool, kFuses>{true, false, false}));

    // The pads show it: an intact fuse ties its pad to ground, a blown one leaves it open.
    b.forceCurrent("Trim_T1", 1e-4);
    b.forceCurrent("Trim_T3", 1e-4);
    // The blown fuse leaves the pad without a path, so the channel runs to its 4 V clamp. The
    // intact one passes 100 uA to ground at 5 mV, which is 50 ohms.
    EXPECT_EQ(b.vi("Trim_T1"), 4.0);
    EXPECT_NEAR(b.vi("Trim_T3"), 0.005, 1e-12);

    // A new touchdown brings a die with its fuses intact.
    b.model.load(0, d);
    EXPECT_EQ(b.model.dieState(0)->fuseBlown, (std::array<bool, kFuses>{}));
}

// ---------------------------------------------------------------------------
// Told what changed: a model told which instrument each operation changed
// must end where one that looks at everything after every change ends.

struct ChangeStep {
    const char* what;
    std::function<std::optional<InstrumentChange>(InstrumentState&)> apply;  // nullopt: nobody is told
    double wait = 0.0;  // seconds that pass after it
};

TEST(DeviceChanges, ToldWhatChangedAgreesWithLookingAtEverything)
{
    InstrumentState st;
    st.levelSets[st.id("PAT_LEVE1")] = {"ALL_T", {2.7, 0.0, 1.2, 1.0}};
    st.selectedLevelSet = st.id("PAT_LEVE1");
    // Every name known from the start, as from a wafer's second touchdown
    // on: a new name makes the told model look at everything.
    for (const char* name : {"VCC", "IOVDD", "CS", "DataIn", "PIN_OS", "RL_5", "RL_XZ", "RL_DIN", "RL_BUSY", "RL_1",
                             "RL_2", "Trim_T1"})
        st.id(name);
    // Both models see the same state and the same waits. The one named full looks at the whole
    // state after each change, the other is given just the instrument that changed, and the first
    // serves as the reference for the second.
    DeviceModel full, told;
    for (DeviceModel* m : {&full, &told}) {
        m->load(0, MarkedDie());
        m->load(1, MarkedDie());
        m->instrumentsChanged(st);
    }
    using C = InstrumentChange;
    // These helpers return the step as a function that runs later, inside the loop. The arguments
    // are captured by copy because the helper's own parameters are gone by then.
    auto relay = [](const char* name, bool closed) {
        return [=](InstrumentState& s) -> std::optional<C> {
            s.relays[s.id(name)] = closed;
            return C{C::Relay, s.id(name)};
        };
    };
    auto supply = [](const char* name, double volts) {
        return [=](InstrumentState& s) -> std::optional<C> {
            s.supplies[s.id(name)] = {volts, 0, 4, 0.09, true};
            return C{C::Supply, s.id(name)};
        };
    };
    auto force = [](const char* name, ForceKind kind, double value) {
        return [=](InstrumentState& s) -> std::optional<C> {
            s.channels[s.id(name)] = {kind, value, 0, 0, kind != ForceKind::None};
            return C{C::Channel, s.id(name)};
        };
    };
    auto sites = [](int s1, int s2, bool tell) {
        return [=](InstrumentState& s) -> std::optional<C> {
            s.siteFlags = {s1, s2};
            return tell ? std::optional<C>(C{C::Sites}) : std::nullopt;
        };
    };
    const ChangeStep steps[] = {
        {"VCC up", supply("VCC", 2.7)},
        {"IOVDD up", supply("IOVDD", 2.7)},
        {"CS low", force("CS", ForceKind::Voltage, 0.0)},
        {"DataIn connected", [](InstrumentState& s) -> std::optional<C> {
             s.pinGroups[s.id("DataIn")].connected = true;
             return C{C::PinGroup, s.id("DataIn")};
         }},
        {"reference on", [&](InstrumentState& s) -> std::optional<C> {
             // Both models must run the pattern, since running it changes the state of the dice
             // and not just the instruments. The change returned afterwards tells them about the
             // instruments.
             for (DeviceModel* m : {&full, &told})
                 m->patternRun({13, 22, 1, 13}, s);
             return C{C::Pattern};
         }},
        {"current out of the shared channel", force("PIN_OS", ForceKind::Current, -1e-4)},
        {"shared relay closed", relay("RL_5", true)},
        {"X+ switched on", relay("RL_XZ", true)},
        {"DIN switched on too", relay("RL_DIN", true)},
        {"a relay the model does not route", relay("RL_1", true)},
        {"every relay opened at once", [](InstrumentState& s) -> std::optional<C> {
             // More than one relay changes at once, so no single id describes the step. An empty
             // NameId is passed instead, and the told model has to take in all the routing again.
             s.relays.forEach([](bool& closed) { closed = false; });
             return C{C::Relay, NameId{}};
         }},
        {"shared relay again", relay("RL_5", true)},
        {"BUSY on", relay("RL_BUSY", true)},
        {"fuse pulse on", force("Trim_T1", ForceKind::Voltage, 5.0), 0.003},
        {"site 1 dropped by the host, nobody told", sites(0, 1, false), 0.0},
        {"an unrelated relay", relay("RL_2", true)},
        {"site 1 back", sites(1, 1, true), 0.002},
        {"pulse goes on", [](InstrumentState&) -> std::optional<C> { return std::nullopt; }, 0.001},
        {"fuse pad released", force("Trim_T1", ForceKind::None, 0.0), 0.002},
        {"VCC below running", supply("VCC", 1.5)},
        {"VCC back", supply("VCC", 2.7), 0.001},
    };
    // Gathers what the two models can disagree on: readings of a routed pad, the reference, a fuse
    // pad and a supply, then the inner state of both dice. The pulse times are included so that a
    // difference shows before it decides whether a fuse blows.
    auto look = [&](DeviceModel& m) {
        std::vector<double> seen;
        for (const char* name : {"PIN_OS", "Vref", "Trim_T1"})
            for (const RecordWrite& r : m.measure(MeasureKind::Vi, name, st))
                seen.push_back(r.value);
        for (const RecordWrite& r : m.measure(MeasureKind::Supply, "VCC", st))
            seen.push_back(r.value);
        for (int s = 0; s < kSites; ++s) {
            const DieState& d = *m.dieState(s);
            seen.insert(seen.end(), d.pulseSeconds.begin(), d.pulseSeconds.end());
            seen.insert(seen.end(), d.fuseBlown.begin(), d.fuseBlown.end());
            seen.push_back(d.referenceOn);
            seen.push_back(d.powerDownCommanded);
        }
        return seen;
    };
    for (const ChangeStep& step : steps) {
        const std::optional<C> change = step.apply(st);
        // Where a step returns nothing, neither model is told and both have to notice from the
        // state alone, when time passes or at the next change. That is how the dropped site is
        // tested.
        if (change) {
            full.instrumentsChanged(st);
            told.changed(st, *change);
        }
        if (step.wait > 0.0) {
            st.clock += step.wait;
            full.timePassed(step.wait, st);
            told.timePassed(step.wait, st);
        }
        EXPECT_EQ(look(told), look(full)) << "after: " << step.what;
        if (std::string(step.what) == "reference on")
            EXPECT_TRUE(full.dieState(0)->referenceOn);  // so that losing the power has something to forget
    }
    // The pulse the dropped site broke started over (3 ms since), the other
    // site's held on (6 ms).
    EXPECT_FALSE(full.dieState(0)->fuseBlown[0]);
    EXPECT_TRUE(full.dieState(1)->fuseBlown[0]);
    // VCC fell to 1.5 V near the end, below what the die needs to run, and coming back to 2.7 V
    // must not bring the reference back.
    EXPECT_FALSE(full.dieState(0)->referenceOn);
}

// ---------------------------------------------------------------------------
// Trimming, driven as the trim items drive it

// The test program's trim windows: the lower bound of each and the fuses it blows.
struct Window {
    // A window reaches up to the next row's bound. Taken with the shifts the trim tests expect, T1
    // turns the trim upwards, T2 counts for two steps of 26 mV and T3 for one: T1 with T3 is +1
    // step, T3 alone is -1.
    double from;
    bool t1, t2, t3;
};
// from                                  T1     T2     T3
const Window kWindows[] = {
    {-std::numeric_limits<double>::infinity(), true,  true,  true},
    {2.435,                                    true,  true,  false},
    {2.461,                                    true,  false, true},
    {2.487,                                    false, false, false},
    {2.514,                                    false, false, true},
    {2.54,                                     false, true,  false},
    {2.566,                                    false, true,  true},
};

// The rows are in rising order, so the last one whose bound is not above the reading wins, and a
// reading exactly on a bound belongs to the window that starts there. 2.47 V ends at the 2.461 row
// and asks for T1 and T3. The first row starts at minus infinity, so there is a match for any
// number.
std::array<bool, kFuses> TrimCode(double volts)
{
    const Window* w = &kWindows[0];
    for (const Window& row : kWindows)
        if (volts >= row.from)
            w = &row;
    return {w->t1, w->t2, w->t3};
}

// Vref is forced to zero current, because a channel holding a voltage would hide the reference.
// The reference is switched on while CS is low, and CS is raised only afterwards. On return Vref
// is released, but the die is still powered with the reference on and CS high, which FlowBin uses
// to measure the current next.
double MeasureReference(Bench& b)
{
    b.powerUp();
    b.forceVoltage("AUX", 2.0);
    b.forceCurrent("Vref", 0.0);
    b.referenceOn();
    b.forceVoltage("CS", 2.7);
    b.delay(0.005);
    const double v = b.vi("Vref");
    b.release("Vref");
    return v;
}

void PowerDown(Bench& b)
{
    b.pinGroup("DataIn", false);
    // The supplies are first brought to 0 V while connected and are disconnected at the end. Blown
    // fuses are not affected, so the trim outlasts this.
    b.supplies(0.0);
    for (const char* ch : {"CS", "Vref", "AUX"})
        b.release(ch);
    b.supplies(0.0, 0.09, false);
}

// Blows, on site 1, the fuses its pre-trim reading calls for.
std::array<bool, kFuses> Trim(Bench& b, double preTrim)
{
    const auto code = TrimCode(preTrim);
    for (int n = 0; n < kFuses; ++n) {
        if (!code[n])
            continue;
        // Site 2 is switched off for the pulses, since the trim pads are driven on the active
        // sites and its die may need other fuses. Nothing here switches it on again; the caller
        // does that if it needs both sites.
        b.sites(1, 0);
        const std::string pad = "Trim_T" + std::to_string(n + 1);
        b.forceVoltage(pad, 0.0);
        b.delay(0.002);
        // 5 V for 5 ms is clear of the 4.5 V and 4 ms a fuse needs. The waits at 0 V before and
        // after keep the pulse to this one step.
        b.forceVoltage(pad, 5.0);
        b.delay(0.005);
        b.forceVoltage(pad, 0.0);
        b.delay(0.002);
        b.release(pad);
        b.delay(0.002);
    }
    // These are the fuses asked for, not those that blew: a fuse that will not blow is still
    // reported as true. The caller compares with dieState to learn what happened.
    return code;
}

double TrimmedOnBench(double untrimmed, std::array<bool, kFuses>* code = nullptr)
{
    Bench b;
    DieParams d = TypicalDie();
    d.untrimmedReference = untrimmed;
    b.model.load(0, d);
    b.model.load(1, std::nullopt);
    const double pre = MeasureReference(b);
    EXPECT_EQ(pre, untrimmed);
    PowerDown(b);
    const auto c = Trim(b, pre);
    if (code)
        *code = c;
    EXPECT_EQ(b.model.dieState(0)->fuseBlown, c);
    // Trim may have left site 2 off. The die is not loaded again, because a fresh load would bring
    // its fuses back intact and undo the trim.
    b.sites(1, 1);
    return MeasureReference(b);
}

TEST(DeviceTrim, CentresEveryReferenceFrom240To260)
{
    std::vector<double> refs;
    // Steps of 0.1 mV from 2.4000 V to 2.6000 V, both ends included.
    for (int k = 0; k <= 2000; ++k)
        refs.push_back(2.400 + 0.0001 * k);
    for (const Window& w : kWindows) {
        if (std::isinf(w.from))
            continue;
        refs.push_back(w.from);
        // The largest double below a bound still belongs to the window before it, so each bound is
        // tried on both sides. The first row has no finite bound and is left out.
        refs.push_back(std::nextafter(w.from, 0.0));
    }
    for (double v : refs) {
        const double after = TrimmedOnBench(v);
        // The ends of the range come nearest to the limits: 2.400 V is raised by three steps of 26
        // mV to 2.478 V, and 2.600 V is lowered to 2.522 V.
        EXPECT_GE(after, 2.475) << "untrimmed " << v;
        EXPECT_LE(after, 2.525) << "untrimmed " << v;
    }
}

TEST(DeviceTrim, LowReferencesGoUpAndHighOnesDown)
{
    struct Case {
        double untrimmed;
        int steps;  // of 26 mV, signed
    };
    const Case cases[] = {
        {2.410, +3}, {2.450, +2}, {2.470, +1}, {2.500, 0}, {2.520, -1}, {2.550, -2}, {2.590, -3},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(TrimmedOnBench(c.untrimmed), c.untrimmed + c.steps * 0.026, 1e-12) << c.untrimmed;
}

// ---------------------------------------------------------------------------
// The converter

// A die ready to convert: powered, CS low, DataIO connected.
void ConvertSetUp(Bench& b, double vbat, double vref)
{
    b.powerUp();
    b.pinGroup("DataIO", true);
    b.forceVoltage("Vref", vref);
    b.forceVoltage("BAT", vbat);
}

TEST(DeviceConverter, ReadsBatteryOverFourAgainstVrefAndLogsOnesAsFails)
{
    struct Case {
        double vbat, vref;
        int code;
    };
    // The code is a quarter of the battery voltage over Vref, times 4096, rounded to the nearest
    // whole number: 1.08 / 4 / 2.7 * 4096 = 409.6 gives 410. At 12 V the quarter is 3 V, more than
    // Vref, and the code stops at 4095.
    const Case cases[] = {
        {1.08, 2.7, 410},   // the battery test's point: 409.6 LSB
        {5.4, 2.7, 2048},   // half scale: the top bit alone
        {2.7, 2.7, 1024},
        {0.0, 2.7, 0},      // no fail at all
        {12.0, 2.7, 4095},  // above full scale
        {1.08, 2.0, 553},   // 552.96 LSB against a lower reference
    };
    for (const Case& c : cases) {
        Bench b;
        b.model.load(0, TypicalDie());
        ConvertSetUp(b, c.vbat, c.vref);
        b.pattern(23, 48);
        EXPECT_EQ(Code(b.st.fails[0]), c.code) << c.vbat << " V on " << c.vref << " V";
        // Rising addresses mean that the highest bit comes first, and twelve bits fill the
        // addresses 33 to 44.
        EXPECT_TRUE(std::is_sorted(b.st.fails[0].begin(), b.st.fails[0].end()));
        for (int a : b.st.fails[0]) {
            EXPECT_GE(a, 33);
            EXPECT_LE(a, 44);
        }
    }
    Bench b;
    b.model.load(0, TypicalDie());
    ConvertSetUp(b, 1.08, 2.7);
    b.pattern(23, 48);
    EXPECT_EQ(b.st.fails[0], (std::vector<int>{36, 37, 40, 41, 43}));  // 410 = 256+128+16+8+2
}

struct ConvertCase {
    const char* what;
    std::function<void(Bench&)> change;
    int code1, code2;
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.what; }

class ConverterRun : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConverterRun, NeedsItsConditions)
{
    const ConvertCase& c = GetParam();
    Bench b;
    b.model.load(0, TypicalDie());
    b.model.load(1, TypicalDie());
    ConvertSetUp(b, 1.08, 2.7);
    // The change is made on a bench already set up to give 410 on both sites, so a different code
    // can be put down to that one step.
    c.change(b);
    b.pattern(23, 48);
    EXPECT_EQ(Code(b.st.fails[0]), c.code1) << c.what;
    EXPECT_EQ(Code(b.st.fails[1]), c.code2) << c.what;
}

// With its own reference the die converts against 2.5 V: 0.27 / 2.5 * 4096 = 442.4, read as 442.
// An input left undriven counts as 0 V, which gives code 0 for BAT but full scale for Vref, since
// the divisor is then missing.
const ConvertCase kConvertCases[] = {
    {"as the battery test sets it", [](Bench&) {}, 410, 410},
    {"DataIO not connected", [](Bench& b) { b.pinGroup("DataIO", false); }, 0, 0},
    {"only DataIn connected", [](Bench& b) { b.pinGroup("DataIO", false); b.pinGroup("DataIn", true); }, 0, 0},
    {"CS high", [](Bench& b) { b.forceVoltage("CS", 2.7); }, 0, 0},
    {"CS floating", [](Bench& b) { b.release("CS"); }, 0, 0},
    {"site 2 inactive", [](Bench& b) { b.sites(1, 0); }, 410, 0},
    {"supplies off", [](Bench& b) { b.supplies(0.0); }, 0, 0},
    {"BAT released: undriven input", [](Bench& b) { b.release("BAT"); }, 0, 0},
    {"Vref released, reference off: undriven", [](Bench& b) { b.release("Vref"); }, 4095, 4095},
    {"Vref released, own reference on (2.5 V)",
     [](Bench& b) { b.release("Vref"); b.pinGroup("DataIn", true); b.pattern(13, 22); }, 442, 442},
    {"no level set: the pins drive nothing", [](Bench& b) { b.st.levelSets.clear(); }, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Device, ConverterRun, testing::ValuesIn(kConvertCases), CaseName<ConvertCase>);

TEST(DeviceConverter, PartialRunConvertsNothing)
{
    Bench b;
    b.model.load(0, TypicalDie());
    ConvertSetUp(b, 1.08, 2.7);
    b.pattern(23, 40);
    EXPECT_TRUE(b.st.fails[0].empty());
    // The full run also passes the power-down lines and the reference lines before the conversion.
    // Vref is forced from outside, so the code stays at 410.
    b.pattern(0, 48);  // a run over every range does them all, in order
    EXPECT_EQ(Code(b.st.fails[0]), 410);
}

TEST(DeviceConverter, DrawnDiceReadWithinAFewLsbWithHalfAnLsbOfNoise)
{
    double worst = 0, sum2 = 0;
    int n = 0;
    for (int die = 0; die < 300; ++die) {
        Bench b;
        b.model.load(0, DrawDie(Key(51, die), kNoDefects));
        ConvertSetUp(b, 1.08, 2.7);
        std::vector<int> codes;
        for (int k = 0; k < 10; ++k) {
            b.pattern(23, 48);
            codes.push_back(Code(b.st.fails[0]));
        }
        double mean = 0;
        for (int c : codes)
            mean += c / 10.0;
        // The mean of ten conversions takes most of the noise out, leaving the die's own offset
        // and gain error against the ideal 409.6.
        worst = std::max(worst, std::fabs(mean - 409.6));
        for (int c : codes) {
            // The deviation is taken from the die's own mean and not from 409.6, so offset and
            // gain errors do not count as noise. Half an LSB of noise with rounding gives about
            // sqrt(0.25 + 1/12) = 0.58, within the limits below.
            sum2 += (c - mean) * (c - mean);
            ++n;
        }
    }
    EXPECT_LT(worst, 8.0);   // offset and gain errors of a few LSB
    EXPECT_GT(worst, 1.0);   // ... which are there
    const double noise = std::sqrt(sum2 / n);
    EXPECT_GT(noise, 0.4);   // half an LSB of noise, plus quantisation
    EXPECT_LT(noise, 0.8);
}

TEST(DeviceConverter, SameDieSameCodesAfterReload)
{
    const DieParams d = DrawDie(Key(61, 0), kNoDefects);
    std::vector<int> first, second;
    for (auto* codes : {&first, &second}) {
        // Each pass builds a new bench and loads the same parameters. They include the noise seed,
        // so the noise has to start again from the same point at each load.
        Bench b;
        b.model.load(0, d);
        ConvertSetUp(b, 1.08, 2.7);
        for (int k = 0; k < 20; ++k) {
            b.pattern(23, 48);
            codes->push_back(Code(b.st.fails[0]));
        }
    }
    EXPECT_EQ(first, second);
    // The codes must also vary within a run. Without noise the two lists would be equal for a
    // trivial reason and the comparison above would show nothing.
    EXPECT_GT(std::set<int>(first.begin(), first.end()).size(), 1u);
}

// ---------------------------------------------------------------------------
// Defects, through the whole flow of test items as the test program runs them

enum Bin { kPass = 1, kVdown, kVup, kIoff, kVrefPre, kVrefAft, kSerVbat };

// A null relay marks a pad wired directly to its channel. The others share PIN_OS and also need
// RL_5 closed, which the caller has to see to.
struct ContinuityPad {
    const char* channel;
    const char* relay;
};
const ContinuityPad kVdownPads[] = {
    {"BAT", nullptr},       {"AUX", nullptr},     {"Vref", nullptr},   {"CS", nullptr},      {"PIN_OS", "RL_BUSY"},
    {"PIN_OS", "RL_XZ"},    {"PIN_OS", "RL_XF"},  {"PIN_OS", "RL_YZ"}, {"PIN_OS", "RL_YF"},  {"PIN_OS", "RL_PENIRQ"},
    {"PIN_OS", "RL_DOUT"},  {"PIN_OS", "RL_DIN"}, {"PIN_OS", "RL_DCLK"},
};

// Both limits are included. A NaN reading fails the comparison, so a missing record sends the die
// to a failing bin.
bool Within(double v, double low, double high)
{
    return v >= low && v <= high;
}

double Continuity(Bench& b, const ContinuityPad& pad, double amps)
{
    if (pad.relay)
        b.relay(pad.relay, true);
    b.forceCurrent(pad.channel, amps);
    b.delay(0.001);
    const double v = b.vi(pad.channel);
    // The pad's channel is released and its relay opened before the next pad is measured. With two
    // pads on PIN_OS at once the smaller drop would be read, and an open pad would hide behind a
    // good one.
    b.release(pad.channel);
    if (pad.relay)
        b.relay(pad.relay, false);
    return v;
}

// The bin of a die tested alone on site 1.
int FlowBin(const DieParams& die)
{
    Bench b;
    b.model.load(0, die);
    b.model.load(1, std::nullopt);
    b.sites(1, 0);

    b.relay("RL_5", true);
    // Connected at 0 V, not off: the second loop forces current into the rail diodes, which need a
    // supply to conduct into. RL_5 stays closed for both loops.
    b.supplies(0.0);
    for (const ContinuityPad& pad : kVdownPads)
        if (!Within(Continuity(b, pad, -1e-4), -0.8, -0.3))
            return kVdown;
    // BAT is left out because it has no diode to a supply; a good die would read the 4 V clamp
    // there and fail.
    for (const ContinuityPad& pad : kVdownPads)
        if (std::string(pad.channel) != "BAT" && !Within(Continuity(b, pad, 1e-4), 0.3, 0.8))
            return kVup;
    b.relay("RL_5", false);
    b.supplies(0.0, 0.09, false);

    b.powerUp();
    b.forceVoltage("Vref", 2.5);
    b.forceVoltage("AUX", 2.0);
    b.pinGroup("DataIn", true);
    // The command is given while CS is low and takes effect when CS rises. The current limit is
    // lowered only then, since the running die would hit 9 uA at once.
    b.pattern(3, 12);
    b.forceVoltage("CS", 2.7);
    b.supplies(2.7, 9e-6);
    // A good die reads 0.3 + 0.1 = 0.4 uA. One leaking 50 uA is cut off at the 9 uA limit, but
    // that is still well above the 3 uA allowed, so the low limit does not hide it.
    const double ioff = (b.dps("VCC") + b.dps("IOVDD")) / kMicro;
    // The limit goes back up before CS falls, because the die starts running again at that moment
    // and draws some 350 uA.
    b.supplies(2.7);
    b.forceVoltage("CS", 0.0);
    b.release("Vref");
    if (!Within(ioff, -1.0, 3.0))
        return kIoff;

    b.pattern(13, 22);
    b.forceVoltage("CS", 2.7);
    b.forceCurrent("Vref", 0.0);
    const double pre = b.vi("Vref");
    b.release("Vref");
    // The limit of 900 uA lies above the 641 uA of the test window, so a die drawing too much
    // shows its real current: 700.3 uA for the 700 uA case.
    b.supply("VCC", 2.7, 0.0009);
    const double iref1 = b.dps("VCC") / kMicro;
    // The die is switched off before the readings are judged, so it is unpowered both when the
    // flow stops here and when the fuses are pulsed next.
    PowerDown(b);
    if (!Within(pre, 2.35, 2.65) || !Within(iref1, 272, 641))
        return kVrefPre;

    Trim(b, pre);
    b.sites(1, 0);

    const double post = MeasureReference(b);
    b.supply("VCC", 2.7, 0.0009);
    const double iref2 = b.dps("VCC") / kMicro;
    b.supplies(2.7);
    b.forceVoltage("CS", 0.0);
    if (!Within(post, 2.475, 2.525) || !Within(iref2, 272, 641))
        return kVrefAft;

    b.pinGroup("DataIO", true);
    // The result of this first conversion is not used; it runs before Vref and BAT are forced, and
    // the next run empties the fail log.
    b.pattern(23, 48);
    b.forceVoltage("Vref", 2.7);
    b.forceVoltage("BAT", 1.08);
    int sum = 0;
    for (int k = 0; k < 10; ++k) {
        b.pattern(23, 48);
        sum += Code(b.st.fails[0]);
    }
    // The division is on whole numbers and drops the fraction: a sum of 4099 gives 409 and a
    // deviation of -1. The window of 20 codes either way takes in the ordinary offset and gain
    // errors but not an offset of 25.
    if (!Within(sum / 10 - 410, -20, 20))
        return kSerVbat;
    return kPass;
}

struct DefectCase {
    const char* what;
    std::function<void(DieParams&)> defect;
    int bin;
};

void PrintTo(const DefectCase& c, std::ostream* os) { *os << c.what; }

class DefectBin : public testing::TestWithParam<DefectCase> {};

TEST_P(DefectBin, ShowsAsTheFailingReading)
{
    const DefectCase& c = GetParam();
    DieParams d = TypicalDie();
    c.defect(d);
    EXPECT_EQ(FlowBin(d), c.bin) << c.what;
}

// The expected bin follows from the first limit missed. At 2.45 V without T2 only T1 blows and
// nothing moves; at 2.47 V without T1 the one step goes down to 2.444 V; 2.38 V gets three steps
// and ends at 2.458 V, below 2.475 V. Bit 9 stuck at 1 makes 410 into 922, and bit 8 stuck at 0
// makes it 154.
const DefectCase kDefectCases[] = {
    {"none", [](DieParams&) {}, kPass},
    {"open X+", [](DieParams& d) { d.padFault[PadIndex(Pad::XPlus)] = PadFault::Open; }, kVdown},
    {"open BAT", [](DieParams& d) { d.padFault[PadIndex(Pad::Bat)] = PadFault::Open; }, kVdown},
    {"shorted DIN", [](DieParams& d) { d.padFault[PadIndex(Pad::Din)] = PadFault::Short; }, kVdown},
    {"shorted Vref", [](DieParams& d) { d.padFault[PadIndex(Pad::Vref)] = PadFault::Short; }, kVdown},
    {"CS without its rail diode", [](DieParams& d) { d.padFault[PadIndex(Pad::Cs)] = PadFault::RailDiodeOpen; },
     kVup},
    {"DCLK without its rail diode",
     [](DieParams& d) { d.padFault[PadIndex(Pad::Dclk)] = PadFault::RailDiodeOpen; }, kVup},
    {"leaky, 5 uA", [](DieParams& d) { d.vccLeakage += 5e-6; }, kIoff},
    {"leaky, 50 uA (above the 9 uA limit)", [](DieParams& d) { d.vccLeakage += 50e-6; }, kIoff},
    {"reference 0.2 V low", [](DieParams& d) { d.untrimmedReference = 2.3; }, kVrefPre},
    {"reference 0.3 V high", [](DieParams& d) { d.untrimmedReference = 2.8; }, kVrefPre},
    {"operating current 700 uA", [](DieParams& d) { d.vccOperating = 700e-6; }, kVrefPre},
    {"T2 will not blow, T2 needed",
     [](DieParams& d) { d.untrimmedReference = 2.45; d.fuseWontBlow[1] = true; }, kVrefAft},
    {"T1 will not blow, needed: trims the wrong way",
     [](DieParams& d) { d.untrimmedReference = 2.47; d.fuseWontBlow[0] = true; }, kVrefAft},
    {"T1 will not blow, not needed", [](DieParams& d) { d.untrimmedReference = 2.52; d.fuseWontBlow[0] = true; },
     kPass},
    {"reference 2.38 V: beyond the trim range", [](DieParams& d) { d.untrimmedReference = 2.38; }, kVrefAft},
    {"bit 9 stuck at 1", [](DieParams& d) { d.stuckBit = 9; d.stuckValue = 1; }, kSerVbat},
    {"bit 8 stuck at 0", [](DieParams& d) { d.stuckBit = 8; d.stuckValue = 0; }, kSerVbat},
    {"bit 7 stuck at 1, as 410 has it: escapes", [](DieParams& d) { d.stuckBit = 7; d.stuckValue = 1; }, kPass},
    {"offset 25 LSB", [](DieParams& d) { d.offsetErrorLsb = 25; }, kSerVbat},
};
INSTANTIATE_TEST_SUITE_P(Device, DefectBin, testing::ValuesIn(kDefectCases), CaseName<DefectCase>);

TEST(DeviceDefects, DefaultWaferShowsEveryBin)
{
    // The bins run from 1 to 7, so element 0 stays unused and the array needs eight.
    std::array<int, 8> bins{};
    const int n = 3000;
    for (int k = 0; k < n; ++k)
        ++bins[FlowBin(DrawDie(Key(1, k)))];
    for (int bin = kPass; bin <= kSerVbat; ++bin)
        EXPECT_GT(bins[bin], 0) << "bin " << bin;
    // A few percent fail in all.
    EXPECT_GT(bins[kPass], n * 93 / 100);
    // Of 3000 dice, more than 2790 and fewer than 2940 must pass. The upper bound catches defects
    // that no longer show, the lower one a flow that fails good dice.
    EXPECT_LT(bins[kPass], n * 98 / 100);
}

}  // namespace
}  // namespace vt
