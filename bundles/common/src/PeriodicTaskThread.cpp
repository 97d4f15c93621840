#include "bundles/PeriodicTaskThread.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

PeriodicTaskThread::PeriodicTaskThread(std::function<void()> task, std::function<bool()> check,
                                       std::chrono::milliseconds period)
    : task_(std::move(task)), check_(std::move(check)), period_(period)
{
    thread_ = std::thread([this] { run(); });
}

PeriodicTaskThread::~PeriodicTaskThread()
{
    stop();
}

void PeriodicTaskThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void PeriodicTaskThread::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        const auto deadline = std::chrono::steady_clock::now() + period_;
        if (wake_.wait_until(lock, deadline, [this] { return stopRequested_; }))
            return;
        lock.unlock();
        bool holds = false;
        try {
            holds = check_ && check_();
            if (holds && task_)
                task_();
        } catch (const std::exception& e) {
            spdlog::error("Periodic task failed: {}", e.what());
            holds = false;
        }
        lock.lock();
        if (!holds)
            return;
    }
}

}  // namespace Tarvoline::Zelk
