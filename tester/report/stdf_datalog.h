// The wafer run's datalog in STDF V4 (report_scan.h reads any STDF V4
// file back into what the report shows).
//
// Records, in file order:
//   FAR  MIR  SDR (sites 1 and 2)  WCR
//   per wafer: WIR, then per touchdown PIR per die, its PTRs (item by item,
//              site 1's rows before site 2's), PRR per die; WRR
//   TSR  per site, then all sites (HEAD_NUM 255): one per datalog test
//        number, and one per flow item at test number 100 x its place in
//        the flow (no PTR has those numbers) carrying the item's mean virtual
//        time per touchdown in TEST_TIM
//   HBR, SBR  per site, then all sites, every bin of the flow
//   PCR  per site, then all sites
//   MRR
// A PTR carries its units and limits when it is the first of its test
// number, or when they differ from the first's; the others end after
// TEST_TXT and readers take them from the first.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tester/flow/lot.h"
#include "tester/stdf/stdf_encode.h"
#include "tester/stdf/stdf_reader.h"
#include "tester/stdf/stdf_records.h"
#include "tester/stdf/stdf_writer.h"

namespace vt {

// A wafer's PIR, PTR and PRR records, encoded from the wafer alone as if
// it were the lot's first (so a worker process can encode it), with what
// the lot's stream needs to put them into the lot: which PTR of each test
// comes first (it carries the test's units and limits only when it is the
// lot's first), and each PTR's value for the lot's statistics.
struct WaferStdf {
    stdf::EncodedBytes body;  // may have gone to a file
    std::size_t bodyBytes = 0;
    struct Test {
        std::uint32_t number = 0;
        std::string name;   // TEST_TXT of its first PTR
        int flowIndex = -1;  // of the item that logged it
        stdf::PtrTail tail;  // its first PTR's
        std::size_t firstAt = 0, firstBytes = 0;       // its first PTR in `body`
        std::vector<std::uint8_t> firstWithoutTail;  // that PTR without its tail
    };
    std::vector<Test> tests;  // in the order of their first PTRs
    // The PTRs whose tail is not their test's first on the wafer (limits
    // changed within it): where each is in `body`, and its tail in full
    // (the body's are floats).
    std::vector<std::pair<std::size_t, stdf::PtrTail>> changed;
    struct Value {
        double value = 0;
        std::uint32_t test = 0;  // index in `tests`
        std::uint8_t slot = 0;   // the die's site, or 0 for one outside the SDR's
        bool failed = false;
        std::uint16_t unused = 0;  // the padding, so that the bytes of a file are all set
    };
    std::vector<Value> values;  // one per PTR, in file order
};
WaferStdf EncodeWaferStdf(const WaferResult& wafer);

// The same, a touchdown at a time as the wafer runs: each add() takes the
// dice of whole touchdowns, in the wafer's order; finish() gives what
// EncodeWaferStdf gives for the wafer of all of them.
class WaferStdfEncoder {
public:
    WaferStdfEncoder();
    void reserve(std::size_t rows) { out_.values.reserve(rows); }
    void add(std::span<const DieResult> dice);
    // What is encoded so far but for the body, which finish() gives.
    const WaferStdf& soFar() const { return out_; }
    WaferStdf finish();

private:
    // What the tail of each test's first PTR on the wafer is made of, by
    // its index in out_.tests.
    struct Limits {
        double low = 0, high = 0;
        std::string unit;
    };
    std::uint32_t& firstOf(std::uint32_t number);  // its index in out_.tests, or ~0
    void emit(const DieResult& die, const TestedRow& row);

