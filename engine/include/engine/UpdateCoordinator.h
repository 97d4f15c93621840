#pragma once

#include "engine/UpdateCoordination.h"
#include "foundation/ErrorCode.h"
#include "ipc/UiStatePayloads.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

class INotificationPresenter;
class IUpdateHelperNotifier;
class UIStateAccessor;
struct EngineState;

// The engine's share of an installer's update (the update-helper exchange): keeps the request
// pending, shows who must quit, follows the module until nobody holds it and answers the update
// helper exactly once: done through the notice handed to advance, cancelled through the
// notifier. Reads who is connected from the engine state, keeps the shown request in the UI
// state and shows it through the presenter; all of them outlive it. Runs on the engine thread;
// only the module-lock checks run on a worker of its own, which the coordinator joins when it
// goes.
class UpdateCoordinator {
public:
    UpdateCoordinator(const EngineState& state, UIStateAccessor& uiState, INotificationPresenter& presenter,
                      IUpdateHelperNotifier& updateHelperNotifier);
    UpdateCoordinator(const UpdateCoordinator&) = delete;
    UpdateCoordinator& operator=(const UpdateCoordinator&) = delete;

    // An installer's request to free a module; replaces a pending one.
    void onShutdownForInstallationRequested(const RequestShutdownForInstallationMessage& request);
    // The user (or the GUI leaving) cancelled the request: the update helper is told once.
    void onShutdownForInstallationCancelled();
    // Answers a pending request with shutdownForInstallationCancelled (the engine is stopping).
    void cancelPendingShutdownRequest(const char* reason);
    // The update helper that made the pending request has gone: the request is forgotten as a
    // cancel would, but nobody is answered (another helper may be connected by now).
    void onRequesterGone();
    bool shutdownRequestPending() const { return shutdownRequest_.pending; }

    // Rebuilds the shown request and shows it (updatenotificationstate, or a launch).
    void refreshShutdownRequest();
    // Rebuilds the shown request into the UI state only.
    void rebuildShutdownRequest();
    // Adds the application name of every connected host, in senderID order.
    void listConnectedClients(ShownNames& names) const;
    // Adds the module's holders; gives how many holds were found (a process may hold it twice).
    unsigned listLockingProcesses(const std::string& modulePath, ShownNames& names) const;

    // One step of the engine's exit test: checks the module, completes a request nobody blocks
    // any more (calling shutdownDone, and the exit request when clients were to quit) and
    // cancels one still blocked when the GUI's grace has passed.
    void advance(const std::function<void()>& shutdownDone);
    // A request that only holders of its module blocked when the GUI quit waits out its grace.
    bool graceRunning() const { return shutdownRequest_.pending && shutdownRequest_.guiGoneGraceEnd.has_value(); }

    // How long until advance has something to do that no message brings: now for a request
    // nothing blocks any more, the next module-lock check of a held module, the end of the
    // GUI's grace. None while nothing is pending, and while a check runs (its worker wakes the
    // engine loop when it ends).
    std::optional<std::chrono::nanoseconds> untilNextTimer() const;
    // A module-lock check has started and not yet counted.
    bool moduleLockCheckRunning() const;

    // A client came or went: the shown list follows.
    void onClientsChanged();
    // The GUI connected: its connect answer carries the request. False with none pending.
    bool onGuiConnected();
    // The GUI went away: cancel a blocked request (after a grace when only holders block).
    void onGuiGone();

    void setExitRequestedCallback(std::function<void()> callback) { exitRequestedCallback_ = std::move(callback); }
    // Tests replace the /proc scan and the monotonic clock.
    void setModuleLockProbe(ModuleLockProbe probe) { moduleLockProbe_ = std::move(probe); }

private:
    // The shown request becomes the pending one's title and flag with these names.
    void setShownRequest(const ShownNames& names);
    // Once per request: what the GUI is shown of it was shortened.
    void noteShortened();
    void startModuleLockCheck();
    // Ends the pending request and takes it out of the UI state; answers nobody.
    void forgetRequest();

    const EngineState& state_;
    UIStateAccessor& uiState_;
    INotificationPresenter& presenter_;
    IUpdateHelperNotifier& updateHelperNotifier_;
    PendingShutdownRequest shutdownRequest_;
    ModuleLockProbe moduleLockProbe_;
    std::function<void()> exitRequestedCallback_;
    // The module-lock checks; the last member, so the first to go: a check never outlives the
    // request state it reports to.
    Worker moduleLockWorker_{"UpdateCoordinator"};
};

}  // namespace Tarvoline::Zelk
