/*
 * Keeps the pool's idle handles under its mutex: take hands out the newest kept handle for an
 * origin, giveBack resets a handle and keeps it or cleans it up, and close empties the pool for
 * good. Library cleanup always runs outside the lock.
 */
#include "CurlHandlePool.h"

#include "CurlLibrary.h"

namespace Tarvoline::Zelk {

CURL* LibCurlTransfer::HandlePool::take(const std::string& origin)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Searching from the back picks the handle returned most recently for this origin;
    // std::next(it).base() is the forward iterator to that entry.
    for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
        if (it->origin == origin) {
            CURL* handle = it->handle;
            idle.erase(std::next(it).base());
            return handle;
        }
    }
    return nullptr;
}

void LibCurlTransfer::HandlePool::giveBack(CURL* handle, std::string origin)
{
    // Reset first: the handle must keep no pointer into the transfer that used it.
    curlFunctions()->easy_reset(handle);
    CURL* evicted = handle;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!closed) {
            evicted = nullptr;
            // At kMaxIdle the oldest entry at the front is evicted; once closed, the handle given
            // back is itself the one cleaned up.
            if (idle.size() >= kMaxIdle) {
                evicted = idle.front().handle;
                idle.erase(idle.begin());
            }
            idle.push_back({handle, std::move(origin)});
        }
    }
    if (evicted)
        curlFunctions()->easy_cleanup(evicted);
}

void LibCurlTransfer::HandlePool::close()
{
    std::vector<Idle> closing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        // Swapped out under the lock and cleaned up afterwards, so easy_cleanup never runs with
        // the mutex held.
        closing.swap(idle);
    }
    for (Idle& entry : closing)
        curlFunctions()->easy_cleanup(entry.handle);
}

}  // namespace Tarvoline::Zelk
