/*
 * Turns tested dice into STDF records in two stages. A WaferStdfEncoder encodes each wafer on its
 * own, noting where each test's first PTR lies and what its tail holds. A LotStdfStream then fits
 * the wafer into the lot: it compares those tails with the lot's first ones, copies or rewrites
 * the body to match, and adds the wafer's values to running totals. The header comes first, then
 * the wafers in file order, because each one updates the lot's first tails; the trailer comes
 * last, as it is made of the totals. LotStdfRecords and LotStdf drive both stages over a finished
 * lot, giving records or bytes.
 */
#include "stdf_datalog.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "tester/flow/byte_fields.h"
#include "tester/flow/flow_table.h"
#include "tester/stdf/stdf_file.h"

namespace vt {
namespace {

using namespace stdf;

// The statistics slot of all sites.
constexpr int kAll = 0;
// SITE_NUM of the all-sites summaries (HEAD_NUM 255); readers ignore it.
constexpr uint8_t kSummarySite = 0;

// A die counts in its site's statistics only on a site of the SDR.
bool CountedSite(int site) { return site == 1 || site == 2; }

std::uint32_t Milliseconds(double seconds)
{
    double ms = std::floor(seconds * 1000.0 + 0.5);
    // Written as a negation so that NaN, for which every comparison is false, gives 0 as negative
    // times do.
    if (!(ms > 0))
        return 0;
    // The range is tested while still a double, since casting an out-of-range double to an integer
    // is undefined.
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}

// Saturates instead of wrapping: 70000 rows in a 16-bit count give 65535, where a plain cast would
// give 4464.
template <class T>
T Clamp(size_t n)
{
    return n > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max() : static_cast<T>(n);
}

// The tail a row's PTR carries: its units and both limits.
PtrTail::View TailOf(const TestedRow& row)
{
    // Both spec limits are marked absent from the start, as rows have none. An infinite or NaN
    // limit sets its "no limit" bit and leaves the field at its default, so all non-finite limits
    // give the same tail.
    PtrTail::View t;
    t.opt_flag = kPtrOptReserved | kPtrOptNoLowSpec | kPtrOptNoHighSpec;
    if (!std::isfinite(row.low))
        t.opt_flag |= kPtrOptNoLowLimit;
    else
        t.lo_limit = row.low;
    if (!std::isfinite(row.high))
        t.opt_flag |= kPtrOptNoHighLimit;
    else
        t.hi_limit = row.high;
    t.units = row.unit;
    return t;
}

// Fills all of a PTR but its tail; emit() decides whether the record gets one. The fail bit is the
// row's own verdict and is not worked out again from the limits.
Ptr::View PtrOf(const TestedRow& row, int site)
{
    Ptr::View p;
    p.test_num = static_cast<std::uint32_t>(row.testNumber);
    p.site_num = static_cast<std::uint8_t>(site);
    p.test_flg = row.pass ? 0 : kTestFlgFail;
    if (std::isnan(row.value))
        p.test_flg |= kTestFlgResultInvalid;
    // The host's limits include both bounds.
    p.parm_flg = kParmFlgLowPassesIfEqual | kParmFlgHighPassesIfEqual;
    // Strict comparisons, in line with the inclusive limits: a value equal to a limit sets neither
    // bit. NaN sets neither as well, and is marked only by the invalid bit in test_flg.
    if (row.value > row.high)
        p.parm_flg |= kParmFlgAboveHigh;
    if (row.value < row.low)
        p.parm_flg |= kParmFlgBelowLow;
    p.result = row.value;
    p.test_txt = row.item;
    return p;
}

// Flow index of the item a bin belongs to; -1 for the pass bin or a bin
// the flow lacks.
int ItemOfBin(int bin)
{
    // The first flow item with the bin wins if several share it. count() takes -1 to mean that the
    // die went through the whole flow.
    const auto flow = Flow();
    for (size_t k = 0; k < flow.size(); ++k)
        if (flow[k].bin == bin && bin != kPassBin && bin != 0)
            return static_cast<int>(k);
    return -1;
}

// A summary record of one site (head 1, site 1 or 2) or of all sites
// (head 255, site 0).
template <typename Record>
Record ForSlot(int slot)
{
    // For slots 1 and 2 the slot number is also the site number, so it goes into the record
    // unchanged.
    Record r;
    r.head_num = slot == kAll ? kAllSitesHead : 1;
    r.site_num = slot == kAll ? kSummarySite : static_cast<std::uint8_t>(slot);
    return r;
}

// The common start of every TSR; trailer() fills in the counts, the names and the flags for what
// is absent.
Tsr TsrOf(int slot, std::uint32_t number)
{
    Tsr t = ForSlot<Tsr>(slot);
    t.test_num = number;
    t.alrm_cnt = 0;
    return t;
}

}  // namespace

// Every execution counts in exec and fail, but only finite values enter the numeric statistics.
// Values 3, NaN and 5 give exec 3, finite 2, sum 8 and squares 34.
void LotStdfStream::Stats::add(double v, bool failed)
{
    ++exec;
    fail += failed;
    if (!std::isfinite(v))
        return;
    // `finite` still holds the count before this value, so zero means that min and max have
    // nothing to compare with and take v itself. It must be incremented after both.
    min = finite ? std::min(min, v) : v;
    max = finite ? std::max(max, v) : v;
    sum += v;
    squares += v * v;
    ++finite;
}

// Every known bin gets zero counts now, so that the trailer also writes bins no die fell into.
// lastFinish_ starts as the lot's start time, which a lot without wafers then has as its finish in
// the MRR.
LotStdfStream::LotStdfStream(const LotInfo& info) : info_(info), items_(Flow().size()), lastFinish_(info.startTime)
{
    for (int bin : AllBins())
        bins_[bin] = {};
}

void LotStdfStream::header(const Out& out) const
{
    const LotInfo& info = info_;
    out(Far{});

    Mir mir;
    mir.setup_t = info.setupTime;
    mir.start_t = info.startTime;
    mir.lot_id = info.lot;
    mir.part_typ = info.partType;
    mir.node_nam = info.node;
    mir.tstr_typ = info.testerType;
    mir.job_nam = info.jobName;
    mir.job_rev = info.jobRev;
    mir.oper_nam = info.operatorName;
    out(mir);

    Sdr sdr;
    // These are the sites CountedSite() accepts and the slots the statistics have; the three must
    // change together.
    sdr.site_num = {1, 2};
    out(sdr);

    // Die (x, y) of a DiePosition: x to the right, y downwards, and the wafer
    // centre at the top-left corner of die (0, 0).
    Wcr wcr;
    wcr.wafr_siz = info.geometry.diameterMm;
    wcr.die_ht = info.geometry.dieHeightMm;
    wcr.die_wid = info.geometry.dieWidthMm;
    wcr.wf_units = 3;  // mm
    wcr.wf_flat = FlatStdfCode(info.geometry.flat);
    wcr.center_x = 0;
    wcr.center_y = 0;
    wcr.pos_x = 'R';
    wcr.pos_y = 'D';
    out(wcr);
}

// Test numbers looked up in a table, not a map.
constexpr std::uint32_t kSmallTestNumbers = 1u << 14;
// Marks a test number not yet met on the wafer; any other entry is an index in out_.tests.
constexpr std::uint32_t kNoTest = ~0u;

// The whole table is filled with the marker up front, as zero would be a valid index.
WaferStdfEncoder::WaferStdfEncoder() : firstOfSmall_(kSmallTestNumbers, kNoTest) {}

// Gives a reference so that emit() can look up and store the index with one search. A large number
// is inserted with the marker on its first lookup; the reference stays good, since unordered_map
// does not move its elements.
std::uint32_t& WaferStdfEncoder::firstOf(std::uint32_t number)
{
    return number < kSmallTestNumbers ? firstOfSmall_[number] : firstOfLarge_.try_emplace(number, kNoTest).first->second;
}

// Encodes one row as a PTR and notes what the lot needs to place it. A tail is built only for a
// test's first row or when the limits or unit differ from that row's, so the usual row costs one
// lookup and one comparison.
void WaferStdfEncoder::emit(const DieResult& die, const TestedRow& row)
{
    // The tail is made of these, so rows alike in them make the same one.
    auto sameLimits = [](const TestedRow& a, const Limits& b) {
        // Limits are compared by their bits, so that a NaN limit matches itself; with == it never
        // would, and each such row would build a tail for nothing. Limits that differ in bits but
        // not in meaning are sorted out by the tail comparison below.
        return std::bit_cast<std::uint64_t>(a.low) == std::bit_cast<std::uint64_t>(b.low) &&
               std::bit_cast<std::uint64_t>(a.high) == std::bit_cast<std::uint64_t>(b.high) && a.unit == b.unit;
    };
    // ptr.tail points at this local, so it has to live through both Encode calls below.
    PtrTail::View tail;  // set only where a PTR may carry one
    Ptr::View ptr = PtrOf(row, die.site);
    std::uint32_t& first = firstOf(ptr.test_num);
    const bool isFirst = first == kNoTest;
    if (isFirst || !sameLimits(row, limits_[first])) {
        tail = TailOf(row);
        if (isFirst) {
            first = static_cast<std::uint32_t>(out_.tests.size());
            limits_.push_back({row.low, row.high, row.unit});
        }
        // Different limits can still make the same tail: a low limit of minus infinity and one of
        // NaN both become "no low limit". Such a row goes without a tail and is not listed as
        // changed.
        if (isFirst || !(tail.value<PtrTail>() == out_.tests[first].tail))
            ptr.tail = &tail;
    }
    // The record's start, taken before Encode appends to the body. The body only grows, so the
    // offsets in `changed` and in `tests` ascend, and wafer() and reencode() rely on that.
    const std::size_t at = body_.size();
    Encode<Ptr>(body_, ptr);
    if (!isFirst && ptr.tail)
        out_.changed.emplace_back(at, tail.value<PtrTail>());
    // Keeps both forms of the test's first PTR: its place in the body with the tail, and a ready
    // copy without it. wafer() can then swap one for the other without decoding anything.
    if (isFirst) {
        WaferStdf::Test& test = out_.tests.emplace_back();
        test.number = ptr.test_num;
        test.name = row.item;
        test.flowIndex = row.flowIndex;
        test.tail = tail.value<PtrTail>();
        test.firstAt = at;
        test.firstBytes = body_.size() - at;
        scratch_.clear();
        Encode<Ptr>(scratch_, ptr, true);
        test.firstWithoutTail.assign(scratch_.data(), scratch_.data() + scratch_.size());
    }
    // One value for each PTR, in the order the PTRs are written, so that the lot's sums add up in
    // file order. A site outside the SDR gets slot kAll, which countValues() adds to the all-sites
    // statistics alone.
    out_.values.push_back({row.value, first,
                           static_cast<std::uint8_t>(CountedSite(die.site) ? die.site : kAll), !row.pass});
}

// Writes each touchdown as its PIRs, then its PTRs, then its PRRs. A touchdown is a run of
// neighbouring dice with the same number, so touchdowns 0, 0, 1 make the groups [0, 2) and [2, 3).
// One split over two calls would come out as two.
void WaferStdfEncoder::add(std::span<const DieResult> dice)
{
    const auto flow = Flow();
    for (size_t first = 0; first < dice.size();) {
        size_t end = first + 1;
        while (end < dice.size() && dice[end].touchdown == dice[first].touchdown)
            ++end;

        for (size_t d = first; d < end; ++d) {
            Pir::View pir;
            pir.site_num = static_cast<std::uint8_t>(dice[d].site);
            Encode<Pir>(body_, pir);
        }
        // Item by item, as the host logged them: site 1's rows first.
        next_.assign(end - first, 0);
        for (int k = 0; k < static_cast<int>(flow.size()); ++k)
            for (size_t d = first; d < end; ++d) {
                const DieResult& die = dice[d];
                // How many of this die's rows are already written. The cursor lasts across the
                // items, so no row is written twice or passed over.
                size_t& n = next_[d - first];
                // Takes rows only while the next one belongs to item k. With flow indexes 0, 2, 1,
                // items 0 and 2 write the first two rows; the last was not yet at the front when k
                // was 1, so it is left for the loop below.
                while (n < die.rows.size() && die.rows[n].flowIndex == k)
                    emit(die, die.rows[n++]);
            }
        for (size_t d = first; d < end; ++d)  // rows out of flow order, if any
            for (size_t& n = next_[d - first]; n < dice[d].rows.size(); ++n)
                emit(dice[d], dice[d].rows[n]);

        for (size_t d = first; d < end; ++d) {
            const DieResult& die = dice[d];
            char partId[16];
            const auto written = std::to_chars(partId, partId + sizeof partId, die.partId);
            Prr::View prr;
            prr.site_num = static_cast<std::uint8_t>(die.site);
            prr.part_flg = die.pass() ? 0 : kPartFlgFailed;
            prr.num_test = Clamp<std::uint16_t>(die.rows.size());
            prr.hard_bin = static_cast<std::uint16_t>(die.bin);
            prr.soft_bin = static_cast<std::uint16_t>(die.bin);
            prr.x_coord = static_cast<std::int16_t>(die.position.x);
            prr.y_coord = static_cast<std::int16_t>(die.position.y);
            prr.test_t = Milliseconds(die.testSeconds);
            // to_chars never writes past the end it is given; saying so lets
            // the compiler see that the field is a short one.
            const std::size_t partIdBytes = static_cast<std::size_t>(written.ptr - partId);
            prr.part_id = std::string_view(partId, std::min(partIdBytes, sizeof partId));
            Encode<Prr>(body_, prr);
        }
        first = end;
    }
}

// Ends the encoder's use: the result is moved out, while the lookup tables and limits still
// describe this wafer. Another wafer needs an encoder of its own.
WaferStdf WaferStdfEncoder::finish()
{
    out_.bodyBytes = body_.size();
    out_.body = std::exchange(body_, stdf::EncodedBytes());
    return std::move(out_);
}

// Counts the rows first so that the list of values, one per row, is allocated once.
WaferStdf EncodeWaferStdf(const WaferResult& wafer)
{
    std::size_t rows = 0;
    for (const DieResult& die : wafer.dice)
        rows += die.rows.size();
    WaferStdfEncoder encoder;
    encoder.reserve(rows);
    encoder.add(wafer.dice);
    return encoder.finish();
}

namespace {

// The first field of the index; the reader checks it before it takes in anything else.
constexpr std::uint32_t kIndexMagic = 0x57535831;  // "WSX1"

// One field list serves both writing and reading, so the two cannot drift apart in order. Changing
// the order or a type changes the file format. The && chain stops at the first field that fails.
template <typename Io, typename Tail>
bool TailFields(Io& io, Tail& t)
{
    return io.raw(t.opt_flag) && io.raw(t.res_scal) && io.raw(t.llm_scal) && io.raw(t.hlm_scal) &&
           io.raw(t.lo_limit) && io.raw(t.hi_limit) && io.text(t.units) && io.text(t.c_resfmt) &&
           io.text(t.c_llmfmt) && io.text(t.c_hlmfmt) && io.raw(t.lo_spec) && io.raw(t.hi_spec);
}

// Offsets pass through 64-bit locals so that the format does not depend on the width of size_t.
// When writing, the locals keep the test's own values and storing them back changes nothing, which
// is what lets WaferStdfIndex() cast const away.
template <typename Io, typename Test>
bool TestFields(Io& io, Test& t)
{
    std::uint64_t at = t.firstAt, bytes = t.firstBytes;
    const bool ok = io.raw(t.number) && io.text(t.name) && io.raw(t.flowIndex) && TailFields(io, t.tail) &&
                    io.raw(at) && io.raw(bytes) && io.array(t.firstWithoutTail);
    t.firstAt = static_cast<std::size_t>(at);
    t.firstBytes = static_cast<std::size_t>(bytes);
    return ok;
}

}  // namespace

// Writes the marker, the body's size, the tests, the changed tails and the values, each list of
// records behind its count. ReadWaferStdfIndex() has to take them in the same order.
std::string WaferStdfIndex(const WaferStdf& encoded)
{
    ByteFieldsOut out;
    out.raw(kIndexMagic);
    out.raw(static_cast<std::uint64_t>(encoded.bodyBytes));
    out.raw(static_cast<std::uint32_t>(encoded.tests.size()));
    for (const WaferStdf::Test& t : encoded.tests)
        TestFields(out, const_cast<WaferStdf::Test&>(t));
    out.raw(static_cast<std::uint32_t>(encoded.changed.size()));
    for (const auto& [at, tail] : encoded.changed)
        out.raw(static_cast<std::uint64_t>(at)) && TailFields(out, const_cast<PtrTail&>(tail));
    out.array(encoded.values);
    // The bytes are a member of a local, which a plain return would copy; hence the explicit move.
    return std::move(out.bytes);
}

// Fills `encoded` as it goes, so after false it may be partly filled and is not to be used. The
// body itself is left alone: only its size comes from the index.
bool ReadWaferStdfIndex(const std::string& bytes, WaferStdf& encoded)
{
    ByteFieldsIn in(bytes);
    std::uint32_t magic = 0, tests = 0, changed = 0;
    std::uint64_t body = 0;
    if (!in.raw(magic) || magic != kIndexMagic || !in.raw(body) || !in.count(tests, 16))
        return false;
    encoded.bodyBytes = static_cast<std::size_t>(body);
    encoded.tests.resize(tests);
    for (WaferStdf::Test& t : encoded.tests)
        if (!TestFields(in, t))
            return false;
    if (!in.count(changed, 16))
        return false;
    encoded.changed.resize(changed);
    for (auto& [at, tail] : encoded.changed) {
        std::uint64_t where = 0;
        if (!in.raw(where) || !TailFields(in, tail))
            return false;
        at = static_cast<std::size_t>(where);
    }
    return in.array(encoded.values) && in.done();
}

// Compares the wafer's first tail of each test with the lot's first; a test new to the lot never
// asks for the body. If the lot began a test with limits 1 to 5 and this wafer begins it with 1 to
// 6, the answer is true. It holds only until the next wafer(), which adds to the lot's tails.
bool LotStdfStream::needsBody(const WaferStdf& encoded) const
{
    for (const WaferStdf::Test& test : encoded.tests)
        if (auto it = firstTail_.find(test.number); it != firstTail_.end() && !(it->second == test.tail))
            return true;
    return false;
}

namespace {

// Appends a record of the lot's own to the piece.
template <class R, class Fields>
void AddOwn(StdfPiece& piece, const Fields& fields)
{
    // Parts hold offsets, not pointers, so they stay right while `own` goes on growing.
    const std::size_t at = piece.own.size();
    Encode<R>(piece.own, fields);
    piece.parts.push_back({false, at, piece.own.size() - at});
}

// Leaves out empty stretches, as between two first PTRs that follow each other directly.
void AddBody(StdfPiece& piece, std::size_t from, std::size_t to)
{
    if (to > from)
        piece.parts.push_back({true, from, to - from});
}

}  // namespace

// Puts the WIR, the wafer's records and the WRR in file order, and updates the lot's tails and
// totals on the way. Call it once per wafer, in file order: a second call would count the dice
// again.
StdfPiece LotStdfStream::wafer(const WaferResult& wafer, const WaferStdf& encoded, const std::uint8_t* body)
{
    StdfPiece piece;
    Wir::View wir;
    wir.start_t = wafer.startTime;
    wir.wafer_id = wafer.id;
    AddOwn<Wir>(piece, wir);

    if (needsBody(encoded)) {
        reencode(encoded, body, piece);
    } else {
        // The wafer's PTRs carry a tail where they would in the lot, but for
        // the first of a test the lot has seen: that one goes without.
        std::size_t from = 0;
        // The tests come in the order of their first PTRs, so `from` only moves forward. With a
        // body of 1000 bytes and one replaced PTR of 60 bytes at 100, the parts are body 0 to 100,
        // the short copy, and body 160 to 1000.
        for (const WaferStdf::Test& test : encoded.tests) {
            // Looks the test up and records it in one step. A test new to the lot keeps its first
            // PTR in the body, tail included, and that tail becomes the one later wafers are
            // compared with.
            if (firstTail_.try_emplace(test.number, test.tail).second)
                continue;
            AddBody(piece, from, test.firstAt);
            const std::size_t at = piece.own.size();
            piece.own.append(test.firstWithoutTail.data(), test.firstWithoutTail.size());
            piece.parts.push_back({false, at, test.firstWithoutTail.size()});
            from = test.firstAt + test.firstBytes;
        }
        AddBody(piece, from, encoded.bodyBytes);
    }
    // The tails are settled by now; this adds whatever values countValues() has not yet taken, and
    // then the dice.
    count(wafer, encoded);

    std::uint32_t good = 0;
    for (const DieResult& die : wafer.dice)
        good += die.pass();
    Wrr::View wrr;
    wrr.finish_t = wafer.finishTime;
    wrr.part_cnt = static_cast<std::uint32_t>(wafer.dice.size());
    wrr.rtst_cnt = 0;
    wrr.abrt_cnt = 0;
    wrr.good_cnt = good;
    wrr.wafer_id = wafer.id;
    AddOwn<Wrr>(piece, wrr);
    lastFinish_ = wafer.finishTime;
    return piece;
}

// A wafer whose first PTRs had other units or limits than the lot's first:
// every PTR is judged again against the lot's, from the body's records, each
// with its tail in full: a changed one's, or else its test's first.
void LotStdfStream::reencode(const WaferStdf& encoded, const std::uint8_t* body, StdfPiece& piece)
{
    // Tails are taken from the index in full precision, not from the decoded records, whose limits
    // have been through float; compared with the lot's tails, those could differ by rounding
    // alone.
    std::unordered_map<std::uint32_t, const PtrTail*> waferTail;
    for (const WaferStdf::Test& test : encoded.tests)
        waferTail.emplace(test.number, &test.tail);
    auto changed = encoded.changed.begin();
    const std::size_t start = piece.own.size();
    std::size_t at = 0;  // of the record in the body
    ReadStdfFragment(body, encoded.bodyBytes, [&](auto& record, std::size_t recLen) {
        using R = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<R, Ptr>) {
            // `changed` ascends by offset as the records do, so one iterator keeps pace and moves
            // on only when its record is met.
            const bool isChanged = changed != encoded.changed.end() && changed->first == at;
            const auto first = waferTail.find(record.test_num);
            const PtrTail tail = isChanged ? changed->second : first != waferTail.end() ? *first->second : PtrTail{};
            changed += isChanged;
            // Where the lot has limits 1 to 5 and this wafer 1 to 6 throughout, every PTR of the
            // test gets a tail here, though in the body only the first had one. A PTR that returns
            // to 1 to 5 loses its tail.
            const auto [it, isFirst] = firstTail_.try_emplace(record.test_num, tail);
            if (isFirst || !(it->second == tail))
                record.tail = tail;
            else
                record.tail.reset();
        }
        // PIRs and PRRs are encoded again as they were read; only PTRs are altered.
        Encode<R>(piece.own, record);
        // Has to advance exactly as the body did in emit(), header included, or the offsets in
        // `changed` would no longer match.
        at += kRecordHeaderBytes + recLen;
    });
    // One part covers the whole rewritten body; `start` leaves out the WIR already in `own`.
    piece.parts.push_back({false, start, piece.own.size() - start});
}

