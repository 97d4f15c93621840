#include "foundation/DeferredTaskQueue.h"

#include <utility>
#include <vector>

namespace Tarvoline::Zelk {

void DeferredTaskQueue::post(DeferredTask task)
{
    tasks_.push_back(std::move(task));
}

void DeferredTaskQueue::post(std::function<bool()> isReady, std::function<void()> run)
{
    tasks_.push_back(DeferredTask{std::move(isReady), std::move(run)});
}

void DeferredTaskQueue::runReady()
{
    std::vector<std::function<void()>> ready;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->isReady()) {
            ready.push_back(std::move(it->run));
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& run : ready)
        run();
}

}  // namespace Tarvoline::Zelk
