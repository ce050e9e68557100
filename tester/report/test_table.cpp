/*
 * Turns statistics into table rows and the rows into CSV. TableSites sets the order of the head
 * and site pairs, and the statistics given to MakeTestRow must follow it, because SiteName and
 * TestsCsv find a site by its position alone. A figure that does not exist becomes an empty cell,
 * so the columns stay aligned.
 */
#include "test_table.h"


#include "tester/core/format.h"
#include "tester/report/csv_text.h"
#include "tester/report/wafer_map.h"

namespace vt {

std::vector<std::pair<int, int>> TableSites(const ReportData& data)
{
    std::vector<std::pair<int, int>> sites;
    for (const auto& [at, bins] : data.siteBins)
        sites.push_back(at);
    return sites;
}

TestTableRow MakeTestRow(const ReportTest& test, const TestStats& all, std::vector<TestStats> sites)
{
    TestTableRow row;
    // The row points at the caller's test, which must outlive it.
    row.test = &test;
    row.limits = {test.hasLow, test.hasHigh, test.low, test.high};
    row.all = all;
    row.sites = std::move(sites);
    row.siteShift = SiteShift(row.sites);
    // A row without a shift is not flagged; the optional is tested before it is read.
    row.flagged = row.siteShift && *row.siteShift >= kSiteShiftFlag;
    return row;
}

std::string SiteName(const TestTable& table, size_t index)
{
    // One site on another head than the first is enough to put the head into the names: (1, 1) and
    // (2, 1) give "Head 1 site 1" and "Head 2 site 1".
    bool heads = false;
    for (const auto& s : table.sites)
        heads = heads || s.first != table.sites.front().first;
    const auto [head, site] = table.sites[index];
    return (heads ? "Head " + FormatInt(head) + " site " : "Site ") + FormatInt(site);
}

namespace {

std::string Number(const std::optional<double>& v) { return v ? FormatDouble(*v) : ""; }

std::string StatsCells(const TestStats& s, const TestLimits& limits)
{
    // Without a finite value, mean, sigma, min and max hold only their initial zeros, so they are
    // left empty while the counts are still written.
    const bool any = s.finite > 0;
    return FormatInt(s.count) + "," + (any ? FormatDouble(s.mean) : "") + "," + (any ? FormatDouble(s.sigma) : "") +
           "," + (any ? FormatDouble(s.min) : "") + "," + (any ? FormatDouble(s.max) : "") + "," +
           FormatInt(s.below) + "," + FormatInt(s.above) + "," + FormatInt(s.invalid) + "," +
           Number(Cp(s, limits)) + "," + Number(Cpk(s, limits));
}

}  // namespace

std::string TestsCsv(const TestTable& table)
{
    std::string out = "test_number,name,item,unit,low,high,site,n,mean,sigma,min,max,fails_below,fails_above,"
                      "not_a_number,cp,cpk,site_shift_sigmas,site_shift_flag\n";
    // The cells that start a test's lines, ending in a comma so that the site cell can follow
    // directly.
    auto lead = [](const TestTableRow& r) {
        const ReportTest& t = *r.test;
        return FormatInt(t.number) + "," + CsvText(t.label) + "," + CsvText(t.item) + "," + CsvText(t.units) +
               "," + (t.hasLow ? FloatText(t.low) : "") + "," + (t.hasHigh ? FloatText(t.high) : "") + ",";
    };
    for (const TestTableRow& r : table.rows)
        out += lead(r) + "all," + StatsCells(r.all, r.limits) + "," + Number(r.siteShift) + "," +
               (r.flagged ? "1" : "0") + "\n";
    // Goes site by site, with the tests inside. Each row needs an entry in sites for every site of
    // the table. The shift and its flag compare sites, so these lines end in two empty cells.
    for (size_t k = 0; k < table.sites.size(); ++k)
        for (const TestTableRow& r : table.rows)
            out += lead(r) + FormatInt(table.sites[k].second) + "," + StatsCells(r.sites[k], r.limits) + ",,\n";
    return out;
}

}  // namespace vt