// The lot's statistics, counts and times, in the order one pass over the
// wafer's records takes them (sums of doubles depend on it).
void LotStdfStream::countValues(const WaferStdf& encoded)
{
    // Picks up where the last call stopped: waferTests_ and countedValues_ tell how far it got. If
    // 300 values were there before and 500 are now, it counts 300 to 499. Until wafer() resets
    // both, every call must be about the same wafer, further along.
    const auto flow = Flow();
    for (std::size_t k = waferTests_.size(); k < encoded.tests.size(); ++k) {
        const WaferStdf::Test& test = encoded.tests[k];
        // Pointers to these summaries are kept in waferTests_; a std::map never moves its
        // elements, so later insertions leave them valid.
        TestSummary& t = tests_[test.number];
        // The name and sequence come from the first wafer that has the test; later ones do not
        // replace them.
        if (t.name.empty()) {
            t.name = test.name;
            if (test.flowIndex >= 0 && test.flowIndex < static_cast<int>(flow.size()))
                t.sequence = flow[test.flowIndex].shortName;
        }
        waferTests_.push_back(&t);
    }
    for (; countedValues_ < encoded.values.size(); ++countedValues_) {
        const WaferStdf::Value& v = encoded.values[countedValues_];
        TestSummary& t = *waferTests_[v.test];
        t.sites[kAll].add(v.value, v.failed);
        // Slot kAll was added just above, and adding it again would count the value twice.
        if (v.slot != kAll)
            t.sites[v.slot].add(v.value, v.failed);
    }
}

