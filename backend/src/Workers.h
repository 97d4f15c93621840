#pragma once

#include "foundation/ErrorCode.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace Tarvoline::Zelk::BackendWorkers {

// Runs body on a new detached thread and returns the future of its value. A thread that
// cannot start gives a future that already holds failValue (and an error line). onFinish
// runs once in either case, after the value is stored. Never throws.
template <typename Result, typename Body>
std::future<Result> runDetached(Body body, Result failValue, std::function<void()> onFinish = {})
{
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    try {
        std::thread([promise, body = std::move(body), onFinish]() mutable {
            try {
                promise->set_value(body());
            } catch (...) {
                try {
                    promise->set_exception(std::current_exception());
                } catch (...) {
                }
            }
            if (onFinish)
                onFinish();
        }).detach();
    } catch (const std::system_error& e) {
        spdlog::error("Worker: cannot start a thread: {}", e.what());
        if (onFinish)
            onFinish();
        std::promise<Result> ready;
        ready.set_value(std::move(failValue));
        return ready.get_future();
    }
    return future;
}

// The failure of an operation whose worker thread could not start.
inline ErrorCode threadStartFailure()
{
    return makeZelkError(ZelkErrorCode::GeneralFailure, "std::thread");
}

}  // namespace Tarvoline::Zelk::BackendWorkers
