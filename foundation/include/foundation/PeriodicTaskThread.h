#pragma once

#include "foundation/PeriodicTask.h"

namespace Tarvoline::Zelk {

// The keep-alive thread of the bundles and the desktop application: every period (45 s unless
// given) the thread runs the check and, while it holds, the task; the first time the check
// fails, or either throws, the thread ends by itself. stop (and the destructor) wake the thread
// and join it; it is never detached.
class PeriodicTaskThread : public PeriodicTask {
public:
    static constexpr std::chrono::milliseconds kDefaultPeriod{45000};

    PeriodicTaskThread(std::function<void()> task, std::function<bool()> check,
                       std::chrono::milliseconds period = kDefaultPeriod)
        : PeriodicTask(period, std::move(task), std::move(check))
    {
    }

    // Whether the loop has ended (stopped, or the check failed).
    bool finished() const { return ended(); }
};

}  // namespace Tarvoline::Zelk
