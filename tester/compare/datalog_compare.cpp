/*
 * Indexes both datalogs by wafer and die coordinates, then compares dice, tests, item times and
 * touchdown times. CompareDatalogs refuses the pair unless both hold the same dice, because its
 * later lookups from one side into the other rely on that. FirstChangedTest explains one die and
 * also answers ResultsDiffer, so the count of changed dice and the details of a bin change follow
 * one rule. Numbers are compared exactly, with no tolerance.
 */
#include "tester/compare/datalog_compare.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "tester/core/format.h"

namespace vt {
namespace {

using DieAt = std::tuple<int, int, int>;  // wafer, x, y

// Lookup tables over one datalog. The pointers lead into the ReportData given to Index, which must
// outlive the Side and keep its vectors unchanged.
struct Side {
    std::map<DieAt, const ReportDie*> dice;
    std::map<DieAt, std::map<std::uint32_t, double>> results;  // die -> test -> value
    std::map<std::uint32_t, const ReportTest*> tests;
};

Side Index(const ReportData& data)
{
    Side side;
    std::map<std::uint32_t, DieAt> byOrdinal;
    for (size_t w = 0; w < data.wafers.size(); ++w)
        for (const ReportDie& d : data.wafers[w].dice) {
            const DieAt at{static_cast<int>(w), d.x, d.y};
            side.dice[at] = &d;
            byOrdinal[d.ordinal] = at;
        }
    for (const ReportTest& t : data.tests) {
        side.tests[t.number] = &t;
        // values and dice run in parallel, and the loop stops at the shorter. A value whose
        // ordinal belongs to no die is dropped, and emplace keeps the first value if a test number
        // comes again for the same die.
        for (size_t k = 0; k < t.values.size() && k < t.dice.size(); ++k)
            if (auto it = byOrdinal.find(t.dice[k]); it != byOrdinal.end())
                side.results[it->second].emplace(t.number, t.values[k]);
    }
    return side;
}

TestLimits LimitsOf(const ReportTest& t)
{
    return {t.hasLow, t.hasHigh, t.low, t.high};
}

// Limits are inclusive, so with limits 1 and 2 a value of 2 passes. NaN fails even for a test
// without limits, where the limit checks alone would let it through.
bool Passes(double v, const TestLimits& l)
{
    return (!l.hasLow || v >= l.low) && (!l.hasHigh || v <= l.high) && !std::isnan(v);
}

// NaN compares unequal even to itself, so two NaN results are matched by hand; otherwise identical
// datalogs would be reported as different.
bool Same(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

std::string Where(const DieAt& at)
{
    return "(" + FormatInt(std::get<1>(at)) + ", " + FormatInt(std::get<2>(at)) + ")";
}

// The first test of a die whose result, or verdict against its side's
// limits, differs between the sides.
void FirstChangedTest(const Side& a, const Side& b, const DieAt& at, DieChange& change)
{
    static const std::map<std::uint32_t, double> kNone;
    auto ra = a.results.find(at), rb = b.results.find(at);
    const auto& va = ra == a.results.end() ? kNone : ra->second;
    const auto& vb = rb == b.results.end() ? kNone : rb->second;
    std::set<std::uint32_t> numbers;
    for (const auto& [n, v] : va)
        numbers.insert(n);
    for (const auto& [n, v] : vb)
        numbers.insert(n);
    for (std::uint32_t n : numbers) {
        auto ia = va.find(n), ib = vb.find(n);
        const bool inA = ia != va.end(), inB = ib != vb.end();
        bool differs = inA != inB;
        // The verdict counts as well as the value: 5 on both sides passes under a high limit of 6
        // and fails under 4, which is a change. The at calls find their test because Index enters
        // a test before its results.
        if (inA && inB)
            differs = !Same(ia->second, ib->second) ||
                      Passes(ia->second, LimitsOf(*a.tests.at(n))) != Passes(ib->second, LimitsOf(*b.tests.at(n)));
        if (!differs)
            continue;
        const ReportTest& t = inA ? *a.tests.at(n) : *b.tests.at(n);
        change.firstTest = (t.label.empty() ? t.name : t.label) + " (" + FormatInt(n) + ")";
        if (inA) {
            change.valueA = ia->second;
            change.passA = Passes(ia->second, LimitsOf(*a.tests.at(n)));
        }
        if (inB) {
            change.valueB = ib->second;
            change.passB = Passes(ib->second, LimitsOf(*b.tests.at(n)));
        }
        return;
    }
}

// Works because a found change puts at least the bracketed test number into firstTest, while a die
// without one leaves the probe untouched.
bool ResultsDiffer(const Side& a, const Side& b, const DieAt& at)
{
    DieChange probe;
    FirstChangedTest(a, b, at, probe);
    return !probe.firstTest.empty();
}

double MeanMs(const std::vector<std::uint32_t>& ms)
{
    double sum = 0;
    for (std::uint32_t t : ms)
        sum += t;
    return ms.empty() ? 0.0 : sum / static_cast<double>(ms.size());
}

}  // namespace

bool TestComparison::limitsChanged() const
{
    // The has flags are compared first, so a limit's value is looked at only when both sides have
    // that limit. A test on one side only is reported by changed, not here.
    return inA && inB &&
           (limitsA.hasLow != limitsB.hasLow || limitsA.hasHigh != limitsB.hasHigh ||
            (limitsA.hasLow && limitsA.low != limitsB.low) || (limitsA.hasHigh && limitsA.high != limitsB.high));
}

bool TestComparison::changed() const
{
    return inA != inB || limitsChanged() || failsA != failsB || a.count != b.count || !Same(a.mean, b.mean) ||
           !Same(a.sigma, b.sigma);
}

bool DatalogComparison::differs() const
{
    if (valuesChanged || !binChanges.empty() || touchdownsChanged)
        return true;
    for (const TestComparison& t : tests)
        if (t.changed())
            return true;
    for (const ItemTimeComparison& i : items)
        if (i.inA != i.inB || i.msA != i.msB)
            return true;
    return false;
}

bool CompareDatalogs(const ReportData& a, const ReportData& b, DatalogComparison& out, std::string& error)
{
    const Side sa = Index(a), sb = Index(b);
    // Both directions are checked, because equal counts do not prove equal dice. On either refusal
    // `out` is left as it was.
    for (const auto& [at, die] : sa.dice)
        if (!sb.dice.count(at)) {
            error = "the datalogs hold different dice: A has " + FormatInt(a.dice()) + ", B " + FormatInt(b.dice()) +
                    "; die " + Where(at) + " of wafer " + FormatInt(std::get<0>(at) + 1) + " is only in A";
            return false;
        }
    for (const auto& [at, die] : sb.dice)
        if (!sa.dice.count(at)) {
            error = "the datalogs hold different dice: A has " + FormatInt(a.dice()) + ", B " + FormatInt(b.dice()) +
                    "; die " + Where(at) + " of wafer " + FormatInt(std::get<0>(at) + 1) + " is only in B";
            return false;
        }

    out = {};
    out.jobA = a.jobName;
    out.jobB = b.jobName;
    out.buildA = a.jobRev;
    out.buildB = b.jobRev;
    out.dice = static_cast<long long>(sa.dice.size());
    // Dice in A's order, as the datalog lists them.
    for (size_t w = 0; w < a.wafers.size(); ++w)
        for (const ReportDie& d : a.wafers[w].dice) {
            const DieAt at{static_cast<int>(w), d.x, d.y};
            const ReportDie& other = *sb.dice.at(at);
            // Counted before the bin check below, so a die whose results moved while its bin
            // stayed is in this total but not in binChanges.
            out.valuesChanged += ResultsDiffer(sa, sb, at);
            if (d.hardBin == other.hardBin)
                continue;
            DieChange change;
            change.wafer = static_cast<int>(w);
            change.x = d.x;
            change.y = d.y;
            change.binA = d.hardBin;
            change.binB = other.hardBin;
            FirstChangedTest(sa, sb, at, change);
            out.binChanges.push_back(change);
        }

    std::set<std::uint32_t> numbers;
    for (const auto& [n, t] : sa.tests)
        numbers.insert(n);
    for (const auto& [n, t] : sb.tests)
        numbers.insert(n);
    for (std::uint32_t n : numbers) {
        TestComparison c;
        c.number = n;
        auto ta = sa.tests.find(n), tb = sb.tests.find(n);
        c.inA = ta != sa.tests.end();
        c.inB = tb != sb.tests.end();
        const ReportTest& any = c.inA ? *ta->second : *tb->second;
        c.label = any.label.empty() ? any.name : any.label;
        c.units = any.units;
        if (c.inA) {
            c.limitsA = LimitsOf(*ta->second);
            c.a = Summarize(ta->second->values, c.limitsA);
            c.failsA = ta->second->fails;
            c.cpkA = Cpk(c.a, c.limitsA);
        }
        if (c.inB) {
            c.limitsB = LimitsOf(*tb->second);
            c.b = Summarize(tb->second->values, c.limitsB);
            c.failsB = tb->second->fails;
            c.cpkB = Cpk(c.b, c.limitsB);
        }
        // The shift stays unset when sigma A is zero, which would be the divisor. With mean A
        // 1.00, sigma A 0.02 and mean B 1.05 it is 2.5.
        if (c.inA && c.inB && c.a.finite && c.b.finite && c.a.sigma > 0)
            c.shiftSigmas = (c.b.mean - c.a.mean) / c.a.sigma;
        out.tests.push_back(c);
    }

    for (const ReportItemTime& t : a.itemTimes)
        out.items.push_back({t.name, t.meanSeconds * 1000.0, 0.0, true, false});
    for (const ReportItemTime& t : b.itemTimes) {
        // Asking for an entry not yet in B pairs repeated names in order: the second item of a
        // name in B meets the second in A.
        auto it = std::find_if(out.items.begin(), out.items.end(),
                               [&](const ItemTimeComparison& i) { return i.name == t.name && !i.inB; });
        if (it == out.items.end())
            out.items.push_back({t.name, 0.0, t.meanSeconds * 1000.0, false, true});
        else {
            it->msB = t.meanSeconds * 1000.0;
            it->inB = true;
        }
    }
    out.touchdowns = static_cast<long long>(std::max(a.touchdownMs.size(), b.touchdownMs.size()));
    // A touchdown that only the longer side has counts as changed, so 10 against 12 touchdowns
    // gives at least 2.
    for (size_t k = 0; k < static_cast<size_t>(out.touchdowns); ++k)
        out.touchdownsChanged += k >= a.touchdownMs.size() || k >= b.touchdownMs.size() ||
                                 a.touchdownMs[k] != b.touchdownMs[k];
    out.touchdownMsA = MeanMs(a.touchdownMs);
    out.touchdownMsB = MeanMs(b.touchdownMs);
    return true;
}

}  // namespace vt
