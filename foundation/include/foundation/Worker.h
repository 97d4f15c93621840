#pragma once

#include "foundation/ErrorCode.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>

namespace Tarvoline::Zelk {

// The background threads of one owner. Each job runs on a thread of its own; the owner holds the
// Worker as a member and its destructor (or an earlier shutdown()) asks every job to stop and joins
// them all, so no job outlives the owner and none touches it afterwards.
// A job learns of the stop through stopRequested(), sleepFor() (woken at once) or stopDescriptor()
// (for jobs that wait in poll). A job touches the owner's objects only inside runIfOpen: shutdown
// waits for the one piece of work in progress and no later piece runs; a job that finds the worker
// stopping gives up with a failure.
// After shutdown() the worker takes new jobs again (an owner may shut down and start once more).
// Thread-safe; shutdown() must not be called from one of its own jobs.
class Worker {
public:
    // name: how error lines call the owner.
    explicit Worker(std::string name);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs job on a new thread. False (with an error line) when the thread cannot start or the
    // worker is shutting down; the job then never runs.
    bool start(std::function<void()> job);

    // Runs body on a new thread and gives the future of its value (an exception it throws goes
    // into the future). A job that cannot start gives a future that already holds failValue.
    template <typename Result, typename Body>
    std::future<Result> run(Body body, Result failValue)
    {
        auto promise = std::make_shared<std::promise<Result>>();
        std::future<Result> future = promise->get_future();
        // Held by a pointer: a job must be copyable, a body (owning a future, say) need not be.
        auto held = std::make_shared<Body>(std::move(body));
        bool started = start([promise, held] {
            try {
                promise->set_value((*held)());
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        if (!started)
            promise->set_value(std::move(failValue));
        return future;
    }

    // Runs work and returns true unless a stop was asked for; false, without running it, after.
    template <typename Work>
    bool runIfOpen(Work&& work)
    {
        std::shared_lock<std::shared_mutex> lock(openMutex_);
        if (stopRequested())
            return false;
        std::forward<Work>(work)();
        return true;
    }

    // Sleeps for the duration; false as soon as a stop is asked for (at once if it was).
    bool sleepFor(std::chrono::milliseconds duration);
    bool stopRequested() const;
    // An eventfd that turns readable once a stop is asked for; -1 if none could be made (then
    // callers poll with a timeout and check stopRequested()).
    int stopDescriptor() const { return stopFd_; }

    // Asks every job to stop without waiting for them.
    void requestStop();
    // Asks every job to stop, waits for the guarded work in progress, joins every thread.
    void shutdown();
    // Threads started and not yet joined.
    size_t threadCount() const;

private:
    struct Job {
        std::thread thread;
        bool finished = false;
    };
    void joinFinished();

    const std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::list<Job> jobs_;
    bool stopping_ = false;
    std::shared_mutex openMutex_;
    int stopFd_ = -1;
};

// The failure of an operation whose worker thread could not start.
ErrorCode workerStartFailure();

}  // namespace Tarvoline::Zelk
