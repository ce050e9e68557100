#include "stdf_datalog.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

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
    if (!(ms > 0))
        return 0;
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}

template <class T>
T Clamp(size_t n)
{
    return n > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max() : static_cast<T>(n);
}

// The tail a row's PTR carries: its units and both limits.
PtrTail TailOf(const TestedRow& row)
{
    PtrTail t;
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

Ptr PtrOf(const TestedRow& row, int site)
{
    Ptr p;
    p.test_num = static_cast<std::uint32_t>(row.testNumber);
    p.site_num = static_cast<std::uint8_t>(site);
    p.test_flg = row.pass ? 0 : kTestFlgFail;
    if (std::isnan(row.value))
        p.test_flg |= kTestFlgResultInvalid;
    // The host's limits include both bounds.
    p.parm_flg = kParmFlgLowPassesIfEqual | kParmFlgHighPassesIfEqual;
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
    Record r;
    r.head_num = slot == kAll ? kAllSitesHead : 1;
    r.site_num = slot == kAll ? kSummarySite : static_cast<std::uint8_t>(slot);
    return r;
}

Tsr TsrOf(int slot, std::uint32_t number)
{
    Tsr t = ForSlot<Tsr>(slot);
    t.test_num = number;
    t.alrm_cnt = 0;
    return t;
}

}  // namespace

void LotStdfStream::Stats::add(double v, bool failed)
{
    ++exec;
    fail += failed;
    if (!std::isfinite(v))
        return;
    min = finite ? std::min(min, v) : v;
    max = finite ? std::max(max, v) : v;
    sum += v;
    squares += v * v;
    ++finite;
}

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

