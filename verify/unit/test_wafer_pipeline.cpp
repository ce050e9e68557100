// A wafer's datalogs made on their own thread while it runs: the jobs'
// thread itself, the STDF encoded a touchdown at a time, and the pipeline
// that hands each touchdown's dice over, against the same made from the
// whole wafer at its end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tester/core/job_thread.h"
#include "tester/device/random.h"
#include "tester/report/outputs.h"
#include "tester/report/stdf_datalog.h"
#include "tester/report/wafer_pipeline.h"

namespace vt {
namespace {

TEST(JobThread, RunsJobsInOrderOffTheGiversThread)
{
    std::vector<int> ran;
    std::atomic<int> onGiversThread{0};
    const auto giver = std::this_thread::get_id();
    JobThread thread(3);
    for (int k = 0; k < 200; ++k)
        thread.give([&, k] {
            ran.push_back(k);
            onGiversThread += std::this_thread::get_id() == giver;
        });
    thread.wait();
    ASSERT_EQ(ran.size(), 200u);
    for (int k = 0; k < 200; ++k)
        EXPECT_EQ(ran[k], k);
    EXPECT_EQ(onGiversThread.load(), 0);
}

TEST(JobThread, GiveWaitsWhileTheQueueIsFull)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> given{0};
    JobThread thread(2);
    std::thread giver([&] {
        // The first runs and holds the thread; two more fill the queue.
        for (int k = 0; k < 5; ++k) {
            thread.give([released] { released.wait(); });
            ++given;
        }
    });
    while (given.load() < 3)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(given.load(), 3) << "a fourth job was queued while two waited";
    release.set_value();
    giver.join();
    thread.wait();
    EXPECT_EQ(given.load(), 5);
}

TEST(JobThread, AFailingJobsExceptionReachesTheGiver)
{
    JobThread thread(4);
    std::atomic<int> after{0};
    try {
        // It comes back from the give() after it, or else from wait().
        thread.give([] { throw std::runtime_error("cannot format"); });
        thread.give([&] { ++after; });
        thread.wait();
        ADD_FAILURE() << "neither give() nor wait() threw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot format");
    }
    EXPECT_EQ(after.load(), 0) << "a job given after the failing one ran";
    // Heard once, the failure is gone; the thread runs jobs again.
    thread.give([&] { ++after; });
    thread.wait();
    EXPECT_EQ(after.load(), 1);
}

// A wafer of two-site touchdowns (the last alone), whose rows repeat test
// numbers with limits and units that change now and then, so that some
// PTRs carry their tail again, and with rows out of flow order.
WaferResult MixedWafer(int number, int touchdowns, int rowsPerDie)
{
    Random rng(static_cast<std::uint64_t>(number) * 97 + 5);
    WaferResult wafer;
    wafer.number = number;
    wafer.id = "L-" + std::to_string(number);
    int partId = 0;
    for (int t = 0; t < touchdowns; ++t) {
        wafer.touchdowns.push_back({});
        for (int site = 1; site <= (t + 1 < touchdowns ? 2 : 1); ++site) {
            DieResult die;
            die.wafer = number;
            die.position = {t, site};
            die.site = site;
            die.touchdown = t;
            die.bin = 1 + static_cast<int>(rng.next() % 4);
            die.partId = ++partId;
            die.testSeconds = 0.25 + 0.001 * t;
            for (int r = 0; r < rowsPerDie; ++r) {
                TestedRow& row = die.rows.emplace_back();
                row.testNumber = 1000 + r;
                row.flowIndex = r * 4 / rowsPerDie;
                if (rng.next() % 16 == 0)
                    row.flowIndex = 0;  // logged after its item
                row.item = "I" + std::to_string(r);
                row.value = static_cast<double>(rng.next() % 20001) / 1000.0 - 10.0;
                row.unit = rng.next() % 32 == 0 ? "mV" : "V";
                row.low = rng.next() % 32 == 0 ? -9.5 : -8.0;
                row.high = 8.0;
                row.pass = row.value >= row.low && row.value <= row.high;
            }
            wafer.dice.push_back(std::move(die));
        }
    }
    return wafer;
}

std::string Bytes(const WaferStdf& s)
{
    return std::string(reinterpret_cast<const char*>(s.body.data()), s.body.size()) + WaferStdfIndex(s);
}

TEST(WaferStdfEncoder, TouchdownByTouchdownIsTheWholeWafersEncoding)
{
    const WaferResult wafer = MixedWafer(1, 40, 24);
    WaferStdfEncoder encoder;
    for (size_t d = 0; d < wafer.dice.size();) {
        size_t end = d + 1;
        while (end < wafer.dice.size() && wafer.dice[end].touchdown == wafer.dice[d].touchdown)
            ++end;
        // Each touchdown's dice are gone once encoded, as the pipeline
        // frees them: nothing may point back into them.
        std::vector<DieResult> touchdown(wafer.dice.begin() + d, wafer.dice.begin() + end);
        encoder.add(touchdown);
        d = end;
    }
    const WaferStdf whole = EncodeWaferStdf(wafer);
    ASSERT_FALSE(whole.changed.empty()) << "the wafer has PTRs that carry their tail again";
    EXPECT_EQ(Bytes(encoder.finish()), Bytes(whole));
}