    WaferStdf out_;
    stdf::EncodedBytes body_, scratch_;
    // By test number: most are small, and looked up once a PTR.
    std::vector<std::uint32_t> firstOfSmall_;
    std::unordered_map<std::uint32_t, std::uint32_t> firstOfLarge_;
    std::vector<Limits> limits_;
    std::vector<std::size_t> next_;
};
// All of it but the body, as bytes for a file (a worker's, read by the run
// that merges the lot); false for bytes that are not.
std::string WaferStdfIndex(const WaferStdf& encoded);
bool ReadWaferStdfIndex(const std::string& bytes, WaferStdf& encoded);

// A wafer's part of the lot's STDF in file order: stretches of its body and
// bytes of the lot's own (WIR, WRR, a first PTR written again).
struct StdfPiece {
    struct Part {
        bool fromBody = false;
        std::size_t at = 0, bytes = 0;  // in the body or in `own`
    };
    std::vector<Part> parts;
    stdf::EncodedBytes own;
};

// The lot's records as the lot runs: the header, then each wafer as it
// ends, then the lot's summaries from the totals kept on the way.  Only
// the totals stay in memory, never the wafers.
class LotStdfStream {
public:
    using Out = std::function<void(const stdf::StdfRecord&)>;
    explicit LotStdfStream(const LotInfo& info);
    void header(const Out& out) const;
    // The wafer (its dice and touchdowns, placed in the lot; the rows are
    // not looked at) as `encoded` holds it.  `body` is encoded.body's bytes;
    // it may be null unless needsBody(encoded): where every test's units and
    // limits are those of its first PTR in the lot, the piece only replaces
    // first PTRs and the body is copied as it is.
    bool needsBody(const WaferStdf& encoded) const;
    StdfPiece wafer(const WaferResult& wafer, const WaferStdf& encoded, const std::uint8_t* body);
    // The PTR values of the wafer in hand as far as it is encoded (a
    // WaferStdfEncoder's soFar()) go into the lot's statistics ahead of its
    // end; wafer() counts the rest.
    void countValues(const WaferStdf& encoded);
    // A lot that stopped early says so in the MRR's EXC_DESC.
    void setIncomplete(std::string why) { incomplete_ = std::move(why); }
    void trailer(const Out& out) const;

private:
    // Statistics slots: 0 all sites, 1 and 2 the sites.
    static constexpr int kSiteSlots = 3;
    struct Stats {
        std::uint32_t exec = 0, fail = 0, finite = 0;
        double min = 0, max = 0, sum = 0, squares = 0;
        void add(double v, bool failed);
    };
    struct TestSummary {
        std::string name;
        std::string sequence;  // the flow item's short name
        std::array<Stats, kSiteSlots> sites;
    };
    struct ItemSummary {
        std::array<std::uint32_t, kSiteSlots> runs{}, fails{};
        std::array<double, kSiteSlots> seconds{};
        std::array<long long, kSiteSlots> timed{};
    };
    void reencode(const WaferStdf& encoded, const std::uint8_t* body, StdfPiece& piece);
    void count(const WaferResult& wafer, const WaferStdf& encoded);

    LotInfo info_;
    std::map<std::uint32_t, stdf::PtrTail> firstTail_;
    std::map<std::uint32_t, TestSummary> tests_;
    std::vector<ItemSummary> items_;
    std::map<int, std::array<std::uint32_t, kSiteSlots>> bins_;
    std::array<std::uint32_t, kSiteSlots> parts_{}, good_{};
    std::uint32_t lastFinish_ = 0;
    std::string incomplete_;
    // The wafer in hand's tests, by their index in its WaferStdf, and how
    // many of its values are counted.
    std::vector<TestSummary*> waferTests_;
    std::size_t countedValues_ = 0;
};

// The piece's bytes in one buffer.
std::vector<std::uint8_t> PieceBytes(const StdfPiece& piece, const std::uint8_t* body);

// The lot's records in file order, one at a time.
void LotStdfRecords(const LotResult& lot, const std::function<void(const stdf::StdfRecord&)>& out);
// The same, encoded.
std::vector<std::uint8_t> LotStdf(const LotResult& lot);

}  // namespace vt
