// What the virtual tester's instruments are set to: relays, VI channels,
// device supplies, the digital subsystem, the active sites and the fail log.
// The host operations write it; responders (a script or the device model)
// read it to decide what a measurement or a pattern run gives.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vt {

constexpr int kSites = 2;

enum class ForceKind { None, Voltage, Current };

// A VI channel.  connect 0 releases it: it then forces nothing.
struct ViChannel {
    ForceKind kind = ForceKind::None;
    double value = 0.0;  // V or A, as forced
    int mode = 0;
    int range = 0;
    bool connected = false;
};

// A device power supply.  Its current limit clamps what it delivers.
struct Supply {
    double volts = 0.0;
    int mode = 0;
    int range = 0;
    double currentLimit = 0.0;
    bool connected = false;
};

struct LevelSet {
    std::string pinGroup;
    std::array<double, 4> levels{};
};

struct TimeSet {
    std::string pinGroup;
    std::array<int, 4> timing{};
};

struct PinGroup {
    bool preset = false;
    bool connected = false;
};

struct PatternRun {
    int first = 0;
    int last = 0;
    int arg3 = 0;
    int start = 0;
};

struct InstrumentState {
    std::map<std::string, bool> relays;  // true = closed; absent = open
    std::map<std::string, ViChannel> channels;
    std::map<std::string, Supply> supplies;
    std::map<std::string, LevelSet> levelSets;
    std::string selectedLevelSet;
    std::map<int, TimeSet> timeSets;
    std::map<std::string, int> pinFormats;
    std::map<std::string, PinGroup> pinGroups;

    // The host's site set, as SetActiveSites left it (a flag per site).
    std::array<int, kSites> siteFlags{1, 1};
    // Fail log of the most recent pattern run, per site (pattern addresses).
    std::array<std::vector<int>, kSites> fails;
    // Fail count the host reports, when it differs from fails[s].size()
    // (a scripted host may report nonsense counts).
    std::array<std::optional<int>, kSites> reportedFailCount;
    std::optional<PatternRun> lastPattern;

    double clock = 0.0;  // virtual seconds, advanced by Delay

    bool relayClosed(const std::string& name) const {
        auto it = relays.find(name);
        return it != relays.end() && it->second;
    }
    bool siteActive(int siteIndex) const { return siteFlags[siteIndex] != 0; }
    const ViChannel* channel(const std::string& name) const {
        auto it = channels.find(name);
        return it == channels.end() ? nullptr : &it->second;
    }
    const Supply* supply(const std::string& name) const {
        auto it = supplies.find(name);
        return it == supplies.end() ? nullptr : &it->second;
    }
    bool pinGroupConnected(const std::string& name) const {
        auto it = pinGroups.find(name);
        return it != pinGroups.end() && it->second.connected;
    }
};

}  // namespace vt
