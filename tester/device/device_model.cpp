#include "tester/device/device_model.h"

#include <algorithm>
#include <bit>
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
constexpr int kSharedRelayBit = static_cast<int>(std::size(kRoutes));  // beside the routes' bits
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

}  // namespace

// The ids of every name the model looks at, in the table of the state it
// last saw.  The table only grows, so they are looked up again only when it
// is another table or has new names (one the model wants may be among them).
struct DeviceModel::Names {
    std::uint64_t table = 0;
    int size = -1;
    NameId vcc, iovdd, cs, shared, sharedRelay;
    std::array<NameId, kFuses> fuse;
    std::array<NameId, std::size(kRoutes)> routeChannel, routeRelay;
    std::array<NameId, kPadCount> padChannel;  // a direct pad's channel has the pad's name
    std::array<NameId, std::size(kSegments)> segmentGroup;
    // By relay id: the bits of the model's closed-relay set it switches.
    std::vector<std::uint32_t> relayBits;
    // By channel id: what the channel reaches on the board.
    struct ChannelUse {
        enum Kind : std::uint8_t { None, Fuse, Shared, Direct } kind = None;
        std::uint8_t index = 0;  // the fuse, or the direct route
    };
    std::vector<ChannelUse> channelUse;

    // true when the ids were looked up again.  Every entry point of the
    // model asks, so the answer for a table that has not moved is inline.
    bool follow(const InstrumentNames& names) { return moved(names) && lookUp(names); }
    bool moved(const InstrumentNames& names) const { return names.serial() != table || names.size() != size; }

    [[gnu::noinline]] bool lookUp(const InstrumentNames& names)
    {
        table = names.serial();
        size = names.size();
        vcc = names.find(kVcc);
        iovdd = names.find(kIovdd);
        cs = names.find("CS");
        shared = names.find(kSharedChannel);
        sharedRelay = names.find(kSharedRelay);
        for (int n = 0; n < kFuses; ++n)
            fuse[n] = names.find(kFuseChannels[n]);
        for (size_t r = 0; r < std::size(kRoutes); ++r) {
            routeChannel[r] = names.find(kRoutes[r].channel);
            routeRelay[r] = kRoutes[r].relay ? names.find(kRoutes[r].relay) : NameId{};
        }
        for (int k = 0; k < kPadCount; ++k)
            padChannel[k] = names.find(PadOf(static_cast<Pad>(k)).name);
        for (size_t g = 0; g < std::size(kSegments); ++g)
            segmentGroup[g] = names.find(kSegments[g].pinGroup);
        relayBits.assign(static_cast<size_t>(size), 0);
        if (sharedRelay.known())
            relayBits[sharedRelay.value] |= std::uint32_t{1} << kSharedRelayBit;
        for (size_t r = 0; r < std::size(kRoutes); ++r)
            if (routeRelay[r].known())
                relayBits[routeRelay[r].value] |= std::uint32_t{1} << r;
        // A fuse channel first, then the shared one, then the first direct route.
        channelUse.assign(static_cast<size_t>(size), {});
        for (size_t r = std::size(kRoutes); r-- > 0;)
            if (!kRoutes[r].relay && routeChannel[r].known())
                channelUse[routeChannel[r].value] = {ChannelUse::Direct, static_cast<std::uint8_t>(r)};
        if (shared.known())
            channelUse[shared.value] = {ChannelUse::Shared, 0};
        for (int f = kFuses; f-- > 0;)
            if (fuse[f].known())
                channelUse[fuse[f].value] = {ChannelUse::Fuse, static_cast<std::uint8_t>(f)};
        return true;
    }
};

