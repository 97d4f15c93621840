#pragma once

#include "foundation/ApplicationLauncher.h"
#include "foundation/ErrorCode.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// Finds the user's engine through its instance lock and starts it on request. Every engine
// address carries the "_<pid>" suffix this reports. Any thread may use an instance, one at a
// time; the launcher given at construction must outlive it. Logs nothing: callers log their
// own lines around these steps.
class EngineLocator {
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // Uses a launcher of its own.
    EngineLocator();
    // now: the clock that bounds launchAndWait (tests give their own).
    explicit EngineLocator(ApplicationLauncher& launcher, Now now = std::chrono::steady_clock::now);
    ~EngineLocator();
    EngineLocator(const EngineLocator&) = delete;
    EngineLocator& operator=(const EngineLocator&) = delete;

    // The suffix of the live lock holder, or none.
    std::optional<std::string> find();

    // Starts the engine (unless one runs) and asks every period until the lock holder is seen,
    // at most until limit has passed since the launch began (the launcher's own wait for the
    // lock counts). Success: suffix = the holder's. The launcher's failure as it is;
    // StartLicenseEngineFailed when no holder appeared within the limit.
    ErrorCode launchAndWait(std::string& suffix, std::chrono::milliseconds period, std::chrono::milliseconds limit);

    // Whether the engine with this suffix still holds the lock: a bare pid could have been
    // reused by another process, a new engine has another suffix.
    bool stillRunning(const std::string& suffix);

    // The pid in a "_<pid>" suffix, or 0.
    static long pidOf(const std::string& suffix);

private:
    std::unique_ptr<ApplicationLauncher> ownLauncher_;
    ApplicationLauncher& launcher_;
    Now now_;
};

}  // namespace Tarvoline::Zelk
