/*
 * Carries safety findings from a worker to the run that started it, as one file per part in a
 * shared folder. The worker's side turns each part into bytes and writes it atomically; the run's
 * side reads the files back in number order and adds each to the log. Both directions walk the
 * same field lists, so they cannot disagree on layout.
 */
#include "tester/safety/worker_parts.h"

#include <filesystem>

#include "tester/core/format.h"
#include "tester/core/host.h"
#include "tester/flow/byte_fields.h"
#include "tester/report/output_file.h"
#include "tester/safety/monitor.h"
#include "tester/safety/safety_log.h"

namespace vt {
namespace {

constexpr std::uint32_t kMagic = 0x53465031;  // "SFP1"

// One field list per type serves both directions; every field as it is in
// memory, so that the parts add up to what one process would have.
template <typename Io, typename Event>
bool EventFields(Io& io, Event& e)
{
    // The order here is the format: a field added to the event must be added here too, or it is
    // lost on the way.
    return io.raw(e.rule) && io.raw(e.severity) && io.raw(e.wafer) && io.raw(e.touchdown) && io.raw(e.site) &&
           io.raw(e.dieX) && io.raw(e.dieY) && io.text(e.subject) && io.text(e.values) && io.text(e.exportName) &&
           io.raw(e.startLine) && io.raw(e.endLine) && io.text(e.startCall) && io.text(e.endCall) &&
           io.raw(e.seconds);
}

template <typename Io, typename Wear>
bool WearFields(Io& io, Wear& w)
{
    return io.text(w.relay) && io.raw(w.cold) && io.raw(w.hot) && io.raw(w.ratedCold) && io.raw(w.ratedHot);
}

template <typename Io, typename Result>
bool ResultFields(Io& io, Result& r)
{
    return io.text(r.board) && io.raw(r.touchdowns) && io.raw(r.defaultWaferTouchdowns) && io.raw(r.lines);
}

std::string PartBytes(const SafetyResult& part)
{
    ByteFieldsOut out;
    // The field lists take a mutable reference because reading fills it; the cast lets writing
    // share them.
    SafetyResult& r = const_cast<SafetyResult&>(part);
    out.raw(kMagic);
    ResultFields(out, r);
    out.raw(static_cast<std::uint32_t>(r.events.size()));
    for (SafetyEvent& e : r.events)
        EventFields(out, e);
    out.raw(static_cast<std::uint32_t>(r.wear.size()));
    for (RelayWear& w : r.wear)
        WearFields(out, w);
    return std::move(out.bytes);
}

bool ReadPartBytes(const std::string& bytes, SafetyResult& r)
{
    ByteFieldsIn in(bytes);
    std::uint32_t magic = 0, events = 0, wear = 0;
    // The magic is checked before any count from the file sizes a vector.
    if (!in.raw(magic) || magic != kMagic || !ResultFields(in, r) || !in.count(events, 40))
        return false;
    r.events.resize(events);
    // Raw bytes can hold values no enumerator has. The cast to unsigned makes a negative rule
    // large, so one comparison catches both ends.
    for (SafetyEvent& e : r.events)
        if (!EventFields(in, e) || static_cast<unsigned>(e.rule) >= static_cast<unsigned>(kSafetyRules) ||
            (e.severity != Severity::Warning && e.severity != Severity::Violation))
            return false;
    if (!in.count(wear, 8))
        return false;
    r.wear.resize(wear);
    for (RelayWear& w : r.wear)
        if (!WearFields(in, w))
            return false;
    return in.done();
}

std::string PartPath(const std::string& dir, int wafer)
{
    return (std::filesystem::path(dir) / ("safety-" + FormatInt(wafer) + ".part")).string();
}

}  // namespace

std::string WriteSafetyParts(const Host& host, const std::string& dir, int wafer)
{
    if (!host.safety)
        return "";
    std::string error;
    // INIT's part ended at the wafer's first touchdown and is still held.
    if (wafer == 1)
        error = WriteFileAtomically(PartPath(dir, 0), PartBytes(host.safety->part(0)));
    // After a first failure no more parts are written, but the wafer still ends and the handler
    // still comes off, since it refers to this call's locals.
    host.safety->handPartsTo([&](int ended, SafetyResult&& part) {
        if (error.empty())
            error = WriteFileAtomically(PartPath(dir, ended), PartBytes(part));
    });
    host.safety->endWafer(host);  // the part goes, and the monitor lets its events go
    host.safety->handPartsTo(nullptr);
    return error;
}

bool ReadSafetyParts(const std::string& dir, int wafers, SafetyLogWriter& into, std::string& error)
{
    // Part 0 is INIT's, so two wafers mean files 0, 1 and 2.
    for (int w = 0; w <= wafers; ++w) {
        const std::string path = PartPath(dir, w);
        std::string bytes;
        if (!ReadWholeFile(path, bytes))
            break;  // the lot stopped before this wafer
        SafetyResult part;
        if (!ReadPartBytes(bytes, part)) {
            error = path + ": a worker's safety part does not read back";
            return false;
        }
        // Parts added before a bad one stay in `into` even though the call fails.
        into.addPart(part);
    }
    error = into.error();
    return error.empty();
}

}  // namespace vt
