#include "KeptTransferThread.h"

#include "foundation/LoopWakeup.h"

#include <system_error>

namespace Tarvoline::Zelk {

bool LibCurlTransfer::KeptThread::tryRun(std::function<void()>& next)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (busy || stopping)
        return false;
    if (!alive) {
        // One that ended after its idle wait has left its loop: the join is short.
        if (thread.joinable())
            thread.join();
        try {
            thread = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
            return false;
        }
        alive = true;
    }
    busy = true;
    job = std::move(next);
    wake.notify_one();
    return true;
}

void LibCurlTransfer::KeptThread::loop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait_for(lock, kIdleWait, [this] { return job || stopping; });
        if (!job) {
            alive = false;
            return;
        }
        std::function<void()> next = std::move(job);
        job = nullptr;
        lock.unlock();
        next();
        next = nullptr;  // what the job holds goes before its end is told
        // Its answer (a future it filled) is work for the engine loop, which may sleep.
        wakeEngineLoop();
        lock.lock();
        busy = false;
    }
}

void LibCurlTransfer::KeptThread::stop()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        wake.notify_all();
        ending = std::move(thread);
    }
    if (ending.joinable())
        ending.join();
    std::lock_guard<std::mutex> lock(mutex);
    stopping = false;
    alive = false;
    busy = false;
}

}  // namespace Tarvoline::Zelk
