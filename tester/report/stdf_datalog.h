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
#include <string>
#include <utility>
#include <vector>

#include "tester/flow/lot.h"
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

}  // namespace vt
