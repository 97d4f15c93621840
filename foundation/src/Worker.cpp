/*
 * Runs each job on its own thread and lets jobs cooperate with a stop request. start records a Job
 * entry in jobs_ under mutex_. Each thread marks its entry finished and wakes the engine loop, and
 * later starts join and drop finished entries. requestStop sets stopping_, wakes sleepFor callers
 * and signals the eventfd stopFd_. shutdown then waits on openMutex_, joins every thread and
 * clears the stop state, so the Worker can start jobs again.
 */
#include "foundation/Worker.h"

#include "foundation/LoopWakeup.h"

#include <spdlog/spdlog.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace Tarvoline::Zelk {

// If eventfd fails, stopFd_ is -1, and every use of it checks for that.
Worker::Worker(std::string name) : name_(std::move(name)), stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { }

Worker::~Worker()
{
    // All threads are joined before the descriptor they may be watching is closed.
    shutdown();
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

bool Worker::start(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return false;
    joinFinished();
    // std::list iterators stay valid while other entries are erased, so the thread can keep its
    // own entry as an iterator.
    auto entry = jobs_.emplace(jobs_.end());
    try {
        entry->thread = std::thread([this, entry, job = std::move(job)] {
            try {
                job();
            } catch (const std::exception& e) {
                spdlog::error("{}: a worker ended with an exception: {}", name_, e.what());
            } catch (...) {
                spdlog::error("{}: a worker ended with an exception", name_);
            }
            {
                std::lock_guard<std::mutex> finished(mutex_);
                // The flag is set under mutex_ because joinFinished reads it under the same lock.
                entry->finished = true;
            }
            // A job's result (a future it filled) is work for the engine loop, which may sleep.
            wakeEngineLoop();
        });
    } catch (const std::system_error& e) {
        // No thread was made, so the entry is removed and nothing is left for joinFinished to wait
        // on.
        jobs_.erase(entry);
        spdlog::error("{}: cannot start a thread: {}", name_, e.what());
        return false;
    }
    return true;
}

// Called with mutex_ held. A finished job has only its lock release left, so the join is short.
void Worker::joinFinished()
{
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (it->finished) {
            it->thread.join();
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
}

bool Worker::sleepFor(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // This returns true when the whole duration passed, and false as soon as a stop is requested,
    // including one that was already pending.
    return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

bool Worker::stopRequested() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

void Worker::requestStop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    // The notify happens after the lock is released, so woken sleepers can take mutex_ at once.
    wake_.notify_all();
    if (stopFd_ >= 0) {
        // Adding 1 to the eventfd counter makes stopFd_ readable until shutdown drains it.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(stopFd_, &one, sizeof one);
    }
}

void Worker::shutdown()
{
    requestStop();
    // Once the exclusive lock was held, no guarded work runs and none starts.
    {
        std::unique_lock<std::shared_mutex> closed(openMutex_);
    }
    std::list<Job> running;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Joins happen outside mutex_, because a finishing thread needs mutex_ to set its flag;
        // joining under the lock would deadlock.
        running.splice(running.end(), jobs_);
    }
    for (Job& job : running)
        job.thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    if (stopFd_ >= 0) {
        uint64_t count = 0;
        // Reading resets the eventfd counter to zero, so stopFd_ is no longer readable after the
        // reset.
        [[maybe_unused]] ssize_t read = ::read(stopFd_, &count, sizeof count);
    }
}

size_t Worker::threadCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Finished jobs that are not yet joined are still counted.
    return jobs_.size();
}

ErrorCode workerStartFailure() { return makeZelkError(ZelkErrorCode::GeneralFailure, "std::thread"); }

}  // namespace Tarvoline::Zelk
