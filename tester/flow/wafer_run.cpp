#include "wafer_run.h"

#include <algorithm>

#include "tester/core/format.h"
#include "tester/core/host.h"
#include "tester/core/module.h"
#include "tester/device/device_model.h"
#include "tester/device/die_draw.h"
#include "tester/flow/dice_ahead.h"
#include "tester/flow/flow_table.h"
#include "tester/safety/monitor.h"

namespace vt {
namespace {

// false with `error` when the export broke the convention or did not
// come back; `aborted` tells the latter.
bool Call(Module& module, Host& host, const std::string& name, std::string& error, ExportAbort& aborted)
{
    if (host.trace.enabled())
        host.trace.write(">> " + name + "(0)");
    host.lastCall = nullptr;
    CurrentExport().name = name.c_str();
    if (host.safety)
        host.safety->exportCalled(name);
    ExportCall result = module.call(name, 0);
    aborted = result.aborted;
    if (aborted != ExportAbort::None) {
        error = "the program " + result.fault + " in " + DescribeCurrentExport();
        CurrentExport().name = nullptr;
        return false;
    }
    CurrentExport().name = nullptr;
    if (host.trace.enabled())
        host.trace.write("<< " + name + " = " + FormatInt(result.resultByte));
    if (host.safety)
        host.safety->exportReturned();
    if (!result.found) {
        error = "the program has no export " + name;
        return false;
    }
    if (!result.conventionOk) {
        error = name + ": " + result.fault;
        return false;
    }
    return true;
}

// A listed die's parameters, or the wafer's own die at that place.
DieParams ParamsAt(const RunSettings& settings, std::uint64_t seed, int wafer, const DiePosition& at)
{
    if (settings.dice)
        for (const ListedDie& d : *settings.dice)
            if (d.position == at)
                return d.params;
    return DrawDie(DieKey(seed, wafer, at.x, at.y), settings.defects, settings.process);
}

// The touchdowns a run tests: all of them, or the one --touchdown names,
// or those that hold a die --die-at names, with only the named dice (a
// named die whose neighbour is not named sits alone on site 1).  Each
// keeps its place on the wafer, so the trace and the datalog number it as
// the whole wafer's run does.
void SelectTouchdowns(const RunSettings& settings, const std::vector<Touchdown>& all, std::vector<Touchdown>& out,
                      std::vector<int>& places)
{
    auto named = [&](const DiePosition& p) {
        return std::find(settings.dieAt.begin(), settings.dieAt.end(), p) != settings.dieAt.end();
    };
    for (size_t t = 0; t < all.size(); ++t) {
        if (settings.touchdown > 0 && static_cast<int>(t) + 1 != settings.touchdown)
            continue;
        Touchdown td = all[t];
        if (!settings.dieAt.empty()) {
            const bool first = named(td.site1), second = td.hasSite2 && named(td.site2);
            if (!first && !second)
                continue;
            if (!first)
                td.site1 = td.site2;
            td.hasSite2 = first && second;
        }
        out.push_back(td);
        places.push_back(static_cast<int>(t));
    }
}

std::string Where(const DiePosition& p) { return "(" + FormatInt(p.x) + ", " + FormatInt(p.y) + ")"; }

int TrimCodeOf(const DieResult& die)
{
    int code = 0, seen = 0;
    for (const TestedRow& row : die.rows) {
        const std::string_view item = row.item;
        int bit = item == "T1" ? 2 : item == "T2" ? 1 : item == "T3" ? 0 : -1;
        if (bit < 0)
            continue;
        ++seen;
        if (row.value == 1.0)
            code |= 1 << bit;
    }
    return seen == 3 ? code : -1;
}

// The touchdowns each wafer of the run tests, with their places.
void TouchdownsTested(const RunSettings& settings, const LotInfo& info, std::vector<Touchdown>& touchdowns,
                      std::vector<int>& places)
{
    std::vector<DiePosition> dice;
    if (settings.dice)
        for (const ListedDie& d : *settings.dice)
            dice.push_back(d.position);
    else
        dice = DiceOnWafer(info.geometry);
    SelectTouchdowns(settings, Touchdowns(dice), touchdowns, places);
}

// The rows a die logs when every item logs each of its own once.
size_t RowsOfFlow()
{
    size_t rows = 0;
    for (const FlowItem& item : Flow())
        rows += item.rows.size();
    return rows;
}

long long DiceIn(const std::vector<Touchdown>& touchdowns)
{
    long long n = 0;
    for (const Touchdown& td : touchdowns)
        n += td.hasSite2 ? 2 : 1;
    return n;
}

}  // namespace

WaferShare TestedPerWafer(const RunSettings& settings, const LotInfo& info)
{
    std::vector<Touchdown> touchdowns;
    std::vector<int> places;
    TouchdownsTested(settings, info, touchdowns, places);
    return {static_cast<long long>(touchdowns.size()), DiceIn(touchdowns)};
}

void PlaceWafer(WaferResult& wafer, const LotInfo& info, double& elapsed)
{
    const double own = wafer.endClock - wafer.startClock;
    wafer.startClock += elapsed;
    wafer.endClock += elapsed;
    wafer.startTime = TimeAfter(info.startTime, wafer.startClock);
    wafer.finishTime = TimeAfter(info.startTime, wafer.endClock);
    elapsed += own;
}

bool RunLot(Module& module, Host& host, const RunSettings& settings, LotResult& lot, std::string& error)
{
    DeviceModel model;
    host.responder = settings.answerFrom ? settings.answerFrom(model) : &model;
    TestNumbers numbers;
    const auto flow = Flow();

    std::vector<Touchdown> touchdowns;
    std::vector<int> places;  // each touchdown's place on its wafer (0-based)
    TouchdownsTested(settings, lot.info, touchdowns, places);
    const long long diceOnWafer = DiceIn(touchdowns);
    std::vector<int> wafers = settings.onlyWafers;
    if (wafers.empty())
        for (int w = 1; w <= settings.wafers; ++w)
            wafers.push_back(w);
    long long total = static_cast<long long>(touchdowns.size()) * static_cast<long long>(wafers.size()), done = 0;
    const long long lotDice = diceOnWafer * static_cast<long long>(wafers.size());
    long long testedDice = 0;
    double elapsed = 0.0;  // virtual time of the wafers run so far
    ExportAbort aborted = ExportAbort::None;
    // A program that did not come back is called no more; what it tested
    // before that touchdown is kept.
    auto endAborted = [&] {
        lot.end.stopped = error;
        lot.end.exitStatus = aborted == ExportAbort::Hang ? kExitProgramHung : kExitProgramCrashed;
        lot.end.untestedDice = lotDice - testedDice;
        return true;
    };
    auto abortLot = [&](WaferResult& wafer) {
        endAborted();
        wafer.endClock = host.state.clock;
        if (settings.onlyWafers.empty())
            PlaceWafer(wafer, lot.info, elapsed);
        if (settings.waferDone)
            return settings.waferDone(wafer, error);
        lot.wafers.push_back(std::move(wafer));
        return true;
    };

    // Every die the lot loads, in the order the touchdowns load them,
    // drawn ahead on a thread of their own from INIT on.
    std::vector<DiePosition> loaded;
    for (const Touchdown& td : touchdowns) {
        loaded.push_back(td.site1);
        if (td.hasSite2)
            loaded.push_back(td.site2);
    }
    const std::uint64_t seed = lot.info.seed;
    DiceAhead dice(static_cast<size_t>(lotDice), [&settings, &wafers, &loaded, seed](size_t i) {
        return ParamsAt(settings, seed, wafers[i / loaded.size()], loaded[i % loaded.size()]);
    });

    CurrentExport() = {};
    if (!Call(module, host, "INIT_TextMode1", error, aborted))
        return aborted != ExportAbort::None && endAborted();
    const double initClock = host.state.clock, initWaited = host.waited;

    for (int w : wafers) {
        // EOW left the instruments as INIT did; the clock too starts there.
        host.state.clock = initClock;
        host.waited = initWaited;
        WaferResult wafer;
        wafer.number = w;
        wafer.id = lot.info.lot + "-" + FormatInt(w);
        wafer.dice.reserve(static_cast<size_t>(diceOnWafer));  // each die moved in once
        wafer.touchdowns.reserve(touchdowns.size());
        wafer.startClock = host.state.clock;
        // Part ids count on from the wafers before, as one run of the lot does.
        int partId = (w - 1) * static_cast<int>(diceOnWafer);
        CurrentExport().wafer = w;
        for (size_t t = 0; t < touchdowns.size(); ++t) {
            const Touchdown& td = touchdowns[t];
            CurrentExport().touchdown = static_cast<int>(t) + 1;
            std::array<bool, kSites> present{true, td.hasSite2};
            std::array<DiePosition, kSites> where{td.site1, td.site2};
            for (int s = 0; s < kSites; ++s)
                model.load(s, present[s] ? std::optional<DieParams>(dice.next()) : std::nullopt);

            if (host.safety)
                host.safety->touchdown(host, w, places[t] + 1, present,
                                       {{{td.site1.x, td.site1.y}, {td.site2.x, td.site2.y}}});
            if (host.trace.enabled() || settings.touchdownStarted) {
                const std::string header = "wafer " + FormatInt(w) + " touchdown " + FormatInt(places[t] + 1) +
                                           ": site 1 " + Where(td.site1) +
                                           (td.hasSite2 ? ", site 2 " + Where(td.site2) : "");
                if (host.trace.enabled())
                    host.trace.write("# " + header);
                if (settings.touchdownStarted)
                    settings.touchdownStarted(header);
            }

            // The host enables the sites that hold a die.
            host.state.siteFlags = {1, td.hasSite2 ? 1 : 0};
            host.rows.clear();
            std::array<int, kSites> bin{kPassBin, kPassBin};
            std::array<std::vector<TestedRow>, kSites> rows;
            for (auto& site : rows)
                site.reserve(RowsOfFlow());  // so that a die's rows are moved once, into it
            TouchdownTime time;
            double touchdownStart = host.state.clock;

            for (size_t k = 0; k < flow.size(); ++k) {
                if (!host.state.siteActive(0) && !host.state.siteActive(1))
                    break;
                size_t judged = host.judgements.size(), logged = host.rows.size();
                double start = host.state.clock, waited = host.waited;
                if (!Call(module, host, flow[k].exportName, error, aborted))
                    return aborted != ExportAbort::None && abortLot(wafer);
                time.item[k] = host.state.clock - start;
                time.floor[k] = host.waited - waited;
                time.ran[k] = true;

                // The host's rows are cleared at every touchdown: each one's
                // text moves into the die's row rather than being copied.
                for (size_t r = logged; r < host.rows.size(); ++r) {
                    DatalogRow& row = host.rows[r];
                    if (row.site < 1 || row.site > kSites || !present[row.site - 1])
                        continue;  // a row for a socket without a die is not kept
                    const int number = numbers.number(static_cast<int>(k), row.item);
                    // Field by field: an aggregate built from parentheses is
                    // not C++ every compiler here takes (clang before 16).
                    TestedRow& kept = rows[row.site - 1].emplace_back();
                    kept.testNumber = number;
                    kept.flowIndex = static_cast<int>(k);
                    kept.item = std::move(row.item);
                    kept.condition = row.condition;
                    kept.conditionUnit = std::move(row.conditionUnit);
                    kept.value = row.value;
                    kept.unit = std::move(row.unit);
                    kept.low = row.low;
                    kept.high = row.high;
                    kept.pass = row.pass();
                }
                // A site whose judgement fails is binned here and disabled;
                // otherwise the site set stays as the item left it.
                for (size_t j = judged; j < host.judgements.size(); ++j)
                    for (int s = 0; s < kSites; ++s)
                        if (host.judgements[j].judged[s] && !host.judgements[j].pass[s] && bin[s] == kPassBin &&
                            present[s])
                            bin[s] = flow[k].bin ? flow[k].bin : kPassBin;
                for (int s = 0; s < kSites; ++s)
                    if (bin[s] != kPassBin)
                        host.state.siteFlags[s] = 0;
            }
            const double eotStart = host.state.clock, eotWaited = host.waited;
            if (!Call(module, host, "EOT_TextMode1", error, aborted))
                return aborted != ExportAbort::None && abortLot(wafer);
            time.eot = host.state.clock - eotStart;
            time.eotFloor = host.waited - eotWaited;
            time.total = host.state.clock - touchdownStart;
            wafer.touchdowns.push_back(time);

            for (int s = 0; s < kSites; ++s) {
                if (!present[s])
                    continue;
                DieResult die;
                die.wafer = w;
                die.position = where[s];
                die.site = s + 1;
                die.touchdown = places[t];
                die.bin = bin[s];
                die.partId = ++partId;
                die.rows = std::move(rows[s]);
                die.testSeconds = time.total;
                die.trimCode = TrimCodeOf(die);
                wafer.dice.push_back(std::move(die));
            }
            if (settings.touchdownDone)
                settings.touchdownDone(wafer, std::span(wafer.dice).last(td.hasSite2 ? 2 : 1));
            host.judgements.clear();
            testedDice += td.hasSite2 ? 2 : 1;
            if (settings.progress)
                settings.progress(++done, total);
            if (settings.stopReason && lot.end.complete())
                lot.end.stopped = settings.stopReason();
            if (!lot.end.complete() && !lot.end.exitStatus)
                lot.end.exitStatus = settings.stopStatus ? settings.stopStatus() : 1;
            if (!lot.end.complete())
                break;
        }
        CurrentExport().touchdown = 0;
        if (!Call(module, host, "EOW_TextMode1", error, aborted))
            return aborted != ExportAbort::None && abortLot(wafer);
        wafer.endClock = host.state.clock;
        lot.end.untestedDice = lotDice - testedDice;
        if (settings.onlyWafers.empty())
            PlaceWafer(wafer, lot.info, elapsed);
        if (settings.waferDone) {
            if (!settings.waferDone(wafer, error))
                return false;
        } else {
            lot.wafers.push_back(std::move(wafer));
        }
        if (!lot.end.complete())
            break;
    }
    // A stop asked for after the last touchdown leaves nothing untested.
    if (lot.end.untestedDice == 0)
        lot.end = {};
    CurrentExport() = {};
    return true;
}

}  // namespace vt
