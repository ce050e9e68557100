// What the virtual tester's instruments are set to: relays, VI channels,
// device supplies, the digital subsystem, the active sites and the fail log.
// The host operations write it; responders (a script or the device model)
// read it to decide what a measurement or a pattern run gives.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument_names.h"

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
    // Every instrument is kept by the id of its name in `names`; id(name)
    // makes one, and the by-name accessors below look one up.
    InstrumentNames names;
    ByName<bool> relays;  // true = closed; absent = open
    ByName<ViChannel> channels;
    ByName<Supply> supplies;
    ByName<LevelSet> levelSets;
    NameId selectedLevelSet;  // none until one is selected
    std::map<int, TimeSet> timeSets;
    ByName<int> pinFormats;
    ByName<PinGroup> pinGroups;

    // The host's site set, as SetActiveSites left it (a flag per site).
    std::array<int, kSites> siteFlags{1, 1};
    // Fail log of the most recent pattern run, per site (pattern addresses).
    std::array<std::vector<int>, kSites> fails;
    // Fail count the host reports, when it differs from fails[s].size()
    // (a scripted host may report nonsense counts).
    std::array<std::optional<int>, kSites> reportedFailCount;
    std::optional<PatternRun> lastPattern;

    double clock = 0.0;  // virtual seconds, advanced by Delay

    NameId id(std::string_view name) { return names.intern(name); }

    bool siteActive(int siteIndex) const { return siteFlags[siteIndex] != 0; }
    bool relayClosed(NameId relay) const
    {
        const bool* closed = relays.find(relay);
        return closed && *closed;
    }
    const ViChannel* channel(NameId id) const { return channels.find(id); }
    const Supply* supply(NameId id) const { return supplies.find(id); }
    bool pinGroupConnected(NameId group) const
    {
        const PinGroup* g = pinGroups.find(group);
        return g && g->connected;
    }
    const LevelSet* selectedLevels() const { return levelSets.find(selectedLevelSet); }

    bool relayClosed(std::string_view name) const { return relayClosed(names.find(name)); }
    const ViChannel* channel(std::string_view name) const { return channel(names.find(name)); }
    const Supply* supply(std::string_view name) const { return supply(names.find(name)); }
    bool pinGroupConnected(std::string_view name) const { return pinGroupConnected(names.find(name)); }
};

}  // namespace vt
