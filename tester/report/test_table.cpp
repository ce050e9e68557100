#include "test_table.h"

#include <map>
#include <set>

#include "tester/core/format.h"
#include "tester/report/csv_text.h"
#include "tester/report/wafer_map.h"

namespace vt {

TestTable MakeTestTable(const ReportData& data)
{
    TestTable table;
    std::set<std::pair<int, int>> sites;
    for (const ReportWafer& w : data.wafers)
        for (const ReportDie& d : w.dice)
            sites.insert({d.head, d.site});
    table.sites.assign(sites.begin(), sites.end());
    const std::vector<const ReportDie*> dice = data.diceByOrdinal();
    for (const ReportTest& t : data.tests) {
        TestTableRow row;
        row.test = &t;
        row.limits = {t.hasLow, t.hasHigh, t.low, t.high};
        row.all = Summarize(t.values, row.limits);
        for (const std::vector<double>& values : ValuesBySite(dice, table, t))
            row.sites.push_back(Summarize(values, row.limits));
        row.siteShift = SiteShift(row.sites);
        row.flagged = row.siteShift && *row.siteShift >= kSiteShiftFlag;
        table.rows.push_back(std::move(row));
    }
    return table;
}

std::vector<std::vector<double>> ValuesBySite(const std::vector<const ReportDie*>& dice, const TestTable& table,
                                              const ReportTest& test)
{
    std::map<std::pair<int, int>, size_t> slot;
    for (size_t k = 0; k < table.sites.size(); ++k)
        slot[table.sites[k]] = k;
    std::vector<std::vector<double>> out(table.sites.size());
    for (size_t i = 0; i < test.values.size(); ++i) {
        const std::uint32_t die = i < test.dice.size() ? test.dice[i] : ReportTest::kNoDie;
        if (die >= dice.size() || !dice[die])
            continue;
        out[slot[{dice[die]->head, dice[die]->site}]].push_back(test.values[i]);
    }
    return out;
}

std::string SiteName(const TestTable& table, size_t index)
{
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
    auto lead = [](const TestTableRow& r) {
        const ReportTest& t = *r.test;
        return FormatInt(t.number) + "," + CsvText(t.label) + "," + CsvText(t.item) + "," + CsvText(t.units) +
               "," + (t.hasLow ? FloatText(t.low) : "") + "," + (t.hasHigh ? FloatText(t.high) : "") + ",";
    };
    for (const TestTableRow& r : table.rows)
        out += lead(r) + "all," + StatsCells(r.all, r.limits) + "," + Number(r.siteShift) + "," +
               (r.flagged ? "1" : "0") + "\n";
    for (size_t k = 0; k < table.sites.size(); ++k)
        for (const TestTableRow& r : table.rows)
            out += lead(r) + FormatInt(table.sites[k].second) + "," + StatsCells(r.sites[k], r.limits) + ",,\n";
    return out;
}

}  // namespace vt
