// Drawing a die of the wafer.  Each die has a key of its own, made from the
// lot's seed, the wafer and its coordinates; every process parameter and
// every defect draws from its own stream under that key.  So a die comes out
// the same whether the whole wafer is tested or the die alone, and adding a
// defect kind or a process parameter leaves every other draw of every die
// as it was.
#pragma once

#include <cstdint>
#include <span>

#include "tester/device/defects.h"
#include "tester/device/die.h"

namespace vt {

std::uint64_t DieKey(std::uint64_t seed, int wafer, int x, int y);

// One drawn process parameter (or a group drawn together): the name of its
// stream and what it sets.
struct ProcessDraw {
    const char* stream;
    void (*draw)(Random& rng, DieParams& die, const ProcessParams& process);
};
std::span<const ProcessDraw> ProcessDraws();

// The die of that key: the process spread first, then each defect that
// strikes, in table order.
DieParams DrawDie(std::uint64_t key, const DefectRates& rates = {}, const ProcessParams& process = {});

// The same from tables given here, one rate per defect row: how a check
// shows that an added row leaves the other draws alone.
DieParams DrawDieFrom(std::uint64_t key, std::span<const ProcessDraw> draws, std::span<const DefectKind> defects,
                      std::span<const double> rates, const ProcessParams& process);

}  // namespace vt
