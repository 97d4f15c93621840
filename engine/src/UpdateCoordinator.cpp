#include "engine/UpdateCoordinator.h"

#include "engine/EngineState.h"
#include "engine/NotificationPresenter.h"
#include "engine/ServiceListeners.h"
#include "engine/UIStateAccessor.h"
#include "foundation/LoopWakeup.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace Tarvoline::Zelk {

void ShownNames::add(const std::string& name)
{
    std::string shown = shownText(name, kMaxShownNameBytes, shortened_);
    if (std::find(names_.begin(), names_.end(), shown) != names_.end())
        return;
    if (names_.size() == kMaxShownNames) {
        shortened_ = true;
        return;
    }
    names_.push_back(std::move(shown));
}

std::future<ModuleLockCount> moduleLockCheckTask(Worker& worker, uint64_t requestId, std::string modulePath,
                                                 ModuleLockProbe::ScanFunction scan)
{
    // On the worker rather than std::async: the future of std::async would make whoever drops
    // it wait for the scan. The job owns copies of everything it reads. A check that cannot start
    // is a failed check (never a count of nobody), and the next pass starts another.
    auto promise = std::make_shared<std::promise<ModuleLockCount>>();
    std::future<ModuleLockCount> result = promise->get_future();
    bool started = worker.start([promise, requestId, path = std::move(modulePath), scan = std::move(scan)] {
        try {
            std::vector<std::string> names;
            if (!path.empty())
                scan(path, &names);
            promise->set_value(ModuleLockCount{requestId, static_cast<unsigned>(names.size())});
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (!started)
        promise->set_exception(std::make_exception_ptr(std::runtime_error("the check could not start")));
    return result;
}

UpdateCoordinator::UpdateCoordinator(const EngineState& state, UIStateAccessor& uiState,
                                     INotificationPresenter& presenter, IUpdateHelperNotifier& updateHelperNotifier)
    : state_(state), uiState_(uiState), presenter_(presenter), updateHelperNotifier_(updateHelperNotifier)
{
}

void UpdateCoordinator::listConnectedClients(ShownNames& names) const
{
    for (const auto& [senderID, entry] : state_.clientSessions)
        names.add(entry.applicationName);
}

unsigned UpdateCoordinator::listLockingProcesses(const std::string& modulePath, ShownNames& names) const
{
    if (modulePath.empty())
        return 0;
    std::vector<std::string> found;
    moduleLockProbe_.scan(modulePath, &found);
    for (const auto& name : found)
        names.add(name);
    return static_cast<unsigned>(found.size());
}

void UpdateCoordinator::setShownRequest(const ShownNames& names)
{
    if (names.shortened())
        noteShortened();
    const PendingShutdownRequest& r = shutdownRequest_;
    uiState_.setShutdownRequest(ShutdownRequest{r.title, names.names(), r.shutdownZelkClients});
}

void UpdateCoordinator::noteShortened()
{
    if (std::exchange(shutdownRequest_.shortenedLogged, true))
        return;
    spdlog::warn("Shortened the shutdown request for the GUI: its title to at most {} bytes, the applications it "
                 "lists to {} names of at most {} bytes",
                 kMaxShownTitleBytes, kMaxShownNames, kMaxShownNameBytes);
}

void UpdateCoordinator::onShutdownForInstallationRequested(const RequestShutdownForInstallationMessage& request)
{
    spdlog::info("Shutdown request for TAM update");
    PendingShutdownRequest& r = shutdownRequest_;
    // A request replaces the one pending; a check still running for that one keeps its place
    // (one check at a time) but its count is dropped when it arrives.
    r.pending = true;
    r.modulePath = request.module;
    r.shutdownZelkClients = request.shutdownZelkClients;
    ++r.requestId;
    r.noClientsLogged = false;
    r.shortenedLogged = false;
    r.guiGoneGraceEnd.reset();
    r.lockingProcessCount = 0;
    r.lastLockingProcessCount = 0;

    // Only a peer speaking the transport itself could send a longer title; the GUI still has
    // to be able to take every message that carries it.
    bool titleShortened = false;
    r.title = shownText(request.title, kMaxShownTitleBytes, titleShortened);
    if (titleShortened)
        noteShortened();

    ShownNames processes;
    if (r.shutdownZelkClients)
        listConnectedClients(processes);
    if (!r.modulePath.empty()) {
        spdlog::info("Checking module for update: {}", r.modulePath);
        unsigned count = listLockingProcesses(r.modulePath, processes);
        r.lockingProcessCount = count;
        r.lastLockingProcessCount = count;
        if (count > 0) {
            spdlog::info("Module is locked by other processes");
        } else {
            spdlog::info("Module is free");
            r.modulePath.clear();
        }
    }
    if (!processes.names().empty() || (r.shutdownZelkClients && state_.guiConnected)) {
        setShownRequest(processes);
        refreshShutdownRequest();
    }
}

void UpdateCoordinator::rebuildShutdownRequest()
{
    const PendingShutdownRequest& r = shutdownRequest_;
    ShownNames shown;
    if (r.shutdownZelkClients)
        listConnectedClients(shown);
    if (!r.modulePath.empty())
        listLockingProcesses(r.modulePath, shown);
    setShownRequest(shown);
}

void UpdateCoordinator::refreshShutdownRequest()
{
    rebuildShutdownRequest();
    presenter_.showNotifications(uiState_.uiState().notificationsState);
}

void UpdateCoordinator::startModuleLockCheck()
{
    PendingShutdownRequest& r = shutdownRequest_;
    auto now = moduleLockProbe_.now();
    if (!r.moduleLockCheck.valid()) {
        if (r.lastCheckStart && now - *r.lastCheckStart < kModuleLockCheckInterval)
            return;
        r.lastCheckStart = now;
        r.moduleLockCheck = moduleLockCheckTask(moduleLockWorker_, r.requestId, r.modulePath, moduleLockProbe_.scan);
    }
    // Never waits: the check's worker wakes the engine loop when it ends, and the pass that
    // follows takes the count.
    if (r.moduleLockCheck.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    ModuleLockCount result;
    try {
        result = r.moduleLockCheck.get();
    } catch (const std::exception& e) {
        r.moduleLockCheck = {};
        spdlog::error("Module lock check failed: {}", e.what());
        return;
    }
    r.moduleLockCheck = {};
    if (result.requestId != r.requestId || !r.pending)
        return;  // counted for a request that was replaced or cancelled meanwhile
    r.lockingProcessCount = result.count;
    if (result.count != r.lastLockingProcessCount) {
        r.lastLockingProcessCount = result.count;
        if (state_.guiConnected)
            refreshShutdownRequest();
    }
}

std::optional<std::chrono::nanoseconds> UpdateCoordinator::untilNextTimer() const
{
    const PendingShutdownRequest& r = shutdownRequest_;
    if (!r.pending)
        return std::nullopt;
    // A request that nothing blocks any more (a free module, the clients and the GUI gone in the
    // pass that just ended) is completed by the very next pass.
    const bool waitsForClients = r.shutdownZelkClients && (state_.clientsConnected || state_.guiConnected);
    if (r.modulePath.empty() && !waitsForClients)
        return std::chrono::nanoseconds(0);
    EarliestTimer next;
    const auto now = moduleLockProbe_.now();
    if (!r.modulePath.empty()) {
        if (!r.moduleLockCheck.valid())
            next.consider(r.lastCheckStart ? *r.lastCheckStart + kModuleLockCheckInterval - now
                                           : std::chrono::nanoseconds(0));
        else if (!moduleLockCheckRunning())
            next.consider(std::chrono::nanoseconds(0));  // counted already, its wake-up long taken
    }
    if (r.guiGoneGraceEnd)
        next.consider(*r.guiGoneGraceEnd - now);
    return next.earliest();
}

bool UpdateCoordinator::moduleLockCheckRunning() const
{
    const std::future<ModuleLockCount>& check = shutdownRequest_.moduleLockCheck;
    return check.valid() && check.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void UpdateCoordinator::advance(const std::function<void()>& shutdownDone)
{
    PendingShutdownRequest& r = shutdownRequest_;
    if (!r.pending)
        return;
    bool blocked = false;
    if (!r.modulePath.empty()) {
        startModuleLockCheck();
        blocked = true;
        if (r.lockingProcessCount == 0) {
            spdlog::info("No processes are locking '{}' anymore", r.modulePath);
            r.modulePath.clear();
            blocked = false;
        }
    }
    if (r.shutdownZelkClients) {
        if (state_.clientsConnected || state_.guiConnected) {
            blocked = true;
        } else if (!r.noClientsLogged) {
            spdlog::info("Shutdown request was completed, no clients connected anymore.");
            r.noClientsLogged = true;
        }
    }
    if (blocked) {
        // The GUI left while only the module's holders blocked: they had the grace to let go.
        if (r.guiGoneGraceEnd && !state_.guiConnected && moduleLockProbe_.now() >= *r.guiGoneGraceEnd) {
            spdlog::info("Module '{}' is still in use after the GUI exited", r.modulePath);
            onShutdownForInstallationCancelled();
        }
        return;
    }
    spdlog::info("Shutdown request done.");
    r.pending = false;
    r.guiGoneGraceEnd.reset();
    uiState_.clearShutdownRequest();
    if (shutdownDone)
        shutdownDone();
    if (r.shutdownZelkClients && exitRequestedCallback_)
        exitRequestedCallback_();
}

void UpdateCoordinator::forgetRequest()
{
    PendingShutdownRequest& r = shutdownRequest_;
    r.pending = false;
    r.modulePath.clear();
    r.shutdownZelkClients = false;
    r.guiGoneGraceEnd.reset();
    uiState_.clearShutdownRequest();
}

void UpdateCoordinator::onShutdownForInstallationCancelled()
{
    if (!shutdownRequest_.pending)
        return;
    forgetRequest();
    updateHelperNotifier_.notifyShutdownForInstallationCancelled();
}

void UpdateCoordinator::onRequesterGone()
{
    if (!shutdownRequest_.pending)
        return;
    spdlog::info("The update helper that asked for the shutdown has gone; forgetting its request");
    forgetRequest();
}

void UpdateCoordinator::cancelPendingShutdownRequest(const char* reason)
{
    if (!shutdownRequest_.pending)
        return;
    spdlog::info("Cancelling the pending shutdown request: {}", reason);
    onShutdownForInstallationCancelled();
}

void UpdateCoordinator::onClientsChanged()
{
    if (shutdownRequest_.pending)
        refreshShutdownRequest();
}

bool UpdateCoordinator::onGuiConnected()
{
    if (!shutdownRequest_.pending)
        return false;
    // The connect answer itself carries the request: showing it now would launch a second
    // desktop application, since this one does not count as connected yet.
    shutdownRequest_.guiGoneGraceEnd.reset();
    rebuildShutdownRequest();
    return true;
}

void UpdateCoordinator::onGuiGone()
{
    PendingShutdownRequest& r = shutdownRequest_;
    if (!r.pending)
        return;
    if (r.shutdownZelkClients && state_.clientsConnected) {
        onShutdownForInstallationCancelled();
        return;
    }
    // The desktop application may itself have had the module mapped until it ended; the
    // request stays pending for a grace and is cancelled only when still blocked after it.
    if (!r.modulePath.empty() && moduleLockProbe_.scan(r.modulePath, nullptr))
        r.guiGoneGraceEnd = moduleLockProbe_.now() + kGuiGoneGrace;
}

}  // namespace Tarvoline::Zelk
