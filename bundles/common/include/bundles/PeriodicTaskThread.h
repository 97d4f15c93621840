#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Tarvoline::Zelk {

// Runs a task once per period on a thread of its own for as long as a check, asked before
// each run, holds; the first false check ends the thread without running the task.
class PeriodicTaskThread {
public:
    static constexpr std::chrono::milliseconds kKeepAlivePeriod{45000};

    PeriodicTaskThread(std::function<void()> task, std::function<bool()> check,
                       std::chrono::milliseconds period = kKeepAlivePeriod);
    ~PeriodicTaskThread();
    PeriodicTaskThread(const PeriodicTaskThread&) = delete;
    PeriodicTaskThread& operator=(const PeriodicTaskThread&) = delete;

    // Wakes the thread and waits for its end; a task already running is finished first.
    void stop();

private:
    void run();

    std::function<void()> task_;
    std::function<bool()> check_;
    std::chrono::milliseconds period_;
    bool stopRequested_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace Tarvoline::Zelk
