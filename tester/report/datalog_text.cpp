// The datalog as a person reads it: one block per die, one line per row.
#include "tester/core/format.h"
#include "tester/flow/flow_table.h"
#include "tester/report/outputs.h"

namespace vt {
namespace {

void AppendPadded(std::string& out, const std::string& s, size_t width)
{
    out += s;
    if (s.size() < width)
        out.append(width - s.size(), ' ');
}

// A number that DoubleTexts appends, padded to `width` like the text around it.
void AppendPadded(std::string& out, DoubleTexts& numbers, double value, size_t width)
{
    const size_t start = out.size();
    numbers.append(out, value);
    if (out.size() - start < width)
        out.append(width - (out.size() - start), ' ');
}

}  // namespace

std::string DatalogTextHeader(const LotInfo& info)
{
    return "Lot " + info.lot + "  part " + info.partType + "  program " + info.jobName + "  tester " + info.testerType +
           " (" + info.node + ")  seed " + FormatInt(static_cast<long long>(info.seed)) + "\n";
}

std::string DatalogTextWaferHeader(const WaferResult& wafer) { return "\n=== Wafer " + wafer.id + " ===\n"; }

void AppendDatalogTextDie(std::string& out, const DieResult& die, DoubleTexts& numbers)
{
    out += "\nDie (";
    AppendInt(out, die.position.x);
    out += ", ";
    AppendInt(out, die.position.y);
    out += ")  site ";
    AppendInt(out, die.site);
    out += "  touchdown ";
    AppendInt(out, die.touchdown + 1);
    out += "  part ";
    AppendInt(out, die.partId);
    out += "\n  test  item       value          unit  low            high           condition\n";
    for (const TestedRow& row : die.rows) {
        out += "  ";
        const size_t number = out.size();
        AppendInt(out, row.testNumber);
        if (out.size() - number < 4)
            out.insert(number, 4 - (out.size() - number), ' ');
        out += "  ";
        AppendPadded(out, row.item, 10);
        out += ' ';
        AppendPadded(out, numbers, row.value, 14);
        out += ' ';
        AppendPadded(out, row.unit, 5);
        out += ' ';
        AppendPadded(out, numbers, row.low, 14);
        out += ' ';
        AppendPadded(out, numbers, row.high, 14);
        out += ' ';
        numbers.append(out, row.condition);
        if (!row.conditionUnit.empty()) {
            out += ' ';
            out += row.conditionUnit;
        }
        out += row.pass ? "\n" : "  FAIL\n";
    }
    out += "  bin ";
    AppendInt(out, die.bin);
    out += ' ';
    out += BinName(die.bin);
    out += die.pass() ? "  PASS" : "  FAIL";
    out += "  test time " + FormatFixed(die.testSeconds * 1000.0, 3) + " ms\n";
}

std::string DatalogTextWafer(const WaferResult& wafer)
{
    std::string out = DatalogTextWaferHeader(wafer);
    DoubleTexts numbers;
    for (const DieResult& die : wafer.dice)
        AppendDatalogTextDie(out, die, numbers);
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