// The lot's statistics counted touchdown by touchdown as each wafer is
// encoded are those counted at each wafer's end: the summaries' bytes
// match, sums of doubles included.
TEST(LotStdfStream, ValuesCountedAheadGiveTheSameSummaries)
{
    LotInfo info;
    const std::vector<WaferResult> wafers = {MixedWafer(1, 30, 20), MixedWafer(2, 25, 30)};
    auto summaries = [&](bool ahead) {
        LotStdfStream stream(info);
        for (const WaferResult& wafer : wafers) {
            WaferStdfEncoder encoder;
            for (size_t d = 0; d < wafer.dice.size(); d += 2) {
                encoder.add(std::span(wafer.dice).subspan(d, std::min<size_t>(2, wafer.dice.size() - d)));
                if (ahead && d % 8 == 0)
                    stream.countValues(encoder.soFar());
            }
            const WaferStdf encoded = encoder.finish();
            stream.wafer(wafer, encoded, encoded.body.data());
        }
        stdf::StdfWriter writer;
        stream.trailer([&writer](const stdf::StdfRecord& r) { writer.write(r); });
        return writer.takeBytes();
    };
    const std::vector<std::uint8_t> atEnd = summaries(false);
    ASSERT_GT(atEnd.size(), 1000u);
    EXPECT_TRUE(summaries(true) == atEnd);
}

// What a pipeline made of a lot's wafers: all the lines in order, and each
// wafer's STDF records and dice as its end saw them.
struct Made {
    std::string text, csv;
    std::vector<std::string> stdf;
    std::vector<std::vector<DieResult>> dice;
};

// How many of each wafer's touchdowns are handed over as they end; the
// rest come with the wafer's end.
enum class HandOver { Every, None, FirstHalf };

Made RunPipeline(const LotInfo& info, std::vector<WaferResult> wafers, HandOver handOver, std::string failOn = "")
{
    Made made;
    WaferPipeline pipeline(info, {[&](std::string_view text, std::string_view csv) {
                                      made.text += text;
                                      made.csv += csv;
                                  },
                                  [&](const WaferResult& wafer, const WaferStdf& stdf) {
                                      made.stdf.push_back(Bytes(stdf));
                                      made.dice.push_back(wafer.dice);
                                      return wafer.id == failOn ? "cannot write " + wafer.id : "";
                                  }});
    for (WaferResult& wafer : wafers) {
        const size_t handed = handOver == HandOver::Every  ? wafer.dice.size()
                              : handOver == HandOver::None ? 0
                                                           : wafer.dice.size() / 2 & ~size_t{1};
        for (size_t d = 0; d < handed; d += 2)
            pipeline.touchdown(wafer, std::span(wafer.dice).subspan(d, std::min<size_t>(2, handed - d)));
        const std::string error = pipeline.endWafer(wafer);
        EXPECT_EQ(error, wafer.id == failOn ? "cannot write " + wafer.id : "");
    }
    return made;
}

TEST(WaferPipeline, MakesWhatTheWholeWafersMake)
{
    LotInfo info;
    info.lot = "L";
    // The second wafer's lines alone are over the size that goes to the
    // sink in pieces; the third has no dice.
    const std::vector<WaferResult> wafers = {MixedWafer(1, 30, 20), MixedWafer(2, 400, 40), MixedWafer(3, 0, 0)};
    std::string text, csv;
    std::vector<std::string> stdf;
    for (const WaferResult& wafer : wafers) {
        AppendWaferDatalogs(info, wafer, text, csv);
        stdf.push_back(Bytes(EncodeWaferStdf(wafer)));
    }
    ASSERT_GT(text.size(), 2u << 20);
    for (HandOver handOver : {HandOver::Every, HandOver::None, HandOver::FirstHalf}) {
        SCOPED_TRACE(static_cast<int>(handOver));
        const Made made = RunPipeline(info, wafers, handOver);
        EXPECT_TRUE(made.text == text) << "text lines differ";
        EXPECT_TRUE(made.csv == csv) << "CSV lines differ";
        ASSERT_EQ(made.stdf.size(), wafers.size());
        for (size_t w = 0; w < wafers.size(); ++w) {
            EXPECT_TRUE(made.stdf[w] == stdf[w]) << "wafer " << w + 1 << "'s STDF records differ";
            // The wafer's end sees every die but for the rows handed over.
            ASSERT_EQ(made.dice[w].size(), wafers[w].dice.size());
            for (size_t d = 0; d < made.dice[w].size(); ++d) {
                const DieResult &seen = made.dice[w][d], &die = wafers[w].dice[d];
                EXPECT_EQ(std::tie(seen.position.x, seen.position.y, seen.site, seen.touchdown, seen.bin, seen.partId,
                                   seen.testSeconds),
                          std::tie(die.position.x, die.position.y, die.site, die.touchdown, die.bin, die.partId,
                                   die.testSeconds));
            }
        }
    }
}

TEST(WaferPipeline, AWafersErrorComesBackFromItsEnd)
{
    LotInfo info;
    const Made made = RunPipeline(info, {MixedWafer(1, 4, 3), MixedWafer(2, 4, 3)}, HandOver::Every, "L-1");
    EXPECT_EQ(made.stdf.size(), 2u);
}

}  // namespace
}  // namespace vt
