// The load board as the safety monitor sees it: what each relay connects,
// where each VI channel is wired, each pad's rail and absolute maximum
// ratings, the supplies' maximum voltages, the fuse pads' programming rules
// and how long each forbidden state may last.  Read from a TOML file; the
// default one (default_board.toml) is built in.
#pragma once

#include <string>
#include <vector>

namespace vt {

struct BoardRelay {
    std::string name;
    std::string from, to;  // both empty: switches nothing the die sees
    double coldOperations = 0.0, hotOperations = 0.0;
};

struct BoardChannel {
    std::string name;
    std::string pad;  // wired directly to this pad; empty: through relays only
};

struct BoardPad {
    std::string name;
    std::string rail;         // supply of its upper diode; empty: none
    double minVolts = 0.0;    // below ground
    double aboveRail = 0.0;   // over its rail
    double maxVolts = 0.0;    // without a rail
    double injectionAmps = 0.0;
    bool fuse = false;
};

struct BoardSupply {
    std::string name;
    double maxVolts = 0.0;
};

struct BoardPinGroup {
    std::string name;
    std::string rail;
};

struct FuseRules {
    double minVolts = 0.0, maxVolts = 0.0;
    double minSeconds = 0.0, maxSeconds = 0.0;
    double suppliesBelow = 0.0;
};

// Seconds of modelled time a state may last before it is a violation.
struct Thresholds {
    double padInjection = 0.0;
    double backPower = 0.0;
    double supplyRating = 0.0;
    double programmingVoltage = 0.0;
    double fuseSuppliesUp = 0.0;
    double fuseOverVoltage = 0.0;
};

struct Board {
    std::string name;
    std::string source;  // the file it came from, or "built in"
    Thresholds thresholds;
    double hotVolts = 0.0, hotAmps = 0.0;  // a source above these is on
    double unpoweredBelow = 0.0;           // a rail at most this is unpowered
    FuseRules fuse;
    std::vector<BoardSupply> supplies;
    std::vector<BoardChannel> channels;
    std::vector<BoardRelay> relays;
    std::vector<BoardPad> pads;
    std::vector<BoardPinGroup> pinGroups;

    int supplyIndex(const std::string& name) const;
    int padIndex(const std::string& name) const;
    int channelIndex(const std::string& name) const;
    int relayIndex(const std::string& name) const;
};

// The default board's text, as built in.
const char* DefaultBoardText();

// Parses a board description; false with `error` (naming the place) when
// it does not parse, lacks a value or names a resource it does not define.
bool ParseBoard(const std::string& text, const std::string& source, Board& board, std::string& error);
bool ReadBoardFile(const std::string& path, Board& board, std::string& error);
Board DefaultBoard();

}  // namespace vt
