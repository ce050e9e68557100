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

std::string DatalogCsvWafer(const LotInfo& info, const WaferResult& wafer)
{
    std::string out;
    for (const DieResult& die : wafer.dice)
        for (const TestedRow& row : die.rows)
            out += CsvText(info.lot) + "," + FormatInt(wafer.number) + "," + FormatInt(die.position.x) + "," +
                   FormatInt(die.position.y) + "," + FormatInt(die.site) + "," + FormatInt(die.touchdown + 1) + "," +
                   FormatInt(die.partId) + "," + FormatInt(die.bin) + "," + CsvText(BinName(die.bin)) + "," +
                   FormatInt(row.testNumber) + "," + CsvText(row.item) + "," + FormatDouble(row.value) + "," +
                   CsvText(row.unit) + "," + FormatDouble(row.low) + "," + FormatDouble(row.high) + "," +
                   FormatDouble(row.condition) + "," + CsvText(row.conditionUnit) + "," + (row.pass ? "1" : "0") + "\n";
    return out;
}

std::string DatalogCsv(const LotResult& lot)
{
    std::string out = DatalogCsvHeader();
    for (const WaferResult& wafer : lot.wafers)
        out += DatalogCsvWafer(lot.info, wafer);
    return out;
}

}  // namespace vt
