// A host whose answers come from the fuzz input: the records it writes into
// the result buffers, the site flags and extra words behind GetActiveSites,
// the fail log of every pattern run.  Where the input has nothing to say
// (byte 0, or past its end) it answers like a tester with a good die, so
// that the fuzzer starts from a passing flow and spoils it answer by
// answer: records in the wrong place, under other names or none, for other
// sites, NaN, infinities, huge and tiny values, odd flags and fail logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tester/core/host.h"
#include "tester/core/responder.h"

namespace fuzz {

// Reads the input from the front, or from the back; past its end every
// read gives 0, so any input is a complete answer script.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size, bool fromBack = false)
        : data_(data), size_(size), fromBack_(fromBack) {}

    std::uint8_t byte();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    int pick(int choices) { return byte() % choices; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool fromBack_;
    std::size_t next_ = 0;
};

// The most fails a reported count may announce: large enough that the
// program reads far past the logged fails, small enough that a run ends.
constexpr int kMaxReportedFails = 1000;

class HostileResponder : public vt::Responder {
public:
    explicit HostileResponder(FuzzInput& in) : in_(in) {}

    std::vector<vt::RecordWrite> measure(vt::MeasureKind kind, const std::string& name,
                                         const vt::InstrumentState& state) override;
    void patternRun(const vt::PatternRun& run, vt::InstrumentState& state) override;

    // The site flags and the extra words the host reports to the next
    // GetActiveSites.
    void nextSiteWords(vt::Host& host);
    // The 32-bit argument of the next export, which it must ignore.
    std::int32_t exportArgument() { return static_cast<std::int32_t>(in_.u32()); }

private:
    static int goodReading(vt::MeasureKind kind, const std::string& name, const vt::InstrumentState& state);
    vt::RecordWrite record(const std::string& measured, int good);
    std::string name(const std::string& measured);
    double value(int good);
    int siteIndex();
    int address();
    std::vector<int> failList();

    FuzzInput& in_;
};

}  // namespace fuzz
