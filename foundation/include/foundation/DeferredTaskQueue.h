#pragma once

#include <cstddef>
#include <deque>
#include <functional>

namespace Tarvoline::Zelk {

// One step that waits for something: `isReady` only looks (a future is ready, a service is
// idle) and neither blocks nor posts; `run` is called once, after `isReady` answered true.
// Both are always set.
struct DeferredTask {
    std::function<bool()> isReady;
    std::function<void()> run;
};

// Waiting steps in posting order, polled once per engine-loop pass. Used on one thread only.
class DeferredTaskQueue {
public:
    // Appends the task at the back.
    void post(DeferredTask task);
    void post(std::function<bool()> isReady, std::function<void()> run);

    // One pass: takes every ready task out (the others keep their order), then runs the taken
    // tasks in queue order. Tasks posted meanwhile wait for the next pass. A pass that ran a task
    // while others still wait signals the engine loop, so that the next pass follows at once.
    void runReady();

    bool empty() const { return tasks_.empty(); }
    std::size_t size() const { return tasks_.size(); }

private:
    std::deque<DeferredTask> tasks_;
};

}  // namespace Tarvoline::Zelk
