// A run's dice drawn ahead on a thread of their own: handed out in order,
// each drawn once and off the taker's thread, never more than the rooms
// hold ahead of the taker, a draw's failure reaching the taker, and a run
// stopped early ending its thread without waiting for the dice it left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tester/core/job_thread.h"
#include "tester/flow/dice_ahead.h"

namespace vt {
namespace {

// Die i, told apart from every other by its fields.
DieParams Numbered(std::size_t i)
{
    DieParams d;
    d.noiseSeed = i;
    d.vccLeakage = 1e-9 * static_cast<double>(i);
    return d;
}

TEST(DiceAhead, HandsEveryDieOutInOrderEachDrawnOnceOffTheTakersThread)
{
    struct Case {
        std::size_t count, blockSize, blocks;
    };
    // count  block  rooms
    const Case cases[] = {
        {0, 4, 2},     // nothing to draw
        {1, 4, 2},     // less than a block
        {7, 3, 2},     // a short last block, the rooms used again
        {12, 4, 3},    // the rooms hold the whole run
        {100, 8, 1},   // one room: each block drawn after the last is taken
        {1000, 16, 4},
    };
    const auto taker = std::this_thread::get_id();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " dice, blocks of " << c.blockSize << " in " << c.blocks);
        std::mutex guard;
        std::vector<int> drawn(c.count, 0);
        int onTakersThread = 0;
        {
            DiceAhead dice(
                c.count,
                [&](std::size_t i) {
                    std::lock_guard<std::mutex> held(guard);
                    ++drawn.at(i);
                    onTakersThread += std::this_thread::get_id() == taker;
                    return Numbered(i);
                },
                c.blockSize, c.blocks);
            for (std::size_t i = 0; i < c.count; ++i)
                ASSERT_EQ(dice.next(), Numbered(i)) << "die " << i;
            EXPECT_THROW(dice.next(), std::logic_error);
        }
        EXPECT_EQ(drawn, std::vector<int>(c.count, 1));
        EXPECT_EQ(onTakersThread, 0);
    }
}

TEST(DiceAhead, DrawsNoFurtherAheadThanItsRoomsHold)
{
    constexpr std::size_t kBlock = 5, kRooms = 3, kCount = 400;
    std::atomic<std::size_t> taken{0}, furthest{0};
    std::atomic<int> tooFar{0};
    DiceAhead dice(
        kCount,
        [&](std::size_t i) {
            tooFar += i >= taken.load() + kBlock * kRooms;
            if (i > furthest.load())
                furthest = i;
            return Numbered(i);
        },
        kBlock, kRooms);
    for (std::size_t i = 0; i < kCount / 2; ++i) {
        ASSERT_EQ(dice.next(), Numbered(i));
        ++taken;
    }
    // Given time, the thread fills its rooms and stops there.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(tooFar.load(), 0);
    EXPECT_LT(furthest.load(), kCount / 2 + kBlock * kRooms);
    EXPECT_GE(furthest.load(), kCount / 2);
}

TEST(DiceAhead, ADrawsFailureReachesTheTakerByTheDieThatFailed)
{
    DiceAhead dice(
        20,
        [](std::size_t i) {
            if (i == 9)
                throw std::runtime_error("no room for die 9");
            return Numbered(i);
        },
        4, 2);
    // It comes back when the taker reaches the block that failed (dice 8
    // to 11), however far ahead the thread has drawn, and never as a die.
    std::size_t i = 0;
    try {
        for (; i < 20; ++i)
            ASSERT_EQ(dice.next(), Numbered(i)) << "die " << i;
        ADD_FAILURE() << "every die was handed out";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no room for die 9");
        EXPECT_EQ(i, 8u);
    }
}

TEST(DiceAhead, AnEarlyEndNeitherWaitsForTheDiceLeftNorDrawsAfterIt)
{
    std::atomic<int> draws{0};
    const auto start = std::chrono::steady_clock::now();
    {
        DiceAhead dice(
            100000,
            [&](std::size_t i) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++draws;
                return Numbered(i);
            },
            8, 4);
        EXPECT_EQ(dice.next(), Numbered(0));
    }
    const int atEnd = draws.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(draws.load(), atEnd) << "a die was drawn after the run ended";
    // No more than the rooms hold were drawn (four blocks of 8 dice of
    // 0.2 ms each), not the 20 s of the whole run.
    EXPECT_LE(atEnd, 32);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(JobThread, WaitForReturnsOnceAllButTheLastFewHaveRun)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> firstRan{false}, lastEnded{false};
    JobThread thread(4);
    thread.give([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        firstRan = true;
    });
    thread.give([&, released] {
        released.wait();
        lastEnded = true;
    });
    thread.waitFor(1);
    EXPECT_TRUE(firstRan.load()) << "waitFor(1) returned before the first of two jobs had run";
    EXPECT_FALSE(lastEnded.load());
    release.set_value();
    thread.wait();
    EXPECT_TRUE(lastEnded.load());
}

}  // namespace
}  // namespace vt
