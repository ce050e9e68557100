// The datalog as a table: one line per datalog row, with the die it belongs to.
#include "tester/core/format.h"
#include "tester/flow/flow_table.h"
#include "tester/report/outputs.h"

namespace vt {
namespace {

// Quotes a field when it holds a comma, a quote or a line break.
std::string Field(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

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
            out += Field(info.lot) + "," + FormatInt(wafer.number) + "," + FormatInt(die.position.x) + "," +
                   FormatInt(die.position.y) + "," + FormatInt(die.site) + "," + FormatInt(die.touchdown + 1) + "," +
                   FormatInt(die.partId) + "," + FormatInt(die.bin) + "," + Field(BinName(die.bin)) + "," +
                   FormatInt(row.testNumber) + "," + Field(row.item) + "," + FormatDouble(row.value) + "," +
                   Field(row.unit) + "," + FormatDouble(row.low) + "," + FormatDouble(row.high) + "," +
                   FormatDouble(row.condition) + "," + Field(row.conditionUnit) + "," + (row.pass ? "1" : "0") + "\n";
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
