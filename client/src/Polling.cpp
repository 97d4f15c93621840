/*
 * Waits on the calling thread by looping poll, done and sleep, and turns a deadline into a socket
 * time-out in milliseconds.
 */
#include "client/Polling.h"

#include <algorithm>
#include <cstdint>
#include <thread>

namespace Tarvoline::Zelk {

bool pollUntil(const std::function<void()>& poll, const std::function<bool()>& done,
               std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds period)
{
    while (true) {
        poll();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(period);
    }
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A past deadline gives 1, never 0 or negative; a very distant one is capped at INT32_MAX so
    // the cast cannot overflow.
    return static_cast<int>(std::clamp<int64_t>(left.count(), 1, INT32_MAX));
}

}  // namespace Tarvoline::Zelk
