// Any bytes as a die list: read or refused with one line naming the file
// and a line the input has; what it reads names each position once, within
// the coordinates a datalog holds, each die of a kind the list knows.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "parser_checks.h"
#include "tester/flow/die_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<vt::ListedDie> dice;
    std::string error;
    if (!vt::ParseDieList(text, "f.dice", dice, error)) {
        // A list without a single die has no line to blame.
        if (error != "f.dice: no dice listed")
            fuzz::ExpectLineError(error, "f.dice", text);
        return 0;
    }
    const int lines = fuzz::LineCount(text);
    std::set<std::pair<int, int>> seen;
    int last = 0;
    for (const vt::ListedDie& d : dice) {
        fuzz::Expect(d.line > last && d.line <= lines, "a die from line %d after %d, of %d", d.line, last, lines);
        last = d.line;
        fuzz::Expect(d.position.x >= -32767 && d.position.x <= 32767 && d.position.y >= -32767 &&
                         d.position.y <= 32767,
                     "die (%d, %d) of line %d", d.position.x, d.position.y, d.line);
        fuzz::Expect(seen.insert({d.position.x, d.position.y}).second, "die (%d, %d) listed twice", d.position.x,
                     d.position.y);
        vt::DieParams params;
        fuzz::Expect(vt::DieOfKind(d.kind, params), "a die of kind '%s'", d.kind.c_str());
    }
    return 0;
}