// Counts the remaining values and resets the cursors for the next wafer. Bins, parts and flow
// items then come from the dice and touchdowns alone, not from the rows.
void LotStdfStream::count(const WaferResult& wafer, const WaferStdf& encoded)
{
    const auto flow = Flow();
    countValues(encoded);
    waferTests_.clear();
    countedValues_ = 0;

    for (const DieResult& die : wafer.dice) {
        // The arrays have three slots, so a site such as 3 must not be used as an index; its die
        // still counts in the all-sites slot.
        const bool ownSite = CountedSite(die.site);
        auto& binCounts = bins_[die.bin];
        for (int slot : {kAll, die.site})
            if (slot == kAll || ownSite) {
                ++binCounts[slot];
                ++parts_[slot];
                good_[slot] += die.pass();
            }
        // The flow items this die went through, and where it failed.
        const int failedAt = ItemOfBin(die.bin);
        // Checks the index before wafer.touchdowns is read; a die without a touchdown entry counts
        // its runs but no times.
        const bool timed = die.touchdown >= 0 && die.touchdown < static_cast<int>(wafer.touchdowns.size());
        for (size_t k = 0; k < flow.size(); ++k) {
            // The flow ends for a die at the item it failed. Failing at item 2 of 5, it adds a run
            // to items 0, 1 and 2, a failure to item 2, and nothing to items 3 and 4.
            if (failedAt >= 0 && static_cast<int>(k) > failedAt)
                break;
            for (int slot : {kAll, die.site}) {
                if (slot != kAll && !ownSite)
                    continue;
                ++items_[k].runs[slot];
                items_[k].fails[slot] += static_cast<int>(k) == failedAt;
                if (slot != kAll && timed && wafer.touchdowns[die.touchdown].ran[k]) {
                    items_[k].seconds[slot] += wafer.touchdowns[die.touchdown].item[k];
                    ++items_[k].timed[slot];
                }
            }
        }
    }
    // The time of all sites is per touchdown, not per die.
    for (const TouchdownTime& td : wafer.touchdowns)
        for (size_t k = 0; k < flow.size(); ++k)
            if (td.ran[k]) {
                // Counted once however many dice shared the touchdown: an item of 0.5 s with two
                // dice adds 0.5 s to each site above and 0.5 s here, not 1.0.
                items_[k].seconds[kAll] += td.item[k];
                ++items_[k].timed[kAll];
            }
}

