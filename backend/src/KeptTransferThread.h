#pragma once

#include "backend/LibCurlTransfer.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Tarvoline::Zelk {

// The thread that single requests with a kept answer run on, one at a time: requests that follow
// one another skip the start of a thread of their own. A request that finds it busy (or a
// thread that cannot start) goes to a thread of its own as before. The thread ends after a
// second without a request, so an idle program keeps none, and when stopped, after the job it
// runs (shutdown has aborted a held transfer by then).
struct LibCurlTransfer::KeptThread {
    static constexpr std::chrono::seconds kIdleWait{1};

    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> job;
    bool busy = false;  // a job is handed over or runs
    bool alive = false;  // the thread is in its loop
    bool stopping = false;
    std::thread thread;

    ~KeptThread() { stop(); }

    // Takes the job (leaving `next` empty) unless busy or stopping.
    bool tryRun(std::function<void()>& next);

    void loop();

    void stop();
};

}  // namespace Tarvoline::Zelk
