/*
 * Turns the records of an STDF datalog into a ReportData in one pass, and tells a ReportPass of
 * results, dice, touchdowns and wafers as they come or close. ScanDatalog sends each record
 * through ScanViews to the ReportScan, where a take() for its type handles it: a PIR opens a part
 * under its head and site, PTRs add results to it, and its PRR closes it into the wafer and the
 * totals. Tests are known by their place in data_.tests while records arrive, so finish(), which
 * sorts them, must come after the last record. FullView is the pass that also keeps every die and
 * result.
 */
#include "report_scan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <variant>

#include "tester/flow/flow_table.h"
#include "tester/stdf/stdf_file.h"

namespace vt {

using namespace stdf;

namespace {

// The names of the variant's types, by their place in it.
template <size_t... I>
constexpr std::array<const char*, sizeof...(I)> RecordNames(std::index_sequence<I...>)
{
    // One name per alternative, in the variant's order; finish() relies on this when it pairs
    // entry k with recordCounts_[k].
    return {std::variant_alternative_t<I, StdfRecord>::kName...};
}
// The length comes from the variant itself, so a record type added to StdfRecord gets its entry
// without a change here.
constexpr auto kRecordNames = RecordNames(std::make_index_sequence<std::variant_size_v<StdfRecord>>{});

// "AUX" is a pad of two items: where a name is not unique, the item's name
// goes with it ("AUX (Vup)"), and where that is not unique either, or no
// item is known, the test number ("AUX #201").
void NameTestsUniquely(std::vector<ReportTest>& tests, const std::map<std::uint32_t, std::string>& sequence)
{
    // All names must be counted before any label is chosen, hence the separate loops. With three
    // tests named AUX, 201 of item Vup and 202 and 203 both of item Vdd, the labels become "AUX
    // (Vup)", "AUX #202" and "AUX #203".
    std::map<std::string, int> uses;
    for (ReportTest& t : tests) {
        // A test that no TSR gave a sequence name keeps an empty item, and so can only be told
        // apart by its number.
        if (auto s = sequence.find(t.number); s != sequence.end())
            t.item = s->second;
        ++uses[t.name];
    }
    std::map<std::string, int> withItem;
    for (const ReportTest& t : tests)
        if (uses[t.name] > 1 && !t.item.empty())
            ++withItem[t.name + " (" + t.item + ")"];
    for (ReportTest& t : tests) {
        t.label = t.name;
        // A nameless test is labelled by number alone, even when it is the only one.
        if (t.name.empty()) {
            t.label = "#" + std::to_string(t.number);
        } else if (uses[t.name] > 1) {
            const std::string named = t.name + " (" + t.item + ")";
            t.label = !t.item.empty() && withItem[named] == 1 ? named : t.name + " #" + std::to_string(t.number);
        }
    }
}

}  // namespace

// Does nothing while a wafer is open, so it can be called before every part. Dice that come before
// any WIR thus get a wafer of their own, with an empty id.
void ReportScan::openWafer()
{
    if (waferOpen_)
        return;
    wafer_ = ReportWafer{};
    // The next ordinal to be given out, which becomes the first die's if the wafer gets one.
    wafer_.first = nextDie_;
    waferOpen_ = true;
}

void ReportScan::closeWafer()
{
    if (!waferOpen_)
        return;
    // Without a die, the ordinal noted at the opening would belong to a later wafer's die.
    if (wafer_.count == 0)
        wafer_.first = 0;
    waferOpen_ = false;
    // The pass gets the wafer's 0-based place, and the count goes up in the same step. wafer_
    // stays as it is until openWafer() resets it.
    pass_.wafer(static_cast<size_t>(data_.waferCount++), wafer_);
}

// Ends the touchdown in progress, if there is one; a second call in a row adds nothing. A
// touchdown stays open after its last die has closed, until the next one starts or the wafer or
// file ends.
void ReportScan::closeTouchdown()
{
    if (touchdownOpen_) {
        // A touchdown count of 0 means there is no minimum or maximum yet, so the first time is
        // taken as it is instead of being compared with the initial 0. The count must therefore go
        // up only after both lines.
        data_.touchdownMinMs = data_.touchdowns ? std::min(data_.touchdownMinMs, touchdownMs_) : touchdownMs_;
        data_.touchdownMaxMs = data_.touchdowns ? std::max(data_.touchdownMaxMs, touchdownMs_) : touchdownMs_;
        data_.touchdownSumMs += touchdownMs_;
        ++data_.touchdowns;
        pass_.touchdown(touchdownMs_);
    }
    touchdownOpen_ = false;
    touchdownMs_ = 0;
}

// For a part that no PRR closed: it gets no ordinal and counts as no die, but the pass is told of
// its results. A part without results goes silently.
void ReportScan::drop(OpenPart& part)
{
    if (!part.results.empty())
        pass_.dropped(part.results);
}

void ReportScan::dropAll()
{
    for (auto& [at, part] : open_)
        drop(part);
    // Clearing the map invalidates lastPart_, so the flag has to go with it.
    open_.clear();
    hasLastPart_ = false;
}

// Remembers the last part found, so that a run of rows from one site searches the map once. A map
// iterator survives changes to other entries, so the remembered one holds until its own entry is
// erased; closePart() and dropAll() clear the flag then.
std::map<std::pair<int, int>, ReportScan::OpenPart>::iterator ReportScan::findPart(int head, int site)
{
    if (hasLastPart_ && lastPart_->first.first == head && lastPart_->first.second == site)
        return lastPart_;
    const auto part = open_.find({head, site});
    // After a miss lastPart_ is end(), which must not be dereferenced; the false flag guards it.
    hasLastPart_ = part != open_.end();
    lastPart_ = part;
    return part;
}

std::map<std::pair<int, int>, ReportScan::OpenPart>::iterator ReportScan::openPart(int head, int site)
{
    openWafer();
    // Dice opened while none is open make a touchdown.
    if (open_.empty()) {
        // Four PIRs in a row for sites 1 to 4 make one touchdown, and the first PIR after all four
        // have closed starts the next. A PIR that comes while any of them is still open joins the
        // running touchdown.
        closeTouchdown();
        touchdownOpen_ = true;
        ++wafer_.touchdowns;
    }
    OpenPart part;
    // Takes over the storage of the last closed part's results, so that not every die allocates
    // anew. The clear() after it puts the moved-from vector in a known empty state.
    part.results = std::move(spare_);
    spare_.clear();
    part.die.head = head;
    part.die.site = site;
    part.die.touchdown = wafer_.touchdowns - 1;
    auto [it, isNew] = open_.try_emplace({head, site});
    // A second PIR for the same head and site before a PRR: the earlier part never ended, so its
    // results are dropped and the new part takes its entry.
    if (!isNew)
        drop(it->second);
    it->second = std::move(part);
    return it;
}

// Copies or moves all it needs out of the map entry, since the entry is erased before the pass is
// told of the die.
void ReportScan::closePart(std::map<std::pair<int, int>, OpenPart>::iterator part, const Prr::View& p)
{
    ReportDie die = part->second.die;
    const std::array<int, 3> bits = part->second.trimBits;
    // Given out at the PRR, not the PIR: ordinals follow the order in which parts close, run on
    // across wafers, and have no gaps for dropped parts.
    die.ordinal = nextDie_++;
    // STDF marks a missing coordinate with -32768. Both must be given; otherwise x and y still
    // carry the file's raw values, so hasPosition has to be tested before they are used.
    die.hasPosition = p.x_coord != -32768 && p.y_coord != -32768;
    die.x = p.x_coord;
    die.y = p.y_coord;
    die.hardBin = p.hard_bin;
    die.softBin = p.soft_bin == 65535 ? -1 : p.soft_bin;
    // With the no-pass-fail bit set the failed bit has no meaning, so the hard bin decides.
    die.pass = (p.part_flg & kPartFlgNoPassFail) ? p.hard_bin == kPassBin : !(p.part_flg & kPartFlgFailed);
    die.testMs = p.test_t;
    die.partId = p.part_id;
    // T1 = 1, T2 = 0, T3 = 1 gives 4 + 0 + 1 = 5. One bit still negative means its row never came,
    // and the die then counts as untrimmed.
    if (bits[0] >= 0 && bits[1] >= 0 && bits[2] >= 0)
        die.trimCode = bits[0] << 2 | bits[1] << 1 | bits[2];
    // A touchdown lasts as long as its slowest die: 120, 135 and 128 ms give 135.
    touchdownMs_ = std::max(touchdownMs_, p.test_t);

    ++wafer_.count;
    wafer_.passed += die.pass;
    ++data_.diceCount;
    data_.passedCount += die.pass;
    ++data_.siteBins[{die.head, die.site}][die.hardBin];
    // The letter comes from the first die in the bin; finish() uses it only where the HBRs gave
    // none.
    auto [bin, isNew] = binDice_.try_emplace(die.hardBin, 0, die.pass ? 'P' : 'F');
    ++bin->second.first;
    if (die.trimCode >= 0)
        ++data_.trimCodes[static_cast<size_t>(die.trimCode)];
    else
        ++data_.untrimmed;
    // Dice without a position stay out of the extent, or -32768 would stretch the map.
    if (die.hasPosition) {
        ReportData::Extent& e = data_.extent;
        e.minX = e.any ? std::min(e.minX, die.x) : die.x;
        e.maxX = e.any ? std::max(e.maxX, die.x) : die.x;
        e.minY = e.any ? std::min(e.minY, die.y) : die.y;
        e.maxY = e.any ? std::max(e.maxY, die.y) : die.y;
        e.any = true;
    }
    std::vector<PartResult> results = std::move(part->second.results);
    // Must come before the erase, which invalidates both iterators.
    if (hasLastPart_ && lastPart_ == part)
        hasLastPart_ = false;
    open_.erase(part);
    pass_.part(die, results);
    // clear() keeps the capacity, which the next openPart() takes over through spare_.
    results.clear();
    spare_ = std::move(results);
}

void ReportScan::take(const Mir::View& m, std::size_t)
{
    data_.lot = m.lot_id;
    data_.partType = m.part_typ;
    data_.jobName = m.job_nam;
    data_.jobRev = m.job_rev;
    data_.testerType = m.tstr_typ;
    data_.node = m.node_nam;
    data_.operatorName = m.oper_nam;
    data_.setupTime = m.setup_t;
    data_.startTime = m.start_t;
}

void ReportScan::take(const Wcr::View& w, std::size_t)
{
    data_.hasWafer = true;
    data_.waferSize = w.wafr_siz;
    data_.dieWidth = w.die_wid;
    data_.dieHeight = w.die_ht;
    data_.units = w.wf_units;
    data_.flat = w.wf_flat;
    data_.centerX = w.center_x;
    data_.centerY = w.center_y;
    data_.posX = w.pos_x;
    data_.posY = w.pos_y;
}

void ReportScan::take(const Wir::View& w, std::size_t)
{
    // Parts still open belong to the wafer before. Left in place, a later PRR would count them in
    // the new wafer with a touchdown number from the old one.
    closeTouchdown();
    dropAll();
    closeWafer();
    openWafer();
    wafer_.id = w.wafer_id;
    wafer_.startTime = w.start_t;
}

void ReportScan::take(const Wrr::View& w, std::size_t)
{
    closeTouchdown();
    dropAll();
    // A WRR with neither a WIR nor dice before it still makes a wafer, with a count of 0.
    openWafer();
    wafer_.finishTime = w.finish_t;
    // The WIR's id wins; the WRR's only fills a gap.
    if (wafer_.id.empty())
        wafer_.id = w.wafer_id;
    closeWafer();
}

void ReportScan::take(const Pir::View& p, std::size_t) { openPart(p.head_num, p.site_num); }

void ReportScan::take(const Ptr::View& p, std::size_t)
{
    // Dice usually repeat the same tests in the same order, so the test after the last one is
    // tried first, going back to 0 at the end: with three tests, place 2 is followed by place 0.
    // When the number does not match, as when sites take turns test by test, the index is
    // searched.
    size_t seen = lastTest_ + 1 < data_.tests.size() ? lastTest_ + 1 : 0;
    bool isNew = false;
    if (seen >= data_.tests.size() || data_.tests[seen].number != p.test_num) {
        // A new number is given the present size as its place, which is where emplace_back() puts
        // it below. The index and the vector must grow together.
        const auto [it, added] = testIndex_.try_emplace(p.test_num, data_.tests.size());
        seen = it->second;
        isNew = added;
    }
    lastTest_ = seen;
    if (isNew) {
        data_.tests.emplace_back();
        data_.tests.back().number = p.test_num;
        data_.tests.back().seen = seen;
    }
    ReportTest& test = data_.tests[seen];
    if (test.name.empty())
        test.name = p.test_txt;
    // Units and limits are taken from a test's first PTR only; if that one has no tail, the test
    // stays without them. In the first row a flag pointing to the first row's limit has nothing to
    // point to, so it too means no limit.
    if (p.tail && isNew) {
        const PtrTail::View& t = *p.tail;
        test.units = t.units;
        test.hasLow = !(t.opt_flag & (kPtrOptNoLowLimit | kPtrOptLowLimitFromFirst));
        test.hasHigh = !(t.opt_flag & (kPtrOptNoHighLimit | kPtrOptHighLimitFromFirst));
        test.low = t.lo_limit;
        test.high = t.hi_limit;
    }
    const bool valid = !(p.test_flg & kTestFlgResultInvalid);
    // The index is the count before this result, so a test's results are numbered 0, 1, 2 in file
    // order. An invalid result becomes NaN instead of being skipped, which keeps that numbering
    // unbroken.
    const PartResult result{seen, static_cast<size_t>(test.results++),
                            valid ? p.result : std::numeric_limits<double>::quiet_NaN()};
    // The fail bit counts only when the row says pass or fail at all.
    const bool failed = (p.test_flg & kTestFlgFail) && !(p.test_flg & kTestFlgNoPassFail);
    test.fails += failed;
    auto part = findPart(p.head_num, p.site_num);
    // The pass hears of a result before its die is known. FullView needs this order: it appends
    // here and fills in the die when part() comes.
    pass_.result(result, part != open_.end());
    if (part != open_.end()) {
        OpenPart& open = part->second;
        open.results.push_back(result);
        // Only the first failure is kept; later ones still count in their tests' fails.
        if (failed && !open.die.hasFailure) {
            open.die.hasFailure = true;
            open.die.failTest = p.test_num;
            open.die.failValue = result.value;
        }
        // A row may leave its text out, so the name the test already has stands in for it.
        const std::string_view name = p.test_txt.empty() ? std::string_view(test.name) : p.test_txt;
        if (name.size() == 2 && name[0] == 'T' && name[1] >= '1' && name[1] <= '3')
            open.trimBits[name[1] - '1'] = valid && p.result == 1.0 ? 1 : 0;
    } else {
        // No part is open at this head and site, so no PRR will claim the result. It still counts
        // in its test.
        pass_.dropped({result});
    }
}

void ReportScan::take(const Prr::View& p, std::size_t recLen)
{
    // A part record that ends before its bin tells nothing of a part.
    if (recLen < kPrrThroughHardBin) {
        // The open part is left as it is: the next PIR for its site, the wafer's end or the end of
        // the file drops its results.
        ++data_.emptyParts;
        return;
    }
    // A part opened here only to be closed also starts a touchdown when no other part is open.
    auto part = open_.find({p.head_num, p.site_num});
    if (part == open_.end())  // a PRR without its PIR: a part of its own
        part = openPart(p.head_num, p.site_num);
    closePart(part, p);
}

void ReportScan::take(const Tsr::View& t, std::size_t)
{
    // Taken from the TSRs of single sites too, and the first name given for a test stays.
    if (!t.seq_name.empty())
        sequence_.try_emplace(t.test_num, t.seq_name);
    // Only the summary over all sites gives a time. A later summary for the same test replaces the
    // earlier one.
    if (t.head_num == kAllSitesHead && !(t.opt_flag & kTsrOptNoTime)) {
        ReportItemTime& time = times_[t.test_num];
        time.testNumber = t.test_num;
        time.name = t.seq_name.empty() ? t.test_nam : t.seq_name;
        time.testName = t.test_nam;
        time.runs = t.exec_cnt == kUnknownCount ? 0 : t.exec_cnt;
        time.meanSeconds = t.test_tim;
    }
}

void ReportScan::take(const Hbr::View& h, std::size_t)
{
    const bool summary = h.head_num == kAllSitesHead;
    // Summary and single-site counts are kept apart, since adding them together would count each
    // die twice.
    ReportBin& bin = (summary ? hbr_ : hbrSites_)[h.hbin_num];
    bin.number = h.hbin_num;
    if (bin.name.empty())
        bin.name = h.hbin_nam;
    if (bin.passFail == ' ')
        bin.passFail = h.hbin_pf;
    // A summary replaces the count, while single sites add up. The initial -1 must first become 0:
    // sites with 40 and 38 dice give 78, not 77.
    bin.recorded = (summary || bin.recorded < 0 ? 0 : bin.recorded) + h.hbin_cnt;
    sawHbrSummary_ = sawHbrSummary_ || summary;
}

void ReportScan::take(const Mrr::View& m, std::size_t)
{
    data_.finishTime = m.finish_t;
    data_.lotException = m.exc_desc;
}

void ReportScan::finish(long long skippedRecords)
{
    // A file that stops inside a wafer has no WRR, so what is still open is closed here as a WIR
    // or WRR would do it.
    closeTouchdown();
    dropAll();
    closeWafer();
    data_.skippedRecords = skippedRecords;
    for (size_t k = 0; k < recordCounts_.size(); ++k)
        if (recordCounts_[k])
            data_.records[kRecordNames[k]] += recordCounts_[k];

    // One summary anywhere in the file makes the summaries the only source; the two kinds are not
    // mixed bin by bin.
    std::map<int, ReportBin> bins = sawHbrSummary_ ? hbr_ : hbrSites_;
    for (const auto& [number, counted] : binDice_) {
        // Creates the bin when dice fell into it but no HBR names it. Its recorded count then
        // stays at -1, while a bin known only from an HBR keeps 0 dice.
        ReportBin& bin = bins[number];
        bin.number = number;
        bin.dice += counted.first;
        if (bin.passFail == ' ')
            bin.passFail = counted.second;
    }
    data_.bins.clear();
    for (auto& [number, bin] : bins)
        data_.bins.push_back(bin);

    // From here the places held in testIndex_, in lastTest_ and in results handed to the pass no
    // longer match, so no record may follow. Each test's old place remains in its seen field.
    std::sort(data_.tests.begin(), data_.tests.end(),
              [](const ReportTest& a, const ReportTest& b) { return a.number < b.number; });
    NameTestsUniquely(data_.tests, sequence_);
    data_.itemTimes.clear();
    for (auto& [number, time] : times_)
        data_.itemTimes.push_back(time);
}

// Keeps only the pointer, so the bytes must outlive the scan.
Datalog DatalogBytes(const std::uint8_t* data, std::size_t size)
{
    Datalog d;
    d.data = data;
    d.size = size;
    return d;
}

Datalog DatalogFile(const std::filesystem::path& path)
{
    Datalog d;
    d.file = true;
    d.path = path;
    // The same "path: " that begins the reader's messages, kept so that ScanDatalog can take it
    // off again.
    d.prefix = PathText(path) + ": ";
    return d;
}

namespace {

// Each record to the scan as its View: nothing is copied but what it keeps.
struct ScanViews {
    static constexpr bool kReadsViews = true;
    ReportScan& scan;
    template <class R>
    void operator()(const R& record, std::size_t recLen)
    {
        scan.add(record, recLen);
    }
};

}  // namespace

stdf::ReadResult ScanDatalog(const Datalog& datalog, ReportData& out, ReportPass& pass)
{
    // Reset in place, because the pass may hold a reference to the same object, as FullView does.
    out = ReportData{};
    ReportScan scan(out, pass);
    ScanViews add{scan};
    ReadResult result = datalog.file ? ReadStdfFileRecords(datalog.path, add, datalog.more)
                                        : ReadStdfRecords(datalog.data, datalog.size, add);
    // After a read failure the partial totals are thrown away and finish() is not run, so the pass
    // is not told of the last wafer.
    if (result.error && result.error->kind == ReadError::Kind::kIo) {
        out = ReportData{};
        return result;
    }
    // A datalog that stops early still shows what it holds; anything else
    // wrong with the file is an error.
    scan.finish(static_cast<long long>(result.skipped));
    // A file cut at its very start has nothing to show, so incomplete stays empty. The error
    // remains in the result either way, and the caller decides whether a truncated file will do.
    if (result.error && result.error->kind == ReadError::Kind::kTruncated && result.error->offset > 0) {
        out.incomplete = result.error->message;
        // The message names the path; the page names the offset only.
        if (!datalog.prefix.empty() && out.incomplete.rfind(datalog.prefix, 0) == 0)
            out.incomplete = out.incomplete.substr(datalog.prefix.size());
    }
    return result;
}

namespace {

// Every die in its wafer, every result in its test.
class FullView : public ReportPass {
public:
    // Stores only the reference, so it can be built before ScanDatalog resets the data.
    explicit FullView(ReportData& data) : data_(data) {}
    void result(const PartResult& r, bool) override
    {
        ReportTest& t = data_.tests[r.test];
        t.values.push_back(r.value);
        // Holds the place until part() gives the die. A result whose part is dropped keeps kNoDie,
        // and values and dice stay the same length.
        t.dice.push_back(ReportTest::kNoDie);
    }
    void part(const ReportDie& die, const std::vector<PartResult>& results) override
    {
        // r.index is where result() put this value, as both count the test's results from 0 in
        // file order. r.test is valid here because the tests are not sorted until finish().
        for (const PartResult& r : results)
            data_.tests[r.test].dice[r.index] = die.ordinal;
        dice_.push_back(die);
    }
    void touchdown(std::uint32_t ms) override { data_.touchdownMs.push_back(ms); }
    void wafer(std::size_t, const ReportWafer& w) override
    {
        data_.wafers.push_back(w);
        // dice_ holds the dice closed since the last wafer ended. Every part closes inside an open
        // wafer, so they all belong to this one.
        data_.wafers.back().dice = std::move(dice_);
        dice_.clear();
    }

private:
    ReportData& data_;
    std::vector<ReportDie> dice_;
};

}  // namespace

stdf::ReadResult ReadReportData(const std::uint8_t* data, std::size_t size, ReportData& out)
{
    FullView full(out);
    return ScanDatalog(DatalogBytes(data, size), out, full);
}

stdf::ReadResult ReadReportFile(const std::filesystem::path& path, ReportData& out)
{
    FullView full(out);
    return ScanDatalog(DatalogFile(path), out, full);
}

}  // namespace vt
