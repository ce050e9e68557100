// The datalog as a person reads it: one block per die, one line per row.
#include "tester/core/format.h"
#include "tester/flow/flow_table.h"
#include "tester/report/line_writer.h"
#include "tester/report/outputs.h"

namespace vt {

std::string DatalogTextHeader(const LotInfo& info)
{
    return "Lot " + info.lot + "  part " + info.partType + "  program " + info.jobName + "  tester " + info.testerType +
           " (" + info.node + ")  seed " + FormatInt(static_cast<long long>(info.seed)) + "\n";
}

std::string DatalogTextWaferHeader(const WaferResult& wafer) { return "\n=== Wafer " + wafer.id + " ===\n"; }

namespace {

// One row's line; `line` has room for it (see AppendDatalogTextDie).
void PutTextRow(LineWriter& line, const TestedRow& row, DoubleTexts& numbers)
{
    auto column = [&](size_t width, auto put) {
        const char* from = line.mark();
        put();
        line.padFrom(from, width);
    };
    line.put("  ");
    char number[LineWriter::kMostIntChars];
    const std::string_view digits(number, static_cast<size_t>(
                                              std::to_chars(number, number + sizeof number, row.testNumber).ptr - number));
    if (digits.size() < 4)
        line.put(std::string_view("    ", 4 - digits.size()));  // right-aligned
    line.put(digits);
    line.put("  ");
    column(10, [&] { line.put(row.item); });
    line.put(' ');
    column(14, [&] { line.putDouble(numbers, row.value); });
    line.put(' ');
    column(5, [&] { line.put(row.unit); });
    line.put(' ');
    column(14, [&] { line.putDouble(numbers, row.low); });
    line.put(' ');
    column(14, [&] { line.putDouble(numbers, row.high); });
    line.put(' ');
    line.putDouble(numbers, row.condition);
    if (!row.conditionUnit.empty()) {
        line.put(' ');
        line.put(row.conditionUnit);
    }
    line.put(row.pass ? std::string_view("\n") : std::string_view("  FAIL\n"));
}

}  // namespace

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
    {
        // A line is its texts, a number of at most 20 characters and four
        // of at most 24, and under 40 more in blanks and words.
        size_t most = 0;
        for (const TestedRow& row : die.rows)
            most += 40 + LineWriter::kMostIntChars + 4 * LineWriter::kMostDoubleChars + row.item.size() +
                    row.unit.size() + row.conditionUnit.size();
        LineWriter line(out, most);
        for (const TestedRow& row : die.rows)
            PutTextRow(line, row, numbers);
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
