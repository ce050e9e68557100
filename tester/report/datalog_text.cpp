// The datalog as a person reads it: one block per die, one line per row.
#include <cstring>

#include "tester/core/format.h"
#include "tester/flow/flow_table.h"
#include "tester/report/datalog_parts.h"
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

void PutRight(std::string& out, std::string_view text, size_t width)
{
    if (text.size() < width)
        out.append(width - text.size(), ' ');
    out += text;
}

void PutLeft(std::string& out, std::string_view text, size_t width)
{
    out += text;
    if (text.size() < width)
        out.append(width - text.size(), ' ');
}

void PutReading(std::string& out, double value, size_t width)
{
    char buf[kMostSignificantChars];
    PutRight(out, std::string_view(buf, static_cast<size_t>(SignificantChars(buf, value, kDigits) - buf)), width);
}

// The heading of a die's rows, in the rows' columns.
const std::string& ColumnHeads()
{
    static const std::string heads = [] {
        std::string out = "  ";
        PutRight(out, "test", kNumber);
        out += "  ";
        PutLeft(out, "item", kItem);
        out += ' ';
        PutRight(out, "value", kValue);
        out += ' ';
        PutLeft(out, "unit", kUnit);
        out += ' ';
        PutRight(out, "low", kValue);
        out += ' ';
        PutRight(out, "high", kValue);
        return out + "  condition\n";
    }();
    return heads;
}

}  // namespace

std::string TextTestTime(const DieResult& die) { return FormatFixed(die.testSeconds * 1000.0, 3); }

size_t TextDieMostChars(const DieResult& die, std::string_view testTime)
{
    // Six numbers and under 80 in words and blanks, with the column heads.
    return 6 * LineBuffer::kMostIntChars + 80 + ColumnHeads().size() + BinName(die.bin).size() + testTime.size();
}

void PutTextDieHead(LineBuffer& out, const DieResult& die)
{
    out.put("\nDie (");
    out.putInt(die.position.x);
    out.put(", ");
    out.putInt(die.position.y);
    out.put(")  site ");
    out.putInt(die.site);
    out.put("  touchdown ");
    out.putInt(die.touchdown + 1LL);
    out.put("  part ");
    out.putInt(die.partId);
    out.put('\n');
    out.put(ColumnHeads());
}

void PutTextDieFoot(LineBuffer& out, const DieResult& die, std::string_view testTime)
{
    out.put("  bin ");
    out.putInt(die.bin);
    out.put(' ');
    out.put(BinName(die.bin));
    out.put(die.pass() ? "  PASS" : "  FAIL");
    out.put("  test time ");
    out.put(testTime);
    out.put(" ms\n");
}

std::string TextRowHead(const TestedRow& row)
{
    std::string out = "  ";
    PutRight(out, FormatInt(row.testNumber), kNumber);
    out += "  ";
    PutLeft(out, row.item, kItem);
    out += ' ';
    return out;
}

std::string TextRowTail(const TestedRow& row, bool pass)
{
    std::string out = " ";
    PutLeft(out, row.unit, kUnit);
    out += ' ';
    PutReading(out, row.low, kValue);
    out += ' ';
    PutReading(out, row.high, kValue);
    out += "  ";
    PutReading(out, row.condition, 0);
    if (!row.conditionUnit.empty()) {
        out += ' ';
        out += row.conditionUnit;
    }
    return out + (pass ? "\n" : "  FAIL\n");
}

char* PutTextValue(char* at, const DoubleDigits& value)
{
    static_assert(kValue <= 16);
    char text[DoubleDigits::kRoom];
    const size_t size = static_cast<size_t>(value.significant(text, kDigits) - text);
    // The blanks, then the text over their end, each a whole block.
    std::memcpy(at, "                ", 16);
    char* start = at + (size < kValue ? kValue - size : 0);
    std::memcpy(start, text, DoubleDigits::kRoom);
    return start + size;
}

size_t TextRowMostChars(const TestedRow& row)
{
    // A number of at most 20 characters, the value's room, three numbers
    // of at most 32 with their padding, the texts with theirs, and under 40
    // more in blanks and words.
    return 40 + LineBuffer::kMostIntChars + kTextValueRoom + 3 * kMostSignificantChars + kItem + kUnit +
           row.item.size() + row.unit.size() + row.conditionUnit.size();
}

}  // namespace vt
