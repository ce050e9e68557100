/*
 * Turns a board description in TOML into a `Board`, or into one message naming the first fault and
 * its place. Reading a file checks its kind and size and hands the text to the parser, which the
 * built-in description goes through as well. The parser fills a local `Board` section by section,
 * rating tables before the entries that copy them, and checks names across sections last. One
 * error string is shared by the helpers: whatever is written first stays, parsing goes on, and the
 * string being empty at the end means success.
 */
#include "tester/safety/board.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <toml++/toml.h>

namespace vt {
namespace {

// Inclusive: a file of exactly 1,048,576 bytes is still read, one byte more is refused.
constexpr std::uintmax_t kMaxBoardBytes = 1 << 20;

// Gives the first match, or -1. NoDuplicates relies on it being the first.
template <typename T>
int IndexOf(const std::vector<T>& items, const std::string& name)
{
    for (size_t k = 0; k < items.size(); ++k)
        if (items[k].name == name)
            return static_cast<int>(k);
    return -1;
}

// Reads the fields of one table, remembering the first fault with its place.
class Fields {
public:
    // Keeps references to the table and to the caller's error string, so both must outlive this
    // object; only the place is its own copy.
    Fields(const toml::table& table, std::string where, std::string& error)
        : table_(table), where_(std::move(where)), error_(error)
    {
    }

    // A missing optional key, like a rejected value, leaves `out` untouched. That is how a default
    // or a rating put there by the caller survives.
    void number(const char* key, double& out, bool required = true, double low = 0.0)
    {
        const toml::node* n = table_.get(key);
        if (!n) {
            if (required)
                fail(std::string("needs ") + key);
            return;
        }
        std::optional<double> v = n->value<double>();
        // TOML can write inf and nan, and a nan would slip past the comparison with `low`, hence
        // the finiteness test. `low` itself is accepted.
        if (!v || !std::isfinite(*v) || *v < low) {
            fail(std::string(key) + " must be a number of at least " + std::to_string(low));
            return;
        }
        out = *v;
    }
    // An empty text passes for an optional key, where it means the same as leaving the key out; a
    // required one must have content.
    void text(const char* key, std::string& out, bool required = false)
    {
        const toml::node* n = table_.get(key);
        if (!n) {
            if (required)
                fail(std::string("needs ") + key);
            return;
        }
        std::optional<std::string> v = n->value<std::string>();
        if (!v || (required && v->empty())) {
            fail(std::string(key) + " must be a text");
            return;
        }
        out = *v;
    }
    void flag(const char* key, bool& out)
    {
        if (const toml::node* n = table_.get(key)) {
            std::optional<bool> v = n->value<bool>();
            if (!v)
                fail(std::string(key) + " must be true or false");
            else
                out = *v;
        }
    }
    // Later faults are dropped, since they may merely follow from the first.
    void fail(const std::string& message)
    {
        if (error_.empty())
            error_ = where_ + ": " + message;
    }

private:
    const toml::table& table_;
    std::string where_;
    std::string& error_;
};

// Null when the key is absent or holds something other than a table. The caller then skips the
// section, but the error set here makes the whole parse fail in the end.
const toml::table* Table(const toml::table& root, const char* key, const std::string& source, std::string& error)
{
    const toml::table* t = root[key].as_table();
    if (!t && error.empty())
        error = source + ": needs a [" + std::string(key) + "] table";
    return t;
}

// Each entry of an array of tables, with its place for messages.
template <typename Fn>
void EachEntry(const toml::table& root, const char* key, const std::string& source, std::string& error, Fn fn)
{
    // An array written out with no entries is accepted and calls `fn` not once; a missing key is a
    // fault.
    const toml::array* a = root[key].as_array();
    if (!a) {
        if (error.empty())
            error = source + ": needs [[" + std::string(key) + "]] entries";
        return;
    }
    for (size_t k = 0; k < a->size(); ++k) {
        const toml::table* t = (*a)[k].as_table();
        const std::string where = source + ": [[" + key + "]] " + std::to_string(k + 1);
        if (!t) {
            if (error.empty())
                error = where + " is no table";
            return;
        }
        // `fn` runs even after an earlier fault, so it may see fields that were never filled in.
        Fields f(*t, where, error);
        fn(f);
    }
}

template <typename T>
void NoDuplicates(const std::vector<T>& items, const char* kind, const std::string& source, std::string& error)
{
    // A repeated name finds its earlier entry: with A, B, A the third item has k = 2 but index 0,
    // and is reported.
    for (size_t k = 0; k < items.size(); ++k)
        if (IndexOf(items, items[k].name) != static_cast<int>(k) && error.empty())
            error = source + ": " + kind + " " + items[k].name + " is described twice";
}

// Needs every entry already read, since names may refer to sections in any order. Empty rails and
// pads are skipped where they are optional; a pin group's rail is required, so it is looked up
// without that test.
void CheckNames(const Board& b, const std::string& source, std::string& error)
{
    NoDuplicates(b.supplies, "supply", source, error);
    NoDuplicates(b.channels, "channel", source, error);
    NoDuplicates(b.relays, "relay", source, error);
    NoDuplicates(b.pads, "pad", source, error);
    NoDuplicates(b.pinGroups, "pin group", source, error);
    auto fail = [&](const std::string& m) {
        if (error.empty())
            error = source + ": " + m;
    };
    for (const BoardPad& p : b.pads)
        if (!p.rail.empty() && b.supplyIndex(p.rail) < 0)
            fail("pad " + p.name + " has rail " + p.rail + ", which is no supply");
    for (const BoardPinGroup& g : b.pinGroups)
        if (b.supplyIndex(g.rail) < 0)
            fail("pin group " + g.name + " has rail " + g.rail + ", which is no supply");
    for (const BoardChannel& c : b.channels)
        if (!c.pad.empty() && b.padIndex(c.pad) < 0)
            fail("channel " + c.name + " is wired to pad " + c.pad + ", which is not described");
    // A name that is neither channel nor pad is a node of the board; one
    // that only a single relay reaches is a misspelt channel or pad.
    std::map<std::string, int> nodeEnds;
    for (const BoardRelay& r : b.relays) {
        if (r.from.empty() != r.to.empty())
            fail("relay " + r.name + " needs both from and to, or neither");
        for (const std::string* end : {&r.from, &r.to})
            if (!end->empty() && b.channelIndex(*end) < 0 && b.padIndex(*end) < 0)
                ++nodeEnds[*end];
    }
    // For example, K1 from channel C1 to N1 and K2 from N1 to pad P1 give N1 two ends, which is
    // fine. If K2 said N2 instead, N1 and N2 would have one end each, and N1 is reported, as the
    // map is sorted by name.
    for (const auto& [node, ends] : nodeEnds)
        if (ends < 2)
            fail("relay node " + node + " is reached by one relay only: no channel, pad or node of that name");
}

}  // namespace

int Board::supplyIndex(const std::string& name) const { return IndexOf(supplies, name); }
int Board::padIndex(const std::string& name) const { return IndexOf(pads, name); }
int Board::channelIndex(const std::string& name) const { return IndexOf(channels, name); }
int Board::relayIndex(const std::string& name) const { return IndexOf(relays, name); }

// `board` is written only on success; on failure the caller's value stays as it was.
bool ParseBoard(const std::string& text, const std::string& source, Board& board, std::string& error)
{
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        std::ostringstream where;
        where << e.source().begin;
        error = source + ":" + where.str().substr(where.str().find("line")) + ": " + std::string(e.description());
        return false;
    }
    Board b;
    b.source = source;
    // Text left from an earlier call would count as the first fault: it would hide the real ones
    // and fail a good board.
    error.clear();
    Fields top(root, source, error);
    top.text("name", b.name, true);

