// The defects a die can have: one table, which the wafer's draw, the
// --defect options, the die lists and the checks all read.  Each row says
// how often the defect strikes a drawn die, what it does to the die, the
// die a list's kind of that name gets, and the item that catches it.
//
//   kind       drawn die                           list die                       fails
//   open       one pad without contact             X+ has no contact              Vdown
//   short      one pad shorted to ground           Y- shorted to ground           Vdown
//   rail       one pad's diode to its rail missing AUX's diode to VCC missing     Vup
//   leaky      5 to 50 uA extra on VCC             20 uA extra on VCC             Ioff
//   reference  reference 0.2 to 0.5 V off          reference 0.3 V high (2.8 V)   Vref_Pre
//   fuse       one fuse will not blow              2.53 V, wants T3; T3 stays     Vref_Aft
//   stuck      one converter bit stuck             bit 11 stuck at 1              SER_VBAT
//
// A drawn die fails the item only when the defect matters to it: a fuse it
// does not need, a bit its code has anyway, pass.  The list dice are made
// so that each fails exactly its item.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "tester/device/die.h"

namespace vt {

struct DefectKind {
    const char* name;      // as --defect and die lists name it
    double rate;           // default probability per die
    const char* fails;     // the flow item that catches it
    // What it does to a drawn die when it strikes, from the defect's own
    // stream; a pad that already has a fault keeps it (the table's order
    // says which of two faults on one pad shows).
    void (*strike)(Random& rng, DieParams& die, const ProcessParams& process);
    // The die list's die of this kind, from the typical one.
    void (*script)(DieParams& die);
};

std::span<const DefectKind> DefectKinds();
constexpr int kDefectKinds = 7;

// The row of that name, or nullptr.
const DefectKind* FindDefect(std::string_view name);
// "open, short, ..." for messages and help.
std::string DefectNames();

// Probability per die of each defect, by the table's row.
struct DefectRates {
    std::array<double, kDefectKinds> rate;
    DefectRates();                         // the table's rates
    static DefectRates Uniform(double p);  // every defect at p
};

}  // namespace vt
