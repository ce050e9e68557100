// Device model: the touch-screen controller die on each of the two sites,
// as the virtual tester's instruments see it.
//
// The die is a resistive touch-panel controller: a 12-bit successive-
// approximation converter behind a serial interface, an internal reference
// trimmed by three one-time fuses, a battery input divided by 4 on chip.
// Every pad has a protection diode to ground and, except BAT (which may sit
// above the supplies), one to its supply rail.
//
//              +------------+
//       VCC  --|            |-- IOVDD
//       X+   --|            |-- CS
//       Y+   --|            |-- DCLK
//       X-   --|            |-- DIN
//       Y-   --|            |-- BUSY
//       BAT  --|            |-- DOUT
//       AUX  --|            |-- PENIRQ
//       Vref --|            |-- Trim_T1
//       GND  --|            |-- Trim_T2
//              |            |-- Trim_T3
//              +------------+
//
// Load board.  BUSY, X+, X-, Y+, Y-, PENIRQ, DOUT, DIN and DCLK share the
// channel PIN_OS, each behind its own relay (RL_BUSY, RL_XZ, RL_XF, RL_YZ,
// RL_YF, RL_PENIRQ, RL_DOUT, RL_DIN, RL_DCLK) and all behind RL_5.  BAT,
// AUX, Vref, CS and the fuse pads have channels of their own, VCC and IOVDD
// supplies of their own.  RL_1, RL_2 and RL_3 switch nothing the die sees.
//
// Power.  The die runs while VCC and IOVDD are both connected at 2.0 V or
// more; below that it forgets its reference and power-down states (the
// fuses stay as they are).
//
// What pattern lines do.  Only on an active site, a running die, CS forced
// low, a selected level set that drives the logic levels, and the pin group
// connected; a run must cover a whole range; ranges run in line order:
//
//   lines  pin group  effect
//   3-12   DataIn     power-down command: reference off, low power while CS is high
//   13-22  DataIn     reference on: drives Vref unless a channel forces a voltage there
//   23-48  DataIO     one conversion of BAT/4 against the Vref pad; each result
//                     bit b that reads 1 logs a fail at address 44 - b
//
// Readings (one per active site; an empty site reads as an open socket):
//
//   ViMeasure   the pad voltage at the channel.  A channel that forces a
//               voltage reads it; one that forces a current reads the pad's
//               diode (to ground for a current drawn out, to its rail for a
//               current pushed in, which needs the rail's supply connected),
//               a short (~0 V), the running reference on Vref, an intact fuse
//               (50 ohm to ground) on Trim_Tn, or with no path the channel's
//               clamp, +-4 V in the direction of the current; a released
//               channel reads 0 V.
//   DpsMeasure  the current (A) the supply delivers: leakage in low power,
//               leakage plus operating current when running, leakage only
//               when powered below 2.0 V; 0 when disconnected or at 0 V;
//               never more than the supply's current limit.
//
// Fuses.  A channel forcing 4.5 V or more on Trim_Tn, connected, for 4 ms
// without a break while the site is active blows fuse n for good, unless it
// is the die's fuse that will not blow.
//
// Not modelled: settling (a reading is the settled value at once); pattern
// content beyond the ranges above, pin formats, time sets, strobes; DOUT,
// BUSY and PENIRQ driving their pads; the supply sagging when it sits at its
// current limit; back-powering through pads; the touch-panel and AUX
// conversions; temperature; damage from over-voltage; mode and range words
// (recorded by the host, ignored here).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tester/core/responder.h"
#include "tester/device/die.h"

namespace vt {

// Ln of the argument it was asked last, kept: the program forces the same
// few currents again and again, and a reading's diode drop takes their log.
class LastLog {
public:
    double operator()(double x)
    {
        if (!(x == x_)) {
            x_ = x;
            ln_ = Ln(x);
        }
        return ln_;
    }

private:
    double x_ = std::numeric_limits<double>::quiet_NaN();
    double ln_ = 0.0;
};

class DeviceModel : public Responder {
public:
    DeviceModel();
    ~DeviceModel() override;
    DeviceModel(const DeviceModel&) = delete;
    DeviceModel& operator=(const DeviceModel&) = delete;

    // A new touchdown: the die now under site `siteIndex` (0 = site 1), or
    // none.  Its state starts afresh: no fuse blown, unpowered.
    void load(int siteIndex, std::optional<DieParams> die);

    // What sits on a site (nullptr: no die), for reports and checks.
    const DieParams* die(int siteIndex) const;
    const DieState* dieState(int siteIndex) const;

    std::vector<RecordWrite> measure(MeasureKind kind, const std::string& name,
                                     const InstrumentState& state) override;
    bool readings(MeasureKind kind, NameId id, std::string_view name, const InstrumentState& state,
                  SiteReadings& readings) override;
    void patternRun(const PatternRun& run, InstrumentState& state) override;
    // Anything may have changed: the model looks at every instrument it
    // depends on.  changed() looks only at what one operation changed,
    // and timePassed() at the instruments as the last change left them.
    void instrumentsChanged(const InstrumentState& state) override;
    void changed(const InstrumentState& state, InstrumentChange change) override;
    void timePassed(double seconds, const InstrumentState& state) override;

    struct Names;

private:
    struct Site {
        DieParams params;
        DieState state;
    };

    // A die that does not run forgets its reference and power-down
    // states.  Also brings names_ up to date with the state's names; every
    // entry point does that first, and looks at everything when they moved.
    // true: the die runs.
    bool followPower(const InstrumentState& state);
    // `forcing`: the channel as it forces (nullptr: released or forcing nothing).
    double viReading(const Site* site, NameId channel, const ViChannel* forcing, const InstrumentState& state) const;
    double supplyReading(const Site* site, NameId supply, const InstrumentState& state) const;
    // A site inactive or a fuse pad without its pulse: that pulse starts over.
    void breakPulses(const InstrumentState& state);
    // The pulses from the fuse channels as they are now, then broken where they stopped.
    void followPulses(const InstrumentState& state);
    // The pulses broken if the site set moved since they were last.
    void followSites(const InstrumentState& state);
    // What changed() does beyond its common case: new names in the table,
    // every relay at once, a supply.
    void renamed(const InstrumentState& state);
    void everyRelaySwitched(const InstrumentState& state);
    void supplyChanged(const InstrumentState& state);

    std::array<std::optional<Site>, kSites> sites_;
    std::unique_ptr<Names> names_;
    mutable LastLog lastLog_;  // a diode's drop at the current forced last
    // The site flags the pulses were last broken by: a change the model is
    // not told of (the host disabling a failed site) shows as a difference.
    std::array<int, kSites> sitesSeen_{};
    // The blow pulse on each fuse pad, as the last change left the channels.
    std::array<bool, kFuses> pulse_{};
    // The load-board relays closed, as the last change left them: a bit
    // per route through the shared channel, and one for the shared relay.
    std::uint32_t relaysClosed_ = 0;
};

// The load board the model assumes, path by path: each channel, the pad it
// reaches and the relays between (the shared relay first).  For the check
// that a board file and the model agree.
struct ModelPath {
    std::string channel, pad;
    std::vector<std::string> relays;
};
std::vector<ModelPath> ModelBoardPaths();

}  // namespace vt
