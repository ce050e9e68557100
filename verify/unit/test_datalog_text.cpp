// The text and CSV datalogs: their layout for a small wafer, and the fast
// number texts they share, which must be the formatters' for every double.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tester/core/format.h"
#include "tester/device/random.h"
#include "tester/report/csv_text.h"
#include "tester/report/outputs.h"

namespace vt {
namespace {

double FromBits(std::uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The fast texts of a double against the formatters they stand in for:
// the shortest round trip, and to each number of significant digits.
void ExpectFormattersText(double v)
{
    const DoubleDigits digits(v);
    char buf[DoubleDigits::kRoom];
    ASSERT_EQ(std::string(buf, digits.shortest(buf)), FormatDouble(v)) << std::hexfloat << v;
    for (int n : {1, 2, 3, 5, 6, 7, 10, 15, 16, 17})
        ASSERT_EQ(std::string(buf, digits.significant(buf, n)), FormatSignificant(v, n))
            << std::hexfloat << v << " to " << n << " digits";
}

TEST(DoubleDigits, TheFormattersTextForEdges)
{
    const double max = std::numeric_limits<double>::max(), tiny = std::numeric_limits<double>::denorm_min(),
                 inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {
        0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), FromBits(0xfff8000000000001ull),
        max, -max, tiny, -tiny, 3 * tiny, DBL_MIN, -DBL_MIN, std::nextafter(DBL_MIN, 0.0), std::nextafter(DBL_MIN, 1.0),
        2.5e-308, -2.2250738585072014e-308, 1.0, -1.0, 0.1, 0.2, 0.3, 1e-6, -0.6125, -0.6294701, 4095.0, 407.0,
        // Ties of the exact value at six digits and near them.
        123456.5, 1234565.0, 12345.25, 0.5, 2.5, 999999.5, 9999995.0, 1.0000005, 0.30000005, 99999.95,
        // Whole numbers where fixed notation's digits are the exact ones.
        123456789012345680.0, 1e15, 1e16, 1e17, 1e21, 1e22, 1e23, 9007199254740991.0, 9007199254740993.0,
        12300000000000001048576.0, 4.35e15, 1.25e16,
    };
    // Around every power of ten, where digit counts and notations change.
    for (int e = -310; e <= 308; ++e) {
        const double p = std::pow(10.0, e);
        for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, inf), 9.999995 * p, 9.9999949 * p, 5 * p})
            values.insert(values.end(), {v, -v});
    }
    for (double v : values)
        ExpectFormattersText(v);
}

TEST(DoubleDigits, TheFormattersTextForManyValues)
{
    Random rng(7);
    for (int k = 0; k < 40000; ++k) {
        // Any bit pattern: every exponent, subnormals, NaNs.
        ExpectFormattersText(FromBits(rng.next()));
        // Readings: a random mantissa at the scales of the datalog's units.
        const double unit = std::pow(10.0, static_cast<int>(rng.next() % 40) - 20);
        ExpectFormattersText((FromBits(0x3ff0000000000000ull | (rng.next() >> 12)) - 1.5) * unit);
        // Short decimals, whose six-digit text rounds on their last digit.
        const std::string text = std::to_string(rng.next() % 100000000) + "e" +
                                 std::to_string(static_cast<int>(rng.next() % 60) - 36);
        double v = 0.0;
        ASSERT_TRUE(ParseDouble(text, v)) << text;
        ExpectFormattersText(v);
        ExpectFormattersText(-v);
    }
}

TEST(AppendInt, FormatIntsText)
{
    for (long long v : {0LL, -1LL, 42LL, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()}) {
        std::string out = "x";
        AppendInt(out, v);
        EXPECT_EQ(out, "x" + FormatInt(v));
    }
}

