#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Tarvoline::Zelk {

// Keeps a connection alive: every period the thread runs the check and, while it holds, the
// task; the first time the check fails the thread ends by itself (no further task runs).
// stop (and the destructor) wake the thread and join it; it is never detached.
class PeriodicTaskThread {
public:
    static constexpr std::chrono::milliseconds kDefaultPeriod{45000};

    PeriodicTaskThread(std::function<void()> task, std::function<bool()> check,
                       std::chrono::milliseconds period = kDefaultPeriod);
    ~PeriodicTaskThread();
    PeriodicTaskThread(const PeriodicTaskThread&) = delete;
    PeriodicTaskThread& operator=(const PeriodicTaskThread&) = delete;

    void stop();
    // Whether the loop has ended (stopped, or the check failed).
    bool finished() const;

private:
    void run();

    std::function<void()> task_;
    std::function<bool()> check_;
    std::chrono::milliseconds period_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace Tarvoline::Zelk
