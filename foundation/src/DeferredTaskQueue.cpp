#include "foundation/DeferredTaskQueue.h"

#include "foundation/LoopWakeup.h"

#include <utility>
#include <vector>

namespace Tarvoline::Zelk {

void DeferredTaskQueue::post(DeferredTask task)
{
    tasks_.push_back(std::move(task));
    // Its readiness may hold already: the loop's next wait returns at once.
    wakeEngineLoop();
}

void DeferredTaskQueue::post(std::function<bool()> isReady, std::function<void()> run)
{
    post(DeferredTask{std::move(isReady), std::move(run)});
}

void DeferredTaskQueue::runReady()
{
    // One walk: the ready tasks' runs are taken out, the waiting tasks close up in their order
    // (no erase in the middle, so a pass stays linear in the queue's length).
    std::vector<std::function<void()>> ready;
    auto keep = tasks_.begin();
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->isReady()) {
            ready.push_back(std::move(it->run));
        } else {
            if (keep != it)
                *keep = std::move(*it);
            ++keep;
        }
    }
    tasks_.erase(keep, tasks_.end());
    for (auto& run : ready)
        run();
    // What ran may have made a waiting task ready without any signal (a promise it kept that
    // another task waits on): the loop looks once more at once instead of at its next poll.
    if (!ready.empty() && !tasks_.empty())
        wakeEngineLoop();
}

}  // namespace Tarvoline::Zelk