    if (const toml::table* t = Table(root, "thresholds", source, error)) {
        Fields f(*t, source + ": [thresholds]", error);
        f.number("pad_injection", b.thresholds.padInjection);
        f.number("back_power", b.thresholds.backPower);
        f.number("supply_rating", b.thresholds.supplyRating);
        f.number("programming_voltage", b.thresholds.programmingVoltage);
        f.number("fuse_supplies_up", b.thresholds.fuseSuppliesUp);
        f.number("fuse_over_voltage", b.thresholds.fuseOverVoltage);
    }
    if (const toml::table* t = Table(root, "hot", source, error)) {
        Fields f(*t, source + ": [hot]", error);
        f.number("volts", b.hotVolts);
        f.number("amps", b.hotAmps);
    }
    if (const toml::table* t = Table(root, "power", source, error)) {
        Fields f(*t, source + ": [power]", error);
        f.number("unpowered_below", b.unpoweredBelow);
    }
    if (const toml::table* t = Table(root, "fuse", source, error)) {
        Fields f(*t, source + ": [fuse]", error);
        f.number("min_volts", b.fuse.minVolts);
        f.number("max_volts", b.fuse.maxVolts);
        f.number("min_seconds", b.fuse.minSeconds);
        f.number("max_seconds", b.fuse.maxSeconds);
        f.number("supplies_below", b.fuse.suppliesBelow);
        // Equal limits are allowed. If one of the numbers was missing or bad, its own message is
        // already set and this one is dropped.
        if (b.fuse.minVolts > b.fuse.maxVolts || b.fuse.minSeconds > b.fuse.maxSeconds)
            f.fail("each minimum must be at most its maximum");
    }
    EachEntry(root, "supply", source, error, [&](Fields& f) {
        BoardSupply s;
        f.text("name", s.name, true);
        f.number("max_volts", s.maxVolts);
        b.supplies.push_back(s);
    });
    EachEntry(root, "channel", source, error, [&](Fields& f) {
        BoardChannel c;
        f.text("name", c.name, true);
        f.text("pad", c.pad);
        b.channels.push_back(c);
    });
    // Read before the relays because each starts as a copy of it and replaces just the counts it
    // states itself. With a rating of 1000 cold operations, a relay without that key gets 1000,
    // one that says 200 gets 200.
    BoardRelay relayRating;
    if (const toml::table* t = Table(root, "relay_rating", source, error)) {
        Fields f(*t, source + ": [relay_rating]", error);
        f.number("cold_operations", relayRating.coldOperations, true, 1.0);
        f.number("hot_operations", relayRating.hotOperations, true, 1.0);
    }
    EachEntry(root, "relay", source, error, [&](Fields& f) {
        BoardRelay r = relayRating;
        f.text("name", r.name, true);
        f.text("from", r.from);
        f.text("to", r.to);
        f.number("cold_operations", r.coldOperations, false, 1.0);
        f.number("hot_operations", r.hotOperations, false, 1.0);
        b.relays.push_back(r);
    });
    BoardPad padRating;
    if (const toml::table* t = Table(root, "pad_rating", source, error)) {
        Fields f(*t, source + ": [pad_rating]", error);
        // Voltage limits may be negative, so the lower bound is -100 here instead of the usual 0.
        f.number("min", padRating.minVolts, true, -100.0);
        f.number("above_rail", padRating.aboveRail);
        f.number("injection_amps", padRating.injectionAmps);
    }
    // Must come after [fuse], whose maximum voltage is taken over by fuse pads.
    EachEntry(root, "pad", source, error, [&](Fields& f) {
        BoardPad p = padRating;
        f.text("name", p.name, true);
        f.text("rail", p.rail);
        f.flag("fuse", p.fuse);
        f.number("min", p.minVolts, false, -100.0);
        f.number("above_rail", p.aboveRail, false);
        f.number("injection_amps", p.injectionAmps, false);
        // Without a rail a pad needs its own maximum; a fuse pad's is the
        // fuse rules' maximum voltage.
        if (p.fuse)
            p.maxVolts = b.fuse.maxVolts;
        // Required only for a pad with neither rail nor fuse. A fuse pad may still replace the
        // maximum it was just given.
        f.number("max", p.maxVolts, p.rail.empty() && !p.fuse, -100.0);
        if (p.fuse && !p.rail.empty())
            f.fail("a fuse pad has no rail");
        b.pads.push_back(p);
    });
    EachEntry(root, "pin_group", source, error, [&](Fields& f) {
        BoardPinGroup g;
        f.text("name", g.name, true);
        f.text("rail", g.rail, true);
        b.pinGroups.push_back(g);
    });
    // Skipped after a fault, as names that are missing or half read would only give misleading
    // messages.
    if (error.empty())
        CheckNames(b, source, error);
    if (!error.empty())
        return false;
    board = std::move(b);
    return true;
}

bool ReadBoardFile(const std::string& path, Board& board, std::string& error)
{
    // With an error code these calls report failure through their result instead of throwing; an
    // unreadable path counts as no file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "no board file at " + path;
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxBoardBytes) {
        error = path + ": a board file is at most 1 MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Catches a file that could not be opened, which has its fail state set without end of file.
    // An empty file passes here and is refused by ParseBoard for lacking a name.
    if (!in && !in.eof()) {
        error = "cannot read " + path;
        return false;
    }
    return ParseBoard(text.str(), path, board, error);
}

// Goes through ParseBoard, so the built-in board obeys the same rules as one from a file. Never
// returns a partly filled board: a fault ends the program.
Board DefaultBoard()
{
    Board board;
    std::string error;
    if (!ParseBoard(DefaultBoardText(), "built-in board", board, error)) {
        // The built-in text is checked by the unit tests; reaching this is a build fault.
        std::fprintf(stderr, "tr6800: %s\n", error.c_str());
        std::abort();
    }
    return board;
}

}  // namespace vt
