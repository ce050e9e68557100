// The pieces the map and the report are made of when they are made in
// passes over a datalog: statistics from two passes, order statistics in
// fixed memory, a histogram from them, and the scratch file's columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tester/core/job_thread.h"
#include "tester/report/histogram.h"
#include "tester/report/map_page.h"
#include "tester/report/scratch_columns.h"
#include "tester/report/test_stats.h"
#include "tester/report/value_ranks.h"
#include "verify/unit/scratch_dir.h"

namespace vt {
namespace {

// R4 results: floats, as the STDF holds them.
std::vector<double> Floats(size_t n, double centre, double spread, unsigned seed)
{
    // The fixed seed repeats the same list on each run with one standard library; another library
    // may draw other values, as the distribution's algorithm is its own.
    std::mt19937 random(seed);
    // Drawing as float makes each double in the list exactly a float, so turning it into a 32-bit
    // key and back loses nothing.
    std::normal_distribution<float> normal(static_cast<float>(centre), static_cast<float>(spread));
    std::vector<double> out;
    for (size_t k = 0; k < n; ++k)
        out.push_back(normal(random));
    return out;
}

// Bits instead of ==, so that a NaN matches the same NaN and 0.0 differs from -0.0; == would
// decide both the other way.
bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(RunningStats, TwoPassesGiveSummarizesBits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    std::vector<double> wide = Floats(5000, 1e6, 1, 1);  // far from zero
    wide.push_back(nan);
    wide.push_back(-inf);
    const std::vector<std::vector<double>> cases = {
        {}, {2.5}, {nan, nan}, {1, 2, 3, 4}, Floats(1000, -3, 2, 2), wide,
    };
    // The limits cut through the data: most values around -3 lie under -1, and about half of those
    // around 1e6 lie above 1e6.
    const TestLimits limits{true, true, -1.0, 1e6};
    for (const std::vector<double>& values : cases) {
        // The values go to add() first, then again in the same order to addAgain(), and result()
        // is asked after both. Floating-point sums depend on order, which matters when the bits
        // must agree.
        RunningStats running(limits);
        for (double v : values)
            running.add(v);
        for (double v : values)
            running.addAgain(v);
        const TestStats a = running.result(), b = Summarize(values, limits);
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.finite, b.finite);
        EXPECT_EQ(a.invalid, b.invalid);
        EXPECT_EQ(a.below, b.below);
        EXPECT_EQ(a.above, b.above);
        EXPECT_TRUE(SameBits(a.mean, b.mean) && SameBits(a.sigma, b.sigma) && SameBits(a.min, b.min) &&
                    SameBits(a.max, b.max))
            << values.size() << " values: mean " << a.mean << " " << b.mean << ", sigma " << a.sigma << " " << b.sigma;
    }
}

// Every place of sorted values, against std::sort, and the passes it took.
TEST(KeysAtPlaces, FindsEveryPlaceOfTheSortedValues)
{
    std::vector<double> values = Floats(3000, 0, 1, 3);
    // The cast is needed because 1e30 and 1e-40 are no exact floats; unrounded they would differ
    // from what FloatOfKey gives back.
    for (double v : {0.0, -0.5, -0.5, 7.0, -1e30, 1e30, 1e-40})  // ties, extremes, a subnormal
        values.push_back(static_cast<float>(v));
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::vector<long long> places;
    for (long long p = 0; p < static_cast<long long>(sorted.size()); p += 97)
        places.push_back(p);
    // 3007 values in steps of 97 give the places 0 to 2910, so the last place, 3006, is added by
    // hand.
    places.push_back(static_cast<long long>(sorted.size()) - 1);
    int passes = 0;
    // Blocks of uneven sizes, one of them empty.
    std::vector<std::uint32_t> keyed;
    for (double v : values)
        keyed.push_back(FloatKey(v));
    // The source can be run from the start as often as KeysAtPlaces asks; each run hands over
    // blocks of 1000, 0 and 2007 keys.
    const KeyPass pass = [&](const std::function<void(KeyBlock)>& f) {
        ++passes;
        const KeyBlock all(keyed);
        f(all.first(1000));
        f(all.subspan(1000, 0));
        f(all.subspan(1000));
    };
    const std::vector<std::uint32_t> keys = KeysAtPlaces(pass, places);
    ASSERT_EQ(keys.size(), places.size());
    for (size_t k = 0; k < places.size(); ++k)
        EXPECT_EQ(FloatOfKey(keys[k]), sorted[static_cast<size_t>(places[k])]) << "place " << places[k];
    // The 32 places share these four passes; a search for each place on its own would take more.
    EXPECT_EQ(passes, 4);
}

// A histogram from the spread of values read in passes is the one made
// from all of them at once.
TEST(HistogramShape, MatchesTheHistogramOfAllValues)
{
    const struct {
        std::vector<double> values;
        bool hasLow, hasHigh;
        double low, high;
    } cases[] = {
        {Floats(2000, 2.5, 0.01, 4), true, true, 2.35, 2.65},
        {Floats(500, 100, 30, 5), false, false, 0, 0},
        {{3, 3, 3, 4, 5, 1000}, true, true, 0, 4096},  // whole numbers, one wild
        {{7.25, 7.25}, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        const Histogram all = MakeHistogram(c.values, c.hasLow, c.low, c.hasHigh, c.high, 40);
        std::vector<double> sorted = c.values;
        std::sort(sorted.begin(), sorted.end());
        ValueSpread spread;
        spread.finite = static_cast<long long>(sorted.size());
        spread.min = sorted.front();
        spread.max = sorted.back();
        spread.whole = std::all_of(sorted.begin(), sorted.end(), WholeValue);
        const KeyPass pass = [&](const std::function<void(KeyBlock)>& f) {
            for (double v : c.values) {
                const std::uint32_t key = FloatKey(v);
                // The block points at the local key, so it is valid during this call alone.
                f(KeyBlock(&key, 1));
            }
        };
        // The value at place floor(p * (n - 1)) of the sorted list: 2000 values and p = 0.5 give
        // floor(999.5) = 999. Each call reads the values again in passes. No values at all would
        // make n - 1 wrap, so each case has some.
        spread.at = [&](double p) {
            return FloatOfKey(KeysAtPlaces(pass, {static_cast<long long>(std::floor(p * (sorted.size() - 1)))})[0]);
        };
        Histogram h = HistogramShape(spread, c.hasLow, c.low, c.hasHigh, c.high, 40);
        for (double v : c.values)
            Count(h, v);
        EXPECT_EQ(h.low, all.low);
        EXPECT_EQ(h.high, all.high);
        EXPECT_EQ(h.counts, all.counts);
        EXPECT_EQ(h.below, all.below);
        EXPECT_EQ(h.above, all.above);
    }
}

// Columns written interleaved, past the buffers' budget many times over;
// what each should read back.
std::vector<std::string> FillColumns(ScratchColumns& scratch, std::vector<size_t>& columns)
{
    std::vector<std::string> want(50);
    for (size_t k = 0; k < want.size(); ++k)
        columns.push_back(scratch.add());
    for (int round = 0; round < 8000; ++round)
        for (size_t k = 0; k < want.size(); ++k) {
            // Round 12 gives "12:7;;" for column 7 and "12:8," for column 8, so pieces differ in
            // length and a misplaced one shows.
            const std::string piece = std::to_string(round) + ":" + std::to_string(k) + (k % 7 ? "," : ";;");
            scratch.append(columns[k], piece);
            want[k] += piece;
        }
    size_t total = 0;
    for (const std::string& w : want)
        total += w.size();
    // The 400,000 pieces come to 3,128,500 bytes. If the budget grows past a quarter of that, more
    // rounds are needed to keep the buffers overflowing.
    EXPECT_GT(total, 4 * ScratchColumns::kMostBuffered);
    return want;
}

// Read back each in its own order; memory stays at the budget.
TEST(ScratchColumns, ReadsEachColumnBackInOrder)
{
    ScratchColumns scratch;
    ASSERT_EQ(scratch.error(), "");
    std::vector<size_t> columns;
    const std::vector<std::string> want = FillColumns(scratch, columns);
    // Column 13 is read twice, since reading must not use a column up.
    for (size_t k : {size_t{0}, size_t{13}, size_t{49}, size_t{13}}) {
        std::string got;
        EXPECT_TRUE(scratch.read(columns[k], [&](std::string_view piece) { got.append(piece); }));
        EXPECT_EQ(got, want[k]) << "column " << k;
        EXPECT_EQ(scratch.size(columns[k]), want[k].size());
    }
    EXPECT_EQ(scratch.error(), "");
    EXPECT_FALSE(scratch.readsBeside()) << "a nameless scratch file cannot be opened again";
}

// Readers on threads of their own, side by side, read what read() does.
TEST(ScratchColumns, ReadersSideBySideReadEachColumnBack)
{
    const ScratchDir folder("vt_scratch_readers");
    const std::string path = (folder / "report-scratch").string();
    std::vector<size_t> columns;
    // got has its four strings before a thread starts and each reader appends to its own, so the
    // vector needs no lock.
    std::vector<std::string> want, got(4);
    const std::vector<size_t> read = {0, 13, 49, 13};
    {
        ScratchColumns scratch(path);
        want = FillColumns(scratch, columns);
        ASSERT_TRUE(scratch.readsBeside());
        // Readers go to the file for themselves, so bytes still in scratch's buffers must reach it
        // first.
        ASSERT_TRUE(scratch.flush());
        std::vector<std::string> errors(read.size());
        // Declared after scratch and errors, so the threads are destroyed before the things their
        // jobs refer to.
        std::vector<std::unique_ptr<JobThread>> readers;
        for (size_t r = 0; r < read.size(); ++r) {
            readers.push_back(std::make_unique<JobThread>(1));
            // r is captured by value, because the loop moves on while the job runs.
            readers.back()->give([&, r] {
                ScratchColumns::Reader reader(scratch);
                reader.read(columns[read[r]], [&](std::string_view piece) { got[r].append(piece); });
                errors[r] = reader.error();
            });
        }
        for (const auto& reader : readers)
            reader->wait();
        for (size_t r = 0; r < read.size(); ++r) {
            EXPECT_EQ(errors[r], "");
            EXPECT_EQ(got[r], want[read[r]]) << "column " << read[r];
        }
    }
    // The file goes with the ScratchColumns object at the end of the block above.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(StackedPositions, CountsDiceOfTheFirstPositionsAndNamesTheRest)
{
    StackedPositions stacked;
    ReportDie die;
    die.hasPosition = true;
    die.pass = true;
    for (int k = 0; k < static_cast<int>(kMostStackedPositions) + 3; ++k) {
        // k = 1234 gives (234, 1), so no two dice of this loop share a position and the last three
        // come when the table is full.
        die.x = k % 1000;
        die.y = k / 1000;
        stacked.add(die);
    }
    die.x = die.y = 0;  // a position already counted
    die.pass = false;
    // A full table still counts dice at positions it holds: (0, 0) now has two dice, one of them
    // passed, and left stays at 3.
    stacked.add(die);
    EXPECT_EQ(stacked.positions.size(), kMostStackedPositions);
    EXPECT_EQ(stacked.left, 3);
    EXPECT_EQ(stacked.positions.at({0, 0}), std::make_pair(2LL, 1LL));
}

}  // namespace
// Base64 of bytes given in pieces of any size, against a known text and
// against the same bytes given one value at a time.
TEST(Base64Floats, PiecesOfAnySizeGiveTheSameDigits)
{
    Base64Floats known;
    // These 27 bytes are nine whole groups of three, so the 36 digits carry no padding.
    known.addBytes("Many hands make light work.");
    EXPECT_EQ(known.finish(), "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu");

    std::string bytes;
    // 37 is odd, so 256 steps in a row yield each byte value once. The 301 bytes make 75 four-byte
    // values with one byte over, which both ways of encoding leave out.
    for (int i = 0; i < 301; ++i)
        bytes += static_cast<char>((i * 37 + 11) & 0xFF);
    Base64Floats byValue;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + i, 4);
        byValue.add(v);
    }
    const std::string want = byValue.finish();
    const std::string_view whole(bytes.data(), bytes.size() / 4 * 4);
    for (size_t piece = 1; piece <= 8; ++piece) {
        Base64Floats encoded;
        std::string got;
        for (size_t at = 0; at < whole.size(); at += piece) {
            // A piece need not end on a group of three bytes, so the encoder has to carry the rest
            // across take(). substr shortens the last piece: 300 bytes in sevens end with 6.
            encoded.addBytes(whole.substr(at, piece));
            got += encoded.take();
        }
        EXPECT_EQ(got + encoded.finish(), want) << "pieces of " << piece;
    }
}

}  // namespace vt