void LotStdfStream::wafer(const WaferResult& wafer, const Out& out)
{
    const auto flow = Flow();
    Wir wir;
    wir.start_t = wafer.startTime;
    wir.wafer_id = wafer.id;
    out(wir);

    std::uint32_t waferGood = 0;
    for (size_t first = 0; first < wafer.dice.size();) {
        size_t end = first + 1;
        while (end < wafer.dice.size() && wafer.dice[end].touchdown == wafer.dice[first].touchdown)
            ++end;

        for (size_t d = first; d < end; ++d) {
            Pir pir;
            pir.site_num = static_cast<std::uint8_t>(wafer.dice[d].site);
            out(pir);
        }
        // Item by item, as the host logged them: site 1's rows first.
        std::vector<size_t> next(end - first, 0);
        auto emit = [&](const DieResult& die, const TestedRow& row) {
            Ptr ptr = PtrOf(row, die.site);
            PtrTail tail = TailOf(row);
            auto [it, isFirst] = firstTail_.try_emplace(ptr.test_num, tail);
            if (isFirst || !(it->second == tail))
                ptr.tail = tail;
            out(ptr);
            TestSummary& t = tests_[ptr.test_num];
            if (t.name.empty()) {
                t.name = row.item;
                if (row.flowIndex >= 0 && row.flowIndex < static_cast<int>(flow.size()))
                    t.sequence = flow[row.flowIndex].shortName;
            }
            t.sites[kAll].add(row.value, !row.pass);
            if (CountedSite(die.site))
                t.sites[die.site].add(row.value, !row.pass);
        };
        for (int k = 0; k < static_cast<int>(flow.size()); ++k)
            for (size_t d = first; d < end; ++d) {
                const DieResult& die = wafer.dice[d];
                size_t& n = next[d - first];
                while (n < die.rows.size() && die.rows[n].flowIndex == k)
                    emit(die, die.rows[n++]);
            }
        for (size_t d = first; d < end; ++d)  // rows out of flow order, if any
            for (size_t& n = next[d - first]; n < wafer.dice[d].rows.size(); ++n)
                emit(wafer.dice[d], wafer.dice[d].rows[n]);

        for (size_t d = first; d < end; ++d) {
            const DieResult& die = wafer.dice[d];
            Prr prr;
            prr.site_num = static_cast<std::uint8_t>(die.site);
            prr.part_flg = die.pass() ? 0 : kPartFlgFailed;
            prr.num_test = Clamp<std::uint16_t>(die.rows.size());
            prr.hard_bin = static_cast<std::uint16_t>(die.bin);
            prr.soft_bin = static_cast<std::uint16_t>(die.bin);
            prr.x_coord = static_cast<std::int16_t>(die.position.x);
            prr.y_coord = static_cast<std::int16_t>(die.position.y);
            prr.test_t = Milliseconds(die.testSeconds);
            prr.part_id = std::to_string(die.partId);
            out(prr);

            const bool ownSite = CountedSite(die.site);
            waferGood += die.pass();
            auto& binCounts = bins_[die.bin];
            for (int slot : {kAll, die.site})
                if (slot == kAll || ownSite) {
                    ++binCounts[slot];
                    ++parts_[slot];
                    good_[slot] += die.pass();
                }
            // The flow items this die went through, and where it failed.
            const int failedAt = ItemOfBin(die.bin);
            const bool timed = die.touchdown >= 0 && die.touchdown < static_cast<int>(wafer.touchdowns.size());
            for (size_t k = 0; k < flow.size(); ++k) {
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
        first = end;
    }
    // The time of all sites is per touchdown, not per die.
    for (const TouchdownTime& td : wafer.touchdowns)
        for (size_t k = 0; k < flow.size(); ++k)
            if (td.ran[k]) {
                items_[k].seconds[kAll] += td.item[k];
                ++items_[k].timed[kAll];
            }

    Wrr wrr;
    wrr.finish_t = wafer.finishTime;
    wrr.part_cnt = static_cast<std::uint32_t>(wafer.dice.size());
    wrr.rtst_cnt = 0;
    wrr.abrt_cnt = 0;
    wrr.good_cnt = waferGood;
    wrr.wafer_id = wafer.id;
    out(wrr);
    lastFinish_ = wafer.finishTime;
}

void LotStdfStream::trailer(const Out& out) const
{
    const auto flow = Flow();
    // Test synopses: the datalog items and the flow items, by test number.
    std::set<std::uint32_t> numbers;
    for (const auto& [number, t] : tests_)
        numbers.insert(number);
    for (size_t k = 0; k < flow.size(); ++k)
        numbers.insert(static_cast<std::uint32_t>(100 * (k + 1)));
    for (int slot : {1, 2, kAll}) {
        for (std::uint32_t number : numbers) {
            Tsr tsr = TsrOf(slot, number);
            if (auto t = tests_.find(number); t != tests_.end()) {
                const Stats& s = t->second.sites[slot];
                if (s.exec == 0)
                    continue;
                tsr.test_typ = 'P';
                tsr.exec_cnt = s.exec;
                tsr.fail_cnt = s.fail;
                tsr.test_nam = t->second.name;
                tsr.seq_name = t->second.sequence;
                tsr.opt_flag = kTsrOptReserved | kTsrOptNoTime;
                if (s.finite) {
                    tsr.test_min = s.min;
                    tsr.test_max = s.max;
                    tsr.tst_sums = s.sum;
                    tsr.tst_sqrs = s.squares;
                } else {
                    tsr.opt_flag |= kTsrOptNoMin | kTsrOptNoMax | kTsrOptNoSums | kTsrOptNoSquares;
                }
            } else {
                const size_t k = number / 100 - 1;
                const ItemSummary& item = items_[k];
                if (slot != kAll && parts_[slot] == 0)
                    continue;
                tsr.exec_cnt = item.runs[slot];
                tsr.fail_cnt = item.fails[slot];
                tsr.test_nam = flow[k].exportName;
                tsr.seq_name = flow[k].shortName;
                tsr.opt_flag = kTsrOptReserved | kTsrOptNoMin | kTsrOptNoMax | kTsrOptNoSums | kTsrOptNoSquares;
                if (item.timed[slot])
                    tsr.test_tim = item.seconds[slot] / static_cast<double>(item.timed[slot]);
                else
                    tsr.opt_flag |= kTsrOptNoTime;
            }
            out(tsr);
        }
    }

    for (int slot : {1, 2, kAll})
        for (const auto& [bin, counts] : bins_) {
            Hbr hbr = ForSlot<Hbr>(slot);
            hbr.hbin_num = static_cast<std::uint16_t>(bin);
            hbr.hbin_cnt = counts[slot];
            hbr.hbin_pf = bin == kPassBin ? 'P' : 'F';
            hbr.hbin_nam = BinName(bin);
            out(hbr);
        }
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

void LotStdfRecords(const LotResult& lot, const std::function<void(const StdfRecord&)>& out)
{
    LotStdfStream stream(lot.info);
    stream.header(out);
    for (const WaferResult& wafer : lot.wafers)
        stream.wafer(wafer, out);
    stream.trailer(out);
}

std::vector<std::uint8_t> LotStdf(const LotResult& lot)
{
    StdfWriter writer;
    LotStdfRecords(lot, [&writer](const StdfRecord& r) { writer.write(r); });
    return writer.takeBytes();
}

}  // namespace vt
