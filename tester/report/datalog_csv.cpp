// The datalog as a table: one line per datalog row, with the die it belongs to.
#include "tester/core/format.h"
#include "tester/flow/flow_table.h"
#include "tester/report/csv_text.h"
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
    for (const TestedRow& row : die.rows) {
        out += dieColumns;
        AppendInt(out, row.testNumber);
        out += ',';
        AppendCsvText(out, row.item);
        out += ',';
        numbers.append(out, row.value);
        out += ',';
        AppendCsvText(out, row.unit);
        out += ',';
        numbers.append(out, row.low);
        out += ',';
        numbers.append(out, row.high);
        out += ',';
        numbers.append(out, row.condition);
        out += ',';
        AppendCsvText(out, row.conditionUnit);
        out += row.pass ? ",1\n" : ",0\n";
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
    DoubleTexts numbers;
    for (const DieResult& die : wafer.dice) {
        AppendDatalogTextDie(text, die, numbers);
        AppendDatalogCsvDie(csv, info, wafer, die, numbers);
    }
}

}  // namespace vt
