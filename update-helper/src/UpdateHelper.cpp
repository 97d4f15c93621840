#include "update-helper/UpdateHelper.h"

#include "client/EngineLocator.h"
#include "foundation/LogRecord.h"
#include "foundation/Logging.h"
#include "foundation/ProcessChecks.h"
#include "update-helper/UpdateHelperChannel.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <thread>

namespace Tarvoline::Zelk {

namespace {

void logModuleState(const std::string& module, bool loaded)
{
    spdlog::info("ZelkUpdateHelper module: '{}' is {}loaded.", module, loaded ? "" : "not ");
}

// The exchange itself, once the engine's suffix is known.
ErrorCode exchange(UpdateHelperOptions& options, EngineLocator& locator, const std::string& suffix,
                   const ShutdownWaitTimings& timings)
{
    auto channel = std::make_unique<UpdateHelperChannel>(options, suffix);
    if (ErrorCode connected = channel->connect(); connected.failed())
        return connected;
    options.shutdownState = ShutdownState::RequestPending;

    const RequestShutdownForInstallationMessage request{options.title, options.checkModule, options.shutdownForUpdate};
    auto send = [&] {
        ErrorCode sent = channel->sendShutdownRequest(request);
        if (sent.failed())
            logRecord(spdlog::level::err, "ZelkUpdateHelper: error: sending request to TLE for shutdown failed. {}",
                      sent);
        return sent;
    };
    if (ErrorCode sent = send(); sent.failed())
        return sent;

    auto nextLivenessCheck = std::chrono::steady_clock::now() + timings.livenessPeriod;
    uint64_t endedSeen = channel->endedConnections();
    bool resentLogged = false;
    bool engineGone = false;
    while (options.shutdownState == ShutdownState::RequestPending) {
        // Read before the poll: an answer the engine sent before a connection ended is taken
        // by this poll, so an ended connection seen here had nothing more to say.
        const uint64_t ended = channel->endedConnections();
        if (ErrorCode polled = channel->poll(); polled.failed()) {
            logRecord(spdlog::level::err, "ZelkUpdateHelper: error: polling ipc messages failed. {}", polled);
            return polled;
        }
        if (options.shutdownState != ShutdownState::RequestPending || engineGone)
            break;
        // An engine that died cannot answer: after it lost its lock, one more poll takes an
        // answer it sent just before the end.
        const bool connectionEnded = ended != endedSeen;
        if (connectionEnded || std::chrono::steady_clock::now() >= nextLivenessCheck) {
            engineGone = !locator.stillRunning(suffix);
            nextLivenessCheck = std::chrono::steady_clock::now() + timings.livenessPeriod;
            if (engineGone)
                continue;
        }
        // The engine closed a connection without answering: while it serves another helper it
        // closes every other connection unread. The request goes again on the next one; the
        // engine answers once whichever copy it takes.
        if (connectionEnded) {
            endedSeen = ended;
            if (!resentLogged) {
                spdlog::info("ZelkUpdateHelper: Tarvoline Dudever Aduriz did not take the request, it may be "
                             "coordinating another update; waiting for its turn.");
                resentLogged = true;
            }
            if (ErrorCode sent = send(); sent.failed())
                return sent;
        }
        std::this_thread::sleep_for(timings.pollPeriod);
    }
    channel.reset();

    switch (options.shutdownState) {
    case ShutdownState::Done:
        if (options.shutdownForUpdate)
            spdlog::info("ZelkUpdateHelper: TLE shutdown finished. Installation can proceed.");
        return {};
    case ShutdownState::Cancelled:
        if (options.shutdownForUpdate)
            spdlog::info("ZelkUpdateHelper: user canceled quit of TLE clients. Installation of TAM update can't "
                         "proceed.");
        return makeZelkError(ZelkErrorCode::LicenseEngineNotQuitBeforeUpdate);
    default:
        spdlog::info("ZelkUpdateHelper: Tarvoline Dudever Aduriz ended before it answered.");
        return makeZelkError(ZelkErrorCode::IpcFailure, "requestShutdownForInstallation",
                             "the engine ended before it answered");
    }
}

// Whether the run asks for any exchange or check. One that does not (no option, only --help,
// -h, a title or an unknown option) writes no log: each new log pushes the oldest of the kept
// ones out, and an installer's last real run must not go for calls that did nothing.
bool doesSomething(const UpdateHelperOptions& options)
{
    return options.shutdownForUpdate || options.shutdownModuleProcesses || !options.checkModule.empty() ||
           !options.checkProcess.empty();
}

}  // namespace

ErrorCode requestShutdownForUpdate(UpdateHelperOptions& options, EngineLocator& locator,
                                   const ShutdownWaitTimings& timings)
{
    std::optional<std::string> running = locator.find();
    std::string suffix = running.value_or("");
    if (!running && !options.checkModule.empty()) {
        const bool loaded = findProcessesUsingFile(options.checkModule, nullptr);
        logModuleState(options.checkModule, loaded);
        if (!loaded)
            options.shutdownModuleProcesses = false;  // nothing to release
    }
    if (running) {
        spdlog::info("ZelkUpdateHelper: Tarvoline Dudever Aduriz is running. Clients need to quit before being able "
                     "to update.");
    } else if (options.shutdownModuleProcesses) {
        if (ErrorCode launched = locator.launchAndWait(suffix, std::chrono::milliseconds(100), timings.launchLimit);
            launched.failed()) {
            spdlog::info("ZelkUpdateHelper: Tarvoline Dudever Aduriz could not be started.");
            return launched;
        }
    } else {
        spdlog::info("ZelkUpdateHelper: Tarvoline Dudever Aduriz is not running.");
        return {};
    }
    if (options.shutdownForUpdate)
        spdlog::info("Clients need to quit before being able to update.");
    return exchange(options, locator, suffix, timings);
}

UpdateHelperActions defaultUpdateHelperActions()
{
    UpdateHelperActions actions;
    actions.requestShutdown = [](UpdateHelperOptions& options) {
        EngineLocator locator;
        return requestShutdownForUpdate(options, locator);
    };
    actions.isModuleLoaded = [](const std::string& module) { return findProcessesUsingFile(module, nullptr); };
    actions.isProcessRunning = [](const std::string& name) { return isProcessRunning(name); };
    actions.startLogging = [] { initLogging("zelkupdatehelper", true, false); };
    return actions;
}

int runUpdateHelper(UpdateHelperOptions& options, const std::vector<std::string>& arguments,
                    const UpdateHelperActions& actions)
{
    const std::optional<std::string> lacking = parseUpdateHelperOptions(arguments, options);
    if (lacking || doesSomething(options))
        actions.startLogging();
    if (lacking) {
        spdlog::error("ZelkUpdateHelper: option {} needs a value", *lacking);
        printUpdateHelperUsage();
        return kFailed;
    }
    // The usage answers --help; whatever else was asked is still done and decides the exit
    // code, so that "--help" beside a check never reads as "may proceed" unchecked.
    if (options.showUsage)
        printUpdateHelperUsage();
    if (options.shutdownForUpdate || options.shutdownModuleProcesses) {
        ErrorCode result = actions.requestShutdown(options);
        // Only the engine's own "not quit" is the user's decision; the same number from nng or
        // the system is a broken exchange.
        if (result.is(ZelkErrorCode::LicenseEngineNotQuitBeforeUpdate))
            return kBlocked;
        if (result.failed()) {
            spdlog::error("ZelkUpdateHelper error: {}", result.value());
            return kFailed;
        }
    }
    if (!options.checkModule.empty()) {
        const bool loaded = actions.isModuleLoaded(options.checkModule);
        logModuleState(options.checkModule, loaded);
        if (loaded)
            return kBlocked;
    }
    if (options.checkProcess.empty())
        return kMayProceed;
    const bool runs = actions.isProcessRunning(options.checkProcess);
    spdlog::info("ZelkUpdateHelper process: '{}' is {}loaded.", options.checkProcess, runs ? "" : "not ");
    return runs ? kBlocked : kMayProceed;
}

}  // namespace Tarvoline::Zelk
