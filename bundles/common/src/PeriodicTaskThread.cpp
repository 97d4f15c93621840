/*
 * Runs a check and then a task on its own thread once per period. It stops when the check returns
 * false, when either one throws, or when stop is called; stop wakes the wait and joins.
 */
#include "bundles/PeriodicTaskThread.h"

namespace Tarvoline::Zelk {

PeriodicTaskThread::PeriodicTaskThread(std::function<void()> task, std::function<bool()> check,
                                       std::chrono::milliseconds period)
    : task_(std::move(task)), check_(std::move(check)), period_(period)
{
    // Started in the body, after task_, check_ and period_ are set, because run reads them at
    // once.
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
    // The thread is not joined from itself, where join would throw.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool PeriodicTaskThread::finished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

void PeriodicTaskThread::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        // The period counts from the end of the previous task, not on fixed ticks.
        const auto due = std::chrono::steady_clock::now() + period_;
        // Wake-ups before the period has passed continue the wait.
        if (wake_.wait_until(lock, due, [this] { return stopRequested_; }))
            break;
        lock.unlock();
        // Nothing may escape into the host's process: a task or check that throws ends the thread.
        bool alive = false;
        try {
            alive = check_();
            if (alive)
                task_();
        } catch (...) {
            alive = false;
        }
        lock.lock();
        if (!alive)
            break;
    }
    finished_ = true;
}

}  // namespace Tarvoline::Zelk
