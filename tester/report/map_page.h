// The report page's wafer section and what its script works from: the
// wafer maps (by bin, or coloured by any test's value), the die under the
// pointer and all of a die's results on a click; for a lot, the stacked
// map, the bins of every wafer and the yield per wafer.  The page is
// written in pieces as a pass over the datalog gives each wafer and die
// (lot_report.h puts them together).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tester/report/report_data.h"
#include "tester/report/wafer_map.h"

namespace vt {

// The page embeds every result for the drill-down up to this many dice x
// tests (the 300 mm wafer of 1 mm dice holds 2.3 M); past it the maps and
// tooltips stay, and the drill-down says where the results are.
constexpr std::size_t kMostEmbeddedResults = 4'000'000;
bool EmbedsResults(const ReportData& data, std::size_t mostResults = kMostEmbeddedResults);

// The stacked map counts the dice of this many positions at most (a 300 mm
// wafer of 1 mm dice has 70,000); it names the dice past them.
constexpr std::size_t kMostStackedPositions = 100'000;
struct StackedPositions {
    std::map<std::pair<int, int>, std::pair<long long, long long>> positions;  // x, y -> tested, failed
    long long left = 0;  // dice at positions past the limit
    void add(const ReportDie& die);
};

std::string MapStyle();

// The section in the order of the page: its head (the controls, the maps'
// box), each drawn wafer's map (BinView), what follows the maps; for more
// than one wafer the stacked map, then the yield chart (its head, a bar per
// wafer, its tail) and the table of bins per wafer (its head, a row per
// wafer, its tail).
std::string MapSectionHead(const ReportData& data);
std::string PageWaferMap(const ReportData& data, MapView view, std::size_t wafer);
std::string MapSectionAfterMaps(const ReportData& data);
std::string StackedSection(const ReportData& data, const StackedPositions& positions);
std::string StackedMap(const ReportData& data, const StackedPositions& positions);
std::string YieldChartHead();
std::string YieldBar(const ReportData& data, const ReportWafer& wafer, std::size_t index);
std::string YieldChartTail(const ReportData& data);
struct WaferBinColumns {
    std::vector<const ReportBin*> bins;  // the failing bins with a column
    bool rest = false;                   // a column for the others
};
WaferBinColumns BinColumns(const ReportData& data);
std::string WaferBinsSectionHead(const WaferBinColumns& columns);
std::string WaferBinsHead(const WaferBinColumns& columns);
std::string WaferBinsRow(const WaferBinColumns& columns, const ReportWafer& wafer, std::size_t index,
                         const std::map<int, long long>& perBin);
std::string WaferBinsTail();

// <script type="application/json" id="report-data">: the tests, the bins,
// the wafers; then each field of every die as an array (kPageDieNames, in
// that order); then "results": null, or per test the R4 bits of each die's
// first result of it (PageResultBits, PageNoResult without one) in base
// 64; then the tail.
std::string PageDataHead(const ReportData& data);
std::string PageWaferJson(const ReportWafer& wafer, std::size_t index);
constexpr std::size_t kPageDieFields = 6;
extern const char* const kPageDieNames[kPageDieFields];
// The die's entry of each array, with its comma; `testIndex`: test number
// to its place in data.tests.
std::array<std::string, kPageDieFields> PageDieJson(const ReportDie& die,
                                                    const std::map<std::uint32_t, std::size_t>& testIndex);
std::uint32_t PageResultBits(double value);
std::uint32_t PageNoResult();
std::string PageDataTail(std::size_t mostResults = kMostEmbeddedResults);

// Little-endian bytes of each value in base 64, handed out as they are
// made.
class Base64Floats {
public:
    void add(std::uint32_t bits);
    void addBytes(std::string_view bytes);
    std::string take();    // the digits made so far
    std::string finish();  // the last digits, with their padding

private:
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    void push(std::uint8_t byte);
    std::string out_;
    std::uint32_t held_ = 0;
    int pending_ = 0;
};

// The page's script (no fetch, no network).
const char* PageScript();

}  // namespace vt
