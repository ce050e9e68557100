/*
 * Turns a wafer's result and the lot's stop state into one byte string and back. Each struct has a
 * single field list, run by both the encoder and the decoder, so the order in that list is the
 * byte layout. Nested vectors go as a count followed by their elements: dice, each with its rows,
 * then touchdowns, with the stop reason and exit status last.
 */
#include "wafer_record.h"

#include "tester/flow/byte_fields.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vt {
namespace {

constexpr std::uint32_t kMagic = 0x57524432;  // "WRD2"

using Out = ByteFieldsOut;
using In = ByteFieldsIn;

// One field list per type serves both directions.
template <typename Io, typename Row>
bool Fields(Io& io, Row& r)
{
    return io.raw(r.testNumber) && io.raw(r.flowIndex) && io.text(r.item) && io.raw(r.condition) &&
           io.text(r.conditionUnit) && io.raw(r.value) && io.text(r.unit) && io.raw(r.low) && io.raw(r.high) &&
           io.raw(r.pass);
}

// The rows are not in this list: both callers handle their count and contents right after it.
template <typename Io, typename Die>
bool DieFields(Io& io, Die& d)
{
    return io.raw(d.wafer) && io.raw(d.position.x) && io.raw(d.position.y) && io.raw(d.site) &&
           io.raw(d.touchdown) && io.raw(d.bin) && io.raw(d.partId) && io.raw(d.testSeconds) && io.raw(d.trimCode);
}

template <typename Io, typename Wafer>
bool WaferFields(Io& io, Wafer& w)
{
    return io.raw(w.number) && io.text(w.id) && io.raw(w.startClock) && io.raw(w.endClock) && io.raw(w.startTime) &&
           io.raw(w.finishTime);
}

// The per-item arrays go whole, so the layout depends on kFlowItems and items not run travel too.
template <typename Io, typename Time>
bool TimeFields(Io& io, Time& t)
{
    return io.raw(t.total) && io.raw(t.item) && io.raw(t.floor) && io.raw(t.ran) && io.raw(t.eot) &&
           io.raw(t.eotFloor);
}

bool Put(Out& o, const TestedRow& r) { return Fields(o, const_cast<TestedRow&>(r)); }

}  // namespace

// Neither wafer.pieces nor end.untestedDice is written, so a decoded result holds whatever the
// caller had there.
std::string EncodeWafer(const WaferResult& wafer, const LotEnd& end, WaferRows rows)
{
    Out o;
    o.raw(kMagic);
    WaferFields(o, const_cast<WaferResult&>(wafer));
    o.raw(static_cast<std::uint32_t>(wafer.dice.size()));
    for (const DieResult& d : wafer.dice) {
        DieFields(o, const_cast<DieResult&>(d));
        const bool kept = rows == WaferRows::kKept;
        // With rows left out the count is 0, so the decoder needs no flag: its row loop simply
        // runs zero times.
        o.raw(static_cast<std::uint32_t>(kept ? d.rows.size() : 0));
        for (const TestedRow& r : d.rows)
            if (kept)
                Put(o, r);
    }
    o.raw(static_cast<std::uint32_t>(wafer.touchdowns.size()));
    for (const TouchdownTime& t : wafer.touchdowns)
        TimeFields(o, const_cast<TouchdownTime&>(t));
    o.text(end.stopped);
    o.raw(end.exitStatus);
    return std::move(o.bytes);
}

// On false, wafer and end may already be partly overwritten.
bool DecodeWafer(const std::string& bytes, WaferResult& wafer, LotEnd& end)
{
    In in(bytes);
    std::uint32_t magic = 0, dice = 0, touchdowns = 0;
    if (!in.raw(magic) || magic != kMagic || !WaferFields(in, wafer) || !in.count(dice, 40))
        return false;
    wafer.dice.resize(dice);
    for (DieResult& d : wafer.dice) {
        std::uint32_t rows = 0;
        if (!DieFields(in, d) || !in.count(rows, 40))
            return false;
        d.rows.resize(rows);
        for (TestedRow& r : d.rows)
            if (!Fields(in, r))
                return false;
    }
    if (!in.count(touchdowns, 3 * sizeof(double)))
        return false;
    wafer.touchdowns.resize(touchdowns);
    for (TouchdownTime& t : wafer.touchdowns)
        if (!TimeFields(in, t))
            return false;
    return in.text(end.stopped) && in.raw(end.exitStatus) && in.done();
}

}  // namespace vt
