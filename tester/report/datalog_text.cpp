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

// The columns of a row: the test number, the item, the value and its unit,
// the limits and the condition with its unit, then FAIL for a failing row.
// Numbers are right-aligned, to six significant digits for reading; the
// CSV and the STDF keep every digit.
constexpr size_t kNumber = 4, kItem = 10, kValue = 11, kUnit = 4;
constexpr int kDigits = 6;

void PutRight(LineWriter& line, std::string_view text, size_t width)
{
    for (size_t k = text.size(); k < width; ++k)
        line.put(' ');
    line.put(text);
}

void PutReading(LineWriter& line, DoubleTexts& readings, double value, size_t width)
{
    char buf[kMostSignificantChars];
    PutRight(line, std::string_view(buf, static_cast<size_t>(readings.write(buf, value) - buf)), width);
}

// The heading of a die's rows, in the rows' columns.
const std::string& ColumnHeads()
{
    static const std::string heads = [] {
        auto right = [](std::string s, size_t width) { return std::string(width > s.size() ? width - s.size() : 0, ' ') + s; };
        auto left = [](std::string s, size_t width) { return s + std::string(width > s.size() ? width - s.size() : 0, ' '); };
        return "  " + right("test", kNumber) + "  " + left("item", kItem) + " " + right("value", kValue) + " " +
               left("unit", kUnit) + " " + right("low", kValue) + " " + right("high", kValue) + "  condition\n";
    }();
    return heads;
}

// One row's line; `line` has room for it (see AppendDatalogTextDie).
void PutTextRow(LineWriter& line, const TestedRow& row, DoubleTexts& readings)
{
    line.put("  ");
    char number[LineWriter::kMostIntChars];
    PutRight(line,
             std::string_view(number, static_cast<size_t>(
                                          std::to_chars(number, number + sizeof number, row.testNumber).ptr - number)),
             kNumber);
    line.put("  ");
    const char* from = line.mark();
    line.put(row.item);
    line.padFrom(from, kItem);
    line.put(' ');
    PutReading(line, readings, row.value, kValue);
    line.put(' ');
    from = line.mark();
    line.put(row.unit);
    line.padFrom(from, kUnit);
    line.put(' ');
    PutReading(line, readings, row.low, kValue);
    line.put(' ');
    PutReading(line, readings, row.high, kValue);
    line.put("  ");
    PutReading(line, readings, row.condition, 0);
    if (!row.conditionUnit.empty()) {
        line.put(' ');
        line.put(row.conditionUnit);
    }
    line.put(row.pass ? std::string_view("\n") : std::string_view("  FAIL\n"));
}

}  // namespace

DoubleTexts DatalogTextReadings() { return DoubleTexts(kDigits); }

void AppendDatalogTextDie(std::string& out, const DieResult& die, DoubleTexts& readings)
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
    out += '\n';
    out += ColumnHeads();
    {
        // A line is its texts, a number of at most 20 characters and four
        // of at most 32 with their padding, and under 40 more in blanks and
        // words.
        size_t most = 0;
        for (const TestedRow& row : die.rows)
            most += 40 + LineWriter::kMostIntChars + 4 * kMostSignificantChars + kItem + kUnit + row.item.size() +
                    row.unit.size() + row.conditionUnit.size();
        LineWriter line(out, most);
        for (const TestedRow& row : die.rows)
            PutTextRow(line, row, readings);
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
    DoubleTexts readings = DatalogTextReadings();
    for (const DieResult& die : wafer.dice)
        AppendDatalogTextDie(out, die, readings);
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
