/*
 * Makes the wafer map, the table of tests and the HTML page of a lot from two passes over its
 * datalog. The first pass gathers running statistics by test and by site; the second adds the same
 * values again, draws the wafers and puts the rows of dice and values into columns of a scratch
 * file, from which the page is put together in its own order. scan() must come before write(),
 * which relies on its statistics and site slots. Tests are counted in two ways, by the order they
 * were seen in and by their place in data_.tests, and sorted_ leads from the first to the second.
 */
#include "lot_report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "tester/core/job_thread.h"
#include "tester/core/worker_process.h"
#include "tester/report/histogram.h"
#include "tester/report/html_report.h"
#include "tester/report/scratch_columns.h"
#include "tester/report/test_table.h"
#include "tester/report/value_ranks.h"
#include "tester/report/wafer_map.h"

namespace vt {

namespace {

TestLimits LimitsOf(const ReportTest& t) { return {t.hasLow, t.hasHigh, t.low, t.high}; }

// A drawn test's value in the scratch file: its key and the slot of its
// site in TestTable::sites (kNoSite: no die).
constexpr std::size_t kValueBytes = 6;
// Also keeps values that belong to no die out of the site histograms, while they still count for
// the whole test.
constexpr std::uint16_t kNoSite = 0xFFFF;

// Threads that count the histograms at once, at most: four take the
// counting to a small share of the page's time, and under Wine each
// thread costs most of a megabyte.
constexpr std::size_t kMostHistogramThreads = 4;

// The places of the order statistics a histogram's range is chosen from.
constexpr double kRangePlaces[] = {0.5, 0.75, 0.25, 0.995, 0.005};

// Values at those places, from passes over `pass`.
std::function<double(double)> Places(const KeyPass& pass, long long n, double (*value)(std::uint32_t))
{
    // Places count from 0 among the n sorted values. With n = 101 the median is place 50, the
    // quarters are 25 and 75, and 0.995 gives floor(99.5) = 99. n must be at least 1, as 0 would
    // give negative places; both callers check that.
    std::vector<long long> places;
    for (double p : kRangePlaces)
        places.push_back(static_cast<long long>(std::floor(p * static_cast<double>(n - 1))));
    // All places are asked for together, to share the passes, and the answers are matched to them
    // by index. A place among the keys is used as the place among the values, so keys must sort as
    // their values do.
    const std::vector<std::uint32_t> keys = KeysAtPlaces(pass, places);
    std::map<double, double> at;
    for (size_t k = 0; k < keys.size(); ++k)
        at[kRangePlaces[k]] = value(keys[k]);
    // Looks p up as an exact double: a fraction that is not in kRangePlaces makes at() throw.
    return [at](double p) { return at.at(p); };
}

// A touchdown's milliseconds are already whole and in order, so they serve as their own key.
double MsOfKey(std::uint32_t key) { return key; }

}  // namespace

// Collects what must be known before anything can be drawn. Its vectors are indexed by res.test,
// the order in which tests were first seen, which data_.tests also follows while the scan runs.
class LotFirstPass : public ReportPass {
public:
    explicit LotFirstPass(LotReport& r) : r_(r) {}
    void result(const PartResult& res, bool) override
    {
        // A new test's index equals the number of tests so far, so one entry is added to each of
        // the three vectors and they stay the same length.
        if (res.test == r_.all_.size()) {
            r_.all_.emplace_back(LimitsOf(r_.data_.tests[res.test]));
            r_.sites_.emplace_back();
            r_.whole_.push_back(true);
        }
        r_.all_[res.test].add(res.value);
        // One finite value with a fraction settles it for the test; values that are not finite
        // have no say.
        if (std::isfinite(res.value) && !WholeValue(res.value))
            r_.whole_[res.test] = false;
    }
    void part(const ReportDie& die, const std::vector<PartResult>& results) override
    {
        // A new head and site pair gets the next free slot, a known pair keeps its own: the first
        // three pairs seen get 0, 1 and 2.
        const size_t slot = r_.siteSlots_.try_emplace({die.head, die.site}, r_.siteSlots_.size()).first->second;
        for (const PartResult& res : results) {
            std::vector<std::optional<RunningStats>>& sites = r_.sites_[res.test];
            // Grown only as far as needed, so a test can have fewer entries than there are sites,
            // and an entry stays empty where the site never ran the test.
            if (sites.size() <= slot)
                sites.resize(slot + 1);
            if (!sites[slot])
                sites[slot].emplace(LimitsOf(r_.data_.tests[res.test]));
            sites[slot]->add(res.value);
        }
        r_.stacked_.add(die);
    }

private:
    LotReport& r_;
};

RunningStats* LotReport::siteStats(std::size_t test, std::size_t slot)
{
    // Null covers a test or slot out of range and a site without results of the test, so callers
    // can ask with a slot that was never given out.
    if (test >= sites_.size() || slot >= sites_[test].size() || !sites_[test][slot])
        return nullptr;
    return &*sites_[test][slot];
}

stdf::ReadResult LotReport::scan(const Datalog& first, const Datalog& again)
{
    // The limit is the caller's setting and survives the reset. Anything else set on the report
    // before scan(), such as safety, is lost.
    const std::size_t most = mostResults;
    *this = LotReport{};
    // Kept for write(), which reads the datalog a second time.
    datalog_ = again;
    mostResults = most;
    LotFirstPass pass(*this);
    stdf::ReadResult read = ScanDatalog(first, data_, pass);
    // Turns the order seen into the place in data_.tests: if data_.tests[0].seen is 2, sorted_[2]
    // becomes 0.
    sorted_.assign(data_.tests.size(), 0);
    for (size_t k = 0; k < data_.tests.size(); ++k)
        sorted_[data_.tests[k].seen] = k;
    // Tests seen only in records the scan kept no result of.
    all_.resize(data_.tests.size());
    sites_.resize(data_.tests.size());
    whole_.resize(data_.tests.size(), true);
    return read;
}

// Feeds the statistics a second time and fills the scratch columns that write() copies into the
// page. It uses counts, limits and test order from the first scan throughout, not those of the
// scan that drives it.
class LotSecondPass : public ReportPass {
    // Declared first: the columns below are made in this scratch file.
    LotReport& r_;
    const ReportData& data_;
    ScratchColumns& scratch_;
    TextOut& map_;
    // The site's place in TestTable::sites. This is not the slot in siteSlots_, which follows the
    // order seen; part() needs both.
    std::map<std::pair<int, int>, std::uint16_t> slot_;
    std::map<std::uint32_t, std::size_t> testIndex_;
    size_t drawnTests_ = 0;
    bool embeds_ = false;
    WaferBinColumns columns_;
    long long wafers_ = 0;
    std::vector<ReportDie> dice_;  // of the wafer being read, while wafers are drawn
    std::map<int, long long> perBin_;
    std::vector<bool> trimBands_;  // per drawn test

public:
    LotSecondPass(LotReport& r, ScratchColumns& scratch, TextOut& map)
        : r_(r), data_(r.data_), scratch_(scratch), map_(map)
    {
        const std::vector<std::pair<int, int>> sites = TableSites(data_);
        // Capped at 65534, so that no real site is given kNoSite (65535).
        for (size_t k = 0; k < sites.size(); ++k)
            slot_[sites[k]] = static_cast<std::uint16_t>(std::min<size_t>(k, kNoSite - 1));
        for (size_t k = 0; k < data_.tests.size(); ++k)
            testIndex_[data_.tests[k].number] = k;
        // Only the first kMostHistograms tests in table order get a column of values, so write()
        // must draw the same leading rows.
        drawnTests_ = std::min(data_.tests.size(), kMostHistograms);
        for (size_t k = 0; k < drawnTests_; ++k)
            values.push_back(scratch_.add());
        trims.resize(drawnTests_);
        for (size_t k = 0; k < drawnTests_; ++k)
            trimBands_.push_back(ShowsTrimBands(data_.tests[k]));
        // Without embedding, results stays empty and part() fills no bits.
        embeds_ = EmbedsResults(data_, r.mostResults);
        if (embeds_)
            for (size_t k = 0; k < data_.tests.size(); ++k)
                results.push_back(scratch_.add());
        for (size_t k = 0; k < kPageDieFields; ++k)
            dieFields.push_back(scratch_.add());
        columns_ = BinColumns(data_);
    }

