#pragma once

#include "backend/LibCurlTransfer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Tarvoline::Zelk {

// Counts the transfers in flight, so that shutdown can wait for them; once shutdown gave up
// waiting, the transfers still running are aborted and stay silent while they end.
struct LibCurlTransfer::Tracker {
    std::mutex mutex;
    std::condition_variable idle;
    int inFlight = 0;
    std::atomic<bool> quiet{false};
    std::atomic<bool> abort{false};

    void begin()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++inFlight;
    }
    void end()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--inFlight == 0)
            idle.notify_all();
    }
    bool waitIdle(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return idle.wait_for(lock, bound, [this] { return inFlight == 0; });
    }
    int running()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return inFlight;
    }
};

namespace curlTransfer {

// Ends the tracker's count for one transfer when the job goes: after it ran, or unstarted.
struct TransferFinish {
    std::shared_ptr<LibCurlTransfer::Tracker> tracker;
    ~TransferFinish() { tracker->end(); }
};

}  // namespace curlTransfer

}  // namespace Tarvoline::Zelk
