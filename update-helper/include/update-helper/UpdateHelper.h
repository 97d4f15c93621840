#pragma once

#include "foundation/ErrorCode.h"
#include "update-helper/UpdateHelperOptions.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

class EngineLocator;

// The helper's exit codes.
enum UpdateHelperExit : int {
    kMayProceed = 0,
    kBlocked = 1,  // a module loaded, a process running, or the user cancelled
    kFailed = 2,
};

// How requestShutdownForUpdate waits. The defaults are the program's.
struct ShutdownWaitTimings {
    std::chrono::milliseconds pollPeriod{10};
    // How often the engine's instance lock is checked while waiting for its answer.
    std::chrono::milliseconds livenessPeriod{1000};
    // Longest wait for an engine the helper launched to take its lock.
    std::chrono::milliseconds launchLimit{20000};
};

// Finds the user's engine (or starts it when a loaded module must be freed), asks it to have
// the applications quit and waits for its answer. Success when done or when nothing had to be
// asked; LicenseEngineNotQuitBeforeUpdate (17) when the user cancelled; IpcFailure (13) when the
// engine ended without answering; the failing step's error otherwise. Logs the helper's lines.
ErrorCode requestShutdownForUpdate(UpdateHelperOptions& options, EngineLocator& locator,
                                   const ShutdownWaitTimings& timings = {});

// What runUpdateHelper does through injected functions (tests replace them).
struct UpdateHelperActions {
    std::function<ErrorCode(UpdateHelperOptions&)> requestShutdown;
    std::function<bool(const std::string&)> isModuleLoaded;
    std::function<bool(const std::string&)> isProcessRunning;
    // Sets up the log, before anything is logged.
    std::function<void()> startLogging;
};

// The real actions: the engine exchange above with its own locator, the checks of /proc, and
// the helper's log file with the console.
UpdateHelperActions defaultUpdateHelperActions();

// The whole program: the exit code. The log is started first, except for a command line that
// asks for the usage and nothing else: that run writes no log file, and the last run's log
// stays the current one.
int runUpdateHelper(UpdateHelperOptions& options, const std::vector<std::string>& arguments,
                    const UpdateHelperActions& actions = defaultUpdateHelperActions());

}  // namespace Tarvoline::Zelk
