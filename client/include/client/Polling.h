#pragma once

#include <chrono>
#include <functional>

namespace Tarvoline::Zelk {

// Calls poll, then done, every period until done holds or the deadline passes; done's last
// answer. Runs on the calling thread; poll runs at least once.
bool pollUntil(const std::function<void()>& poll, const std::function<bool()>& done,
               std::chrono::steady_clock::time_point deadline,
               std::chrono::milliseconds period = std::chrono::milliseconds(10));

// Milliseconds from now to the deadline, at least 1 (for socket time-outs).
int millisecondsUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace Tarvoline::Zelk
