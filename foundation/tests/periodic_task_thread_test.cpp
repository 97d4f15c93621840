/*
 * Tests PeriodicTaskThread, which is built from a task, a check and a period. Each period it calls
 * the check and, while the check holds, the task. The tests cover nothing running before the first
 * period, stop ending the wait, a failing check ending the thread before the task, and a throwing
 * task ending the thread.
 */
#include "foundation/PeriodicTaskThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <chrono>
#include <thread>

using namespace Tarvoline::Zelk;

namespace {

// Waits (bounded) until the condition holds.
template <typename Condition>
bool eventually(Condition condition)
{
    // Polls every 2 ms for at most ten seconds. A false result means the condition never held, so
    // callers can ASSERT on it instead of hanging.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(PeriodicTaskThreadTest, NothingRunsBeforeTheFirstPeriod)
{
    std::atomic<int> runs{0};
    {
        // With a one-hour period, the task could only run if stop failed to end the wait. Two
        // stops and then the destructor must leave the count at zero.
        PeriodicTaskThread thread([&] { ++runs; }, [] { return true; }, std::chrono::hours(1));
        thread.stop();
        thread.stop();
    }
    EXPECT_EQ(runs.load(), 0);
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
    ASSERT_TRUE(eventually([&] { return runs.load() >= 1; }));
    // After its first run the task had 20 ms, about twenty periods, to run again. A count of 1
    // shows that the thread ended on the exception.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace

TEST(PeriodicTaskThreadTest, RunsTheTaskEveryPeriodWhileTheCheckHolds)
{
    std::atomic<int> runs{0};
    PeriodicTaskThread thread([&] { ++runs; }, [] { return true; }, std::chrono::milliseconds(5));
    EXPECT_TRUE(eventually([&] { return runs.load() >= 3; }));
    EXPECT_FALSE(thread.finished());
}

TEST(PeriodicTaskThreadTest, EndsBeforeTheTaskTheFirstTimeTheCheckFails)
{
    std::atomic<int> checks{0};
    std::atomic<int> runs{0};
    // The check returns true on calls 1 and 2 and false on call 3, so the task runs twice and the
    // thread finishes without a third run.
    PeriodicTaskThread thread([&] { ++runs; }, [&] { return ++checks < 3; }, std::chrono::milliseconds(5));
    ASSERT_TRUE(eventually([&] { return thread.finished(); }));
    EXPECT_EQ(checks.load(), 3);
    EXPECT_EQ(runs.load(), 2);
}

TEST(PeriodicTaskThreadTest, StopEndsTheWaitWithoutRunningTheTask)
{
    std::atomic<int> runs{0};
    PeriodicTaskThread thread([&] { ++runs; }, [] { return true; }, std::chrono::hours(1));
    thread.stop();
    EXPECT_TRUE(thread.finished());
    EXPECT_EQ(runs.load(), 0);
    thread.stop();  // twice is harmless
}