// Writes the summaries from the totals without changing them: TSRs, HBRs, SBRs, PCRs and last the
// MRR. Within each kind the order is site 1, site 2, all sites.
void LotStdfStream::trailer(const Out& out) const
{
    const auto flow = Flow();
    // Test synopses: the datalog items and the flow items, by test number.
    std::set<std::uint32_t> numbers;
    // The set sorts datalog tests and flow items into one ascending sequence and keeps a number
    // found in both only once.
    for (const auto& [number, t] : tests_)
        numbers.insert(number);
    for (size_t k = 0; k < flow.size(); ++k)
        numbers.insert(static_cast<std::uint32_t>(100 * (k + 1)));
    for (int slot : {1, 2, kAll}) {
        for (std::uint32_t number : numbers) {
            Tsr tsr = TsrOf(slot, number);
            // A number with datalog statistics is written as that test; whatever is left can only
            // have come from the flow loop above.
            if (auto t = tests_.find(number); t != tests_.end()) {
                const Stats& s = t->second.sites[slot];
                // A test that never ran on this site gets no TSR for it.
                if (s.exec == 0)
                    continue;
                tsr.test_typ = 'P';
                tsr.exec_cnt = s.exec;
                tsr.fail_cnt = s.fail;
                tsr.test_nam = t->second.name;
                tsr.seq_name = t->second.sequence;
                tsr.opt_flag = kTsrOptReserved | kTsrOptNoTime;
                // With no finite value the min, max and sums are still zeros that mean nothing, so
                // flags mark them absent instead.
                if (s.finite) {
                    tsr.test_min = s.min;
                    tsr.test_max = s.max;
                    tsr.tst_sums = s.sum;
                    tsr.tst_sqrs = s.squares;
                } else {
                    tsr.opt_flag |= kTsrOptNoMin | kTsrOptNoMax | kTsrOptNoSums | kTsrOptNoSquares;
                }
            } else {
                // Undoes 100 * (k + 1) from above: number 300 gives 300 / 100 - 1 = 2, the third
                // item.
                const size_t k = number / 100 - 1;
                const ItemSummary& item = items_[k];
                if (slot != kAll && parts_[slot] == 0)
                    continue;
                tsr.exec_cnt = item.runs[slot];
                tsr.fail_cnt = item.fails[slot];
                tsr.test_nam = flow[k].exportName;
                tsr.seq_name = flow[k].shortName;
                tsr.opt_flag = kTsrOptReserved | kTsrOptNoMin | kTsrOptNoMax | kTsrOptNoSums | kTsrOptNoSquares;
                // The mean over the timed runs; an item never timed in this slot is flagged so,
                // which also avoids dividing by zero.
                if (item.timed[slot])
                    tsr.test_tim = item.seconds[slot] / static_cast<double>(item.timed[slot]);
                else
                    tsr.opt_flag |= kTsrOptNoTime;
            }
            out(tsr);
        }
    }

    // bins_ is a map, so bins come in ascending order, those with a count of zero included.
    for (int slot : {1, 2, kAll})
        for (const auto& [bin, counts] : bins_) {
            Hbr hbr = ForSlot<Hbr>(slot);
            hbr.hbin_num = static_cast<std::uint16_t>(bin);
            hbr.hbin_cnt = counts[slot];
            hbr.hbin_pf = bin == kPassBin ? 'P' : 'F';
            hbr.hbin_nam = BinName(bin);
            out(hbr);
        }
    // The same counts as the HBRs, since each PRR has the die's one bin as both its hard and its
    // soft bin.
    for (int slot : {1, 2, kAll})
        for (const auto& [bin, counts] : bins_) {
            Sbr sbr = ForSlot<Sbr>(slot);
            sbr.sbin_num = static_cast<std::uint16_t>(bin);
            sbr.sbin_cnt = counts[slot];
            sbr.sbin_pf = bin == kPassBin ? 'P' : 'F';
            sbr.sbin_nam = BinName(bin);
            out(sbr);
        }
    for (int slot : {1, 2, kAll}) {
        Pcr pcr = ForSlot<Pcr>(slot);
        pcr.part_cnt = parts_[slot];
        pcr.rtst_cnt = 0;
        pcr.abrt_cnt = 0;
        pcr.good_cnt = good_[slot];
        out(pcr);
    }

    Mrr mrr;
    mrr.finish_t = lastFinish_;
    mrr.exc_desc = incomplete_;
    out(mrr);
}

