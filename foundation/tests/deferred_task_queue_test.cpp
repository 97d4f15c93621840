#include "foundation/DeferredTaskQueue.h"
#include "foundation/LoopWakeup.h"

#include <gtest/gtest.h>

#include <string>

using namespace Tarvoline::Zelk;

TEST(DeferredTaskQueueTest, TaskThatIsNotReadyStaysQueued)
{
    DeferredTaskQueue queue;
    bool ready = false;
    int runs = 0;
    queue.post([&] { return ready; }, [&] { ++runs; });

    queue.runReady();
    queue.runReady();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(queue.size(), 1u);

    ready = true;
    queue.runReady();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(queue.empty());
    queue.runReady();
    EXPECT_EQ(runs, 1);
}

TEST(DeferredTaskQueueTest, TaskPostedDuringAPassRunsInTheNextPass)
{
    DeferredTaskQueue queue;
    std::string trace;
    queue.post([] { return true; },
               [&] {
                   trace += "a";
                   queue.post([] { return true; }, [&] { trace += "c"; });
               });
    queue.post([] { return true; }, [&] { trace += "b"; });

    queue.runReady();
    EXPECT_EQ(trace, "ab");
    EXPECT_EQ(queue.size(), 1u);
    queue.runReady();
    EXPECT_EQ(trace, "abc");
}

TEST(DeferredTaskQueueTest, ReadyTasksRunInQueueOrderAndOthersKeepTheirOrder)
{
    DeferredTaskQueue queue;
    std::string trace;
    bool secondReady = false;
    queue.post([] { return true; }, [&] { trace += "1"; });
    queue.post([&] { return secondReady; }, [&] { trace += "2"; });
    queue.post([] { return true; }, [&] { trace += "3"; });
    queue.post([&] { return secondReady; }, [&] { trace += "4"; });

    queue.runReady();
    EXPECT_EQ(trace, "13");
    // A task posted now stands behind the two that waited.
    queue.post([] { return true; }, [&] { trace += "5"; });
    secondReady = true;
    queue.runReady();
    EXPECT_EQ(trace, "13245");
}

TEST(DeferredTaskQueueTest, ReadinessIsTestedBeforeAnyTaskOfThePassRuns)
{
    // A run that makes a later task ready does not make it run in the same pass.
    DeferredTaskQueue queue;
    bool flag = false;
    int laterRuns = 0;
    queue.post([] { return true; }, [&] { flag = true; });
    queue.post([&] { return flag; }, [&] { ++laterRuns; });
    queue.runReady();
    EXPECT_EQ(laterRuns, 0);
    queue.runReady();
    EXPECT_EQ(laterRuns, 1);
}

// Nothing else tells the sleeping loop that such a later task became ready: the pass that ran
// the first one wakes the loop, so the next pass comes at once instead of at the next poll.
TEST(DeferredTaskQueueTest, APassThatRanATaskWhileOthersWaitWakesTheLoop)
{
    LoopWakeup& wakeup = LoopWakeup::instance();
    DeferredTaskQueue queue;
    bool flag = false;
    int laterRuns = 0;
    queue.post([] { return true; }, [&] { flag = true; });
    queue.post([&] { return flag; }, [&] { ++laterRuns; });
    wakeup.wait({}, std::chrono::milliseconds(0));  // takes back the posts' signals
    queue.runReady();
    EXPECT_TRUE(wakeup.wait({}, std::chrono::milliseconds(0)));
    queue.runReady();
    EXPECT_EQ(laterRuns, 1);
}