namespace {

using Names = DeviceModel::Names;

bool SupplyAt(const InstrumentState& state, NameId supply, double volts)
{
    const Supply* s = state.supply(supply);
    return s && s->connected && s->volts >= volts;
}

bool DieRuns(const InstrumentState& state, const Names& n)
{
    return SupplyAt(state, n.vcc, kRunVolts) && SupplyAt(state, n.iovdd, kRunVolts);
}

double IovddVolts(const InstrumentState& state, const Names& n)
{
    const Supply* s = state.supply(n.iovdd);
    return s && s->connected ? s->volts : 0.0;
}

// CS is driven by a VI channel; anything but a forced voltage leaves it floating.
Logic ChipSelect(const InstrumentState& state, const Names& n)
{
    const ViChannel* cs = state.channel(n.cs);
    if (!cs || !cs->connected || cs->kind != ForceKind::Voltage)
        return Logic::Floating;
    const double vdd = IovddVolts(state, n);
    if (cs->value >= kLogicHigh * vdd)
        return Logic::High;
    if (cs->value <= kLogicLow * vdd)
        return Logic::Low;
    return Logic::Floating;
}

// The selected level set drives valid logic levels (drive high first, drive low second).
bool PatternDrivesLogic(const InstrumentState& state, const Names& n)
{
    const LevelSet* set = state.selectedLevels();
    if (!set)
        return false;
    const double vdd = IovddVolts(state, n);
    return set->levels[0] >= kLogicHigh * vdd && set->levels[1] <= kLogicLow * vdd;
}

const ViChannel* Forcing(const InstrumentState& state, NameId channel)
{
    const ViChannel* ch = state.channel(channel);
    return ch && ch->connected && ch->kind != ForceKind::None ? ch : nullptr;
}

double DiodeDrop(double dropAt100uA, double amps, LastLog& ln)
{
    return std::max(0.0, dropAt100uA + kDiodeSlope * ln(amps / kDiodeCurrent));
}

// A forced current: the voltage it develops, or with no path the clamp.
double ClampReading(std::optional<double> volts, double amps)
{
    if (!volts)
        return amps > 0.0 ? kClampVolts : amps < 0.0 ? -kClampVolts : 0.0;
    return std::clamp(*volts, -kClampVolts, kClampVolts);
}

Names::ChannelUse UseOf(NameId channel, const Names& n)
{
    return channel.known() && static_cast<size_t>(channel.value) < n.channelUse.size() ? n.channelUse[channel.value]
                                                                                      : Names::ChannelUse{};
}

int FuseOfChannel(NameId channel, const Names& n)
{
    const Names::ChannelUse use = UseOf(channel, n);
    return use.kind == Names::ChannelUse::Fuse ? use.index : -1;
}

// What the tester has, by id; by name for one the host has never set up
// (it measures an instrument in its reset state).
bool KnownResource(MeasureKind kind, NameId id, const Names& n)
{
    if (kind == MeasureKind::Supply)
        return id == n.vcc || id == n.iovdd;
    return UseOf(id, n).kind != Names::ChannelUse::None;
}

bool KnownResource(MeasureKind kind, std::string_view name)
{
    if (kind == MeasureKind::Supply)
        return name == kVcc || name == kIovdd;
    auto named = [&](const char* resource) { return resource && name == resource; };
    return named(kSharedChannel) || std::any_of(std::begin(kRoutes), std::end(kRoutes), [&](const Route& r) {
               return !r.relay && named(r.channel);
           }) || std::any_of(std::begin(kFuseChannels), std::end(kFuseChannels), named);
}

// Per fuse pad: a blow pulse on it now (a site must be active as well).
std::array<bool, kFuses> BlowPulses(const InstrumentState& state, const Names& n)
{
    std::array<bool, kFuses> pulse{};
    for (int f = 0; f < kFuses; ++f) {
        const ViChannel* ch = Forcing(state, n.fuse[f]);
        pulse[f] = ch && ch->kind == ForceKind::Voltage && ch->value >= kFuseBlowVolts;
    }
    return pulse;
}

bool SameSites(const std::array<int, kSites>& a, const std::array<int, kSites>& b)
{
    for (int s = 0; s < kSites; ++s)
        if (a[s] != b[s])
            return false;
    return true;
}

bool AnyPulse(const std::array<bool, kFuses>& pulse)
{
    for (bool on : pulse)
        if (on)
            return true;
    return false;
}

// The bits of relaysClosed_ that `relay` switches (none: a relay the
// model does not route through).
std::uint32_t RelayBits(NameId relay, const Names& n)
{
    return relay.known() && static_cast<size_t>(relay.value) < n.relayBits.size() ? n.relayBits[relay.value] : 0;
}

std::uint32_t ClosedRelays(const InstrumentState& state, const Names& n)
{
    std::uint32_t closed = state.relayClosed(n.sharedRelay) ? std::uint32_t{1} << kSharedRelayBit : 0;
    for (size_t r = 0; r < std::size(kRoutes); ++r)
        if (kRoutes[r].relay && state.relayClosed(n.routeRelay[r]))
            closed |= std::uint32_t{1} << r;
    return closed;
}

bool ReferenceDrives(const DieState& die, const InstrumentState& state, const Names& n)
{
    return die.referenceOn && DieRuns(state, n);
}

// The voltage on `pad` with `amps` forced into it; nullopt: no path.
std::optional<double> PadAtCurrent(const DieParams& p, const DieState& s, Pad pad, double amps,
                                   const InstrumentState& state, const Names& n, LastLog& ln)
{
    const int k = PadIndex(pad);
    if (p.padFault[k] == PadFault::Open)
        return std::nullopt;
    if (p.padFault[k] == PadFault::Short)
        return amps * kShortOhms;
    if (pad == Pad::Vref && ReferenceDrives(s, state, n))
        return TrimmedReference(p, s.fuseBlown);
    if (amps < 0.0)
        return -DiodeDrop(p.groundDiode[k], -amps, ln);
    if (amps > 0.0) {
        const Rail rail = PadOf(pad).rail;
        if (rail == Rail::None || p.padFault[k] == PadFault::RailDiodeOpen)
            return std::nullopt;
        const Supply* supply = state.supply(rail == Rail::Vcc ? n.vcc : n.iovdd);
        if (!supply || !supply->connected)
            return std::nullopt;  // the rail floats: nothing sinks the current
        return supply->volts + DiodeDrop(p.railDiode[k], amps, ln);
    }
    return 0.0;  // no current, nothing biases the pad
}

// What the circuits of a running die see on a direct pad (the converter's
// inputs): its reference drives Vref whenever it is on.
double PadSeenByDie(const DieParams& p, const DieState& s, Pad pad, const InstrumentState& state, const Names& n,
                    LastLog& ln)
{
    const double inside = pad == Pad::Vref && s.referenceOn ? TrimmedReference(p, s.fuseBlown) : 0.0;
    const PadFault fault = p.padFault[PadIndex(pad)];
    if (fault == PadFault::Short)
        return 0.0;
    const ViChannel* ch = Forcing(state, n.padChannel[PadIndex(pad)]);
    if (fault == PadFault::Open || !ch)
        return inside;
    if (ch->kind == ForceKind::Voltage)
        return ch->value;
    return ClampReading(PadAtCurrent(p, s, pad, ch->value, state, n, ln), ch->value);
}

}  // namespace

