// The datalog as a person reads it: one block per die, one line per row.
#include <cstdio>

#include "tester/core/format.h"
#include "tester/flow/flow_table.h"
#include "tester/report/outputs.h"

namespace vt {
namespace {

std::string Pad(std::string s, size_t width)
{
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

std::string PadLeft(const std::string& s, size_t width)
{
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

}  // namespace

std::string DatalogTextHeader(const LotInfo& info)
{
    return "Lot " + info.lot + "  part " + info.partType + "  program " + info.jobName + "  tester " + info.testerType +
           " (" + info.node + ")  seed " + FormatInt(static_cast<long long>(info.seed)) + "\n";
}

std::string DatalogTextWafer(const WaferResult& wafer)
{
    std::string out = "\n=== Wafer " + wafer.id + " ===\n";
    for (const DieResult& die : wafer.dice) {
        out += "\nDie (" + FormatInt(die.position.x) + ", " + FormatInt(die.position.y) + ")  site " +
               FormatInt(die.site) + "  touchdown " + FormatInt(die.touchdown + 1) + "  part " + FormatInt(die.partId) +
               "\n";
        out += "  test  item       value          unit  low            high           condition\n";
        for (const TestedRow& row : die.rows) {
            out += "  " + PadLeft(FormatInt(row.testNumber), 4) + "  " + Pad(row.item, 10) + " " +
                   Pad(FormatDouble(row.value), 14) + " " + Pad(row.unit, 5) + " " + Pad(FormatDouble(row.low), 14) +
                   " " + Pad(FormatDouble(row.high), 14) + " " + FormatDouble(row.condition) +
                   (row.conditionUnit.empty() ? "" : " " + row.conditionUnit) + (row.pass ? "" : "  FAIL") + "\n";
        }
        out += "  bin " + FormatInt(die.bin) + " " + BinName(die.bin) + (die.pass() ? "  PASS" : "  FAIL") +
               "  test time " + FormatFixed(die.testSeconds * 1000.0, 3) + " ms\n";
    }
    return out;
}

std::string DatalogText(const LotResult& lot)
{
    std::string out = DatalogTextHeader(lot.info);
    for (const WaferResult& wafer : lot.wafers)
        out += DatalogTextWafer(wafer);
    return out;
}

}  // namespace vt
