#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

struct pollfd;

namespace Tarvoline::Zelk {

// The wake-up of the thread that sleeps until there is work: the engine loop. Whatever hands
// that thread work from elsewhere (a finished worker job, a finished token refresh, a stop
// request, a posted deferred task) signals it; the loop sleeps in wait on it and on the
// wake-up descriptors of its sockets.
//
// One per process, made by the first instance() call, which the loop makes before its first
// pass: until then a signal costs nothing (no process without a loop, a host application
// loading a bundle say, ever gets a descriptor). A signal nobody waits for wakes a later wait
// early, which only means one pass more.
class LoopSource;

class LoopWakeup {
public:
    static LoopWakeup& instance();
    LoopWakeup(const LoopWakeup&) = delete;
    LoopWakeup& operator=(const LoopWakeup&) = delete;

    // Any thread; never blocks.
    void signal();

    // Sleeps until the wake-up is signalled, one of the descriptors turns readable or the
    // timeout passes (a negative timeout: no limit), then takes the signal back. True when
    // something woke it before the timeout. readable, when given, tells for each descriptor
    // whether it was found readable (only those need their signal taken back).
    // Every wait also watches the descriptors and timer of each source added, and hands the
    // source what it found before returning (see LoopSource).
    bool wait(const std::vector<int>& descriptors, std::chrono::milliseconds timeout,
              std::vector<char>* readable = nullptr);

    // The thread that runs the engine loop declares itself (and a test standing in for it):
    // work that only that loop drives (see LoopSource) starts there only.
    static void declareLoopThread(bool isLoop);
    static bool isLoopThread();

    // A source is added on the waiting thread and removed before it goes (any thread).
    void addSource(LoopSource* source);
    void removeSource(LoopSource* source);

private:
    LoopWakeup();
    ~LoopWakeup();

    int fd_ = -1;  // eventfd; -1 when none could be made (waits then return at once)
    std::mutex sourcesMutex_;
    std::vector<LoopSource*> sources_;
};

// Work that the waiting thread itself carries out when its descriptors turn ready or its timer
// is due (transfers driven by the loop, say). Called on the waiting thread only, under the
// wake-up's lock of its sources: a source is never called once removeSource returned.
class LoopSource {
public:
    virtual ~LoopSource() = default;
    // Appends the descriptors to watch, with their events (pollfd), and returns how long until
    // the source's own timer is due (none: no timer).
    virtual std::optional<std::chrono::nanoseconds> addWatches(std::vector<pollfd>& watches) = 0;
    // After the wait: the descriptors it appended, with what was found (revents). Its timer
    // may be due.
    virtual void onWaitEnded(const pollfd* watches, size_t count) = 0;
};

// Signals the process's loop wake-up when there is one; nothing otherwise. Any thread.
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