DeviceModel::DeviceModel() : names_(std::make_unique<Names>()) {}
DeviceModel::~DeviceModel() = default;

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

[[gnu::noinline]] bool DeviceModel::followPower(const InstrumentState& state)
{
    names_->follow(state.names);
    if (DieRuns(state, *names_))
        return true;
    for (auto& site : sites_) {
        if (site) {
            site->state.referenceOn = false;
            site->state.powerDownCommanded = false;
        }
    }
    return false;
}

double DeviceModel::viReading(const Site* site, NameId channel, const ViChannel* forcing,
                              const InstrumentState& state) const
{
    const Names& n = *names_;
    if (!forcing)
        return 0.0;
    if (forcing->kind == ForceKind::Voltage)
        return forcing->value;
    const double amps = forcing->value;
    std::optional<double> volts;
    if (!site)
        return ClampReading(volts, amps);

    const Names::ChannelUse use = UseOf(channel, n);
    if (use.kind == Names::ChannelUse::Fuse) {
        if (!site->state.fuseBlown[use.index])
            volts = amps * kFuseOhms;
    } else if (use.kind == Names::ChannelUse::Shared) {
        // Pads switched onto the shared channel together are in parallel:
        // the current takes the path with the smallest drop.
        if (relaysClosed_ >> kSharedRelayBit & 1) {
            constexpr std::uint32_t kRouteBits = (std::uint32_t{1} << kSharedRelayBit) - 1;
            for (std::uint32_t closed = relaysClosed_ & kRouteBits; closed; closed &= closed - 1) {
                const int r = std::countr_zero(closed);
                auto v = PadAtCurrent(site->params, site->state, kRoutes[r].pad, amps, state, n, lastLog_);
                if (v && (!volts || std::fabs(*v) < std::fabs(*volts)))
                    volts = v;
            }
        }
    } else if (use.kind == Names::ChannelUse::Direct) {
        volts = PadAtCurrent(site->params, site->state, kRoutes[use.index].pad, amps, state, n, lastLog_);
    }
    return ClampReading(volts, amps);
}

