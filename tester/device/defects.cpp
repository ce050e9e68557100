#include "tester/device/defects.h"

#include "tester/device/no_fp_contract.h"

namespace vt {
namespace {

constexpr double kLeakyLow = 5e-6, kLeakyHigh = 50e-6;             // A, log-uniform
constexpr double kOffReferenceLow = 0.2, kOffReferenceHigh = 0.5;  // V off nominal

void FaultPad(DieParams& d, int pad, PadFault fault)
{
    if (d.padFault[pad] == PadFault::None)
        d.padFault[pad] = fault;
}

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

// The defaults, about five percent in all, still give a default wafer on
// which every bin shows; fuse and stuck fail only when the fuse or the bit
// matters, so they are drawn more often.
//
// name         rate    fails
const DefectKind kDefects[] = {
    {"open",      0.008,  "Vdown",
     [](Random& rng, DieParams& d, const ProcessParams&) { FaultPad(d, rng.below(kPadCount), PadFault::Open); },
     [](DieParams& d) { d.padFault[PadIndex(Pad::XPlus)] = PadFault::Open; }},
    {"short",     0.004,  "Vdown",
     [](Random& rng, DieParams& d, const ProcessParams&) { FaultPad(d, rng.below(kPadCount), PadFault::Short); },
     [](DieParams& d) { d.padFault[PadIndex(Pad::YMinus)] = PadFault::Short; }},
    // Every pad but BAT has a diode to a rail.
    {"rail",      0.006,  "Vup",
     [](Random& rng, DieParams& d, const ProcessParams&) {
         FaultPad(d, 1 + rng.below(kPadCount - 1), PadFault::RailDiodeOpen);
     },
     [](DieParams& d) { d.padFault[PadIndex(Pad::Aux)] = PadFault::RailDiodeOpen; }},
    {"leaky",     0.008,  "Ioff",
     [](Random& rng, DieParams& d, const ProcessParams&) {
         d.vccLeakage += Exp(rng.uniform(Ln(kLeakyLow), Ln(kLeakyHigh)));
     },
     [](DieParams& d) { d.vccLeakage += 20e-6; }},
    {"reference", 0.006,  "Vref_Pre",
     [](Random& rng, DieParams& d, const ProcessParams& process) {
         const double offBy = rng.uniform(kOffReferenceLow, kOffReferenceHigh);
         d.untrimmedReference = process.reference + (rng.chance(0.5) ? offBy : -offBy);
     },
     [](DieParams& d) { d.untrimmedReference += 0.3; }},
    // 2.53 V lies in the window that blows T3 alone; trimmed it would be
    // 2.504 V, untrimmed it stays above the 2.525 V limit.
    {"fuse",      0.01,   "Vref_Aft",
     [](Random& rng, DieParams& d, const ProcessParams&) { d.fuseWontBlow[rng.below(kFuses)] = true; },
     [](DieParams& d) {
         d.untrimmedReference = 2.53;
         d.fuseWontBlow[2] = true;
     }},
    // A stuck bit is a shorted capacitor of the converter's array; bit b's
    // capacitor has 2^b units, so b is drawn with weight 2^b.  BAT/4
    // converts to about 410, which has bit 11 clear.
    {"stuck",     0.01,   "SER_VBAT",
     [](Random& rng, DieParams& d, const ProcessParams&) {
         d.stuckBit = TopBit(1u + static_cast<unsigned>(rng.below(kCodeMax)));
         d.stuckValue = rng.below(2);
     },
     [](DieParams& d) {
         d.stuckBit = 11;
         d.stuckValue = 1;
     }},
};
static_assert(std::size(kDefects) == kDefectKinds);

}  // namespace

std::span<const DefectKind> DefectKinds()
{
    return kDefects;
}

const DefectKind* FindDefect(std::string_view name)
{
    for (const DefectKind& d : kDefects)
        if (name == d.name)
            return &d;
    return nullptr;
}

std::string DefectNames()
{
    std::string names;
    for (const DefectKind& d : kDefects)
        names += (names.empty() ? "" : ", ") + std::string(d.name);
    return names;
}

DefectRates::DefectRates()
{
    for (int k = 0; k < kDefectKinds; ++k)
        rate[k] = kDefects[k].rate;
}

DefectRates DefectRates::Uniform(double p)
{
    DefectRates r;
    r.rate.fill(p);
    return r;
}

}  // namespace vt
