#include "tester/device/die_draw.h"

#include "tester/device/no_fp_contract.h"

namespace vt {
namespace {

// stream          what it sets
const ProcessDraw kProcessDraws[] = {
    {"diode", [](Random& rng, DieParams& d, const ProcessParams& p) {
         for (int pad = 0; pad < kPadCount; ++pad) {
             d.groundDiode[pad] = rng.normal(p.diodeDrop, p.diodeSigma);
             d.railDiode[pad] = rng.normal(p.diodeDrop, p.diodeSigma);
         }
     }},
    {"vcc-leakage", [](Random& rng, DieParams& d, const ProcessParams& p) {
         d.vccLeakage = rng.logNormal(p.vccLeakageMedian, p.leakageSigmaLn);
     }},
    {"iovdd-leakage", [](Random& rng, DieParams& d, const ProcessParams& p) {
         d.iovddLeakage = rng.logNormal(p.iovddLeakageMedian, p.leakageSigmaLn);
     }},
    {"vcc-current", [](Random& rng, DieParams& d, const ProcessParams& p) {
         d.vccOperating = rng.normal(p.vccOperating, p.vccOperatingSigma);
     }},
    {"reference", [](Random& rng, DieParams& d, const ProcessParams& p) {
         d.untrimmedReference = rng.normal(p.reference, p.referenceSigma);
     }},
    {"trim-step", [](Random& rng, DieParams& d, const ProcessParams& p) {
         d.trimStep = rng.normal(p.trimStep, p.trimStepSigma);
     }},
    {"gain-error", [](Random& rng, DieParams& d, const ProcessParams& p) {
         d.gainErrorLsb = rng.normal(0.0, p.gainErrorSigmaLsb);
     }},
    {"offset-error", [](Random& rng, DieParams& d, const ProcessParams& p) {
         d.offsetErrorLsb = rng.normal(0.0, p.offsetErrorSigmaLsb);
     }},
    {"noise", [](Random& rng, DieParams& d, const ProcessParams& p) {
         d.noiseLsb = p.noiseLsb;
         d.noiseSeed = rng.next();
     }},
};

// Defects draw under a part of the key of their own, so that a defect kind
// never shares a stream with a process parameter of the same name.
constexpr std::uint64_t kDefectPart = 0xdefec7;

}  // namespace

std::uint64_t DieKey(std::uint64_t seed, int wafer, int x, int y)
{
    std::uint64_t key = KeyOf(seed, static_cast<std::uint64_t>(wafer));
    key = KeyOf(key, static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)));
    return KeyOf(key, static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)));
}

std::span<const ProcessDraw> ProcessDraws()
{
    return kProcessDraws;
}

DieParams DrawDieFrom(std::uint64_t key, std::span<const ProcessDraw> draws, std::span<const DefectKind> defects,
                      std::span<const double> rates, const ProcessParams& process)
{
    DieParams d = TypicalDie(process);
    for (const ProcessDraw& p : draws) {
        Random rng = SubStream(key, p.stream);
        p.draw(rng, d, process);
    }
    const std::uint64_t defectKey = KeyOf(key, kDefectPart);
    for (size_t k = 0; k < defects.size() && k < rates.size(); ++k) {
        Random rng = SubStream(defectKey, defects[k].name);
        if (rng.chance(rates[k]))
            defects[k].strike(rng, d, process);
    }
    return d;
}

DieParams DrawDie(std::uint64_t key, const DefectRates& rates, const ProcessParams& process)
{
    return DrawDieFrom(key, kProcessDraws, DefectKinds(), rates.rate, process);
}

}  // namespace vt
