// The datalog of a wafer run in STDF and the way back to the report: record
// order and multi-site interleaving, PTR flags and the units and limits on
// the first PTR of a test, part results, the per-site and all-sites
// summaries; reading our files and foreign ones (parts matched by site, no
// wafer records); the map's placement of dice by the WCR; escaping; the
// histogram's range; scripted dice landing in the bin of their kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "program/frame/export.h"
#include "tester/core/host.h"
#include "tester/core/module.h"
#include "tester/device/defects.h"
#include "tester/flow/die_list.h"
#include "tester/flow/flow_table.h"
#include "tester/flow/wafer_run.h"
#include "tester/report/html_report.h"
#include "tester/report/lot_report.h"
#include "tester/report/report_scan.h"
#include "tester/report/stdf_datalog.h"
#include "tester/report/wafer_map.h"
#include "tester/stdf/stdf_reader.h"
#include "verify/unit/linked_program.h"

namespace {

using namespace vt;
using namespace vt::stdf;

// Checks the way of a lot from results to report: hand-made LotResults become STDF records or
// bytes, which are read back into ReportData and then drawn as map, page and histograms. SmallLot
// is the shared fixture, and many expected numbers below follow from its three dice and two
// touchdowns. Records and All pick records straight from the writer, where values are still
// doubles, while tests that go through the bytes see limits rounded to floats. The last tests
// parse die lists and run scripted dice through the whole flow.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A NaN value fails here without a special case, since both comparisons with it are false. Fields
// not set keep their defaults.
TestedRow Row(int number, int flowIndex, const char* item, double value, const char* unit, double low, double high)
{
    TestedRow r;
    r.testNumber = number;
    r.flowIndex = flowIndex;
    r.item = item;
    r.value = value;
    r.unit = unit;
    r.low = low;
    r.high = high;
    r.pass = low <= value && value <= high;  // as the host judges a row
    return r;
}

// Sites count from 1 and touchdowns from 0, so site 2 of the first touchdown is (2, 0).
DieResult Die(DiePosition at, int site, int touchdown, int bin, int part, double seconds, std::vector<TestedRow> rows)
{
    DieResult d;
    d.position = at;
    d.site = site;
    d.touchdown = touchdown;
    d.bin = bin;
    d.partId = part;
    d.testSeconds = seconds;
    d.rows = std::move(rows);
    return d;
}

// The limits 0 to 2 let both trim values, 0 and 1, pass. Read back, the three rows form one code
// with T1 as the highest bit: 1, 1, 0 gives 0b110.
std::vector<TestedRow> TrimRows(int t1, int t2, int t3)
{
    return {Row(501, 4, "T1", t1, "", 0, 2), Row(502, 4, "T2", t2, "", 0, 2), Row(503, 4, "T3", t3, "", 0, 2)};
}

// Two touchdowns: A (0,0) on site 1 passes and B (1,0) on site 2 fails the
// first item; then C (0,1) alone on site 1 passes.  Item k of touchdown t
// takes (t + 1) * (k + 1) * 10 ms.
LotResult SmallLot()
{
    LotResult lot;
    lot.info.lot = "L7";
    lot.info.jobName = "probe_program";
    lot.info.node = "bench";
    lot.info.setupTime = 1000;
    lot.info.startTime = 1100;
    WaferResult w;
    w.id = "L7-1";
    w.startTime = 1100;
    w.finishTime = 1101;
    for (int t = 0; t < 2; ++t) {
        TouchdownTime td;
        for (int k = 0; k < kFlowItems; ++k) {
            td.ran[k] = true;
            td.item[k] = 0.01 * (t + 1) * (k + 1);
        }
        // The totals are set by hand and are not the sums of the item times, so a test can tell
        // which of the two a record was filled from.
        td.total = t == 0 ? 0.3 : 0.25;
        w.touchdowns.push_back(td);
    }
    // Makes the rows of a die that went through the flow: three measurements and three trim rows.
    // These six are the test count of dice A and C in their part results.
    auto rowsOf = [](double bat, double ioff, double vref, std::vector<TestedRow> trim) {
        std::vector<TestedRow> rows{Row(101, 0, "BAT", bat, "V", -0.8, -0.3), Row(301, 2, "Ioff", ioff, "uA", -1, 3),
                                    Row(401, 3, "Vref1", vref, "V", 2.35, 2.65)};
        rows.insert(rows.end(), trim.begin(), trim.end());
        return rows;
    };
    w.dice.push_back(Die({0, 0}, 1, 0, 1, 1, 0.3, rowsOf(-0.6, 0.4, 2.47, TrimRows(1, 0, 1))));
    // Die B has one row only, as -4.0 lies below the low limit of -0.8 and a failing die stops
    // there. That leaves it without trim rows and site 2 without results for later items.
    w.dice.push_back(Die({1, 0}, 2, 0, 2, 2, 0.3, {Row(101, 0, "BAT", -4.0, "V", -0.8, -0.3)}));
    w.dice.push_back(Die({0, 1}, 1, 1, 1, 3, 0.25, rowsOf(-0.55, 0.5, 2.5, TrimRows(0, 0, 0))));
    lot.wafers.push_back(std::move(w));
    return lot;
}

// What SmallLot's summary records count, from the flow table: a TSR per
// datalog test that ran on a slot (six on site 1, one on site 2, six for all
// sites) and per flow item on each of the three slots; an HBR and an SBR per
// bin on each slot.
constexpr int kSlots = 3;
constexpr int kDatalogTsrs = 6 + 1 + 6;
const int kTsrs = kDatalogTsrs + kSlots * kFlowItems;
const int kBins = static_cast<int>(AllBins().size());
const int kBinRecords = kSlots * kBins;

// Copies each record while the writer hands it over, so the list stays usable after the call and
// keeps the order of the file.
std::vector<StdfRecord> Records(const LotResult& lot)
{
    std::vector<StdfRecord> out;
    LotStdfRecords(lot, [&out](const StdfRecord& r) { out.push_back(r); });
    return out;
}

// Filters by record type and keeps the order, so element 0 is the first record of that type in the
// file.
template <class R>
std::vector<R> All(const std::vector<StdfRecord>& records)
{
    std::vector<R> out;
    for (const StdfRecord& r : records)
        if (const R* x = std::get_if<R>(&r))
            out.push_back(*x);
    return out;
}

// "FAR MIR PIR*2 ...": record names, runs of one name counted.
std::string Layout(const std::vector<StdfRecord>& records)
{
    std::string out;
    for (size_t k = 0; k < records.size();) {
        size_t n = 1;
        // Turning one name into a std::string makes the comparison go by characters, where two
        // plain pointers would be compared by address.
        while (k + n < records.size() && std::string(RecordName(records[k + n])) == RecordName(records[k]))
            ++n;
        out += std::string(out.empty() ? "" : " ") + RecordName(records[k]) + (n > 1 ? "*" + std::to_string(n) : "");
        k += n;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Writing

TEST(LotStdf, RecordsInFileOrderWithTheSitesOfATouchdownInterleaved)
{
    const auto records = Records(SmallLot());
    const std::string summary = "TSR*" + std::to_string(kTsrs) + " HBR*" + std::to_string(kBinRecords) + " SBR*" +
                                std::to_string(kBinRecords) + " PCR*3";
    // The first touchdown has seven PTRs, six rows of die A and one of die B, and the second has
    // the six of die C. PCR*3 stands for site 1, site 2 and all sites.
    EXPECT_EQ(Layout(records), "FAR MIR SDR WCR WIR PIR*2 PTR*7 PRR*2 PIR PTR*6 PRR WRR " + summary + " MRR");

    std::vector<std::pair<uint32_t, int>> firstTouchdown;
    // Only the first seven PTRs belong to the first touchdown, so the rest are left out of the
    // comparison.
    for (const Ptr& p : All<Ptr>(records))
        if (firstTouchdown.size() < 7)
            firstTouchdown.push_back({p.test_num, p.site_num});
    const std::vector<std::pair<uint32_t, int>> expected{{101, 1}, {101, 2}, {301, 1}, {401, 1},
                                                         {501, 1}, {502, 1}, {503, 1}};
    EXPECT_EQ(firstTouchdown, expected) << "item by item, site 1's rows before site 2's";

    const Mir mir = All<Mir>(records).at(0);
    EXPECT_EQ(mir.lot_id, "L7");
    EXPECT_EQ(mir.job_nam, "probe_program");
    EXPECT_EQ(mir.node_nam, "bench");
    EXPECT_EQ(mir.tstr_typ, "TR6800");
    EXPECT_EQ(mir.setup_t, 1000u);
    EXPECT_EQ(mir.start_t, 1100u);
    EXPECT_EQ(All<Sdr>(records).at(0).site_num, (std::vector<uint8_t>{1, 2}));
    const Wcr wcr = All<Wcr>(records).at(0);
    EXPECT_EQ(wcr.wafr_siz, 150.0);
    EXPECT_EQ(wcr.wf_units, 3);
    EXPECT_EQ(wcr.wf_flat, 'D');
    // Starting from an empty string makes the plus signs append characters. Without it the two
    // chars would be added as integers.
    EXPECT_EQ(std::string() + wcr.pos_x + wcr.pos_y, "RD");
}

// The parameter flags are a sum of bits over the constant 0xC0: -0.81 is below -0.8 and gives 0xC0
// | 0x10 = 0xD0, while -0.29 is above -0.3 and gives 0xC0 | 0x08 = 0xC8. A NaN sets neither side's
// bit, and its test flags join fail (0x80) and invalid result (0x02) to 0x82.
TEST(LotStdf, PtrFlagsFollowTheRowsLimits)
{
    const struct {
        double value;
        uint8_t testFlg, parmFlg;  // both bounds pass: 0xC0 always
    } cases[] = {
        {-0.5, 0x00, 0xC0},           // inside
        {-0.8, 0x00, 0xC0},           // on the low limit
        {-0.3, 0x00, 0xC0},           // on the high limit
        {-0.81, 0x80, 0xD0},          // below: fail, below low
        {-0.29, 0x80, 0xC8},          // above: fail, above high
        {kNan, 0x82, 0xC0},           // not a number: fail, result not valid
    };
    LotResult lot = SmallLot();
    std::vector<TestedRow> rows;
    // Every case gets its own test number, 150 and up, on a single die, so the PTRs come out in
    // case order and ptrs[k] belongs to cases[k].
    for (size_t k = 0; k < std::size(cases); ++k)
        rows.push_back(Row(150 + static_cast<int>(k), 0, "X", cases[k].value, "V", -0.8, -0.3));
    lot.wafers[0].dice = {Die({0, 0}, 1, 0, 1, 1, 0.1, rows)};

    const auto ptrs = All<Ptr>(Records(lot));
    ASSERT_EQ(ptrs.size(), std::size(cases));
    for (size_t k = 0; k < ptrs.size(); ++k) {
        EXPECT_EQ(ptrs[k].test_flg, cases[k].testFlg) << "value " << cases[k].value;
        EXPECT_EQ(ptrs[k].parm_flg, cases[k].parmFlg) << "value " << cases[k].value;
        EXPECT_EQ(ptrs[k].test_txt, "X");
    }
}

TEST(LotStdf, UnitsAndLimitsOnTheFirstPtrOfATestAndWhenTheyChange)
{
    LotResult lot = SmallLot();
    auto bat = [](double low) { return std::vector<TestedRow>{Row(101, 0, "BAT", -0.6, "V", low, -0.3)}; };
    // The low limits run -0.8, -0.8, -0.9, -0.8. The fourth die matches the first PTR but not the
    // one before it, so its missing tail shows that the comparison is with the first PTR of the
    // test.
    lot.wafers[0].dice = {Die({0, 0}, 1, 0, 1, 1, 0.1, bat(-0.8)), Die({1, 0}, 2, 0, 1, 2, 0.1, bat(-0.8)),
                          Die({0, 1}, 1, 1, 1, 3, 0.1, bat(-0.9)), Die({1, 1}, 2, 1, 1, 4, 0.1, bat(-0.8))};

    // Through the bytes: what a reader sees.
    const ReadResult read = ReadStdf(LotStdf(lot));
    ASSERT_TRUE(read.ok()) << read.error->message;
    const auto ptrs = All<Ptr>(read.records);
    ASSERT_EQ(ptrs.size(), 4u);
    ASSERT_TRUE(ptrs[0].tail.has_value());
    EXPECT_EQ(ptrs[0].tail->opt_flag, kPtrOptReserved | kPtrOptNoLowSpec | kPtrOptNoHighSpec);
    EXPECT_EQ(ptrs[0].tail->units, "V");
    // STDF stores limits as four-byte floats, so the value read back is -0.8 rounded to float.
    // Comparing with the plain double -0.8 would fail.
    EXPECT_EQ(ptrs[0].tail->lo_limit, static_cast<double>(-0.8f));
    EXPECT_EQ(ptrs[0].tail->hi_limit, static_cast<double>(-0.3f));
    EXPECT_FALSE(ptrs[1].tail.has_value()) << "same limits as the first: left out";
    ASSERT_TRUE(ptrs[2].tail.has_value()) << "other limits than the first: carried";
    EXPECT_EQ(ptrs[2].tail->lo_limit, static_cast<double>(-0.9f));
    EXPECT_FALSE(ptrs[3].tail.has_value());
    for (const Ptr& p : ptrs)
        EXPECT_EQ(p.test_txt, "BAT");
}

// The wafers' records as a worker hands them over: the encoded wafer as
// bytes without its body, which the lot gets only when it asks for it.
std::vector<std::uint8_t> HandedOverWafers(const LotResult& lot)
{
    // One stream serves the whole lot, because whether a wafer's PTR keeps its units and limits
    // depends on the wafers before it. The wafers must therefore be fed in lot order.
    LotStdfStream stream(lot.info);
    std::vector<std::uint8_t> out;
    for (const WaferResult& wafer : lot.wafers) {
        const WaferStdf encoded = EncodeWaferStdf(wafer);
        WaferStdf handed;
        EXPECT_TRUE(ReadWaferStdfIndex(WaferStdfIndex(encoded), handed));
        // The stream sees the body only when it asks for it, otherwise a null pointer. PieceBytes
        // gets the body in either case, since it has to turn the resulting pieces into bytes.
        const std::uint8_t* body = stream.needsBody(handed) ? encoded.body.data() : nullptr;
        const std::vector<std::uint8_t> piece = PieceBytes(stream.wafer(wafer, handed, body), encoded.body.data());
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

// The bytes from the first WIR to the last WRR.
std::vector<std::uint8_t> WafersOf(const std::vector<std::uint8_t>& file)
{
    std::size_t at = 0, from = 0, to = 0;
    while (at + 4 <= file.size()) {
        // A record starts with four bytes: the length of its data, low byte first, then type and
        // subtype. Length bytes 5 and 1 mean 5 + 256 = 261 bytes of data, so the next record
        // starts 265 bytes further on.
        const std::size_t next = at + 4 + (file[at] | file[at + 1] << 8);
        // Zero serves as "not found yet", which works because other records come before the first
        // WIR and it can never sit at offset 0.
        if (file[at + 2] == Wir::kRecTyp && file[at + 3] == Wir::kRecSub && from == 0)
            from = at;
        // Overwritten at each WRR, so it ends up just behind the last one.
        if (file[at + 2] == Wrr::kRecTyp && file[at + 3] == Wrr::kRecSub)
            to = next;
        at = next;
    }
    return {file.begin() + static_cast<std::ptrdiff_t>(from), file.begin() + static_cast<std::ptrdiff_t>(to)};
}

// A wafer is encoded on its own, as a worker does, and the lot then drops
// or keeps each tail: the lot's file must read as if written in one pass.
TEST(LotStdf, LaterWafersCarryUnitsAndLimitsOnlyWhereTheyDifferFromTheLotsFirst)
{
    struct Ptr1 {
        int number;
        double low;
    };
    struct Seen {
        std::uint32_t number;
        bool tail;
        double low;  // of the tail, when carried
        // The defaulted comparison includes the limit of a PTR without a tail, so both sides must
        // hold the same filler there. Both the code that fills seen and the loop over expected use
        // 0.
        bool operator==(const Seen&) const = default;
    };
    // In the second case wafer 1 fixes -0.8 as the lot's first limit. On wafer 2 the -0.9 is
    // therefore carried, the -0.8 after it is left out, and the last -0.9 is carried again,
    // although wafer 2 itself began with -0.9.
    const struct {
        const char* what;
        std::vector<Ptr1> first, second;  // one die each, wafer 1 then 2
        std::vector<Seen> seen;
    } cases[] = {
        {"the same limits on both wafers", {{101, -0.8}, {101, -0.8}}, {{101, -0.8}, {101, -0.8}},
         {{101, true, -0.8}, {101, false, 0}, {101, false, 0}, {101, false, 0}}},
        {"wafer 2 starts with other limits", {{101, -0.8}}, {{101, -0.9}, {101, -0.8}, {101, -0.9}},
         {{101, true, -0.8}, {101, true, -0.9}, {101, false, 0}, {101, true, -0.9}}},
        {"a test new on wafer 2", {{101, -0.8}}, {{102, -0.8}, {101, -0.8}, {102, -0.8}},
         {{101, true, -0.8}, {102, true, -0.8}, {101, false, 0}, {102, false, 0}}},
        {"a new test and a changed one", {{101, -0.8}}, {{101, -0.9}, {102, -0.5}, {102, -0.5}, {101, -0.8}},
         {{101, true, -0.8}, {101, true, -0.9}, {102, true, -0.5}, {102, false, 0}, {101, false, 0}}},
    };
    for (const auto& c : cases) {
        LotResult lot = SmallLot();
        lot.wafers.resize(1);
        // The second wafer starts as a copy of the first, so the two differ only in the dice set
        // below.
        lot.wafers.push_back(lot.wafers[0]);
        for (int w = 0; w < 2; ++w) {
            std::vector<DieResult> dice;
            int t = 0;
            for (const Ptr1& p : w == 0 ? c.first : c.second) {
                // Each die has its own touchdown and stands on site 1, so the PTRs come in the
                // order of the case's list. The wafer index serves as y and sets the part numbers
                // apart: 1, 2, ... on the first wafer and 11, 12, ... on the second.
                dice.push_back(Die({t, w}, 1, t, 1, 10 * w + t + 1, 0.1,
                                   {Row(p.number, 0, "BAT", -0.6, "V", p.low, -0.3)}));
                ++t;
            }
            lot.wafers[w].dice = dice;
        }
        const std::vector<std::uint8_t> whole = LotStdf(lot);
        EXPECT_EQ(HandedOverWafers(lot), WafersOf(whole)) << c.what;
        const ReadResult read = ReadStdf(whole);
        ASSERT_TRUE(read.ok()) << c.what << ": " << read.error->message;
        std::vector<Seen> seen;
        for (const Ptr& p : All<Ptr>(read.records))
            seen.push_back({p.test_num, p.tail.has_value(), p.tail ? p.tail->lo_limit : 0});
        std::vector<Seen> expected = c.seen;
        // The expected limits take the same rounding to float as those in the file, since they are
        // compared for exact equality.
        for (Seen& e : expected)
            e.low = e.tail ? static_cast<double>(static_cast<float>(e.low)) : 0;
        EXPECT_EQ(seen.size(), expected.size()) << c.what;
        // Stops at the shorter list, so a wrong number of PTRs is reported above and the ones
        // present are still compared without reading past an end.
        for (size_t k = 0; k < std::min(seen.size(), expected.size()); ++k)
            EXPECT_TRUE(seen[k] == expected[k]) << c.what << ", PTR " << k << ": test " << seen[k].number
                                                << (seen[k].tail ? " with" : " without") << " a tail";
    }
}

// The test count is the number of rows of the die, and the time is its testSeconds in
// milliseconds: 0.25 s gives 250. Hard and soft bin carry the same number, and only die B has the
// failed flag.
TEST(LotStdf, PartResultsCarryBinPlaceTimeAndPartId)
{
    const auto prrs = All<Prr>(Records(SmallLot()));
    ASSERT_EQ(prrs.size(), 3u);
    const struct {
        uint8_t site, flags;
        uint16_t tests, bin;
        int16_t x, y;
        uint32_t ms;
        const char* id;
    } expected[] = {
        {1, 0x00, 6, 1, 0, 0, 300, "1"},
        {2, kPartFlgFailed, 1, 2, 1, 0, 300, "2"},
        {1, 0x00, 6, 1, 0, 1, 250, "3"},
    };
    for (size_t k = 0; k < prrs.size(); ++k) {
        const Prr& p = prrs[k];
        const auto& e = expected[k];
        EXPECT_EQ(p.head_num, 1);
        EXPECT_EQ(p.site_num, e.site) << k;
        EXPECT_EQ(p.part_flg, e.flags) << k;
        EXPECT_EQ(p.num_test, e.tests) << k;
        EXPECT_EQ(p.hard_bin, e.bin) << k;
        EXPECT_EQ(p.soft_bin, e.bin) << k;
        EXPECT_EQ(p.x_coord, e.x) << k;
        EXPECT_EQ(p.y_coord, e.y) << k;
        EXPECT_EQ(p.test_t, e.ms) << k;
        EXPECT_EQ(p.part_id, e.id) << k;
    }
}

TEST(LotStdf, SummariesPerSiteAndForAllSites)
{
    const auto records = Records(SmallLot());
    const uint8_t all = kAllSitesHead;

    // All-sites records are told by their head number. They are filed under 0, which no real site
    // uses because sites count from 1.
    std::map<std::pair<int, int>, uint32_t> hbr;  // (head or site, bin) -> count
    for (const Hbr& h : All<Hbr>(records)) {
        hbr[{h.head_num == all ? 0 : h.site_num, h.hbin_num}] = h.hbin_cnt;
        EXPECT_EQ(h.hbin_nam, BinName(h.hbin_num));
        EXPECT_EQ(h.hbin_pf, h.hbin_num == 1 ? 'P' : 'F');
    }
    auto hbrAt = [&hbr](int site, int bin) { return hbr[{site, bin}]; };
    // Must come before the lookups below, since operator[] adds a zero entry for a missing key. It
    // also proves that bins with a count of zero have a record at all, which hbrAt alone could not
    // show.
    EXPECT_EQ(hbr.size(), static_cast<size_t>(kBinRecords)) << "every bin of the flow, for sites 1, 2 and all";
    EXPECT_EQ(hbrAt(1, 1), 2u);
    EXPECT_EQ(hbrAt(2, 2), 1u);
    EXPECT_EQ(hbrAt(2, 1), 0u);
    EXPECT_EQ(hbrAt(0, 1), 2u);
    EXPECT_EQ(hbrAt(0, 2), 1u);
    EXPECT_EQ(hbrAt(0, 3), 0u);
    EXPECT_EQ(All<Sbr>(records).size(), static_cast<size_t>(kBinRecords));

    std::map<int, std::pair<uint32_t, uint32_t>> pcr;  // site (0 all) -> parts, good
    for (const Pcr& p : All<Pcr>(records))
        pcr[p.head_num == all ? 0 : p.site_num] = {p.part_cnt, p.good_cnt};
    EXPECT_EQ(pcr[1], std::make_pair(2u, 2u));
    EXPECT_EQ(pcr[2], std::make_pair(1u, 0u));
    EXPECT_EQ(pcr[0], std::make_pair(3u, 2u));
    const Wrr wrr = All<Wrr>(records).at(0);
    EXPECT_EQ(wrr.part_cnt, 3u);
    EXPECT_EQ(wrr.good_cnt, 2u);
    EXPECT_EQ(wrr.wafer_id, "L7-1");

    std::map<std::pair<int, uint32_t>, Tsr> tsr;  // (site, 0 all; test) -> record
    for (const Tsr& t : All<Tsr>(records))
        tsr[{t.head_num == all ? 0 : t.site_num, t.test_num}] = t;
    // Returns a reference into the map, and map references survive later insertions, so bat and
    // vdown stay valid while more records are looked up. A lookup of a missing key adds an empty
    // record, which is why the absence of test 301 on site 2 is checked with count instead.
    auto tsrAt = [&tsr](int site, uint32_t test) -> const Tsr& { return tsr[{site, test}]; };
    const Tsr& bat = tsrAt(0, 101);
    EXPECT_EQ(bat.test_typ, 'P');
    EXPECT_EQ(bat.exec_cnt, 3u);
    EXPECT_EQ(bat.fail_cnt, 1u);
    EXPECT_EQ(bat.test_nam, "BAT");
    EXPECT_EQ(bat.seq_name, "Vdown");
    EXPECT_EQ(bat.test_min, -4.0);
    // Exact, because these records come from the writer directly and have not been through the
    // file's floats.
    EXPECT_EQ(bat.test_max, -0.55);
    // The three BAT values are -0.6, -4.0 and -0.55, so the sum is -5.15 and the sum of squares
    // 16.6625. The failing value counts in both.
    EXPECT_DOUBLE_EQ(bat.tst_sums, -0.6 - 4.0 - 0.55);
    EXPECT_DOUBLE_EQ(bat.tst_sqrs, 0.36 + 16.0 + 0.3025);
    EXPECT_EQ(bat.opt_flag, kTsrOptReserved | kTsrOptNoTime);
    EXPECT_EQ(tsrAt(2, 101).exec_cnt, 1u);
    EXPECT_EQ(tsrAt(2, 101).fail_cnt, 1u);
    EXPECT_EQ(tsr.count(std::make_pair(2, 301u)), 0u) << "no TSR for a test that never ran on the site";

    // Flow items: dice through them, dice binned there, mean time per touchdown.
    const Tsr& vdown = tsrAt(0, 100);
    EXPECT_EQ(vdown.test_nam, "Vdown_Vdown_test");
    EXPECT_EQ(vdown.exec_cnt, 3u);
    EXPECT_EQ(vdown.fail_cnt, 1u);
    EXPECT_FALSE(vdown.opt_flag & kTsrOptNoTime);
    // Item 0 took 10 ms in the first touchdown and 20 ms in the second, a mean of 15 ms. Site 2
    // took part in the first only, so its mean is 10 ms.
    EXPECT_DOUBLE_EQ(vdown.test_tim, 0.015);
    EXPECT_DOUBLE_EQ(tsrAt(2, 100).test_tim, 0.01);
    EXPECT_EQ(tsrAt(0, 200).exec_cnt, 2u) << "the die that failed Vdown never reached Vup";
    EXPECT_EQ(tsrAt(2, 200).exec_cnt, 0u);
    EXPECT_TRUE(tsrAt(2, 200).opt_flag & kTsrOptNoTime);
    // Test 700 is the seventh item: 70 ms in the first touchdown and 140 ms in the second, a mean
    // of 105 ms.
    EXPECT_DOUBLE_EQ(tsrAt(0, 700).test_tim, 0.105);
}

// ---------------------------------------------------------------------------
// Reading

TEST(ReportData, ReadsBackWhatTheRunWrote)
{
    const auto bytes = LotStdf(SmallLot());
    ReportData data;
    const ReadResult read = ReadReportData(bytes.data(), bytes.size(), data);
    ASSERT_TRUE(read.ok()) << read.error->message;

    EXPECT_EQ(data.lot, "L7");
    EXPECT_EQ(data.finishTime, 1101u);
    EXPECT_TRUE(data.hasWafer);
    EXPECT_EQ(data.flat, 'D');
    ASSERT_EQ(data.wafers.size(), 1u);
    const ReportWafer& w = data.wafers[0];
    EXPECT_EQ(w.id, "L7-1");
    EXPECT_EQ(w.touchdowns, 2);
    ASSERT_EQ(w.dice.size(), 3u);
    // Trim code -1 means that the die has no complete set of trim rows, as with die B. Die C has
    // all three at zero, which is the valid code 0, so the two must not be mixed up.
    const struct {
        int x, y, site, bin;
        bool pass;
        int touchdown, trim;
        const char* id;
    } expected[] = {{0, 0, 1, 1, true, 0, 0b101, "1"}, {1, 0, 2, 2, false, 0, -1, "2"}, {0, 1, 1, 1, true, 1, 0, "3"}};
    for (size_t k = 0; k < 3; ++k) {
        const ReportDie& d = w.dice[k];
        EXPECT_TRUE(d.hasPosition);
        EXPECT_EQ(d.x, expected[k].x) << k;
        EXPECT_EQ(d.y, expected[k].y) << k;
        EXPECT_EQ(d.site, expected[k].site) << k;
        EXPECT_EQ(d.hardBin, expected[k].bin) << k;
        EXPECT_EQ(d.pass, expected[k].pass) << k;
        EXPECT_EQ(d.touchdown, expected[k].touchdown) << k;
        EXPECT_EQ(d.trimCode, expected[k].trim) << k;
        EXPECT_EQ(d.partId, expected[k].id) << k;
    }
    EXPECT_EQ(data.touchdownMs, (std::vector<uint32_t>{300, 250}));

    const ReportTest* bat = data.test("BAT");
    ASSERT_NE(bat, nullptr);
    EXPECT_EQ(bat->number, 101u);
    EXPECT_EQ(bat->units, "V");
    EXPECT_TRUE(bat->hasLow && bat->hasHigh);
    EXPECT_EQ(bat->low, static_cast<double>(-0.8f));
    EXPECT_EQ(bat->values.size(), 3u);
    EXPECT_EQ(bat->fails, 1);

    ASSERT_EQ(data.bins.size(), static_cast<size_t>(kBins));
    EXPECT_EQ(data.bin(1)->dice, 2);
    // The field dice is counted from the part results, while recorded is the count the HBR states.
    // In a file of our own the two agree.
    EXPECT_EQ(data.bin(1)->recorded, 2);
    EXPECT_EQ(data.bin(2)->name, "Vdown");
    EXPECT_EQ(data.bin(3)->dice, 0);
    ASSERT_EQ(data.itemTimes.size(), static_cast<size_t>(kFlowItems));
    EXPECT_EQ(data.itemTimes[0].name, "Vdown");
    EXPECT_EQ(data.itemTimes[0].runs, 3);
    // The mean has been through a four-byte float, so it is only near 0.015.
    EXPECT_NEAR(data.itemTimes[0].meanSeconds, 0.015, 1e-9);
    // Seven PTRs from the first touchdown and six from the second.
    EXPECT_EQ(data.records.at("PTR"), 13);
    EXPECT_EQ(data.records.at("TSR"), kTsrs);
}

TEST(ReportData, MatchesPartsBySiteInAFileWithoutWaferRecords)
{
    // The test number comes from the digit in the name, so T1 is 51. A name needs a digit as its
    // second character.
    auto ptr = [](uint8_t site, const char* name, double value) {
        Ptr p;
        p.test_num = 50 + static_cast<uint32_t>(name[1] - '0');
        p.site_num = site;
        p.test_txt = name;
        p.result = value;
        return p;
    };
    auto prr = [](uint8_t site, uint16_t bin, uint8_t flags, int16_t x) {
        Prr p;
        p.site_num = site;
        p.hard_bin = bin;
        p.part_flg = flags;
        p.x_coord = x;
        p.y_coord = 4;
        return p;
    };
    // Bin 1 has counts 2 and 1 for the two sites and no all-sites record, so the reader has to add
    // them up to 3. Only two part results name bin 1, which keeps the recorded count apart from
    // the counted one.
    const Hbr perSite1{1, 1, 1, 2, 'P', "good"}, perSite2{1, 2, 1, 1, 'P', "good"};
    // The sites are mixed on purpose: the rows of site 2 come first and site 2 closes first, so a
    // reader that went by order instead of site number would give the trim rows to the wrong die.
    const std::vector<StdfRecord> records{
        Far{}, Mir{},
        Pir{1, 1}, Pir{1, 2},
        ptr(2, "T1", 1), ptr(2, "T2", 1), ptr(2, "T3", 0), ptr(1, "T1", 0),
        prr(2, 1, 0, 11),                          // site 2 closes first
        prr(1, 9, kPartFlgFailed, 10),
        prr(1, 1, kPartFlgNoPassFail, -32768),     // no PIR, no place, pass/fail from the bin
        perSite1, perSite2, Mrr{},
    };
    const auto bytes = EncodeRecords(records);
    ReportData data;
    const ReadResult read = ReadReportData(bytes.data(), bytes.size(), data);
    ASSERT_TRUE(read.ok()) << read.error->message;

    ASSERT_EQ(data.wafers.size(), 1u) << "dice without a WIR make one wafer";
    const auto& dice = data.wafers[0].dice;
    ASSERT_EQ(dice.size(), 3u);
    EXPECT_EQ(dice[0].site, 2);
    EXPECT_EQ(dice[0].x, 11);
    EXPECT_EQ(dice[0].trimCode, 0b110) << "site 2's trim rows, not site 1's";
    EXPECT_TRUE(dice[0].pass);
    EXPECT_EQ(dice[1].site, 1);
    EXPECT_EQ(dice[1].trimCode, -1) << "one trim row of three";
    EXPECT_FALSE(dice[1].pass);
    // An x of -32768 marks a missing coordinate, and it is enough to leave the die without a
    // position although y is set.
    EXPECT_FALSE(dice[2].hasPosition);
    EXPECT_TRUE(dice[2].pass);
    EXPECT_EQ(dice[0].touchdown, 0);
    EXPECT_EQ(dice[1].touchdown, 0);
    EXPECT_EQ(dice[2].touchdown, 1);
    EXPECT_EQ(data.wafers[0].touchdowns, 2);

    ASSERT_EQ(data.bins.size(), 2u);
    EXPECT_EQ(data.bin(1)->dice, 2);
    EXPECT_EQ(data.bin(1)->recorded, 3) << "per-site HBRs summed when the file has no all-sites one";
    EXPECT_EQ(data.bin(9)->dice, 1);
    EXPECT_EQ(data.bin(9)->passFail, 'F');
    // Bin 9 has no HBR, and -1 keeps that apart from an HBR that states zero. Its one die carries
    // the failed flag.
    EXPECT_EQ(data.bin(9)->recorded, -1);
    EXPECT_TRUE(data.itemTimes.empty());
}

TEST(ReportData, ACutFileKeepsTheDiceBeforeTheCut)
{
    const auto bytes = LotStdf(SmallLot());
    // The first PRR of the second touchdown, cut in its middle.
    size_t pos = 0, prrs = 0, cutAt = 0;
    // Walks the records by their length bytes. The counter goes up only at a PRR, because the type
    // checks stand before it in the condition, and the third PRR is die C's.
    while (pos + 4 <= bytes.size()) {
        if (bytes[pos + 2] == Prr::kRecTyp && bytes[pos + 3] == Prr::kRecSub && ++prrs == 3) {
            cutAt = pos;
            break;
        }
        pos += 4 + (bytes[pos] | bytes[pos + 1] << 8);
    }
    ASSERT_GT(cutAt, 0u);
    ReportData data;
    // Six bytes leave the four-byte header and two bytes of data. The reader can still name the
    // record as a PRR, but its data is incomplete.
    const ReadResult read = ReadReportData(bytes.data(), cutAt + 6, data);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error->kind, ReadError::Kind::kTruncated);
    // The reported offset is the start of the cut record, not the place where the bytes run out.
    EXPECT_EQ(read.error->offset, cutAt);
    EXPECT_EQ(read.error->record, "PRR");
    ASSERT_EQ(data.wafers.size(), 1u);
    EXPECT_EQ(data.wafers[0].dice.size(), 2u);
}

// ---------------------------------------------------------------------------
// Map and page

// The top-left corner in px of every die drawn, layer by layer: the unit
// squares of the layers' paths through the dice group's transform.
std::vector<std::pair<double, double>> DieCorners(const std::string& svg)
{
    std::vector<std::pair<double, double>> out;
    std::smatch m;
    static const std::regex group(
        R"re(<g class="dice" transform="matrix\(([-0-9.]+) 0 0 ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)\)")re");
    // Without a dice group the list stays empty, and the caller's check of the number of corners
    // reports it. Both patterns follow the exact text the map writes, so a change of its markup
    // has to be made here too.
    if (!std::regex_search(svg, m, group))
        return out;
    const double a = std::stod(m[1]), d = std::stod(m[2]), e = std::stod(m[3]), f = std::stod(m[4]);
    static const std::regex square(R"re(M(-?\d+) (-?\d+)h1v1h-1z)re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), square); it != std::sregex_iterator(); ++it) {
        const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
        // A negative scale mirrors the unit square, so either edge may be the left or the upper
        // one. With a = -10 and e = 296, the square at x = 0 reaches from 286 to 296, and the
        // smaller value is its left edge.
        out.push_back({std::min(a * x + e, a * (x + 1) + e), std::min(d * y + f, d * (y + 1) + f)});
    }
    return out;
}

TEST(WaferMap, PlacesDiceByTheWcrCentreAndDirections)
{
    ReportData data;
    data.hasWafer = true;
    data.waferSize = 100;
    data.dieWidth = 2;
    data.dieHeight = 3;
    data.centerX = 0;
    data.centerY = 0;
    data.flat = 'D';
    data.bins = {{1, "Pass", 'P', 1, 1}, {5, "Odd<bin>", 'F', 1, 1}, {6, "Never", 'F', 0, 0}};
    ReportWafer w;
    // The third die gets no position. It must be missing from the drawing but still show up in the
    // note on dice without coordinates.
    ReportDie a, b, lost;
    a.hasPosition = b.hasPosition = true;
    a.hardBin = 1;
    b.x = 1;
    b.y = 2;
    b.hardBin = 5;
    lost.hardBin = 5;
    w.dice = {a, b, lost};
    w.count = 3;
    data.wafers = {w};
    // No scan runs here, so the range of the dice, x from 0 to 1 and y from 0 to 2, has to be
    // filled in by hand to fit the dice above.
    data.extent = {0, 1, 0, 2, true};

    // The wafer centre is drawn at (296, 320); 520 px hold 104 mm.
    const double centreX = 296, centreY = 320, scale = 5;
    // A die is 2 mm wide and 3 mm high, and the scale is 520 / 104 = 5 px per mm. With R and D,
    // die (1, 2) starts 1 * 2 * 5 = 10 px right of the centre and 2 * 3 * 5 = 30 px below it. With
    // L or U the dice grow the other way, so even die (0, 0) has its corner a full width or height
    // before the centre.
    const struct {
        char posX, posY;
        double ax, ay, bx, by;  // top-left corners in px
    } cases[] = {
        {'R', 'D', centreX, centreY, centreX + 2 * scale, centreY + 6 * scale},
        {'L', 'D', centreX - 2 * scale, centreY, centreX - 4 * scale, centreY + 6 * scale},
        {'R', 'U', centreX, centreY - 3 * scale, centreX + 2 * scale, centreY - 9 * scale},
    };
    for (const auto& c : cases) {
        data.posX = c.posX;
        data.posY = c.posY;
        const std::string svg = WaferMapSvg(data, 0);
        const auto corners = DieCorners(svg);
        ASSERT_EQ(corners.size(), 2u) << "the die without coordinates is not drawn";
        EXPECT_NEAR(corners[0].first, c.ax, 0.01) << c.posX << c.posY;
        EXPECT_NEAR(corners[0].second, c.ay, 0.01) << c.posX << c.posY;
        EXPECT_NEAR(corners[1].first, c.bx, 0.01) << c.posX << c.posY;
        EXPECT_NEAR(corners[1].second, c.by, 0.01) << c.posX << c.posY;
        EXPECT_NE(svg.find("<title>bin 5 Odd&lt;bin&gt;</title>"), std::string::npos);
        EXPECT_NE(svg.find("6 Never: 0 (0.0%)"), std::string::npos) << "every bin in the legend";
        EXPECT_NE(svg.find("1 dice without coordinates"), std::string::npos);
    }
}

TEST(XmlText, EscapesMarkupAndReplacesWhatXmlCannotHold)
{
    // The replacement character U+FFFD in UTF-8. Input that is not valid gets one for each byte,
    // so the three bytes of a surrogate give three.
    const std::string replacement = "\xEF\xBF\xBD";
    // Literals are split after some hex escapes because an escape takes in every hex digit that
    // follows, and the letter A is one.
    const struct {
        // Strings with a length rather than plain pointers, since one input holds a NUL in its
        // middle. That one needs its size of 9 spelled out.
        std::string in, out;
    } cases[] = {
        {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&#39;"},
        {"tab\tnew\nline", "tab\tnew\nline"},
        {std::string("nul\0bell\x07", 9), "nul" + replacement + "bell" + replacement},
        {"\xC2\xB5" "A \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC2\xB5" "A \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xFF" "x", replacement + "x"},                         // not UTF-8
        {"\xC3", replacement},                                   // cut sequence
        {"\xC0\xAF", replacement + replacement},                 // overlong '/'
        {"\xED\xA0\x80", replacement + replacement + replacement},  // a surrogate
        {"\xEF\xBF\xBF", replacement + replacement + replacement},  // U+FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlText(c.in), c.out) << c.in;
}

TEST(HtmlReport, EscapesEveryTextFromTheDatalog)
{
    const auto bytes = LotStdf(SmallLot());
    LotReport report;
    ASSERT_TRUE(report.scan(DatalogBytes(bytes.data(), bytes.size())).ok());
    // The markup is put into the data after the scan, so it reaches the page writer exactly as
    // written here. The file name passed to write is the fifth such text.
    ReportData& data = report.data();
    data.lot = "<script>x</script>";
    data.partType = "A&B";
    data.bins[1].name = "bad\"bin";
    data.tests[0].label = "</script><b>";
    StringOut map, tests, out;
    ASSERT_EQ(report.write("lot<1>.stdf", "", map, tests, out), "");
    const std::string& page = out.text;
    // Looks for the tag together with the injected x, so that a script element of the page itself
    // would not count as a hit.
    EXPECT_EQ(page.find("<script>x"), std::string::npos);
    EXPECT_EQ(page.find("</script><b>"), std::string::npos) << "nor in the page's data";
    EXPECT_NE(page.find("\\u003c/script\\u003e\\u003cb\\u003e"), std::string::npos);
    EXPECT_NE(page.find("Lot &lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("A&amp;B"), std::string::npos);
    EXPECT_NE(page.find("bad&quot;bin"), std::string::npos);
    EXPECT_NE(page.find("lot&lt;1&gt;.stdf"), std::string::npos);
}

TEST(Histogram, RangeHoldsTheBulkAndTheNearLimitsAndCountsTheRest)
{
    // 100 values 1.00 .. 1.99, two wild ones, a NaN and an infinity.
    std::vector<double> values;
    for (int k = 0; k < 100; ++k)
        values.push_back(1.0 + k / 100.0);
    values.push_back(50.0);
    values.push_back(-40.0);
    values.push_back(kNan);
    values.push_back(std::numeric_limits<double>::infinity());

    Histogram h = MakeHistogram(values, false, 0, false, 0, 20);
    EXPECT_LT(h.high, 10.0) << "a wild value does not stretch the range";
    EXPECT_GT(h.low, -10.0);
    EXPECT_EQ(h.above, 1);
    EXPECT_EQ(h.below, 1);
    // The NaN and the infinity count as invalid, so the infinity is not among the values above.
    // With 100 drawn, 1 above and 1 below, all 104 values are accounted for.
    EXPECT_EQ(h.invalid, 2);
    long long drawn = 0;
    for (long long c : h.counts)
        drawn += c;
    EXPECT_EQ(drawn, 100);

    h = MakeHistogram(values, true, -3.0, true, 6.0, 20);
    EXPECT_LE(h.low, -3.0) << "limits close to the bulk are shown";
    EXPECT_GE(h.high, 6.0);
    h = MakeHistogram(values, true, -3.0, true, 4096.0, 20);
    // No value lies beyond 4096, so this limit has no claim to be shown and would only squeeze the
    // bulk into one bin.
    EXPECT_LT(h.high, 10.0) << "a far limit is not";
    EXPECT_LE(h.low, -3.0);

    h = MakeHistogram({7.25, 7.25, 7.25}, false, 0, false, 0, 10);
    EXPECT_LT(h.low, 7.25);
    EXPECT_GT(h.high, 7.25);
    // Equal values sit in the middle of the range, which with ten bins is the edge between bins 4
    // and 5. Rounding may put them in either, so only the sum is fixed.
    EXPECT_EQ(h.counts[5] + h.counts[4], 3);

    // A limit the dice lie beyond is shown, however far from the bulk: the
    // leakage limit that the leaky dice fail.
    std::vector<double> leak(values.begin(), values.begin() + 100);
    leak.push_back(9.0);
    h = MakeHistogram(leak, true, 0.5, true, 4.0, 20);
    EXPECT_GE(h.high, 4.0);
    EXPECT_EQ(h.above, 1);
}

TEST(Histogram, WholeNumbersFallInBinsCentredOnThem)
{
    // Converter codes 403 to 414, most near 409: every bin a whole number
    // of codes wide, its edges half-way between codes.
    std::vector<double> codes;
    for (int code = 403; code <= 414; ++code)
        for (int k = 0; k < 1 + 20 / (1 + std::abs(code - 409)); ++k)
            codes.push_back(code);
    const Histogram h = MakeHistogram(codes, true, 0, true, 4096, 20);
    const double width = (h.high - h.low) / static_cast<double>(h.counts.size());
    // Exact comparison works here, since whole and half numbers of this size have no rounding
    // error in a double.
    EXPECT_EQ(width, std::floor(width)) << "bins a whole number of codes wide";
    EXPECT_EQ(h.low - std::floor(h.low), 0.5) << "edges half-way between codes";
    EXPECT_LE(h.counts.size(), 20u);
    long long drawn = 0, empty = 0;
    for (long long c : h.counts) {
        drawn += c;
        empty += c == 0;
    }
    EXPECT_EQ(drawn, static_cast<long long>(codes.size()));
    // It also shows that the limits 0 and 4096 have not stretched the range, as that would leave
    // bins without any code.
    EXPECT_EQ(empty, 0) << "every code from 403 to 414 present, so no bin between them is empty";

    // One code alone gets one bin around it.
    const Histogram one = MakeHistogram({7, 7, 7}, false, 0, false, 0, 10);
    ASSERT_EQ(one.counts.size(), 1u);
    EXPECT_EQ(one.low, 6.5);
    EXPECT_EQ(one.high, 7.5);
    EXPECT_EQ(one.counts[0], 3);
}

// Zero stands for a time that was not given, so the earliest time that can be shown is one second
// after the epoch. 951782400 is exactly 11016 days and falls on a 29 February, in a century year
// that is a leap year. The last case is the largest value four bytes can hold.
TEST(FormatUtc, CivilDatesFromTheEpoch)
{
    const struct {
        unsigned long long seconds;
        const char* text;
    } cases[] = {
        {0, "not given"},
        {1, "1970-01-01 00:00:01 UTC"},
        {951782400, "2000-02-29 00:00:00 UTC"},
        {1700000000, "2023-11-14 22:13:20 UTC"},
        {4294967295ull, "2106-02-07 06:28:15 UTC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatUtc(c.seconds), c.text);
}

// ---------------------------------------------------------------------------
// Scripted dice

TEST(DieList, ParsesPositionsAndKindsAndNamesTheBadLine)
{
    std::vector<ListedDie> dice;
    std::string error;
    ASSERT_TRUE(ParseDieList("# a comment\n -1 0 good\r\n\n2 -3 stuck  # trailing\n", "t.dice", dice, error)) << error;
    ASSERT_EQ(dice.size(), 2u);
    EXPECT_EQ(dice[0].position, (DiePosition{-1, 0}));
    EXPECT_EQ(dice[0].params, TypicalDie());
    EXPECT_EQ(dice[1].position, (DiePosition{2, -3}));
    EXPECT_EQ(dice[1].kind, "stuck");
    EXPECT_EQ(dice[1].line, 4);

    const struct {
        const char* text;
        // A std::string, because one message is put together at run time from the names of the
        // known defects.
        std::string message;
    } bad[] = {
        {"0 0\n", "t.dice:1: expected X Y KIND, got '0 0'"},
        {"0 0 good\n0 1 good extra\n", "t.dice:2: expected X Y KIND"},
        {"x 0 good\n", "t.dice:1: bad coordinate 'x'"},
        {"0 40000 good\n", "t.dice:1: bad coordinate '40000'"},
        {"0 0 bogus\n", "t.dice:1: unknown die kind 'bogus' (good, " + DefectNames() + ")"},
        {"0 0 good\n\n0 0 open\n", "t.dice:3: die (0, 0) is listed twice (first at line 1)"},
        {"# nothing\n", "t.dice: no dice listed"},
    };
    for (const auto& c : bad) {
        // Emptied for each case, so that a message left by the one before cannot satisfy the
        // check.
        error.clear();
        EXPECT_FALSE(ParseDieList(c.text, "t.dice", dice, error)) << c.text;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }

    ASSERT_TRUE(ParseDieList("0 0 good\n40 0 good\n", "t.dice", dice, error));
    EXPECT_FALSE(CheckDiceOnWafer(dice, WaferGeometry{}, "t.dice", error));
    EXPECT_EQ(error.rfind("t.dice:2: die (40, 0) is not on the wafer", 0), 0u) << error;
}

TEST(ScriptedDice, EachKindFailsTheItemItIsMadeFor)
{
    // The bin each kind must land in is the one of the item the defect
    // table says it fails.
    auto binOf = [](const std::string& kind) {
        const DefectKind* defect = FindDefect(kind);
        return std::string(defect ? defect->fails : "Pass");
    };
    // Every kind twice in one row, the second time shifted by one, so that
    // each sits on both sites and beside two different neighbours.
    std::vector<std::string> kinds = DieKinds();
    std::vector<std::string> order = kinds;
    // With kinds a, b, c, d the row becomes a b c d b c d a: the second run starts at the second
    // kind, and the first kind closes it.
    order.insert(order.end(), kinds.begin() + 1, kinds.end());
    order.push_back(kinds.front());
    std::string text;
    int x = -8;
    // x grows by one for each die, so no position comes up twice, which the parser would refuse.
    for (const std::string& kind : order)
        text += std::to_string(x++) + " 0 " + kind + "\n";
    std::vector<ListedDie> dice;
    std::string error;
    ASSERT_TRUE(ParseDieList(text, "kinds", dice, error)) << error;
    // One more than the defects, because good is a kind as well, and each kind is listed twice.
    ASSERT_EQ(dice.size(), 2 * (DefectKinds().size() + 1));

    Host host;
    LinkedProgram program;
    RunSettings settings;
    // The settings keep a pointer to the list, so dice must live until RunLot has returned.
    settings.dice = &dice;
    LotResult lot;
    ASSERT_TRUE(RunLot(program, host, settings, lot, error)) << error;
    // Checked before the loop, which pairs results and list entries by index. The comparison of
    // positions then confirms that the results come in list order.
    ASSERT_EQ(lot.wafers.at(0).dice.size(), dice.size());
    for (size_t k = 0; k < dice.size(); ++k) {
        const DieResult& die = lot.wafers[0].dice[k];
        EXPECT_EQ(die.position, dice[k].position);
        EXPECT_EQ(BinName(die.bin), binOf(dice[k].kind)) << dice[k].kind << " on site " << die.site;
    }
}

}  // namespace
