#include "foundation/PeriodicTask.h"

namespace Tarvoline::Zelk {

PeriodicTask::PeriodicTask(std::chrono::milliseconds period, std::function<void()> task, std::function<bool()> check)
    : period_(period), task_(std::move(task)), check_(std::move(check)), thread_([this] { run(); })
{
}

PeriodicTask::~PeriodicTask() { stop(); }

void PeriodicTask::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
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
        if (wake_.wait_for(lock, period_, [this] { return stopping_; }))
            break;
        lock.unlock();
        // An exception leaving a thread's function ends the whole process (a host application,
        // for a bundle): a task or check that throws ends this thread instead.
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
    ended_ = true;
}

}  // namespace Tarvoline::Zelk
