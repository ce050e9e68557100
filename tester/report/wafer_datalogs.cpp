/*
 * Writes the text and CSV lines of a wafer's dice side by side. For each die it adds up the most
 * characters its lines can take, starts both line buffers with that, fills them row by row and
 * appends them to the caller's strings. The parts of a row that repeat between dice come from a
 * hash table that lives as long as the WaferDatalogs object. AppendWaferDatalogs runs a whole
 * wafer, and the functions for a single datalog build on it.
 */
#include "wafer_datalogs.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "tester/report/datalog_parts.h"
#include "tester/report/outputs.h"

namespace vt {

namespace {

// Compares bits, so a NaN matches the same NaN and its row is not remade each time, while 0.0 and
// -0.0 stay apart.
bool Same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

bool WaferDatalogs::RowParts::madeFor(const TestedRow& row) const
{
    // Neither value nor pass is compared: the value is written separately and make() prepares the
    // tails for both outcomes. Any further field that the heads or tails print must be compared
    // here too.
    return used && from.testNumber == row.testNumber && Same(from.low, row.low) && Same(from.high, row.high) &&
           Same(from.condition, row.condition) && from.item == row.item && from.unit == row.unit &&
           from.conditionUnit == row.conditionUnit;
}

void WaferDatalogs::RowParts::make(const TestedRow& row)
{
    used = true;
    from = row;
    textHead = TextRowHead(row);
    csvHead = CsvRowHead(row);
    for (bool pass : {false, true}) {
        textTail[pass] = TextRowTail(row, pass);
        csvTail[pass] = CsvRowTail(row, pass);
    }
}

WaferDatalogs::WaferDatalogs(const LotInfo& info, const WaferResult& wafer) : waferColumns_(CsvWaferColumns(info, wafer)) {}

void WaferDatalogs::die(const DieResult& die, std::string& text, std::string& csv)
{
    dieColumns_.start(CsvDieColumnsMostChars(waferColumns_, die));
    PutCsvDieColumns(dieColumns_, waferColumns_, die);
    // The view looks into dieColumns_, so that buffer must stay untouched until the last row is
    // written.
    const std::string_view dieColumns = dieColumns_.view();
    const std::string testTime = TextTestTime(die);
    // These sums set the size of both buffers, so anything more that is put into the lines below
    // needs its share here.
    size_t textMost = TextDieMostChars(die, testTime), csvMost = 0;
    for (const TestedRow& row : die.rows) {
        textMost += TextRowMostChars(row);
        csvMost += CsvRowMostChars(row, dieColumns.size());
    }
    // Must come before the first partsFor, which relies on empty slots to end its search.
    makeRoom(die.rows.size());
    textLines_.start(textMost);
    csvLines_.start(csvMost);
    PutTextDieHead(textLines_, die);
    for (const TestedRow& row : die.rows) {
        const RowParts& parts = partsFor(row);
        // One conversion to decimal digits serves both the text and the CSV value.
        const DoubleDigits value(row.value);
        textLines_.put(parts.textHead);
        textLines_.putWith([&](char* at) { return PutTextValue(at, value); });
        textLines_.put(parts.textTail[row.pass]);
        csvLines_.put(dieColumns);
        csvLines_.put(parts.csvHead);
        csvLines_.putWith([&](char* at) { return value.shortest(at); });
        csvLines_.put(parts.csvTail[row.pass]);
    }
    PutTextDieFoot(textLines_, die, testTime);
    textLines_.appendTo(text);
    csvLines_.appendTo(csv);
}

// Open addressing by test number, at most half full: a die's rows all
// find a slot.
void WaferDatalogs::makeRoom(size_t rows)
{
    // Each row takes at most one new slot. 64 slots with 20 used have room for 12 more rows, since
    // 2 x 32 is 64.
    if (2 * (used_ + rows) <= slots_.size())
        return;
    // Growing drops the stored parts, and partsFor makes them again when asked. With 20 used and
    // 20 rows to come, 4 x 40 = 160 is rounded up to 256 slots; partsFor's mask needs a power of
    // two.
    slots_.assign(std::bit_ceil(std::max<size_t>(64, 4 * (used_ + rows))), RowParts());
    used_ = 0;
}

const WaferDatalogs::RowParts& WaferDatalogs::partsFor(const TestedRow& row)
{
    const size_t mask = slots_.size() - 1;
    // The multiplication spreads neighbouring test numbers, and the shift folds the high bits into
    // the low ones that the mask keeps.
    const std::uint32_t hash = static_cast<std::uint32_t>(row.testNumber) * 2654435761u;
    size_t k = (hash ^ hash >> 16) & mask;
    while (slots_[k].used && slots_[k].from.testNumber != row.testNumber)
        k = (k + 1) & mask;
    RowParts& parts = slots_[k];
    // A test number seen with other limits or units is remade in its own slot, so used_ rises only
    // when an empty slot is taken.
    if (!parts.madeFor(row)) {
        used_ += !parts.used;
        parts.make(row);
    }
    return parts;
}

void AppendWaferDatalogs(const LotInfo& info, const WaferResult& wafer, std::string& text, std::string& csv)
{
    text += DatalogTextWaferHeader(wafer);
    WaferDatalogs datalogs(info, wafer);
    for (size_t k = 0; k < wafer.dice.size(); ++k) {
        // Sizes before the die, so that the header and earlier wafers in the strings do not enter
        // the estimate.
        const size_t textBefore = text.size(), csvBefore = csv.size();
        datalogs.die(wafer.dice[k], text, csv);
        if (k == 0) {
            // Room for the wafer from its first die, an eighth more, so that
            // the datalogs are not copied as they grow.
            const size_t rest = wafer.dice.size() - 1;
            // With 1000 characters for the first die and 800 dice to come, this reserves 800000 /
            // 8 x 9 = 900000 more.
            text.reserve(text.size() + (text.size() - textBefore) * rest / 8 * 9);
            csv.reserve(csv.size() + (csv.size() - csvBefore) * rest / 8 * 9);
        }
    }
}

// The wafer's part of one datalog alone: the other's is made and dropped.
std::string DatalogTextWafer(const WaferResult& wafer)
{
    std::string text, csv;
    // An empty LotInfo will do, as only the CSV columns are made from it.
    AppendWaferDatalogs(LotInfo{}, wafer, text, csv);
    return text;
}

std::string DatalogCsvWafer(const LotInfo& info, const WaferResult& wafer)
{
    std::string text, csv;
    AppendWaferDatalogs(info, wafer, text, csv);
    return csv;
}

std::string DatalogCsv(const LotResult& lot)
{
    std::string out = DatalogCsvHeader();
    for (const WaferResult& wafer : lot.wafers)
        out += DatalogCsvWafer(lot.info, wafer);
    return out;
}

}  // namespace vt