    void result(const PartResult& res, bool) override
    {
        // A test unknown to the first pass means that the file changed; it is passed over here and
        // write() compares the counts afterwards.
        if (res.test < r_.all_.size())
            r_.all_[res.test].addAgain(res.value);
    }
    void part(const ReportDie& die, const std::vector<PartResult>& results) override
    {
        // The first pass saw every site and test; a file that changed in
        // between is refused after this pass.
        const auto at = slot_.find({die.head, die.site});
        const std::uint16_t slot = at == slot_.end() ? kNoSite : at->second;
        const auto seen = r_.siteSlots_.find({die.head, die.site});
        // For a site the first pass did not see, this is one past the last slot, for which
        // siteStats() returns null.
        const size_t seenSlot = seen == r_.siteSlots_.end() ? r_.siteSlots_.size() : seen->second;
        std::vector<std::uint32_t> bits;
        // One entry for each test, in table order, so a test the die did not run still takes its
        // place in the page's data.
        if (embeds_)
            bits.assign(data_.tests.size(), PageNoResult());
        for (const PartResult& res : results) {
            if (res.test >= r_.sorted_.size())
                continue;
            // From the order seen to the table's order, by which the columns, bits and trims are
            // indexed.
            const size_t k = r_.sorted_[res.test];
            if (RunningStats* site = r_.siteStats(res.test, seenSlot))
                site->addAgain(res.value);
            value(k, res.value, slot);
            if (k < drawnTests_ && trimBands_[k])
                trims[k].add(die.trimCode, res.value);
            // When a test is repeated on a die, the later results find the place taken and the
            // first one stays. The histogram and the statistics still get them all.
            if (embeds_ && bits[k] == PageNoResult())
                bits[k] = PageResultBits(res.value);
        }
        // Each die adds exactly four bytes to every test's column, so the same offset means the
        // same die in all of them.
        for (size_t k = 0; k < bits.size(); ++k) {
            char b[4];
            // Low byte first whatever the machine's own order: 0x3F800000 is written as 00 00 80
            // 3F.
            for (int i = 0; i < 4; ++i)
                b[i] = static_cast<char>(bits[k] >> (8 * i));
            scratch_.append(this->results[k], std::string_view(b, 4));
        }
        const std::array<std::string, kPageDieFields> json = PageDieJson(die, testIndex_);
        for (size_t f = 0; f < kPageDieFields; ++f)
            scratch_.append(dieFields[f], json[f]);
        ++perBin_[die.hardBin];
        // wafers_ counts the wafers already ended, so it is the index of the one being read. Dice
        // of wafers that get no map are not held.
        if (static_cast<size_t>(wafers_) < kMostWaferMaps)
            dice_.push_back(die);
    }
    void dropped(const std::vector<PartResult>& results) override
    {
        // These results have no die to belong to, so they go into the test's histogram only, with
        // no site.
        for (const PartResult& res : results)
            if (res.test < r_.sorted_.size())
                value(r_.sorted_[res.test], res.value, kNoSite);
    }
    void touchdown(std::uint32_t ms) override
    {
        char b[4];
        // In the machine's own byte order, as EachRecordBlock copies it back the same way.
        std::memcpy(b, &ms, 4);
        scratch_.append(touchdowns, std::string_view(b, 4));
    }
    void wafer(std::size_t k, const ReportWafer& w) override
    {
        ++wafers_;
        scratch_.append(yieldRows, YieldRow(w, k));
        if (k < kMostWaferMaps) {
            ReportWafer drawn = w;
            // The dice are moved out, not copied; the clear() below brings the vector back to a
            // known empty state for the next wafer.
            drawn.dice = std::move(dice_);
            const MapView view = BinView(data_, drawn, k);
            map_.write(LotMapWafer(data_, view, k));
            scratch_.append(pageMaps, PageWaferMap(data_, view, k));
        }
        dice_.clear();
        // The count is the first scan's total, so it is right from the first wafer on. write()
        // copies these two columns under the same condition.
        if (data_.waferCount > 1) {
            scratch_.append(yieldBars, YieldBar(data_, w, k));
            scratch_.append(waferBins, WaferBinsRow(columns_, w, k, perBin_));
        }
        // Only after the row of bins has used the counts, so that each wafer starts from zero.
        perBin_.clear();
        scratch_.append(pageWafers, PageWaferJson(w, k));
    }

