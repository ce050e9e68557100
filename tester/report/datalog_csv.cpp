// The datalog as a table: one line per datalog row, with the die it belongs to.
#include "tester/core/format.h"
#include "tester/flow/flow_table.h"
#include "tester/report/csv_text.h"
#include "tester/report/datalog_parts.h"
#include "tester/report/line_writer.h"
#include "tester/report/outputs.h"

namespace vt {

std::string DatalogCsvHeader()
{
    return "lot,wafer,x,y,site,touchdown,part_id,bin,bin_name,test_number,item,value,unit,low,high,condition,"
           "condition_unit,pass\n";
}

std::string CsvWaferColumns(const LotInfo& info, const WaferResult& wafer)
{
    std::string out = CsvText(info.lot) + ',';
    AppendInt(out, wafer.number);
    return out + ',';
}

size_t CsvDieColumnsMostChars(std::string_view waferColumns, const DieResult& die)
{
    // Six numbers and their commas.
    return waferColumns.size() + 6 * (LineBuffer::kMostIntChars + 1) + CsvTextMostChars(BinName(die.bin).size()) + 1;
}

void PutCsvDieColumns(LineBuffer& out, std::string_view waferColumns, const DieResult& die)
{
    out.put(waferColumns);
    for (long long v : {static_cast<long long>(die.position.x), static_cast<long long>(die.position.y),
                        static_cast<long long>(die.site), static_cast<long long>(die.touchdown) + 1,
                        static_cast<long long>(die.partId), static_cast<long long>(die.bin)}) {
        out.putInt(v);
        out.put(',');
    }
    const std::string name = BinName(die.bin);
    out.putWith([&](char* at) { return WriteCsvText(at, name); });
    out.put(',');
}

std::string CsvRowHead(const TestedRow& row)
{
    std::string out = FormatInt(row.testNumber);
    out += ',';
    AppendCsvText(out, row.item);
    out += ',';
    return out;
}

std::string CsvRowTail(const TestedRow& row, bool pass)
{
    std::string out = ",";
    AppendCsvText(out, row.unit);
    for (double v : {row.low, row.high, row.condition}) {
        out += ',';
        AppendDouble(out, v);
    }
    out += ',';
    AppendCsvText(out, row.conditionUnit);
    return out + (pass ? ",1\n" : ",0\n");
}

size_t CsvRowMostChars(const TestedRow& row, size_t dieColumns)
{
    // The die's columns, the texts (each at most doubled, quoted and
    // marked), a number of at most 20 characters, the value's room, three
    // numbers of at most 24, and under 20 in commas and the pass flag.
    return dieColumns + 20 + LineBuffer::kMostIntChars + DoubleDigits::kRoom + 3 * DoubleDigits::kMostChars +
           CsvTextMostChars(row.item.size()) + CsvTextMostChars(row.unit.size()) +
           CsvTextMostChars(row.conditionUnit.size());
}

}  // namespace vt
