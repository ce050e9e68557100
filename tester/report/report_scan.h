// Reading an STDF datalog into what the report shows, record by record in
// file order, with parts matched to their PIR by head and site.  A scan
// fills the lot's facts and totals of ReportData; what a pass does with
// each result, part and wafer is up to its ReportPass, so that the map and
// the report can be made from passes over a file of any size, and the full
// view (every die and result, for `compare`) is one such pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <utility>
#include <vector>

#include "tester/report/report_data.h"
#include "tester/stdf/stdf_reader.h"
#include "tester/stdf/stdf_records.h"

namespace vt {

// One PTR: its test (the index of ReportTest::seen), its place among that
// test's results, its value (NaN when the result is flagged invalid).
struct PartResult {
    std::size_t test = 0;
    std::size_t index = 0;
    double value = 0.0;
};

class ReportPass {
public:
    virtual ~ReportPass() = default;
    // Every PTR, in file order; `open`: a part is open on its head and site.
    virtual void result(const PartResult&, bool open) { (void)open; }
    // A part closed by its PRR, with its results in file order.
    virtual void part(const ReportDie&, const std::vector<PartResult>&) {}
    // A part that no PRR closed: its results belong to no die.
    virtual void dropped(const std::vector<PartResult>&) {}
    virtual void touchdown(std::uint32_t ms) { (void)ms; }
    // A wafer once its last record is read (no dice in it); `index` from 0.
    virtual void wafer(std::size_t, const ReportWafer&) {}
};

class ReportScan {
public:
    ReportScan(ReportData& data, ReportPass& pass) : data_(data), pass_(pass) {}
    // `recLen`: the record's REC_LEN, when it is known.  Each record as the
    // reader hands it over: its View (a FAR as itself), valid for the call.
    template <class R>
    void add(const R& record, std::size_t recLen = 0xFFFF)
    {
        ++recordCounts_[IndexOf<R>()];
        take(record, recLen);
    }
    // HEAD_NUM SITE_NUM PART_FLG NUM_TEST HARD_BIN: the bytes a PRR needs
    // to be a part result.
    static constexpr std::size_t kPrrThroughHardBin = 7;
    // Closes the last touchdown and wafer, counts the bins, sorts the tests
    // by number and names them.
    void finish(long long skippedRecords);

private:
    // The place in StdfRecord of R, or of the record R views.
    template <class R, std::size_t I = 0>
    static constexpr std::size_t IndexOf()
    {
        using Record = std::variant_alternative_t<I, stdf::StdfRecord>;
        if constexpr (std::is_same_v<R, Record> || std::is_same_v<R, typename Record::View>)
            return I;
        else
            return IndexOf<R, I + 1>();
    }
    void take(const stdf::Far&, std::size_t) {}
    void take(const stdf::Sdr::View&, std::size_t) {}
    void take(const stdf::Sbr::View&, std::size_t) {}
    void take(const stdf::Pcr::View&, std::size_t) {}
    void take(const stdf::Mir::View& m, std::size_t);
    void take(const stdf::Wcr::View& w, std::size_t);
    void take(const stdf::Wir::View& w, std::size_t);
    void take(const stdf::Wrr::View& w, std::size_t);
    void take(const stdf::Pir::View& p, std::size_t);
    void take(const stdf::Ptr::View& p, std::size_t);
    void take(const stdf::Prr::View& p, std::size_t recLen);
    void take(const stdf::Tsr::View& t, std::size_t);
    void take(const stdf::Hbr::View& h, std::size_t);
    void take(const stdf::Mrr::View& m, std::size_t);

    struct OpenPart {
        ReportDie die;
        std::array<int, 3> trimBits{-1, -1, -1};
        std::vector<PartResult> results;
    };
    void openWafer();
    void closeWafer();
    void closeTouchdown();
    void drop(OpenPart& part);
    void dropAll();
    std::map<std::pair<int, int>, OpenPart>::iterator openPart(int head, int site);
    void closePart(std::map<std::pair<int, int>, OpenPart>::iterator part, const stdf::Prr::View& prr);

    ReportData& data_;
    ReportPass& pass_;
    bool waferOpen_ = false;
    ReportWafer wafer_;
    std::map<std::pair<int, int>, OpenPart> open_;  // by head, site
    std::vector<PartResult> spare_;  // a closed part's results, emptied: their room for the next part
    bool touchdownOpen_ = false;
    std::uint32_t touchdownMs_ = 0;
    std::unordered_map<std::uint32_t, size_t> testIndex_;
    size_t lastTest_ = 0;  // a die's tests come in the order of the die before
    // The part the last PTR went to: a die's PTRs come together.
    std::map<std::pair<int, int>, OpenPart>::iterator lastPart_;
    bool hasLastPart_ = false;
    std::map<std::pair<int, int>, OpenPart>::iterator findPart(int head, int site);
    std::array<long long, std::variant_size_v<stdf::StdfRecord>> recordCounts_{};  // by the variant's index
    std::map<int, ReportBin> hbr_;
    std::map<int, ReportBin> hbrSites_;  // summed over sites, for files without a summary
    bool sawHbrSummary_ = false;
    std::map<int, std::pair<long long, char>> binDice_;  // dice, P or F of the first
    std::map<std::uint32_t, ReportItemTime> times_;
    std::map<std::uint32_t, std::string> sequence_;  // test number -> SEQ_NAME
    std::uint32_t nextDie_ = 0;
};

// A datalog that can be read more than once: bytes in memory, or a file
// read a block at a time.
struct Datalog {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool file = false;
    std::filesystem::path path;
    std::string prefix;  // what its error messages start with ("path: ")
    // A file still being written (see stdf::ReadFileWith).
    std::function<bool()> more;
};
Datalog DatalogBytes(const std::uint8_t* data, std::size_t size);
Datalog DatalogFile(const std::filesystem::path& path);

// One pass of `pass` over the datalog into `out` (facts and totals).  A
// datalog that stops early (no MRR, or cut inside a record, after the
// first record) still gives what came before, and out.incomplete says
// where; the message of a file's error starts with its path, the page's
// out.incomplete names the offset only.
stdf::ReadResult ScanDatalog(const Datalog& datalog, ReportData& out, ReportPass& pass);

// The full view: every die and every result.
stdf::ReadResult ReadReportData(const std::uint8_t* data, std::size_t size, ReportData& out);
stdf::ReadResult ReadReportFile(const std::filesystem::path& path, ReportData& out);

}  // namespace vt
