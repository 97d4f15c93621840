#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace Tarvoline::Zelk {

// Shared by a service and the detached workers it starts. A worker touches the engine's objects
// (file system, crypto provider, ...) only inside runIfOpen; the service closes the guard before
// those objects go. close() waits for the work in progress, and afterwards no worker runs any.
// Workers do not wait for each other.
class WorkerGuard {
public:
    static std::shared_ptr<WorkerGuard> create() { return std::make_shared<WorkerGuard>(); }

    // Runs work and returns true while the guard is open; false, without running it, once closed.
    template <typename Work>
    bool runIfOpen(Work&& work)
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        if (closed_)
            return false;
        std::forward<Work>(work)();
        return true;
    }

    // Waits for the work in progress; no work runs afterwards.
    void close()
    {
        std::unique_lock<std::shared_mutex> lock(mutex_);
        closed_ = true;
    }

private:
    std::shared_mutex mutex_;
    bool closed_ = false;
};

}  // namespace Tarvoline::Zelk
