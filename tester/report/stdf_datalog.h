// The wafer run's datalog in STDF V4, and the way back from any STDF V4
// file to what the report shows.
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
#include <string>
#include <utility>
#include <vector>

#include "tester/flow/lot.h"
#include "tester/report/report_data.h"
#include "tester/stdf/stdf_reader.h"
#include "tester/stdf/stdf_records.h"
#include "tester/stdf/stdf_writer.h"

namespace vt {

// The lot's records as the lot runs: the header, then each wafer as it
// ends, then the lot's summaries from the totals kept on the way.  Only
// the totals stay in memory, never the wafers.
class LotStdfStream {
public:
    using Out = std::function<void(const stdf::StdfRecord&)>;
    explicit LotStdfStream(const LotInfo& info);
    void header(const Out& out) const;
    void wafer(const WaferResult& wafer, const Out& out);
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

    LotInfo info_;
    std::map<std::uint32_t, stdf::PtrTail> firstTail_;
    std::map<std::uint32_t, TestSummary> tests_;
    std::vector<ItemSummary> items_;
    std::map<int, std::array<std::uint32_t, kSiteSlots>> bins_;
    std::array<std::uint32_t, kSiteSlots> parts_{}, good_{};
    std::uint32_t lastFinish_ = 0;
    std::string incomplete_;
};

// The lot's records in file order, one at a time.
void LotStdfRecords(const LotResult& lot, const std::function<void(const stdf::StdfRecord&)>& out);
// The same, encoded.
std::vector<std::uint8_t> LotStdf(const LotResult& lot);

// Builds the report's view record by record: STDF order, parts matched to
// their PIR by head and site.
class ReportBuilder {
public:
    // `recLen`: the record's REC_LEN, when it is known.
    void add(const stdf::StdfRecord& record, std::size_t recLen = 0xFFFF);
    // HEAD_NUM SITE_NUM PART_FLG NUM_TEST HARD_BIN: the bytes a PRR needs
    // to be a part result.
    static constexpr std::size_t kPrrThroughHardBin = 7;
    // Counts, bins and touchdowns closed up; the builder is spent.
    ReportData finish(long long skippedRecords = 0);

private:
    struct OpenPart {
        ReportDie die;
        std::array<int, 3> trimBits{-1, -1, -1};
        std::vector<std::pair<size_t, size_t>> results;  // test slot, value index
    };
    ReportWafer& wafer();
    void closeTouchdown();
    std::map<std::pair<int, int>, OpenPart>::iterator openPart(int head, int site);

    ReportData data_;
    bool waferOpen_ = false;
    std::map<std::pair<int, int>, OpenPart> open_;  // by head, site
    bool touchdownOpen_ = false;
    std::uint32_t touchdownMs_ = 0;
    std::map<std::uint32_t, size_t> testIndex_;
    std::map<int, ReportBin> hbr_;
    std::map<int, ReportBin> hbrSites_;  // summed over sites, for files without a summary
    bool sawHbrSummary_ = false;
    std::map<std::uint32_t, ReportItemTime> times_;
    std::map<std::uint32_t, std::string> sequence_;  // test number -> SEQ_NAME
    std::uint32_t nextDie_ = 0;
};

// Reads STDF data or a file into `out`, one record in memory at a time.
// On an error (see stdf_reader.h) `out` holds what came before it; when
// the data stops early (no MRR, or cut inside a record, after the first
// record) out.incomplete says where.  The message of a file's error starts
// with its path.
stdf::ReadResult ReadReportData(const std::uint8_t* data, std::size_t size, ReportData& out);
stdf::ReadResult ReadReportFile(const std::filesystem::path& path, ReportData& out);

}  // namespace vt
