/*
 * Tests Worker's job threads and stop handling. start runs a job on its own thread; sleepFor and
 * runIfOpen return false once a stop is requested, and stopDescriptor then becomes readable.
 * Destroying the worker stops and joins its jobs. shutdown waits for a runIfOpen call in progress
 * and leaves the worker open for new jobs. run hands a job's value or exception back through a
 * future.
 */
#include "foundation/Worker.h"

#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

TEST(Worker, DestroyingItStopsAndJoinsEveryJobAndNoneRunsAfterwards)
{
    const int threadsBefore = processThreadCount();
    std::atomic<int> gaveUp{0};
    std::atomic<int> ranAfterStop{0};
    std::promise<void> pollerWaiting;
    {
        Worker worker("test");
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(worker.start([&] {
                // The hour-long sleep can end early only through the stop that the worker's
                // destructor requests.
                if (!worker.sleepFor(1h)) {
                    ++gaveUp;
                    // After the stop, runIfOpen must refuse, so ranAfterStop stays 0 and the job
                    // returns.
                    if (!worker.runIfOpen([&] { ++ranAfterStop; }))
                        return;
                }
            }));
        }
        ASSERT_TRUE(worker.start([&] {
            pollfd stop{worker.stopDescriptor(), POLLIN, 0};
            pollerWaiting.set_value();
            if (::poll(&stop, 1, -1) == 1)
                ++gaveUp;
        }));
        // Waits until the poller has its descriptor set up before the worker is destroyed, so the
        // stop reaches it inside poll.
        pollerWaiting.get_future().wait();
        EXPECT_EQ(worker.threadCount(), 4u);
    }
    EXPECT_EQ(gaveUp, 4);
    EXPECT_EQ(ranAfterStop, 0);
    EXPECT_TRUE(threadCountReturnsTo(threadsBefore))
        << processThreadCount() << " threads, " << threadsBefore << " before";
}

TEST(Worker, FinishedJobsLeaveNoThreadBehind)
{
    Worker worker("test");
    const int threadsBefore = processThreadCount();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(worker.run<int>([i] { return i; }, -1).get(), i);
    ASSERT_TRUE(threadCountReturnsTo(threadsBefore));
    // A start joins the jobs that ended before it: only the new one stays listed.
    ASSERT_TRUE(worker.start([] {}));
    EXPECT_EQ(worker.threadCount(), 1u);
}

TEST(Worker, RunHandsOverTheValueOrTheException)
{
    Worker worker("test");
    EXPECT_EQ(worker.run<int>([] { return 7; }, -1).get(), 7);
    std::future<int> failing = worker.run<int>([]() -> int { throw std::runtime_error("broken"); }, -1);
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Worker, TakesNewJobsAfterShutdown)
{
    Worker worker("test");
    worker.shutdown();
    // shutdown clears the stop request, so later jobs and guarded work still run.
    EXPECT_FALSE(worker.stopRequested());
    EXPECT_EQ(worker.run<int>([] { return 3; }, -1).get(), 3);
    EXPECT_TRUE(worker.runIfOpen([] {}));
}

TEST(Worker, RunsGuardedWorkUntilStoppedAndNoneAfterwards)
{
    Worker worker("test");
    int runs = 0;
    EXPECT_TRUE(worker.runIfOpen([&] { ++runs; }));
    worker.requestStop();
    EXPECT_FALSE(worker.runIfOpen([&] { ++runs; }));
    // Returns at once after requestStop; otherwise the test would hang for an hour.
    EXPECT_FALSE(worker.sleepFor(1h));
    EXPECT_EQ(runs, 1);
}

TEST(Worker, ShutdownWaitsForTheGuardedWorkInProgress)
{
    Worker worker("test");
    std::promise<void> started;
    std::promise<void> finish;
    std::shared_future<void> finishSignal = finish.get_future().share();
    std::atomic<bool> workDone{false};
    std::atomic<bool> secondPieceRan{false};
    ASSERT_TRUE(worker.start([&] {
        worker.runIfOpen([&] {
            started.set_value();
            finishSignal.wait();
            workDone = true;
        });
        worker.runIfOpen([&] { secondPieceRan = true; });
    }));
    // Ensures the first guarded piece is running before shutdown starts.
    started.get_future().wait();

    std::atomic<bool> closed{false};
    std::atomic<bool> workDoneWhenClosed{false};
    std::thread closer([&] {
        worker.shutdown();
        workDoneWhenClosed = workDone.load();
        closed = true;
    });
    // A shutdown that did not wait would have returned by now.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(closed);
    finish.set_value();
    closer.join();
    // This flag is set before closed, so true proves shutdown returned only after the guarded work
    // had finished.
    EXPECT_TRUE(workDoneWhenClosed);
    // The stop was requested by then, so the job's second runIfOpen is refused.
    EXPECT_FALSE(secondPieceRan);
}

TEST(Worker, GuardedWorkOfTwoJobsDoesNotWaitForEachOther)
{
    Worker worker("test");
    std::promise<void> secondInside;
    std::shared_future<void> secondSignal = secondInside.get_future().share();
    std::promise<bool> firstSawSecond;
    std::promise<void> firstInside;
    ASSERT_TRUE(worker.start([&] {
        worker.runIfOpen([&] {
            firstInside.set_value();
            // Only reached while the second is inside as well.
            firstSawSecond.set_value(secondSignal.wait_for(20s) == std::future_status::ready);
        });
    }));
    // The second job starts only once the first is inside runIfOpen. Were guarded work serialised,
    // the second could not enter, and the first's wait would time out after 20 s and record false.
    firstInside.get_future().wait();
    ASSERT_TRUE(worker.start([&] { worker.runIfOpen([&] { secondInside.set_value(); }); }));
    EXPECT_TRUE(firstSawSecond.get_future().get());
}

}  // namespace
