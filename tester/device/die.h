// One die of the touch-screen controller as the device model sees it: what
// it is made of (DieParams, fixed at fabrication and drawn per die from the
// process spread and the defect rates, die_draw.h) and what it is doing (DieState: fuses
// blown so far, reference on or off, power-down, converter noise).
#pragma once

#include <array>
#include <cstdint>

#include "tester/device/random.h"

namespace vt {

// Pads with protection diodes, in the order the continuity tests visit them.
enum class Pad { Bat, Aux, Vref, Cs, Busy, XPlus, XMinus, YPlus, YMinus, Penirq, Dout, Din, Dclk };
constexpr int kPadCount = 13;

// The supply rail a pad's upper protection diode goes to.
enum class Rail { None, Vcc, Iovdd };

struct PadInfo {
    Pad pad;
    const char* name;
    Rail rail;
};
const PadInfo& PadOf(Pad pad);
constexpr int PadIndex(Pad pad) { return static_cast<int>(pad); }

enum class PadFault {
    None,
    Open,           // no contact: both diodes missing
    Short,          // pad shorted to ground
    RailDiodeOpen,  // diode to the supply rail missing; the ground diode works
};

constexpr int kFuses = 3;     // T1 (direction), T2 (2 steps), T3 (1 step)
constexpr int kCodeBits = 12;
constexpr int kCodeMax = (1 << kCodeBits) - 1;

struct DieParams {
    // Forward drop at 100 uA of each pad's diode to ground and to its rail (V).
    std::array<double, kPadCount> groundDiode{};
    std::array<double, kPadCount> railDiode{};
    std::array<PadFault, kPadCount> padFault{};

    // Supply currents (A).  Leakage is what the die draws powered down;
    // powered up it draws the operating current on top.
    double vccLeakage = 0.0;
    double iovddLeakage = 0.0;
    double vccOperating = 0.0;      // with the reference running
    double referenceCurrent = 0.0;  // the part of vccOperating the reference takes
    double iovddOperating = 0.0;

    // Reference (V).
    double untrimmedReference = 0.0;
    double trimStep = 0.0;
    std::array<bool, kFuses> fuseWontBlow{};

    // Converter, in LSB of the 12-bit code.
    double gainErrorLsb = 0.0;    // error at full scale
    double offsetErrorLsb = 0.0;
    double noiseLsb = 0.0;        // sigma per conversion
    int stuckBit = -1;            // -1: none, else the bit 0..11 ...
    int stuckValue = 0;           // ... that always reads this
    std::uint64_t noiseSeed = 0;  // seeds the die's per-conversion noise

    bool operator==(const DieParams&) const = default;
};

// What a good die looks like and how good dice spread.
struct ProcessParams {
    double diodeDrop = 0.62, diodeSigma = 0.015;
    double vccLeakageMedian = 0.3e-6, iovddLeakageMedian = 0.1e-6, leakageSigmaLn = 0.5;
    double vccOperating = 450e-6, vccOperatingSigma = 45e-6;
    double referenceCurrent = 100e-6;
    double iovddOperating = 2e-6;
    double reference = 2.500, referenceSigma = 0.030;
    double trimStep = 0.026, trimStepSigma = 0.0;
    double gainErrorSigmaLsb = 2.0, offsetErrorSigmaLsb = 1.5, noiseLsb = 0.5;
};

// A defect-free die at the nominal values, without converter noise.
DieParams TypicalDie(const ProcessParams& process = {});

struct DieState {
    explicit DieState(std::uint64_t noiseSeed = 0) : noise(noiseSeed) {}

    std::array<bool, kFuses> fuseBlown{};
    std::array<double, kFuses> pulseSeconds{};  // how long the blow pulse has held
    bool referenceOn = false;
    bool powerDownCommanded = false;  // low power as long as CS is high
    Random noise;
};

// The reference with the trim of the blown fuses: T1 blown raises, intact
// lowers; T2 T3 (T2 the high bit) count the steps.
double TrimmedReference(const DieParams& die, const std::array<bool, kFuses>& blown);

// One conversion of `vin` against `vref` (V), with the die's errors, one
// noise draw and its stuck bit; 0 .. 4095.
int ConvertCode(const DieParams& die, Random& noise, double vin, double vref);

}  // namespace vt
