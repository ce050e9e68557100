// Where the virtual tester's answers come from: a scenario script or the
// device model.  The host operations update InstrumentState first and then
// ask the responder what the instruments observe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument_state.h"

namespace vt {

enum class MeasureKind { Vi, Supply };

// One record the host writes into the module's result buffer.
struct RecordWrite {
    int index = 0;            // record 0..127
    std::string name;         // channel or supply name
    bool nameWithoutNul = false;  // fill all 128 name bytes, no terminating NUL
    int siteIndex = 0;        // 0 = site 1
    double value = 0.0;
};

// A reading per site; nullopt = nothing recorded for that site.
using SiteReadings = std::array<std::optional<double>, kSites>;

// Records as a tester writes them: one per site with a reading, from record
// 0 on, site 1 first.
std::vector<RecordWrite> ConsecutiveRecords(const std::string& name, const SiteReadings& readings);

// The instrument one host operation changed, so that a model looks only
// at what it depends on.  `id`: the relay, channel, supply or pin group;
// none when the operation switched every relay or pin group at once.
struct InstrumentChange {
    enum Kind { Relay, Channel, Supply, Sites, PinGroup, Pattern } kind;
    NameId id{};
};

class Responder {
public:
    virtual ~Responder() = default;

    // The records a ViMeasure or DpsMeasure of `name` writes, in the
    // instrument state as it is now.
    virtual std::vector<RecordWrite> measure(MeasureKind kind, const std::string& name,
                                             const InstrumentState& state) = 0;
    // The same answer without building records, from a responder whose
    // records are always ConsecutiveRecords(name, readings): true with
    // `readings` set.  false: ask measure().  `id` is the name's in
    // state.names (unknown if it has none).
    virtual bool readings(MeasureKind /*kind*/, NameId /*id*/, std::string_view /*name*/,
                          const InstrumentState& /*state*/, SiteReadings& /*readings*/)
    {
        return false;
    }

    // After a pattern run: fill state.fails (already cleared) per site.
    virtual void patternRun(const PatternRun& run, InstrumentState& state) = 0;

    // After an instrument change, and after time passes: lets a model follow
    // what the instruments do to the die (a fuse pulse, say).
    virtual void instrumentsChanged(const InstrumentState&) {}
    virtual void timePassed(double /*seconds*/, const InstrumentState&) {}
    // After one host operation changed `change` and nothing else: a model
    // may skip what that instrument cannot affect.
    virtual void changed(const InstrumentState& state, InstrumentChange /*change*/) { instrumentsChanged(state); }
};

}  // namespace vt