    // Columns of the scratch file.
    std::vector<size_t> values;     // per drawn test
    std::vector<size_t> results;    // per test, when the page embeds them
    std::vector<size_t> dieFields;  // kPageDieNames
    size_t touchdowns = scratch_.add(), yieldRows = scratch_.add(), pageMaps = scratch_.add(),
           yieldBars = scratch_.add(), waferBins = scratch_.add(), pageWafers = scratch_.add();
    std::vector<TrimExtent> trims;  // per drawn test

private:
    void value(size_t k, double v, std::uint16_t slot)
    {
        // Values that are not finite are left out, so the column holds as many records as the
        // test's finite count, from which the places of the order statistics are worked out.
        if (k >= drawnTests_ || !std::isfinite(v))
            return;
        const std::uint32_t key = FloatKey(v);
        char b[kValueBytes];
        // Six bytes a record: the key in bytes 0 to 3, the slot in 4 and 5.
        std::memcpy(b, &key, 4);
        std::memcpy(b + 4, &slot, 2);
        scratch_.append(values[k], std::string_view(b, kValueBytes));
    }

};

namespace {

// Every 4-byte or 6-byte record of a column, a block at a time: to
// f(keys, slots, n), the slots kNoSite for 4-byte records.
template <class Scratch, class F>
void EachRecordBlock(Scratch& scratch, size_t column, size_t size, F&& f)
{
    // The two arrays are used again for each block, so f must be done with them when it returns. A
    // block has 1 to 1024 records.
    constexpr size_t kBlock = 1024;
    std::uint32_t keys[kBlock];
    std::uint16_t slots[kBlock];
    // Takes a whole number of records, which is why the caller rounds the bytes down first.
    auto whole = [&](const char* p, size_t bytes) {  // whole records
        size_t n = 0;
        for (size_t at = 0; at < bytes; at += size) {
            std::memcpy(&keys[n], p + at, 4);
            slots[n] = kNoSite;
            if (size > 4)
                std::memcpy(&slots[n], p + at + 4, 2);
            if (++n == kBlock) {
                f(keys, slots, n);
                n = 0;
            }
        }
        // The last block is seldom full; an empty one is not handed on.
        if (n)
            f(keys, slots, n);
    };
    std::string carry;  // a record split between pieces
    scratch.read(column, [&](std::string_view piece) {
        // With 6-byte records, a piece of 1024 bytes gives 170 records (1020 bytes) and leaves 4
        // bytes. The next piece first gives up 2 bytes to complete that record, then goes on from
        // its third byte.
        if (!carry.empty()) {
            const size_t need = std::min(size - carry.size(), piece.size());
            carry.append(piece.substr(0, need));
            piece.remove_prefix(need);
            // The piece was too short even to complete the record, so the carry waits for another
            // one.
            if (carry.size() < size)
                return;
            whole(carry.data(), size);
            carry.clear();
        }
        const size_t bytes = piece.size() / size * size;
        whole(piece.data(), bytes);
        carry.assign(piece.substr(bytes));
    });
}

}  // namespace

std::string LotReport::write(const std::string& source, const std::string& scratchPath, TextOut& map,
                             TextOut& tests, TextOut& page)
{
    ScratchColumns scratch(scratchPath);
    if (!scratch.error().empty())
        return scratch.error();
    map.write(LotMapHead(data_));
    // The second scan fills data of its own. It is only compared with the first scan's; all the
    // output is made from data_.
    ReportData again;
    {
        LotSecondPass second(*this, scratch, map);
        const stdf::ReadResult read = ScanDatalog(datalog_, again, second);
        // Only an I/O error stops the report. After any other read error it is still made from
        // what was read, and scan() has already returned its own result to the caller.
        if (read.error && read.error->kind == stdf::ReadError::Kind::kIo)
            return read.error->message;
        // The statistics of one file must not be mixed with the rows of another. Part of the map
        // is already written here, so the caller has to go by the returned error.
        if (again.diceCount != data_.diceCount || again.tests.size() != data_.tests.size())
            return datalog_.prefix + "the datalog changed while its report was made";
        map.write(LotMapTail(data_));

        // The table of tests.
        TestTable table;
        // The same order from which the second pass gave out its slots, so a slot read from the
        // scratch file indexes these sites directly.
        table.sites = TableSites(data_);
        for (const ReportTest& t : data_.tests) {
            std::vector<TestStats> bySite;
            for (const auto& site : table.sites) {
                const auto slot = siteSlots_.find(site);
                const RunningStats* stats = slot == siteSlots_.end() ? nullptr : siteStats(t.seen, slot->second);
                // A site that never ran the test still gets an entry, which keeps bySite in step
                // with table.sites.
                bySite.push_back(stats ? stats->result() : TestStats{});
            }
            // The results are taken only now because the statistics needed the second pass's
            // values as well.
            table.rows.push_back(MakeTestRow(t, all_[t.seen].result(), std::move(bySite)));
        }
        tests.write(TestsCsv(table));

        // Streams the column piece by piece, so it is never whole in memory.
        auto copy = [&](size_t column) { scratch.read(column, [&](std::string_view piece) { page.write(piece); }); };
        page.write(PageStart(data_, source));
        copy(second.yieldRows);
        page.write(PageAfterYieldRows(data_));
        page.write(MapSectionHead(data_));
        if (data_.waferCount > 0) {
            copy(second.pageMaps);
            page.write(MapSectionAfterMaps(data_));
            if (data_.waferCount > 1) {
                page.write(StackedSection(data_, stacked_));
                page.write(YieldChartHead());
                copy(second.yieldBars);
                page.write(YieldChartTail(data_));
                page.write(WaferBinsSectionHead(BinColumns(data_)));
                copy(second.waferBins);
                page.write(WaferBinsTail());
            }
        }
        page.write(TestsSection(table, TestsCsvName(source)));

        // Each drawn test's counts from its values in the scratch file: on a
        // few threads side by side where the file can be opened again.
        const size_t drawn = std::min(table.rows.size(), kMostHistograms);
        std::vector<TestHistogramCounts> histograms(drawn);
        // Called from several threads at once: it reads shared data but writes only histograms[k],
        // so no two calls may have the same k. `from` is the scratch file itself or one thread's
        // own reader.
        auto countTest = [&](auto& from, size_t k) {
            const TestTableRow& row = table.rows[k];
            const ReportTest& t = *row.test;
            const KeyPass keys = [&](const std::function<void(KeyBlock)>& f) {
                EachRecordBlock(from, second.values[k], kValueBytes,
                                [&](const std::uint32_t* keys, const std::uint16_t*, size_t n) { f({keys, n}); });
            };
            ValueSpread spread;
            spread.finite = row.all.finite;
            spread.min = row.all.min;
            spread.max = row.all.max;
            spread.whole = whole_[t.seen];
            // Places() needs at least one value, so a test without finite values gets no function.
            if (spread.finite > 0)
                spread.at = Places(keys, spread.finite, FloatOfKey);
            TestHistogramCounts& counts = histograms[k];
            // The range and the bins are settled first, from the spread and the limits; the values
            // are counted in another read of the column below.
            counts.all = HistogramShape(spread, t.hasLow, t.low, t.hasHigh, t.high, kHistogramBins);
            for (size_t s = 0; s < table.sites.size(); ++s) {
                Histogram h;
                // Every site uses the range and bins of the whole test, so the counts can be
                // compared bin by bin. There is at least one bin even if the shape has none.
                h.low = counts.all.low;
                h.high = counts.all.high;
                h.counts.assign(std::max<size_t>(counts.all.counts.size(), 1), 0);
                counts.sites.push_back(std::move(h));
            }
            EachRecordBlock(from, second.values[k], kValueBytes,
                            [&](const std::uint32_t* keys, const std::uint16_t* slots, size_t n) {
                                for (size_t i = 0; i < n; ++i) {
                                    const double v = FloatOfKey(keys[i]);
                                    Count(counts.all, v);
                                    // A value with kNoSite (65535) fails this in a table of up to
                                    // 65535 sites and is counted for the whole test only.
                                    if (slots[i] < counts.sites.size())
                                        Count(counts.sites[slots[i]], v);
                                }
                            });
            // The column holds finite values only, so the number of others comes from the
            // statistics.
            counts.all.invalid = row.all.invalid;
            counts.trim = second.trims[k];
        };
        // For example, 10 drawn tests on 8 cores give 4 threads, and 2 tests give 2. With none or
        // one, the plain loop below does the work.
        const size_t threads = std::min<size_t>({drawn, static_cast<size_t>(AvailableCores()), kMostHistogramThreads});
        // The readers open the file for themselves, so what is still buffered must be flushed
        // first. If any of the conditions fails, the tests are counted one after another on this
        // thread.
        if (threads > 1 && scratch.readsBeside() && scratch.flush()) {
            std::vector<std::string> errors(threads);
            {
                std::vector<std::unique_ptr<JobThread>> work;
                for (size_t i = 0; i < threads; ++i) {
                    work.push_back(std::make_unique<JobThread>(1));
                    work.back()->give([&, i] {
                        ScratchColumns::Reader reader(scratch);
                        // Tests are dealt out in turn: with 4 threads, thread 1 takes tests 1, 5,
                        // 9 and so on. No test goes to two threads, and a thread stops once its
                        // reader fails.
                        for (size_t k = i; k < drawn && reader.error().empty(); k += threads)
                            countTest(reader, k);
                        errors[i] = reader.error();
                    });
                }
                // The jobs use errors, histograms and the table by reference, so all must be done
                // before the errors are read.
                for (const auto& w : work)
                    w->wait();
            }
            for (const std::string& e : errors)
                if (!e.empty())
                    return e;
        } else {
            for (size_t k = 0; k < drawn; ++k)
                countTest(scratch, k);
        }
        page.write(HistogramSectionHead(table));
        // Written in table order after all the counting, so the page does not depend on which
        // thread finished first.
        for (size_t k = 0; k < drawn; ++k)
            page.write(TestHistogram(table, table.rows[k], histograms[k]));
        page.write(HistogramSectionTail(table));

        Histogram touchdowns;
        // A datalog without touchdown times leaves an empty histogram, and Places() is not asked
        // for places among no values.
        if (data_.touchdowns > 0) {
            const KeyPass keys = [&](const std::function<void(KeyBlock)>& f) {
                // These records are the four bytes of the time alone, so the slots handed over are
                // all kNoSite and are ignored.
                EachRecordBlock(scratch, second.touchdowns, 4,
                                [&](const std::uint32_t* keys, const std::uint16_t*, size_t n) { f({keys, n}); });
            };
            ValueSpread spread;
            spread.finite = data_.touchdowns;
            spread.min = data_.touchdownMinMs;
            spread.max = data_.touchdownMaxMs;
            spread.at = Places(keys, spread.finite, MsOfKey);
            touchdowns = HistogramShape(spread, false, 0, false, 0, kHistogramBins);
            keys([&](KeyBlock block) {
                for (const std::uint32_t ms : block)
                    Count(touchdowns, MsOfKey(ms));
            });
            // Taken from the exact sum, not from the bins.
            touchdowns.mean = data_.touchdownSumMs / static_cast<double>(data_.touchdowns);
        }
        // Asked for just before the part of the page that gets data_ with the totals in it.
        if (safety)
            data_.safety = safety();
        page.write(PageAfterHistograms(data_, touchdowns, source));

        page.write(PageDataHead(data_));
        copy(second.pageWafers);
        for (size_t f = 0; f < kPageDieFields; ++f) {
            // Each turn closes the array before it and opens its own: the first closes the list of
            // wafers, and the last field is closed by the results line below.
            page.write(std::string("],\"") + kPageDieNames[f] + "\":[");
            copy(second.dieFields[f]);
        }
        page.write("],\"results\":");
        // No columns can mean that the results are not embedded or that there are no tests. Asking
        // again tells them apart: null for the first, an empty list for the second.
        if (second.results.empty() && !EmbedsResults(data_, mostResults)) {
            page.write("null");
        } else {
            page.write("[");
            for (size_t k = 0; k < second.results.size(); ++k) {
                page.write(k ? ",\"" : "\"");
                // One encoder lasts for a whole column, because base64 takes bytes in threes and a
                // piece may end between them; finish() gives what is left.
                Base64Floats encoded;
                scratch.read(second.results[k], [&](std::string_view piece) {
                    encoded.addBytes(piece);
                    page.write(encoded.take());
                });
                page.write(encoded.finish() + "\"");
            }
            page.write("]");
        }
        page.write(PageDataTail(mostResults));
        page.write(PageEnd());
    }
    // Appends and reads on this thread are not checked one by one; a failure among them is told
    // here, after the page has been written.
    return scratch.error();
}

ReportTexts MakeReportTexts(const std::uint8_t* bytes, std::size_t size, const std::string& source,
                            std::size_t mostResults)
{
    ReportTexts texts;
    LotReport report;
    // Set before scan(), which carries this setting over its reset.
    report.mostResults = mostResults;
    texts.read = report.scan(DatalogBytes(bytes, size));
    StringOut map, tests, page;
    // Runs even if the scan ended in an error, so a caller has to look at both texts.read and
    // texts.error.
    texts.error = report.write(source, "", map, tests, page);
    texts.map = std::move(map.text);
    texts.tests = std::move(tests.text);
    texts.page = std::move(page.text);
    texts.data = report.data();
    return texts;
}

}  // namespace vt
