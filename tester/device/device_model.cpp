#include "tester/device/device_model.h"

#include <algorithm>
#include <cmath>

#include "tester/device/no_fp_contract.h"

namespace vt {

namespace {

// channel   pad           relay (nullptr: the channel reaches its pad directly)
struct Route {
    const char* channel;
    Pad pad;
    const char* relay;
};
constexpr Route kRoutes[] = {
    {"BAT",    Pad::Bat,    nullptr},
    {"AUX",    Pad::Aux,    nullptr},
    {"Vref",   Pad::Vref,   nullptr},
    {"CS",     Pad::Cs,     nullptr},
    {"PIN_OS", Pad::Busy,   "RL_BUSY"},
    {"PIN_OS", Pad::XPlus,  "RL_XZ"},
    {"PIN_OS", Pad::XMinus, "RL_XF"},
    {"PIN_OS", Pad::YPlus,  "RL_YZ"},
    {"PIN_OS", Pad::YMinus, "RL_YF"},
    {"PIN_OS", Pad::Penirq, "RL_PENIRQ"},
    {"PIN_OS", Pad::Dout,   "RL_DOUT"},
    {"PIN_OS", Pad::Din,    "RL_DIN"},
    {"PIN_OS", Pad::Dclk,   "RL_DCLK"},
};
constexpr const char* kSharedChannel = "PIN_OS";
constexpr const char* kSharedRelay = "RL_5";  // PIN_OS to the pad relays
constexpr const char* kFuseChannels[kFuses] = {"Trim_T1", "Trim_T2", "Trim_T3"};
constexpr const char* kVcc = "VCC";
constexpr const char* kIovdd = "IOVDD";

// What pattern lines do, in line order.
enum class Action { PowerDown, ReferenceOn, Convert };
// first  last  pin group  action
struct Segment {
    int first;
    int last;
    const char* pinGroup;
    Action action;
};
constexpr Segment kSegments[] = {
    {3,  12, "DataIn", Action::PowerDown},
    {13, 22, "DataIn", Action::ReferenceOn},
    {23, 48, "DataIO", Action::Convert},
};
constexpr int kLsbAddress = 44;  // result bit b fails at 44 - b

// A VI channel forcing a current stops at its voltage clamp.  It sits above
// anything a die develops where the current finds a path (a reference of up
// to about 3.1 V, a diode above a 2.7 V rail), so it shows only where none is.
constexpr double kClampVolts = 4.0;
constexpr double kDiodeCurrent = 100e-6;  // the current the diode drops are given at
constexpr double kDiodeSlope = 0.040;     // V per e-fold of current (ideality ~1.5)
constexpr double kShortOhms = 5.0;
constexpr double kFuseOhms = 50.0;        // an intact fuse, pad to ground
constexpr double kRunVolts = 2.0;         // both supplies at least this: the die runs
constexpr double kLogicHigh = 0.7;        // of IOVDD
constexpr double kLogicLow = 0.3;
constexpr double kFuseBlowVolts = 4.5;
constexpr double kFuseBlowSeconds = 0.004;
constexpr double kTimeSlack = 1e-12;      // sums of Delay arguments are not exact

enum class Logic { Low, High, Floating };

bool SupplyAt(const InstrumentState& state, const char* name, double volts)
{
    const Supply* s = state.supply(name);
    return s && s->connected && s->volts >= volts;
}

bool DieRuns(const InstrumentState& state)
{
    return SupplyAt(state, kVcc, kRunVolts) && SupplyAt(state, kIovdd, kRunVolts);
}

double IovddVolts(const InstrumentState& state)
{
    const Supply* s = state.supply(kIovdd);
    return s && s->connected ? s->volts : 0.0;
}

// CS is driven by a VI channel; anything but a forced voltage leaves it floating.
Logic ChipSelect(const InstrumentState& state)
{
    const ViChannel* cs = state.channel("CS");
    if (!cs || !cs->connected || cs->kind != ForceKind::Voltage)
        return Logic::Floating;
    const double vdd = IovddVolts(state);
    if (cs->value >= kLogicHigh * vdd)
        return Logic::High;
    if (cs->value <= kLogicLow * vdd)
        return Logic::Low;
    return Logic::Floating;
}

// The selected level set drives valid logic levels (drive high first, drive low second).
bool PatternDrivesLogic(const InstrumentState& state)
{
    auto it = state.levelSets.find(state.selectedLevelSet);
    if (it == state.levelSets.end())
        return false;
    const double vdd = IovddVolts(state);
    return it->second.levels[0] >= kLogicHigh * vdd && it->second.levels[1] <= kLogicLow * vdd;
}

const ViChannel* Forcing(const InstrumentState& state, const std::string& name)
{
    const ViChannel* ch = state.channel(name);
    return ch && ch->connected && ch->kind != ForceKind::None ? ch : nullptr;
}

double DiodeDrop(double dropAt100uA, double amps)
{
    return std::max(0.0, dropAt100uA + kDiodeSlope * Ln(amps / kDiodeCurrent));
}

// A forced current: the voltage it develops, or with no path the clamp.
double ClampReading(std::optional<double> volts, double amps)
{
    if (!volts)
        return amps > 0.0 ? kClampVolts : amps < 0.0 ? -kClampVolts : 0.0;
    return std::clamp(*volts, -kClampVolts, kClampVolts);
}

const Route* DirectRoute(const std::string& channel)
{
    for (const Route& r : kRoutes)
        if (!r.relay && channel == r.channel)
            return &r;
    return nullptr;
}

int FuseOfChannel(const std::string& channel)
{
    for (int n = 0; n < kFuses; ++n)
        if (channel == kFuseChannels[n])
            return n;
    return -1;
}

bool KnownChannel(const std::string& channel)
{
    return channel == kSharedChannel || DirectRoute(channel) || FuseOfChannel(channel) >= 0;
}

bool PulseHolds(int siteIndex, int fuse, const InstrumentState& state)
{
    const ViChannel* ch = Forcing(state, kFuseChannels[fuse]);
    return state.siteActive(siteIndex) && ch && ch->kind == ForceKind::Voltage && ch->value >= kFuseBlowVolts;
}

bool ReferenceDrives(const DieState& die, const InstrumentState& state)
{
    return die.referenceOn && DieRuns(state);
}

// The voltage on `pad` with `amps` forced into it; nullopt: no path.
std::optional<double> PadAtCurrent(const DieParams& p, const DieState& s, Pad pad, double amps,
                                   const InstrumentState& state)
{
    const int k = PadIndex(pad);
    if (p.padFault[k] == PadFault::Open)
        return std::nullopt;
    if (p.padFault[k] == PadFault::Short)
        return amps * kShortOhms;
    if (pad == Pad::Vref && ReferenceDrives(s, state))
        return TrimmedReference(p, s.fuseBlown);
    if (amps < 0.0)
        return -DiodeDrop(p.groundDiode[k], -amps);
    if (amps > 0.0) {
        const Rail rail = PadOf(pad).rail;
        if (rail == Rail::None || p.padFault[k] == PadFault::RailDiodeOpen)
            return std::nullopt;
        const Supply* supply = state.supply(rail == Rail::Vcc ? kVcc : kIovdd);
        if (!supply || !supply->connected)
            return std::nullopt;  // the rail floats: nothing sinks the current
        return supply->volts + DiodeDrop(p.railDiode[k], amps);
    }
    return 0.0;  // no current, nothing biases the pad
}

// What the die's own circuits see on a direct pad (the converter's inputs).
double PadSeenByDie(const DieParams& p, const DieState& s, Pad pad, const InstrumentState& state)
{
    const double inside = pad == Pad::Vref && ReferenceDrives(s, state) ? TrimmedReference(p, s.fuseBlown) : 0.0;
    const PadFault fault = p.padFault[PadIndex(pad)];
    if (fault == PadFault::Short)
        return 0.0;
    const ViChannel* ch = Forcing(state, PadOf(pad).name);
    if (fault == PadFault::Open || !ch)
        return inside;
    if (ch->kind == ForceKind::Voltage)
        return ch->value;
    return ClampReading(PadAtCurrent(p, s, pad, ch->value, state), ch->value);
}

}  // namespace

void DeviceModel::load(int siteIndex, std::optional<DieParams> die)
{
    if (siteIndex < 0 || siteIndex >= kSites)
        return;
    if (die)
        sites_[siteIndex] = Site{*die, DieState(die->noiseSeed)};
    else
        sites_[siteIndex].reset();
}

const DieParams* DeviceModel::die(int siteIndex) const
{
    if (siteIndex < 0 || siteIndex >= kSites || !sites_[siteIndex])
        return nullptr;
    return &sites_[siteIndex]->params;
}

const DieState* DeviceModel::dieState(int siteIndex) const
{
    if (siteIndex < 0 || siteIndex >= kSites || !sites_[siteIndex])
        return nullptr;
    return &sites_[siteIndex]->state;
}

void DeviceModel::followPower(const InstrumentState& state)
{
    if (DieRuns(state))
        return;
    for (auto& site : sites_) {
        if (site) {
            site->state.referenceOn = false;
            site->state.powerDownCommanded = false;
        }
    }
}

double DeviceModel::viReading(const Site* site, const std::string& channel, const InstrumentState& state) const
{
    const ViChannel* ch = Forcing(state, channel);
    if (!ch)
        return 0.0;
    if (ch->kind == ForceKind::Voltage)
        return ch->value;
    const double amps = ch->value;
    std::optional<double> volts;
    if (!site)
        return ClampReading(volts, amps);

    if (const int fuse = FuseOfChannel(channel); fuse >= 0) {
        if (!site->state.fuseBlown[fuse])
            volts = amps * kFuseOhms;
    } else if (channel == kSharedChannel) {
        // Pads switched onto the shared channel together are in parallel:
        // the current takes the path with the smallest drop.
        if (state.relayClosed(kSharedRelay)) {
            for (const Route& r : kRoutes) {
                if (!r.relay || !state.relayClosed(r.relay))
                    continue;
                auto v = PadAtCurrent(site->params, site->state, r.pad, amps, state);
                if (v && (!volts || std::fabs(*v) < std::fabs(*volts)))
                    volts = v;
            }
        }
    } else if (const Route* r = DirectRoute(channel)) {
        volts = PadAtCurrent(site->params, site->state, r->pad, amps, state);
    }
    return ClampReading(volts, amps);
}

double DeviceModel::supplyReading(const Site* site, const std::string& name, const InstrumentState& state) const
{
    const Supply* supply = state.supply(name);
    if (!supply || !supply->connected || supply->volts <= 0.0 || !site)
        return 0.0;
    const DieParams& p = site->params;
    const DieState& s = site->state;
    const bool vcc = name == kVcc;
    double amps = vcc ? p.vccLeakage : p.iovddLeakage;
    const bool lowPower = s.powerDownCommanded && ChipSelect(state) == Logic::High;
    if (DieRuns(state) && !lowPower) {
        if (vcc)
            amps += p.vccOperating - (s.referenceOn ? 0.0 : p.referenceCurrent);
        else
            amps += p.iovddOperating;
    }
    return std::min(amps, supply->currentLimit);
}

std::vector<RecordWrite> DeviceModel::measure(MeasureKind kind, const std::string& name,
                                              const InstrumentState& state)
{
    followPower(state);
    const bool known = kind == MeasureKind::Supply ? (name == kVcc || name == kIovdd) : KnownChannel(name);
    if (!known)
        return {};  // the tester has no such resource: nothing is written
    SiteReadings readings;
    for (int s = 0; s < kSites; ++s) {
        if (!state.siteActive(s))
            continue;
        const Site* site = sites_[s] ? &*sites_[s] : nullptr;
        readings[s] = kind == MeasureKind::Supply ? supplyReading(site, name, state) : viReading(site, name, state);
    }
    return ConsecutiveRecords(name, readings);
}

void DeviceModel::patternRun(const PatternRun& run, InstrumentState& state)
{
    followPower(state);
    if (!DieRuns(state) || ChipSelect(state) != Logic::Low || !PatternDrivesLogic(state))
        return;
    for (int s = 0; s < kSites; ++s) {
        if (!sites_[s] || !state.siteActive(s))
            continue;
        const DieParams& p = sites_[s]->params;
        DieState& d = sites_[s]->state;
        for (const Segment& seg : kSegments) {
            if (run.first > seg.first || run.last < seg.last || !state.pinGroupConnected(seg.pinGroup))
                continue;
            switch (seg.action) {
            case Action::PowerDown:
                d.referenceOn = false;
                d.powerDownCommanded = true;
                break;
            case Action::ReferenceOn:
                d.referenceOn = true;
                d.powerDownCommanded = false;
                break;
            case Action::Convert: {
                d.powerDownCommanded = false;
                const double vin = PadSeenByDie(p, d, Pad::Bat, state) / 4.0;
                const double vref = PadSeenByDie(p, d, Pad::Vref, state);
                const int code = ConvertCode(p, d.noise, vin, vref);
                for (int b = kCodeBits - 1; b >= 0; --b)
                    if (code >> b & 1)
                        state.fails[s].push_back(kLsbAddress - b);
                break;
            }
            }
        }
    }
}

void DeviceModel::instrumentsChanged(const InstrumentState& state)
{
    followPower(state);
    for (int s = 0; s < kSites; ++s)
        if (sites_[s])
            for (int n = 0; n < kFuses; ++n)
                if (!PulseHolds(s, n, state))
                    sites_[s]->state.pulseSeconds[n] = 0.0;
}

void DeviceModel::timePassed(double seconds, const InstrumentState& state)
{
    followPower(state);
    for (int s = 0; s < kSites; ++s) {
        if (!sites_[s])
            continue;
        Site& site = *sites_[s];
        for (int n = 0; n < kFuses; ++n) {
            if (!PulseHolds(s, n, state)) {
                site.state.pulseSeconds[n] = 0.0;
                continue;
            }
            site.state.pulseSeconds[n] += seconds;
            if (site.state.pulseSeconds[n] + kTimeSlack >= kFuseBlowSeconds && !site.params.fuseWontBlow[n])
                site.state.fuseBlown[n] = true;
        }
    }
}

}  // namespace vt
