#include "foundation/LoopWakeup.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace std::chrono_literals;

namespace {

struct EventFd {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~EventFd() { ::close(fd); }
    void signal() const
    {
        const uint64_t one = 1;
        ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
};

}  // namespace

// The waiting thread's own signal (a pass that posted a task) makes the next wait return at
// once, and only that one: the wait after it sleeps until its timeout again.
TEST(LoopWakeupTest, ASignalOfTheWaitingThreadEndsOnlyItsNextWait)
{
    LoopWakeup& wakeup = LoopWakeup::instance();
    wakeup.wait({}, 0ms);  // this thread waits here from now on; earlier signals are taken
    wakeEngineLoop();
    // No limit: a wait that missed the signal would never end.
    EXPECT_TRUE(wakeup.wait({}, -1ms));
    EXPECT_FALSE(wakeup.wait({}, 20ms));
}

// A signal of another thread wakes a wait that would otherwise sleep long.
TEST(LoopWakeupTest, ASignalOfAnotherThreadWakesALongWait)
{
    LoopWakeup& wakeup = LoopWakeup::instance();
    wakeup.wait({}, 0ms);
    std::thread other([] {
        std::this_thread::sleep_for(20ms);
        wakeEngineLoop();
    });
    EXPECT_TRUE(wakeup.wait({}, -1ms));
    other.join();
}

// A thread that waited once and signals later, while another thread waits, wakes that one.
TEST(LoopWakeupTest, AnEarlierWaitersSignalWakesTheThreadWaitingNow)
{
    LoopWakeup& wakeup = LoopWakeup::instance();
    wakeup.wait({}, 0ms);  // this thread waited once
    bool woken = false;
    std::thread waiting([&] { woken = wakeup.wait({}, -1ms); });
    std::this_thread::sleep_for(50ms);  // mostly inside its wait by now; either way it returns
    wakeEngineLoop();
    waiting.join();
    EXPECT_TRUE(woken);
}

// Only the descriptors found readable are reported so; the caller takes back those alone.
TEST(LoopWakeupTest, TellsWhichDescriptorsAreReadable)
{
    LoopWakeup& wakeup = LoopWakeup::instance();
    wakeup.wait({}, 0ms);
    EventFd quiet, busy;
    busy.signal();
    std::vector<char> readable;
    EXPECT_TRUE(wakeup.wait({quiet.fd, busy.fd}, -1ms, &readable));
    ASSERT_EQ(readable.size(), 2u);
    EXPECT_FALSE(readable[0]);
    EXPECT_TRUE(readable[1]);

    // Nothing readable: the flags say so, and the wait ends at its timeout.
    uint64_t count = 0;
    ASSERT_EQ(::read(busy.fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_FALSE(wakeup.wait({quiet.fd, busy.fd}, 10ms, &readable));
    ASSERT_EQ(readable.size(), 2u);
    EXPECT_FALSE(readable[0]);
    EXPECT_FALSE(readable[1]);
}
