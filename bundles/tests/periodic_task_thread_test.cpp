/*
 * Tests PeriodicTaskThread, which waits one period before each run of its task and consults its
 * check before running. stop() ends the wait at once and may be called more than once, and a task
 * that throws ends the thread without a further run.
 */
#include "bundles/PeriodicTaskThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Tarvoline::Zelk;

namespace {

// Polls the condition once a millisecond and gives up once the limit has passed, so a hung thread
// fails the test instead of blocking it.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(PeriodicTaskThreadTest, RunsTheTaskEachPeriodWhileTheCheckHolds)
{
    std::atomic<int> runs{0};
    std::atomic<int> checks{0};
    // The check passes for calls 1 to 3, allowing three runs; the fourth call returns false.
    PeriodicTaskThread thread([&] { ++runs; }, [&] { return ++checks <= 3; }, std::chrono::milliseconds(5));
    // Waiting on checks rather than runs confirms that the failing fourth check was reached.
    ASSERT_TRUE(waitFor([&] { return checks.load() >= 4; }));
    // The fourth check failed: the thread ended without running the task again.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(runs.load(), 3);
    EXPECT_EQ(checks.load(), 4);
}

TEST(PeriodicTaskThreadTest, NothingRunsBeforeTheFirstPeriod)
{
    std::atomic<int> runs{0};
    {
        // With an hour-long period, the thread cannot reach its first run before the stops below.
        PeriodicTaskThread thread([&] { ++runs; }, [] { return true; }, std::chrono::hours(1));
        thread.stop();
        // A second stop after the thread has ended is accepted.
        thread.stop();
    }
    EXPECT_EQ(runs.load(), 0);
}

TEST(PeriodicTaskThreadTest, StopEndsALongWait)
{
    PeriodicTaskThread thread([] {}, [] { return true; });   // the keep-alive period: 45 s
    const auto start = std::chrono::steady_clock::now();
    thread.stop();
    // A loose bound: the stop must not wait for the period.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(PeriodicTaskThreadTest, AThrowingTaskEndsTheThreadQuietly)
{
    std::atomic<int> runs{0};
    PeriodicTaskThread thread(
        [&] {
            ++runs;
            throw std::runtime_error("boom");
        },
        [] { return true; }, std::chrono::milliseconds(1));
    ASSERT_TRUE(waitFor([&] { return runs.load() >= 1; }));
    // At a 1 ms period, 20 ms leaves room for many more runs if the thread had survived the throw.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs.load(), 1);
}
