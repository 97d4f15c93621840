/*
 * Checks WorkerGuard's contract. runIfOpen runs its work and returns true until close is called,
 * and afterwards returns false without running it. close blocks until work already inside has
 * returned. Several workers may be inside at the same time. Threads are ordered with promises; the
 * one short sleep only gives a close that does not wait enough time to finish.
 */
#include "runtime-services/WorkerGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace std::chrono_literals;

namespace {

TEST(WorkerGuard, RunsWorkUntilClosedAndNoneAfterwards)
{
    auto guard = WorkerGuard::create();
    int runs = 0;
    EXPECT_TRUE(guard->runIfOpen([&] { ++runs; }));
    guard->close();
    EXPECT_FALSE(guard->runIfOpen([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
}

TEST(WorkerGuard, CloseWaitsForTheWorkInProgress)
{
    auto guard = WorkerGuard::create();
    std::promise<void> started;
    std::promise<void> finish;
    std::shared_future<void> finishSignal = finish.get_future().share();
    std::atomic<bool> workDone{false};
    std::thread worker([&] {
        guard->runIfOpen([&] {
            started.set_value();
            finishSignal.wait();
            workDone = true;
        });
    });
    // Closing starts only once the worker is inside runIfOpen, so close always meets work in
    // progress.
    started.get_future().wait();

    std::atomic<bool> closed{false};
    std::atomic<bool> workDoneWhenClosed{false};
    std::thread closer([&] {
        guard->close();
        // This flag is read right after close returns; true proves close did not return before the
        // work finished.
        workDoneWhenClosed = workDone.load();
        closed = true;
    });
    // A close that did not wait would have returned by now.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(closed);
    finish.set_value();
    closer.join();
    worker.join();
    EXPECT_TRUE(workDoneWhenClosed);
    // The lambda fails the test if it runs at all.
    EXPECT_FALSE(guard->runIfOpen([] { FAIL() << "ran after close"; }));
}

TEST(WorkerGuard, WorkersDoNotWaitForEachOther)
{
    auto guard = WorkerGuard::create();
    std::promise<void> secondInside;
    std::shared_future<void> secondSignal = secondInside.get_future().share();
    std::atomic<bool> firstSawSecond{false};
    std::promise<void> firstInside;
    std::thread first([&] {
        guard->runIfOpen([&] {
            firstInside.set_value();
            // Only reached while the second is inside as well.
            firstSawSecond = secondSignal.wait_for(20s) == std::future_status::ready;
        });
    });
    firstInside.get_future().wait();
    // The second worker enters while the first is still inside. If workers excluded one another,
    // the second could not enter or signal, the first would sit out its 20 s wait, and
    // firstSawSecond would stay false.
    std::thread second([&] { guard->runIfOpen([&] { secondInside.set_value(); }); });
    second.join();
    first.join();
    EXPECT_TRUE(firstSawSecond);
}

}  // namespace
