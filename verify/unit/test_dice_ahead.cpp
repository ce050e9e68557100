// A run's dice drawn ahead on a thread of their own: handed out in order,
// never more than the rooms hold ahead of the taker, never waited for when
// the thread is behind, a draw's failure reaching the taker, and a run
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

TEST(DiceAhead, HandsEveryDieOutInOrder)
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
        std::vector<int> byTaker(c.count, 0), byThread(c.count, 0);
        {
            DiceAhead dice(
                c.count,
                [&](std::size_t i) {
                    std::lock_guard<std::mutex> held(guard);
                    ++(std::this_thread::get_id() == taker ? byTaker : byThread).at(i);
                    return Numbered(i);
                },
                c.blockSize, c.blocks);
            for (std::size_t i = 0; i < c.count; ++i)
                ASSERT_EQ(dice.next(), Numbered(i)) << "die " << i;
            EXPECT_THROW(dice.next(), std::logic_error);
        }
        // Each die drawn by the thread, or by the taker where the thread
        // had not drawn it yet, and by neither more than once.
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_LE(byTaker[i], 1) << "die " << i;
            EXPECT_LE(byThread[i], 1) << "die " << i;
            EXPECT_GE(byTaker[i] + byThread[i], 1) << "die " << i;
        }
    }
}

TEST(DiceAhead, TheThreadDrawsAheadNoFurtherThanItsRoomsHold)
{
    constexpr std::size_t kBlock = 5, kRooms = 3, kCount = 400;
    const auto taker = std::this_thread::get_id();
    std::atomic<std::size_t> taken{0}, furthest{0};
    std::atomic<int> tooFar{0}, byThread{0};
    DiceAhead dice(
        kCount,
        [&](std::size_t i) {
            if (std::this_thread::get_id() != taker) {
                ++byThread;
                tooFar += i >= taken.load() + kBlock * kRooms;
                if (i > furthest.load())
                    furthest = i;
            }
            return Numbered(i);
        },
        kBlock, kRooms);
    // A taker slower than the thread, as the touchdowns are.
    for (std::size_t i = 0; i < kCount / 2; ++i) {
        ASSERT_EQ(dice.next(), Numbered(i));
        ++taken;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(tooFar.load(), 0);
    EXPECT_LT(furthest.load(), kCount / 2 + kBlock * kRooms);
    EXPECT_GT(byThread.load(), 0) << "the thread drew nothing";
}

TEST(DiceAhead, ATakerAheadOfTheThreadDrawsTheDiceItselfRatherThanWait)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<std::thread::id> takingOn{};
    DiceAhead dice(
        50,
        [&, released](std::size_t i) {
            if (std::this_thread::get_id() != takingOn.load())
                released.wait();  // the thread gets no core
            return Numbered(i);
        },
        4, 2);
    auto takeAll = std::async(std::launch::async, [&] {
        takingOn = std::this_thread::get_id();
        for (std::size_t i = 0; i < 50; ++i)
            if (!(dice.next() == Numbered(i)))
                return false;
        return true;
    });
    const bool done = takeAll.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(done) << "the taker waited for the thread";
    EXPECT_TRUE(takeAll.get());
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
    // to 11): at its first die from the room, or at die 9 itself where the
    // taker draws the block; never earlier and never as a die.
    std::size_t i = 0;
    try {
        for (; i < 20; ++i)
            ASSERT_EQ(dice.next(), Numbered(i)) << "die " << i;
        ADD_FAILURE() << "every die was handed out";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no room for die 9");
        EXPECT_GE(i, 8u);
        EXPECT_LE(i, 9u);
    }
}

TEST(DiceAhead, AnEarlyEndNeitherWaitsForTheDiceLeftNorDrawsAfterIt)
{
    const auto taker = std::this_thread::get_id();
    std::atomic<int> byThread{0};
    const auto start = std::chrono::steady_clock::now();
    {
        DiceAhead dice(
            100000,
            [&](std::size_t i) {
                if (std::this_thread::get_id() != taker) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    ++byThread;
                }
                return Numbered(i);
            },
            8, 4);
        EXPECT_EQ(dice.next(), Numbered(0));
    }
    const int atEnd = byThread.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(byThread.load(), atEnd) << "a die was drawn after the run ended";
    // No more than the rooms hold were drawn (four blocks of 8 dice of
    // 0.2 ms each), not the 20 s of the whole run.
    EXPECT_LE(atEnd, 32);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(JobThread, LeftCountsTheJobsQueuedAndTheOneRunning)
{
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    JobThread thread(4);
    thread.give([&started, released] {
        started.set_value();
        released.wait();
    });
    thread.give([] {});
    thread.give([] {});
    started.get_future().wait();
    EXPECT_EQ(thread.left(), 3u);
    release.set_value();
    thread.wait();
    EXPECT_EQ(thread.left(), 0u);
}

}  // namespace
}  // namespace vt
