#include "hostile_input.h"

#include <climits>
#include <cstring>
#include <limits>

#include "program/frame/measure_result.h"

namespace fuzz {

std::uint8_t FuzzInput::byte()
{
    if (next_ >= size_)
        return 0;
    const std::size_t at = fromBack_ ? size_ - 1 - next_ : next_;
    ++next_;
    return data_[at];
}

std::uint16_t FuzzInput::u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
std::uint32_t FuzzInput::u32() { return u16() | static_cast<std::uint32_t>(u16()) << 16; }
std::uint64_t FuzzInput::u64() { return u32() | static_cast<std::uint64_t>(u32()) << 32; }

namespace {

// Names a host might put into a record instead of the one measured.
const char* const kOtherNames[] = {
    "BAT", "AUX", "Vref", "CS", "PIN_OS", "VCC", "IOVDD", "Vref1", "VCC ", "vref", "",
};

// What a good die reads, by what the instruments do: the centre of the
// program's window and its half width.  Input byte 0 gives the centre, so
// an input that has run out answers like a good die.
const struct {
    double centre, halfWidth;
} kGood[] = {
    /* centre   half width */
    {-0.55,     0.25},     // pad at -100 uA, V
    {0.55,      0.25},     // pad at +100 uA, V
    {2.501,     0.15},     // reference at 0 A, V (a value the program never forces)
    {456e-6,    184e-6},   // supply current on its 0.9 mA range, A
    {0.5e-6,    1e-6},     // leakage per supply on its 9 uA range, A
};
enum { kPadDown, kPadUp, kReference, kSupplyCurrent, kLeakage };

// 257 and -255: a low byte of 1 under higher bits.
const int kOddFlags[] = {2, -1, 257, -255, INT_MIN, INT_MAX};
const int kOddSiteIndices[] = {-1, 2, INT_MIN, INT_MAX};
// Addresses whose weight 2^(44 - a) wraps, overflows or underflows.
const int kOddAddresses[] = {
    INT_MIN, INT_MAX, INT_MIN + 44, INT_MIN + 45, -1, 0, 44 - 1023, 44 - 1024, 44 + 1074, 44 + 1075,
};

template <typename T, std::size_t N>
T Choose(FuzzInput& in, const T (&table)[N])
{
    return table[in.pick(static_cast<int>(N))];
}

}  // namespace

int HostileResponder::goodReading(vt::MeasureKind kind, const std::string& name, const vt::InstrumentState& state)
{
    if (kind == vt::MeasureKind::Supply) {
        const vt::Supply* supply = state.supply(name);
        return supply && supply->range == 0 ? kLeakage : kSupplyCurrent;
    }
    const vt::ViChannel* channel = state.channel(name);
    if (channel && channel->kind == vt::ForceKind::Current && channel->value != 0.0)
        return channel->value < 0 ? kPadDown : kPadUp;
    return kReference;
}

double HostileResponder::value(int good)
{
    const int kind = in_.pick(16);
    if (kind <= 8 || kind == 15) {
        // A good die's reading, at most a third of the half width beyond
        // either limit; or (15) a reading of another kind of measurement.
        const auto& g = kind == 15 ? Choose(in_, kGood) : kGood[good];
        return g.centre + g.halfWidth * static_cast<std::int8_t>(in_.byte()) / 96.0;
    }
    const double sign = in_.byte() & 1 ? -1.0 : 1.0;
    switch (kind) {
    case 9: {
        std::uint64_t bits = 0x7ff8000000000000ull | in_.u16();
        double nan;
        std::memcpy(&nan, &bits, sizeof nan);
        return sign * nan;
    }
    case 10: return sign * std::numeric_limits<double>::infinity();
    case 11: return sign * std::numeric_limits<double>::max();
    case 12: return sign * std::numeric_limits<double>::denorm_min();
    case 13: return sign * (in_.byte() & 1 ? std::numeric_limits<double>::min() : 0.0);
    default: {
        std::uint64_t bits = in_.u64();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        return any;
    }
    }
}

int HostileResponder::siteIndex()
{
    switch (in_.pick(8)) {
    case 0: case 1: case 2: return 0;
    case 3: case 4: case 5: return 1;
    case 6: return Choose(in_, kOddSiteIndices);
    default: return static_cast<int>(in_.u32());
    }
}

std::string HostileResponder::name(const std::string& measured)
{
    switch (in_.pick(8)) {
    case 4: return Choose(in_, kOtherNames);
    case 5: return measured + static_cast<char>(in_.byte());        // longer: no match
    case 6: return measured.substr(0, measured.size() - 1);          // a prefix: no match
    case 7: {                                                        // any bytes, NULs included
        std::string any(in_.byte() % (RESULT_NAME_BYTES + 3), '\0');
        for (char& c : any)
            c = static_cast<char>(in_.byte());
        return any;
    }
    default: return measured;
    }
}

vt::RecordWrite HostileResponder::record(const std::string& measured, int good)
{
    vt::RecordWrite w;
    switch (in_.pick(4)) {
    case 2: w.index = RESULT_RECORDS - 1; break;
    case 3: w.index = in_.byte() % RESULT_RECORDS; break;
    default: w.index = in_.pick(4); break;
    }
    w.name = name(measured);
    w.nameWithoutNul = in_.pick(8) == 7;
    w.siteIndex = siteIndex();
    w.value = value(good);
    return w;
}

std::vector<vt::RecordWrite> HostileResponder::measure(vt::MeasureKind kind, const std::string& name,
                                                       const vt::InstrumentState& state)
{
    const int good = goodReading(kind, name, state);
    std::vector<vt::RecordWrite> out;
    switch (in_.pick(8)) {
    case 0: case 1: case 2: case 3: {  // as a tester writes them, now and then from a later record on
        int index = in_.pick(4) == 3 ? in_.byte() % RESULT_RECORDS : 0;
        for (int s = 0; s < vt::kSites; ++s)
            if (in_.pick(8) != 7)  // a site missing now and then
                out.push_back({index++ % RESULT_RECORDS, name, false, s, value(good)});
        break;
    }
    case 4: break;  // nothing recorded at all
    default:
        for (int n = 1 + in_.pick(8); n > 0; --n)
            out.push_back(record(name, good));
    }
    return out;
}

int HostileResponder::address()
{
    switch (in_.pick(6)) {
    case 3: return Choose(in_, kOddAddresses);
    case 4: case 5: return static_cast<int>(in_.u32());
    default: return 23 + in_.byte() % 26;  // inside the conversion lines
    }
}

std::vector<int> HostileResponder::failList()
{
    std::vector<int> fails;
    switch (in_.pick(4)) {
    case 0: {  // one conversion of about the expected code: bit b fails at address 44 - b
        const int code = 410 + static_cast<std::int8_t>(in_.byte()) / 6;
        for (int b = 11; b >= 0; --b)
            if (code >> b & 1)
                fails.push_back(44 - b);
        break;
    }
    case 1: {  // any 12-bit code with up to four fraction bits (addresses 45..48) below it
        const int code = in_.u16();
        for (int b = 11; b >= -4; --b)
            if (code >> (b + 4) & 1)
                fails.push_back(44 - b);
        break;
    }
    case 2: break;  // no fail at all
    default:        // up to 255 fails anywhere
        for (int n = in_.pick(3) == 0 ? in_.byte() : in_.byte() % 16; n > 0; --n)
            fails.push_back(address());
    }
    return fails;
}

void HostileResponder::patternRun(const vt::PatternRun&, vt::InstrumentState& state)
{
    for (auto& fails : state.fails)
        fails = failList();
    for (auto& count : state.reportedFailCount) {
        switch (in_.pick(8)) {
        case 5: count = in_.pick(2) ? INT_MIN : -1 - in_.byte(); break;
        case 6: count = 0; break;
        case 7: count = in_.u16() % (kMaxReportedFails + 1); break;
        default: break;  // the count of the logged fails
        }
    }
}

void HostileResponder::nextSiteWords(vt::Host& host)
{
    for (int& flag : host.state.siteFlags) {
        switch (in_.pick(8)) {
        case 4: case 5: flag = 0; break;
        case 6: flag = Choose(in_, kOddFlags); break;
        case 7: flag = static_cast<int>(in_.u32()); break;
        default: flag = 1; break;
        }
    }
    host.extraSiteWords.resize(in_.pick(3));
    for (int& word : host.extraSiteWords)
        word = static_cast<int>(in_.u32());
}

}  // namespace fuzz
