// A wafer of hand-picked dice instead of the generator's: a small text file
// names each die's position and what it is, so that a lot can be made in
// which every die lands in a bin chosen beforehand.
//
//   # x  y  kind          one die a line; '#' starts a comment
//   -3   0  good
//   -2   0  open
//
// Kinds: good (the process's typical die, no converter noise), or one
// defect on top of it, named as --defect names them; the defect table
// (tester/device/defects.h) fixes each kind's die so that it fails exactly
// one item.
//
// The dice are tested in the order listed; two neighbours of one row share
// a touchdown as on a generated wafer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tester/device/die.h"
#include "tester/flow/wafer.h"

namespace vt {

struct ListedDie {
    DiePosition position;
    std::string kind;  // "good", "open", ...
    DieParams params;
    int line = 0;      // where the file lists it
};

// The largest die list read: over a million lines.
constexpr std::uintmax_t kMaxDieListBytes = 16u << 20;

// Every kind a list may name, "good" first.
std::vector<std::string> DieKinds();

// The parameters of a die of that kind; false for a name that is not one.
bool DieOfKind(const std::string& kind, DieParams& die);

// Parses a list; `name` (the file's) starts every error: "tiny.dice:3: ...".
bool ParseDieList(std::string_view text, const std::string& name, std::vector<ListedDie>& dice, std::string& error);
bool ReadDieList(const std::string& path, std::vector<ListedDie>& dice, std::string& error);

// False with an error naming the first listed die that does not lie on the
// wafer of that geometry (as DiceOnWafer places them).
bool CheckDiceOnWafer(const std::vector<ListedDie>& dice, const WaferGeometry& geometry, const std::string& name,
                      std::string& error);

}  // namespace vt
