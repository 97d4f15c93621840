#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace Tarvoline::Zelk {

// The wake-up of the thread that sleeps until there is work: the engine loop. Whatever hands
// that thread work from elsewhere (a finished worker job, a stop request, a posted deferred
// task) signals it; the loop sleeps in wait on it and on the descriptors of its sockets.
// One per process: a signal nobody waits for costs one write and wakes a later wait early,
// which only means one pass more.
class LoopWakeup {
public:
    static LoopWakeup& instance();
    LoopWakeup(const LoopWakeup&) = delete;
    LoopWakeup& operator=(const LoopWakeup&) = delete;

    // Any thread; never blocks.
    void signal();

    // Sleeps until the wake-up is signalled, one of the descriptors turns readable or the
    // timeout passes (a negative timeout: no limit), then takes the signal back. True when
    // something woke it before the timeout.
    bool wait(const std::vector<int>& descriptors, std::chrono::milliseconds timeout);

private:
    LoopWakeup();
    ~LoopWakeup();

    int fd_ = -1;  // eventfd; -1 when none could be made (waits then return at once)
};

// LoopWakeup::instance().signal().
void wakeEngineLoop();

// The earliest of the timers that a sleeping loop must not miss: none until one is given; a
// timer due already counts as due now.
class EarliestTimer {
public:
    void consider(std::chrono::nanoseconds untilDue)
    {
        untilDue = std::max(untilDue, std::chrono::nanoseconds(0));
        if (!earliest_ || untilDue < *earliest_)
            earliest_ = untilDue;
    }
    void consider(const std::optional<std::chrono::nanoseconds>& untilDue)
    {
        if (untilDue)
            consider(*untilDue);
    }
    const std::optional<std::chrono::nanoseconds>& earliest() const { return earliest_; }

private:
    std::optional<std::chrono::nanoseconds> earliest_;
};

}  // namespace Tarvoline::Zelk
