#pragma once

#include "foundation/ApplicationLauncher.h"
#include "engine/NotificationPresenter.h"
#include "foundation/ErrorCode.h"
#include "ipc/UiStatePayloads.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

class DeferredTaskQueue;
class IGuiNotifier;
class UIStateAccessor;
struct DiagSettings;
struct EngineState;

// Whether the desktop application is there, or on its way: launches (to open it, or to show
// notifications), the notifications a client or the engine asks to show, and the wait for a
// desktop application launched to show them. Runs on the engine thread only; everything handed
// to the constructor outlives it, and the GUI link may be empty.
//
// The wait never blocks: a launch to show notifications starts it, and it ends exactly once, at
// the desktop application's connect (onGuiConnected) or at its deadline (a deferred task of the
// queue it is given), whichever comes first. What was handed to afterGuiLaunchWait runs then.
class GuiPresence : public INotificationPresenter {
public:
    GuiPresence(const EngineState& state, UIStateAccessor& uiState, const std::shared_ptr<IGuiNotifier>& guiNotifier,
                DeferredTaskQueue& deferredTasks, const DiagSettings& diagSettings);
    GuiPresence(const GuiPresence&) = delete;
    GuiPresence& operator=(const GuiPresence&) = delete;

    // Launches the desktop application without waiting for it.
    void launchActivationManager();
    // True from a launch until the desktop application connects, leaves, or 60 s have passed.
    bool guiLaunchPending() const;

    // The client's application name goes to the UI state, then the warning is shown.
    // StartActivationManagerFailed for a sender that is not connected.
    ErrorCode showMinimumVersionWarning(const std::string& senderID);
    // Sends the notifications to the connected desktop application, or launches one to show
    // them (once per 60 s) and starts the wait for it.
    ErrorCode showNotifications(const NotificationsState& notifications) override;
    // Takes one notification out of the UI state (the desktop application dismissed it).
    void dismissNotification(NotificationKind kind);

    // True from a launch to show notifications until the desktop application connects or 5 s
    // have passed.
    bool guiLaunchWaitPending() const { return guiLaunchWaitDeadline_.has_value(); }
    // When that wait ends at the latest, on the clock of setSteadyNow.
    std::optional<int64_t> guiLaunchWaitDeadline() const { return guiLaunchWaitDeadline_; }
    // Runs `then` when the wait ends, or at once when there is none.
    void afterGuiLaunchWait(std::function<void()> then);

    // The desktop application connected: nothing is awaited any more.
    void onGuiConnected();
    // It left: a new launch may be needed, and its notifications are gone.
    void onGuiDisconnected();

    // How long until the launch window or the launch wait ends; none while neither runs.
    std::optional<std::chrono::nanoseconds> untilNextTimer() const;

    // The monotonic clock (nanoseconds) of the launch bookkeeping; tests set their own.
    void setSteadyNow(std::function<int64_t()> steadyNow) { steadyNow_ = std::move(steadyNow); }

private:
    GuiLaunchOptions guiLaunchOptions() const;
    void awaitGuiConnect();
    void endGuiLaunchWait();

    const EngineState& state_;
    UIStateAccessor& uiState_;
    const std::shared_ptr<IGuiNotifier>& guiNotifier_;
    DeferredTaskQueue& deferredTasks_;
    const DiagSettings& diagSettings_;  // the QML debugging switches of each launch
    std::function<int64_t()> steadyNow_;
    bool guiLaunchPending_ = false;
    int64_t guiLaunchTime_ = 0;
    // When a desktop application was last launched to show notifications, until it connects.
    std::optional<int64_t> notificationLaunchTime_;
    std::optional<int64_t> guiLaunchWaitDeadline_;
    std::vector<std::function<void()>> afterGuiLaunchWait_;
};

}  // namespace Tarvoline::Zelk
