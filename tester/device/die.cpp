#include "tester/device/die.h"

#include <cmath>

#include "tester/device/no_fp_contract.h"

namespace vt {

namespace {

// pad            name      upper diode to
constexpr PadInfo kPads[kPadCount] = {
    {Pad::Bat,    "BAT",    Rail::None},   // battery input: may sit above the supplies
    {Pad::Aux,    "AUX",    Rail::Vcc},
    {Pad::Vref,   "Vref",   Rail::Vcc},
    {Pad::Cs,     "CS",     Rail::Iovdd},
    {Pad::Busy,   "BUSY",   Rail::Iovdd},
    {Pad::XPlus,  "X+",     Rail::Vcc},
    {Pad::XMinus, "X-",     Rail::Vcc},
    {Pad::YPlus,  "Y+",     Rail::Vcc},
    {Pad::YMinus, "Y-",     Rail::Vcc},
    {Pad::Penirq, "PENIRQ", Rail::Iovdd},
    {Pad::Dout,   "DOUT",   Rail::Iovdd},
    {Pad::Din,    "DIN",    Rail::Iovdd},
    {Pad::Dclk,   "DCLK",   Rail::Iovdd},
};

constexpr double kLeakyLow = 5e-6, kLeakyHigh = 50e-6;      // A, log-uniform
constexpr double kOffReferenceLow = 0.2, kOffReferenceHigh = 0.5;  // V off nominal
constexpr double kFullScale = 1 << kCodeBits;
// Below this the converter's DAC has nothing to compare against: every
// trial bit stays set for any positive input.
constexpr double kMinReference = 0.1;

// Highest set bit of r > 0.
int TopBit(unsigned r)
{
    int b = -1;
    while (r) {
        r >>= 1;
        ++b;
    }
    return b;
}

}  // namespace

const PadInfo& PadOf(Pad pad)
{
    return kPads[PadIndex(pad)];
}

DieParams TypicalDie(const ProcessParams& process)
{
    DieParams d;
    d.groundDiode.fill(process.diodeDrop);
    d.railDiode.fill(process.diodeDrop);
    d.padFault.fill(PadFault::None);
    d.vccLeakage = process.vccLeakageMedian;
    d.iovddLeakage = process.iovddLeakageMedian;
    d.vccOperating = process.vccOperating;
    d.referenceCurrent = process.referenceCurrent;
    d.iovddOperating = process.iovddOperating;
    d.untrimmedReference = process.reference;
    d.trimStep = process.trimStep;
    return d;
}

DieParams DrawDie(Random& rng, const DefectRates& rates, const ProcessParams& process)
{
    DieParams d = TypicalDie(process);
    for (int p = 0; p < kPadCount; ++p) {
        d.groundDiode[p] = rng.normal(process.diodeDrop, process.diodeSigma);
        d.railDiode[p] = rng.normal(process.diodeDrop, process.diodeSigma);
    }
    d.vccLeakage = rng.logNormal(process.vccLeakageMedian, process.leakageSigmaLn);
    d.iovddLeakage = rng.logNormal(process.iovddLeakageMedian, process.leakageSigmaLn);
    d.vccOperating = rng.normal(process.vccOperating, process.vccOperatingSigma);
    d.untrimmedReference = rng.normal(process.reference, process.referenceSigma);
    d.trimStep = rng.normal(process.trimStep, process.trimStepSigma);
    d.gainErrorLsb = rng.normal(0.0, process.gainErrorSigmaLsb);
    d.offsetErrorLsb = rng.normal(0.0, process.offsetErrorSigmaLsb);
    d.noiseLsb = process.noiseLsb;
    d.noiseSeed = rng.next();

    // Defects.  Each takes its draws whether it strikes or not.
    const bool railOpen = rng.chance(rates.railDiodeOpen);
    const int railPad = 1 + rng.below(kPadCount - 1);  // every pad but BAT has one
    const bool shorted = rng.chance(rates.shortedPad);
    const int shortPad = rng.below(kPadCount);
    const bool open = rng.chance(rates.openPad);
    const int openPad = rng.below(kPadCount);
    // Two faults on one pad: the open wins over the short, the short over
    // the missing rail diode.
    if (railOpen)
        d.padFault[railPad] = PadFault::RailDiodeOpen;
    if (shorted)
        d.padFault[shortPad] = PadFault::Short;
    if (open)
        d.padFault[openPad] = PadFault::Open;

    const bool leaky = rng.chance(rates.leakyDie);
    const double extra = Exp(rng.uniform(Ln(kLeakyLow), Ln(kLeakyHigh)));
    if (leaky)
        d.vccLeakage += extra;

    const bool offRef = rng.chance(rates.offReference);
    const double offBy = rng.uniform(kOffReferenceLow, kOffReferenceHigh);
    const bool offUp = rng.chance(0.5);
    if (offRef)
        d.untrimmedReference = process.reference + (offUp ? offBy : -offBy);

    const bool stuckFuse = rng.chance(rates.fuseWontBlow);
    const int fuse = rng.below(kFuses);
    if (stuckFuse)
        d.fuseWontBlow[fuse] = true;

    // A stuck bit is a shorted capacitor of the converter's array; bit b's
    // capacitor has 2^b units, so b is drawn with weight 2^b.
    const bool stuck = rng.chance(rates.stuckBit);
    const int bit = TopBit(1u + static_cast<unsigned>(rng.below(kCodeMax)));
    const int value = rng.below(2);
    if (stuck) {
        d.stuckBit = bit;
        d.stuckValue = value;
    }
    return d;
}

double TrimmedReference(const DieParams& die, const std::array<bool, kFuses>& blown)
{
    const int steps = (blown[1] ? 2 : 0) + (blown[2] ? 1 : 0);
    const double direction = blown[0] ? 1.0 : -1.0;
    return die.untrimmedReference + direction * steps * die.trimStep;
}

int ConvertCode(const DieParams& die, Random& noise, double vin, double vref)
{
    const double n = die.noiseLsb * noise.normal();
    int code = 0;
    if (!(vref > kMinReference)) {
        code = vin > 0.0 ? kCodeMax : 0;
    } else {
        double x = kFullScale * vin / vref;
        x = x * (1.0 + die.gainErrorLsb / kFullScale) + die.offsetErrorLsb + n;
        x = std::floor(x + 0.5);
        if (x >= kCodeMax)
            code = kCodeMax;
        else if (x > 0.0)
            code = static_cast<int>(x);
    }
    if (die.stuckBit >= 0 && die.stuckBit < kCodeBits) {
        const int mask = 1 << die.stuckBit;
        code = die.stuckValue ? (code | mask) : (code & ~mask);
    }
    return code;
}

}  // namespace vt
