// The datalog as a table: one line per datalog row, with the die it belongs to.
#include "tester/core/format.h"
#include "tester/flow/flow_table.h"
#include "tester/report/csv_text.h"
#include "tester/report/line_writer.h"
#include "tester/report/outputs.h"

namespace vt {

std::string DatalogCsvHeader()
{
    return "lot,wafer,x,y,site,touchdown,part_id,bin,bin_name,test_number,item,value,unit,low,high,condition,"
           "condition_unit,pass\n";
}

void AppendDatalogCsvDie(std::string& out, const LotInfo& info, const WaferResult& wafer, const DieResult& die,
                         DoubleTexts& numbers)
{
    // The die's columns, the same on each of its lines.
    std::string dieColumns;
    AppendCsvText(dieColumns, info.lot);
    for (long long v : {static_cast<long long>(wafer.number), static_cast<long long>(die.position.x),
                        static_cast<long long>(die.position.y), static_cast<long long>(die.site),
                        static_cast<long long>(die.touchdown) + 1, static_cast<long long>(die.partId),
                        static_cast<long long>(die.bin)}) {
        dieColumns += ',';
        AppendInt(dieColumns, v);
    }
    dieColumns += ',';
    AppendCsvText(dieColumns, BinName(die.bin));
    dieColumns += ',';
    // A line is the die's columns, its texts (each at most doubled, quoted
    // and marked), a number of at most 20 characters and four of at most
    // 24, and under 20 in commas and the pass flag.
    size_t most = 0;
    for (const TestedRow& row : die.rows)
        most += dieColumns.size() + 20 + LineWriter::kMostIntChars + 4 * LineWriter::kMostDoubleChars +
                CsvTextMostChars(row.item.size()) + CsvTextMostChars(row.unit.size()) +
                CsvTextMostChars(row.conditionUnit.size());
    LineWriter line(out, most);
    auto cell = [&](const std::string& text) { line.putWith([&](char* at) { return WriteCsvText(at, text); }); };
    for (const TestedRow& row : die.rows) {
        line.put(dieColumns);
        line.putInt(row.testNumber);
        line.put(',');
        cell(row.item);
        line.put(',');
        line.putDouble(numbers, row.value);
        line.put(',');
        cell(row.unit);
        line.put(',');
        line.putDouble(numbers, row.low);
        line.put(',');
        line.putDouble(numbers, row.high);
        line.put(',');
        line.putDouble(numbers, row.condition);
        line.put(',');
        cell(row.conditionUnit);
        line.put(row.pass ? std::string_view(",1\n") : std::string_view(",0\n"));
    }
}

std::string DatalogCsvWafer(const LotInfo& info, const WaferResult& wafer)
{
    std::string out;
    DoubleTexts numbers;
    for (const DieResult& die : wafer.dice)
        AppendDatalogCsvDie(out, info, wafer, die, numbers);
    return out;
}

std::string DatalogCsv(const LotResult& lot)
{
    std::string out = DatalogCsvHeader();
    for (const WaferResult& wafer : lot.wafers)
        out += DatalogCsvWafer(lot.info, wafer);
    return out;
}

void AppendWaferDatalogs(const LotInfo& info, const WaferResult& wafer, std::string& text, std::string& csv)
{
    text += DatalogTextWaferHeader(wafer);
    DoubleTexts numbers, readings = DatalogTextReadings();
    for (const DieResult& die : wafer.dice) {
        AppendDatalogTextDie(text, die, readings);
        AppendDatalogCsvDie(csv, info, wafer, die, numbers);
    }
}

}  // namespace vt
