/*
 * Reads a text list of dice into positions and device parameters, and checks such a list against a
 * wafer's geometry. ReadDieList loads the file and hands it to ParseDieList, which cuts it into
 * lines and words, has DieOfKind fill the parameters and refuses a position met before.
 * CheckDiceOnWafer is a separate step on the parsed list and uses the line number kept with each
 * die for its error. After a failed parse the vector still holds the dice before the bad line, so
 * the result has to be looked at first.
 */
#include "die_list.h"

#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

#include "tester/core/format.h"
#include "tester/device/defects.h"
#include "tester/core/input_file.h"

namespace vt {
namespace {

std::string At(const DiePosition& p) { return "(" + FormatInt(p.x) + ", " + FormatInt(p.y) + ")"; }

// The words are views into the line and live only as long as its text. Counting '\r' as a blank
// lets files with CRLF line ends parse alike.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t' || line[k] == '\r'))
            ++k;
        size_t start = k;
        while (k < line.size() && line[k] != ' ' && line[k] != '\t' && line[k] != '\r')
            ++k;
        // Blanks at the end of the line leave start at its end, which must not add an empty word.
        if (k > start)
            words.push_back(line.substr(start, k - start));
    }
    return words;
}

std::string KindList()
{
    return "good, " + DefectNames();
}

}  // namespace

std::vector<std::string> DieKinds()
{
    std::vector<std::string> names{"good"};
    for (const DefectKind& k : DefectKinds())
        names.push_back(k.name);
    return names;
}

bool DieOfKind(const std::string& kind, DieParams& die)
{
    const DefectKind* defect = FindDefect(kind);
    if (!defect && kind != "good")
        return false;
    // Written only once the kind is known, so an unknown name leaves the caller's die as it was.
    die = TypicalDie();
    if (defect)
        defect->script(die);
    return true;
}

bool ParseDieList(std::string_view text, const std::string& name, std::vector<ListedDie>& dice, std::string& error)
{
    dice.clear();
    // Where each position was first listed, keyed by x and y in one word.
    std::unordered_map<std::uint32_t, int> firstLine;
    int lineNumber = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without '\n' leaves nothing, which ends the loop; a final '\n' does not add
        // an empty line either.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before blank and comment lines are skipped, so that errors give the file's own
        // numbering.
        ++lineNumber;
        if (size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        auto words = Words(line);
        if (words.empty())
            continue;

        const std::string where = name + ":" + FormatInt(lineNumber) + ": ";
        if (words.size() != 3) {
            std::string got;
            for (std::string_view w : words)
                got += (got.empty() ? "" : " ") + std::string(w);
            error = where + "expected X Y KIND, got '" + got + "'";
            return false;
        }
        ListedDie die;
        die.line = lineNumber;
        long long xy[2];
        // The range is tested on the long long, before the narrowing to int, and it keeps each
        // coordinate within the 16 bits the key below has for it.
        for (int k = 0; k < 2; ++k)
            if (!ParseInt(words[k], xy[k]) || xy[k] < -32767 || xy[k] > 32767) {
                error = where + "bad coordinate '" + std::string(words[k]) + "' (a whole number from -32767 to 32767)";
                return false;
            }
        die.position = {static_cast<int>(xy[0]), static_cast<int>(xy[1])};
        die.kind = std::string(words[2]);
        if (!DieOfKind(die.kind, die.params)) {
            error = where + "unknown die kind '" + die.kind + "' (" + KindList() + ")";
            return false;
        }
        // Each half goes through 16 bits first: (-2, -1) gives 0xfffeffff. Without that, the sign
        // bits of a negative y would overwrite x.
        const std::uint32_t key = static_cast<std::uint32_t>(static_cast<std::uint16_t>(die.position.x)) << 16 |
                                  static_cast<std::uint16_t>(die.position.y);
        // emplace leaves an existing entry alone, so at->second is still the line of the first
        // listing.
        if (auto [at, added] = firstLine.emplace(key, lineNumber); !added) {
            error = where + "die " + At(die.position) + " is listed twice (first at line " + FormatInt(at->second) +
                    ")";
            return false;
        }
        dice.push_back(std::move(die));
    }
    if (dice.empty()) {
        error = name + ": no dice listed";
        return false;
    }
    return true;
}

bool ReadDieList(const std::string& path, std::vector<ListedDie>& dice, std::string& error)
{
    std::string text;
    // The parse runs only after a successful read; if the read fails, dice keeps its old contents.
    return ReadInputFile(path, "die list", kMaxDieListBytes, text, error) && ParseDieList(text, path, dice, error);
}

bool CheckDiceOnWafer(const std::vector<ListedDie>& dice, const WaferGeometry& geometry, const std::string& name,
                      std::string& error)
{
    // Collected once, so that each listed die costs a look-up rather than a walk over the wafer.
    std::set<std::pair<int, int>> onWafer;
    for (const DiePosition& p : DiceOnWafer(geometry))
        onWafer.insert({p.x, p.y});
    for (const ListedDie& die : dice)
        if (!onWafer.count({die.position.x, die.position.y})) {
            error = name + ":" + FormatInt(die.line) + ": die " + At(die.position) + " is not on the wafer (" +
                    FormatDouble(geometry.diameterMm) + " mm, dice " + FormatDouble(geometry.dieWidthMm) + "x" +
                    FormatDouble(geometry.dieHeightMm) + " mm, edge " + FormatDouble(geometry.edgeExclusionMm) +
                    " mm)";
            return false;
        }
    return true;
}

}  // namespace vt
