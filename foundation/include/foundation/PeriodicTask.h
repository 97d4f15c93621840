#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Tarvoline::Zelk {

// Runs a task on a thread of its own once every period for as long as the check holds: after
// each period the check runs, and the first time it fails (or either callable throws) the thread
// ends without the task.
// Both callables run on that thread only and must not touch the owner after stop. stop (and
// the destructor) wakes and joins the thread; neither callable runs after it returned.
class PeriodicTask {
public:
    PeriodicTask(std::chrono::milliseconds period, std::function<void()> task, std::function<bool()> check);
    ~PeriodicTask();
    PeriodicTask(const PeriodicTask&) = delete;
    PeriodicTask& operator=(const PeriodicTask&) = delete;

    void stop();
    // The thread ended by itself (the check failed) or was stopped.
    bool ended() const;

private:
    void run();

    const std::chrono::milliseconds period_;
    std::function<void()> task_;
    std::function<bool()> check_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace Tarvoline::Zelk
