/*
 * Holds the pad table and the arithmetic of one die: nominal parameters, the reference its fuses
 * leave, and the conversion of a voltage to a code. The functions keep no state between calls; the
 * caller passes in the die, the fuse flags and the noise generator, which each conversion
 * advances. A conversion uses the reference voltage it is given, not the trimmed value.
 */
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

constexpr double kFullScale = 1 << kCodeBits;
// Below this the converter's DAC has nothing to compare against: every
// trial bit stays set for any positive input.
constexpr double kMinReference = 0.1;

}  // namespace

const PadInfo& PadOf(Pad pad)
{
    // Indexed by enum value, so the table rows must stay in the order of Pad.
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

double TrimmedReference(const DieParams& die, const std::array<bool, kFuses>& blown)
{
    // With 2.500 V untrimmed and 0.026 V steps, T1 and T2 blown give 2.552 V, T3 alone 2.474 V.
    const int steps = (blown[1] ? 2 : 0) + (blown[2] ? 1 : 0);
    const double direction = blown[0] ? 1.0 : -1.0;
    return die.untrimmedReference + direction * steps * die.trimStep;
}

int ConvertCode(const DieParams& die, Random& noise, double vin, double vref)
{
    // Drawn before the branch, so a conversion without a usable reference advances the noise
    // sequence too.
    const double n = die.noiseLsb * noise.normal();
    int code = 0;
    // Written as a negation so that a NaN reference also lands here.
    if (!(vref > kMinReference)) {
        code = vin > 0.0 ? kCodeMax : 0;
    } else {
        double x = kFullScale * vin / vref;
        x = x * (1.0 + die.gainErrorLsb / kFullScale) + die.offsetErrorLsb + n;
        x = std::floor(x + 0.5);
        // Clamped before the cast, which is undefined for a double outside int's range; a NaN
        // fails both tests and leaves 0.
        if (x >= kCodeMax)
            code = kCodeMax;
        else if (x > 0.0)
            code = static_cast<int>(x);
    }
    // Applied after clamping, so saturated codes show it too: bit 3 stuck at 0 turns 4095 into
    // 4087.
    if (die.stuckBit >= 0 && die.stuckBit < kCodeBits) {
        const int mask = 1 << die.stuckBit;
        code = die.stuckValue ? (code | mask) : (code & ~mask);
    }
    return code;
}

}  // namespace vt