double DeviceModel::supplyReading(const Site* site, NameId name, const InstrumentState& state) const
{
    const Names& n = *names_;
    const Supply* supply = state.supply(name);
    if (!supply || !supply->connected || supply->volts <= 0.0 || !site)
        return 0.0;
    const DieParams& p = site->params;
    const DieState& s = site->state;
    const bool vcc = name == n.vcc;
    double amps = vcc ? p.vccLeakage : p.iovddLeakage;
    const bool lowPower = s.powerDownCommanded && ChipSelect(state, n) == Logic::High;
    if (DieRuns(state, n) && !lowPower) {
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
    SiteReadings r;
    readings(kind, state.names.find(std::string_view(name)), name, state, r);
    return ConsecutiveRecords(name, r);
}

bool DeviceModel::readings(MeasureKind kind, NameId id, std::string_view name, const InstrumentState& state,
                           SiteReadings& readings)
{
    if (names_->follow(state.names))
        instrumentsChanged(state);
    const Names& n = *names_;
    readings = {};
    if (!(id.known() ? KnownResource(kind, id, n) : KnownResource(kind, name)))
        return true;  // the tester has no such resource: nothing is written
    const ViChannel* forcing = kind == MeasureKind::Vi ? Forcing(state, id) : nullptr;  // the same for both sites
    for (int s = 0; s < kSites; ++s) {
        if (!state.siteActive(s))
            continue;
        const Site* site = sites_[s] ? &*sites_[s] : nullptr;
        readings[s] =
            kind == MeasureKind::Supply ? supplyReading(site, id, state) : viReading(site, id, forcing, state);
    }
    return true;
}

void DeviceModel::patternRun(const PatternRun& run, InstrumentState& state)
{
    const Names& n = *names_;
    if (!followPower(state) || ChipSelect(state, n) != Logic::Low || !PatternDrivesLogic(state, n))
        return;
    // The segments the run covers whole, with their pin group connected.
    std::array<bool, std::size(kSegments)> covered{};
    for (size_t g = 0; g < std::size(kSegments); ++g)
        covered[g] = run.first <= kSegments[g].first && run.last >= kSegments[g].last &&
                     state.pinGroupConnected(n.segmentGroup[g]);
    for (int s = 0; s < kSites; ++s) {
        if (!sites_[s] || !state.siteActive(s))
            continue;
        const DieParams& p = sites_[s]->params;
        DieState& d = sites_[s]->state;
        for (size_t g = 0; g < std::size(kSegments); ++g) {
            if (!covered[g])
                continue;
            switch (kSegments[g].action) {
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
                const double vin = PadSeenByDie(p, d, Pad::Bat, state, n, lastLog_) / 4.0;
                const double vref = PadSeenByDie(p, d, Pad::Vref, state, n, lastLog_);
                // The result bits that read 1, the highest first.
                const int code = ConvertCode(p, d.noise, vin, vref);
                for (unsigned bits = static_cast<unsigned>(code); bits;) {
                    const int b = std::bit_width(bits) - 1;
                    state.fails[s].push_back(kLsbAddress - b);
                    bits &= ~(1u << b);
                }
                break;
            }
            }
        }
    }
}