// Copies the parts in their listed order, which is the file's. `body` is used only by parts taken
// from it, so it may be null where there are none.
std::vector<std::uint8_t> PieceBytes(const StdfPiece& piece, const std::uint8_t* body)
{
    std::vector<std::uint8_t> bytes;
    for (const StdfPiece::Part& part : piece.parts) {
        const std::uint8_t* from = (part.fromBody ? body : piece.own.data()) + part.at;
        bytes.insert(bytes.end(), from, from + part.bytes);
    }
    return bytes;
}

namespace {

// Each wafer of the lot as the lot's file has it.
void LotWafers(LotStdfStream& stream, const LotResult& lot,
               const std::function<void(const std::vector<std::uint8_t>&)>& out)
{
    // Each wafer is encoded, placed and handed on before the next begins, so only one wafer's
    // bytes are held here at a time. The buffer given to `out` is a temporary, gone once the call
    // returns.
    for (const WaferResult& wafer : lot.wafers) {
        const WaferStdf encoded = EncodeWaferStdf(wafer);
        out(PieceBytes(stream.wafer(wafer, encoded, encoded.body.data()), encoded.body.data()));
    }
}

}  // namespace

// Decodes each wafer's finished bytes again, so `out` gets the records as a reader of the file
// would: values as stored, and later PTRs without a tail.
void LotStdfRecords(const LotResult& lot, const std::function<void(const StdfRecord&)>& out)
{
    LotStdfStream stream(lot.info);
    stream.header(out);
    LotWafers(stream, lot, [&out](const std::vector<std::uint8_t>& bytes) {
        ReadStdfFragment(bytes.data(), bytes.size(), [&out](auto& record, std::size_t) { out(record); });
    });
    stream.trailer(out);
}

// Takes the same steps as LotStdfRecords(), but the wafers' bytes go to the writer as already
// encoded; only the header and trailer records are encoded by it.
std::vector<std::uint8_t> LotStdf(const LotResult& lot)
{
    StdfWriter writer;
    auto write = [&writer](const StdfRecord& r) { writer.write(r); };
    LotStdfStream stream(lot.info);
    stream.header(write);
    LotWafers(stream, lot, [&writer](const std::vector<std::uint8_t>& bytes) { writer.writeEncoded(bytes); });
    stream.trailer(write);
    return writer.takeBytes();
}

}  // namespace vt
