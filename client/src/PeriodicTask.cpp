/*
 * Runs task every period on its own thread while check holds; stop sets a flag under the mutex and
 * wakes the wait, and ended reports that the loop has finished.
 */
#include "client/PeriodicTask.h"

namespace Tarvoline::Zelk {

PeriodicTask::PeriodicTask(std::chrono::milliseconds period, std::function<void()> task, std::function<bool()> check)
    : period_(period), task_(std::move(task)), check_(std::move(check)), thread_([this] { run(); })
{
}

PeriodicTask::~PeriodicTask()
{
    stop();
}

void PeriodicTask::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The thread is not joined from itself, which would throw, when stop is called from the task
    // or check.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool PeriodicTask::ended() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

void PeriodicTask::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        // True once stopping_ is set, so stop cuts even a long period short.
        if (wake_.wait_for(lock, period_, [this] { return stopping_; }))
            break;
        // check and task run unlocked, so stop and ended never wait on them.
        lock.unlock();
        const bool alive = check_();
        if (alive)
            task_();
        lock.lock();
        // A failed check ends the loop without running the task: three passing checks then a
        // failing one give 3 runs and 4 checks.
        if (!alive)
            break;
    }
    ended_ = true;
}

}  // namespace Tarvoline::Zelk