[[gnu::noinline]] void DeviceModel::followPulses(const InstrumentState& state)
{
    pulse_ = BlowPulses(state, *names_);
    breakPulses(state);
}

[[gnu::noinline]] void DeviceModel::breakPulses(const InstrumentState& state)
{
    sitesSeen_ = state.siteFlags;
    for (int s = 0; s < kSites; ++s)
        if (sites_[s])
            for (int n = 0; n < kFuses; ++n)
                if (!pulse_[n] || !state.siteActive(s))
                    sites_[s]->state.pulseSeconds[n] = 0.0;
}

void DeviceModel::instrumentsChanged(const InstrumentState& state)
{
    followPower(state);
    relaysClosed_ = ClosedRelays(state, *names_);
    followPulses(state);
}

// Only the supplies change whether the die runs, and only the fuse
// channels and the site set a pulse; relays and pin groups matter to a
// measurement or a pattern run, which look at them then.  The host also
// disables a failed site without a call: that shows as a site set other
// than the one the pulses were last broken by.  Most changes touch none of
// that, so the work for them is done out of line (and called last, so
// that the common case saves no registers).
void DeviceModel::changed(const InstrumentState& state, InstrumentChange change)
{
    if (names_->moved(state.names))
        return renamed(state);  // new names: one the model wants may be among them
    switch (change.kind) {
    case InstrumentChange::Relay:
        if (!change.id.known())
            return everyRelaySwitched(state);
        if (const std::uint32_t bits = RelayBits(change.id, *names_))
            relaysClosed_ = state.relayClosed(change.id) ? relaysClosed_ | bits : relaysClosed_ & ~bits;
        break;
    case InstrumentChange::Channel:
        if (FuseOfChannel(change.id, *names_) >= 0)
            return followPulses(state);
        break;
    case InstrumentChange::Supply:
        return supplyChanged(state);
    case InstrumentChange::Sites:
        return breakPulses(state);
    default:
        break;
    }
    followSites(state);
}

void DeviceModel::followSites(const InstrumentState& state)
{
    if (!SameSites(state.siteFlags, sitesSeen_))
        breakPulses(state);
}

[[gnu::noinline]] void DeviceModel::renamed(const InstrumentState& state)
{
    names_->lookUp(state.names);
    instrumentsChanged(state);
}

[[gnu::noinline]] void DeviceModel::everyRelaySwitched(const InstrumentState& state)
{
    relaysClosed_ = ClosedRelays(state, *names_);
    followSites(state);
}

[[gnu::noinline]] void DeviceModel::supplyChanged(const InstrumentState& state)
{
    followPower(state);
    followSites(state);
}

// Waiting changes no instrument: only the pulses held through it grow.
void DeviceModel::timePassed(double seconds, const InstrumentState& state)
{
    if (names_->follow(state.names))
        instrumentsChanged(state);
    if (!AnyPulse(pulse_))
        return;  // each pulse was broken when it stopped
    sitesSeen_ = state.siteFlags;
    for (int s = 0; s < kSites; ++s) {
        if (!sites_[s])
            continue;
        Site& site = *sites_[s];
        for (int n = 0; n < kFuses; ++n) {
            if (!pulse_[n] || !state.siteActive(s)) {
                site.state.pulseSeconds[n] = 0.0;
                continue;
            }
            site.state.pulseSeconds[n] += seconds;
            if (site.state.pulseSeconds[n] + kTimeSlack >= kFuseBlowSeconds && !site.params.fuseWontBlow[n])
                site.state.fuseBlown[n] = true;
        }
    }
}

std::vector<ModelPath> ModelBoardPaths()
{
    std::vector<ModelPath> paths;
    for (const Route& r : kRoutes) {
        ModelPath p{r.channel, PadOf(r.pad).name, {}};
        if (r.relay)
            p.relays = {kSharedRelay, r.relay};
        paths.push_back(p);
    }
    for (const char* fuse : kFuseChannels)
        paths.push_back({fuse, fuse, {}});
    return paths;
}

}  // namespace vt
