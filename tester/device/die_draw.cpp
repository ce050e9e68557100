/*
 * Turns a 64-bit key into the parameters of one die. DrawWith starts from the typical die, runs
 * each row of the process table on a generator of its own, then gives each defect its chance to
 * strike over the result. DrawDie and DrawDieFrom both end there; they differ in whose tables they
 * pass and in whether the hashed stream names are kept between calls.
 */
#include "tester/device/die_draw.h"

#include <vector>

#include "tester/device/no_fp_contract.h"

namespace vt {
namespace {

// stream          what it sets
const ProcessDraw kProcessDraws[] = {
    {"diode", [](Random& rng, DieParams& d, const ProcessParams& p) {
         // Both diodes of a pad come from the one stream, ground first, so swapping the two lines
         // or splitting the loop would change the dice of every seed.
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
         // The noise level is the same for each die here; only the seed of its noise is drawn, as
         // a raw 64-bit output.
         d.noiseSeed = rng.next();
     }},
};

// Defects draw under a part of the key of their own, so that a defect kind
// never shares a stream with a process parameter of the same name.
constexpr std::uint64_t kDefectPart = 0xdefec7;

// Each stream's name folded into its part of the key once for all the
// dice, not again at every die.
struct StreamParts {
    std::vector<std::uint64_t> process, defect;
};

// Entry k belongs to row k of the table it was made from. DrawWith indexes by that without a
// check, so it must get the same tables.
StreamParts PartsOf(std::span<const ProcessDraw> draws, std::span<const DefectKind> defects)
{
    StreamParts parts;
    for (const ProcessDraw& p : draws)
        parts.process.push_back(NamePart(p.stream));
    for (const DefectKind& d : defects)
        parts.defect.push_back(NamePart(d.name));
    return parts;
}

DieParams DrawWith(std::uint64_t key, std::span<const ProcessDraw> draws, std::span<const DefectKind> defects,
                   std::span<const double> rates, const ProcessParams& process, const StreamParts& parts)
{
    DieParams d = TypicalDie(process);
    for (size_t k = 0; k < draws.size(); ++k) {
        // normal() rejects some points and so takes a varying number of outputs; a fresh generator
        // per row keeps that from reaching the next row.
        Random rng(KeyOf(key, parts.process[k]));
        draws[k].draw(rng, d, process);
    }
    const std::uint64_t defectKey = KeyOf(key, kDefectPart);
    // The shorter of the two spans ends the loop: a defect without a rate is not drawn.
    for (size_t k = 0; k < defects.size() && k < rates.size(); ++k) {
        Random rng(KeyOf(defectKey, parts.defect[k]));
        // chance() compares a number in [0, 1), so rate 0 never strikes and rate 1 always does.
        // The strike draws on from the same stream and sees what earlier defects changed.
        if (rng.chance(rates[k]))
            defects[k].strike(rng, d, process);
    }
    return d;
}

}  // namespace

std::uint64_t DieKey(std::uint64_t seed, int wafer, int x, int y)
{
    std::uint64_t key = KeyOf(seed, static_cast<std::uint64_t>(wafer));
    // Through 32 bits a negative coordinate is zero-extended: -1 folds in as 0xffffffff, not as 64
    // set bits. Another cast would give those dice other keys.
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
    return DrawWith(key, draws, defects, rates, process, PartsOf(draws, defects));
}

DieParams DrawDie(std::uint64_t key, const DefectRates& rates, const ProcessParams& process)
{
    // Built at the first call; the language makes that initialisation safe when two threads draw
    // at once.
    static const StreamParts kParts = PartsOf(kProcessDraws, DefectKinds());
    return DrawWith(key, kProcessDraws, DefectKinds(), rates.rate, process, kParts);
}

}  // namespace vt