// A CSV text cell: quoted only when it must be, a formula disarmed, and
// never longer than the room the datalog makes for it.
TEST(CsvText, QuotesAndDisarmsWithinItsRoom)
{
    const struct {
        std::string text, cell;
    } cases[] = {
        {"", ""},
        {"Vdown", "Vdown"},
        {"a,b", "\"a,b\""},
        {"u\"A", "\"u\"\"A\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"=1+1", "'=1+1"},
        {"-x", "'-x"},
        {"+", "'+"},
        {"@a,\"b\"", "\"'@a,\"\"b\"\"\""},
        {"\"\"\"", "\"\"\"\"\"\"\"\""},
        {"1-2", "1-2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvText(c.text), c.cell) << c.text;
        std::string appended = "x";
        AppendCsvText(appended, c.text);
        EXPECT_EQ(appended, "x" + c.cell) << c.text;
        EXPECT_LE(c.cell.size(), CsvTextMostChars(c.text.size())) << c.text;
    }
}

// A wafer that touches every rule of both layouts: padding and what is too
// wide for its column, a failing row, NaN, no condition unit, fields the
// CSV has to quote.
struct SmallWafer {
    LotInfo info;
    WaferResult wafer;
    SmallWafer()
    {
        info.lot = "L,1";
        wafer.number = 2;
        wafer.id = "L,1-2";
        DieResult a;
        a.position = {3, -2};
        a.site = 1;
        a.touchdown = 0;
        a.bin = 1;
        a.partId = 7;
        a.testSeconds = 0.330045;
        const TestedRow vdown{.testNumber = 1001, .item = "Vdown", .condition = -1e-4, .conditionUnit = "A",
                              .value = -0.6125, .unit = "V", .low = -0.8, .high = -0.4, .pass = true};
        a.rows = {vdown, {.testNumber = 12345, .item = "LongItemName12", .value = std::nan(""), .unit = "u\"A",
                          .low = -1e-6, .high = 1e-6, .pass = false}};
        DieResult b = a;
        b.position = {4, -2};
        b.site = 2;
        b.bin = 3;
        b.partId = 8;
        b.rows = {vdown};
        b.rows[0].value = 0.25;
        b.rows[0].pass = false;
        wafer.dice = {a, b};
    }
};

// Values, limits and conditions right-aligned to six significant digits;
// the CSV keeps every digit.
const char* const kSmallWaferText =
    "\n=== Wafer L,1-2 ===\n"
    "\nDie (3, -2)  site 1  touchdown 1  part 7\n"
    "  test  item             value unit         low        high  condition\n"
    "  1001  Vdown          -0.6125 V           -0.8        -0.4  -0.0001 A\n"
    "  12345  LongItemName12         nan u\"A       -1e-06       1e-06  0  FAIL\n"
    "  bin 1 Pass  PASS  test time 330.045 ms\n"
    "\nDie (4, -2)  site 2  touchdown 1  part 8\n"
    "  test  item             value unit         low        high  condition\n"
    "  1001  Vdown             0.25 V           -0.8        -0.4  -0.0001 A  FAIL\n"
    "  bin 3 Vup  FAIL  test time 330.045 ms\n";

const char* const kSmallWaferCsv =
    "\"L,1\",2,3,-2,1,1,7,1,Pass,1001,Vdown,-0.6125,V,-0.8,-0.4,-1e-04,A,1\n"
    "\"L,1\",2,3,-2,1,1,7,1,Pass,12345,LongItemName12,nan,\"u\"\"A\",-1e-06,1e-06,0,,0\n"
    "\"L,1\",2,4,-2,2,1,8,3,Vup,1001,Vdown,0.25,V,-0.8,-0.4,-1e-04,A,0\n";

TEST(Datalogs, SmallWaferLaysOutAsWritten)
{
    SmallWafer w;
    EXPECT_EQ(DatalogTextWafer(w.wafer), kSmallWaferText);
    EXPECT_EQ(DatalogCsvWafer(w.info, w.wafer), kSmallWaferCsv);
}

// Both written in one pass, sharing the texts of their numbers, and after
// other text already in the buffers.
TEST(Datalogs, BothInOnePassAreTheSameBytes)
{
    SmallWafer w;
    std::string text = "before\n", csv = "header\n";
    AppendWaferDatalogs(w.info, w.wafer, text, csv);
    EXPECT_EQ(text, std::string("before\n") + kSmallWaferText);
    EXPECT_EQ(csv, std::string("header\n") + kSmallWaferCsv);
}

// A row's lines are made once per test number and copied while the row's
// fields stay the same: whatever rows came before, on earlier dice or on
// the same die, each line must be the one the row makes on a die of its
// own.  Test numbers repeat with other items, units, limits, conditions
// and verdicts, within a die too, and are more than a first table holds.
TEST(Datalogs, RowsTheSameWhateverCameBefore)
{
    const char* const items[] = {"Vdown", "Iref1", "a,b"};
    const char* const units[] = {"V", "uA", ""};
    const double numbers[] = {-0.8, 0.3, 1e-6, -0.0, 0.0, 2.5e-308, 407.0};
    Random rng(11);
    auto pick = [&](auto& table) { return table[rng.next() % std::size(table)]; };
    LotInfo info;
    info.lot = "L";
    WaferResult wafer;
    wafer.number = 1;
    wafer.id = "L-1";
    // Each test number's row, then now and then one field of it changed.
    auto rowOf = [&](int number) {
        TestedRow row{.testNumber = number,
                      .item = items[number % 3],
                      .condition = numbers[number % 7],
                      .conditionUnit = units[number % 2],
                      .value = FromBits(rng.next()),
                      .unit = units[number % 3],
                      .low = numbers[(number + 1) % 7],
                      .high = numbers[(number + 2) % 7],
                      .pass = rng.next() % 2 == 0};
        switch (rng.next() % 8) {
        case 0: row.item = pick(items); break;
        case 1: row.unit = pick(units); break;
        case 2: row.conditionUnit = pick(units); break;
        case 3: row.low = pick(numbers); break;
        case 4: row.high = pick(numbers); break;
        case 5: row.condition = pick(numbers); break;
        }
        return row;
    };
    for (int d = 0; d < 41; ++d) {
        DieResult die;
        die.position = {d, -d};
        die.partId = d + 1;
        die.bin = 1 + static_cast<int>(rng.next() % 3);
        die.testSeconds = 0.3 + 0.001 * d;
        // The last die with more test numbers than the others together.
        for (int r = 0; r < (d < 40 ? 30 : 150); ++r)
            die.rows.push_back(rowOf(d < 40 ? static_cast<int>(rng.next() % (d < 20 ? 8 : 300)) : 1000 + r));
        wafer.dice.push_back(die);
    }
    // Each die's block from its heading and closing alone and each row's
    // lines from a die of that row alone.
    auto alone = [&](const DieResult& die, std::vector<TestedRow> rows) {
        WaferResult one;
        one.number = wafer.number;
        one.id = wafer.id;
        one.dice = {die};
        one.dice[0].rows = std::move(rows);
        std::string text, csv;
        AppendWaferDatalogs(info, one, text, csv);
        return std::pair(text.substr(DatalogTextWaferHeader(one).size()), csv);
    };
    std::string wantText = DatalogTextWaferHeader(wafer), wantCsv;
    for (const DieResult& die : wafer.dice) {
        const std::string block = alone(die, {}).first;
        const size_t foot = block.rfind("  bin ");
        wantText += block.substr(0, foot);
        for (const TestedRow& row : die.rows) {
            const auto [text, csv] = alone(die, {row});
            const size_t start = text.find('\n', text.find("condition\n")) + 1;
            wantText += text.substr(start, text.rfind("  bin ") - start);
            wantCsv += csv;
        }
        wantText += block.substr(foot);
    }
    std::string text, csv;
    AppendWaferDatalogs(info, wafer, text, csv);
    EXPECT_EQ(text, wantText);
    EXPECT_EQ(csv, wantCsv);
}

}  // namespace
}  // namespace vt
