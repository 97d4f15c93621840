/*
 * Tracks whether the desktop application is launched, awaited or connected, and whether
 * notifications go to a connected instance or need a launch of their own. Launch times and a wait
 * deadline, all read from steadyNow_, bound a 60 s connect window and a 5 s wait, and
 * untilNextTimer reports when the next of these expires. The wait ends on connect or, through a
 * posted deferred task, at its deadline. Either way, the callbacks queued by afterGuiLaunchWait
 * then run.
 */
#include "engine/GuiPresence.h"

#include "engine/EngineState.h"
#include "engine/GuiNotifier.h"
#include "engine/UIStateAccessor.h"
#include "foundation/DeferredTaskQueue.h"
#include "foundation/Storage.h"
#include "foundation/LoopWakeup.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

// How long a launched desktop application has to connect.
constexpr int64_t kGuiConnectWindowNanoseconds = 60'000'000'000;
// How long a desktop application launched to show notifications is awaited.
constexpr int64_t kGuiLaunchWaitNanoseconds = 5'000'000'000;

}  // namespace

GuiPresence::GuiPresence(const EngineState& state, UIStateAccessor& uiState,
                         const std::shared_ptr<IGuiNotifier>& guiNotifier, DeferredTaskQueue& deferredTasks,
                         const DiagSettings& diagSettings)
    : state_(state),
      uiState_(uiState),
      guiNotifier_(guiNotifier),
      deferredTasks_(deferredTasks),
      diagSettings_(diagSettings),
      steadyNow_(steadyNowNanoseconds)
{
}

// Both launch paths start from these options: always marked as coming from the engine, with the
// QML debugger flags taken from the diagnostic settings.
GuiLaunchOptions GuiPresence::guiLaunchOptions() const
{
    GuiLaunchOptions options;
    options.fromLicenseEngine = true;
    options.enableQmlDebugger = diagSettings_.enableQMLDebuggerTAM;
    options.waitForQmlDebugger = diagSettings_.waitForQMLDebuggerTAM;
    return options;
}

// Without a notifier, or after a failed launch, nothing is recorded, so guiLaunchPending stays
// false.
void GuiPresence::launchActivationManager()
{
    spdlog::info("Launching TAM");
    IGuiNotifier* notifier = guiNotifier_.get();
    if (!notifier)
        return;
    // A launch that failed leaves nothing to wait for.
    if (notifier->launchActivationManager(guiLaunchOptions()).ok()) {
        guiLaunchPending_ = true;
        guiLaunchTime_ = steadyNow_();
    }
}

// The flag stays set after the window closes; only the time test ends it. Example: launched at 10
// s, it is still pending at 69.9 s but not at 70 s.
bool GuiPresence::guiLaunchPending() const
{
    return guiLaunchPending_ && steadyNow_() - guiLaunchTime_ < kGuiConnectWindowNanoseconds;
}

// Example: a launch at 10 s with now at 40 s gives 30 s to the window's end. The deadline term can
// reach zero or below until the deferred task clears it.
std::optional<std::chrono::nanoseconds> GuiPresence::untilNextTimer() const
{
    using std::chrono::nanoseconds;
    EarliestTimer next;
    const int64_t now = steadyNow_();
    if (guiLaunchPending())
        next.consider(nanoseconds(guiLaunchTime_ + kGuiConnectWindowNanoseconds - now));
    if (guiLaunchWaitDeadline_)
        next.consider(nanoseconds(*guiLaunchWaitDeadline_ - now));
    return next.earliest();
}

// An unknown sender changes nothing. Otherwise the name and the flag go into the UI state first,
// where both a connected application and a newly launched one read them.
ErrorCode GuiPresence::showMinimumVersionWarning(const std::string& senderID)
{
    const auto& sessions = state_.clientSessions;
    auto it = sessions.find(senderID);
    if (it == sessions.end())
        return makeZelkError(ZelkErrorCode::StartActivationManagerFailed);
    uiState_.setClientAppName(it->second.applicationName);
    NotificationsState notifications = uiState_.uiState().notificationsState;
    notifications.showMinimumVersionWarning = true;
    uiState_.setNotificationsState(notifications);
    return showNotifications(uiState_.uiState().notificationsState);
}

// A connected application gets the state, and a missing notifier then counts as success. Otherwise
// only one of the four flags justifies a launch. No launch is repeated within 60 s of the last
// one, and only a successful launch starts the 5 s wait.
ErrorCode GuiPresence::showNotifications(const NotificationsState& notifications)
{
    IGuiNotifier* notifier = guiNotifier_.get();
    if (state_.guiConnected) {
        if (!notifier)
            return {};
        // A desktop application that connected earlier holds an older client name.
        NotificationsState sent = notifications;
        if (sent.showMinimumVersionWarning)
            sent.clientAppName = uiState_.uiState().coreState.clientAppName;
        return notifier->notifyNotificationState(sent);
    }
    if (!notifications.genericError && !notifications.nointernetwarning && !notifications.showMinimumVersionWarning &&
        !notifications.shutdownWarning)
        return {};
    // A desktop application launched for notifications a moment ago will show the UI state
    // when it connects: no second launch, no second wait.
    if (notificationLaunchTime_ && steadyNow_() - *notificationLaunchTime_ < kGuiConnectWindowNanoseconds)
        return {};
    GuiLaunchOptions options = guiLaunchOptions();
    options.showNoInternetError = notifications.nointernetwarning;
    options.showShutdownRequest = notifications.shutdownWarning;
    options.showMinVersionWarning = notifications.showMinimumVersionWarning;
    if (notifications.nointernetwarning) {
        spdlog::info("Launching TAM to show no internet error");
    } else if (notifications.showMinimumVersionWarning) {
        spdlog::info("Launching TAM to show minimum version warning");
    } else if (notifications.shutdownWarning) {
        spdlog::info("Launching TAM to show shutdown request for");
        for (const std::string& process : notifications.shutdownRequest.processes)
            spdlog::info("  {}", process);
    }
    if (!notifier)
        return makeZelkError(ZelkErrorCode::StartActivationManagerFailed);
    ErrorCode result = notifier->launchActivationManagerForNotifications(options);
    if (result.ok()) {
        notificationLaunchTime_ = steadyNow_();
        awaitGuiConnect();
    }
    return result;
}

// Example: a launch at 0 s sets the deadline to 5 s. If a connect at 2 s clears it, or a launch at
// 3 s replaces it with 8 s, this task's condition turns true at once. Its action then sees another
// deadline and does nothing.
void GuiPresence::awaitGuiConnect()
{
    const int64_t deadline = steadyNow_() + kGuiLaunchWaitNanoseconds;
    guiLaunchWaitDeadline_ = deadline;
    // The connect ends the wait at once; this task ends it at the deadline. A wait that ended
    // otherwise, or that a later launch replaced, leaves the task nothing to do.
    deferredTasks_.post([this, deadline] { return guiLaunchWaitDeadline_ != deadline || steadyNow_() >= deadline; },
                        [this, deadline] {
                            if (guiLaunchWaitDeadline_ == deadline)
                                endGuiLaunchWait();
                        });
}

// The deadline is cleared first, so a callback that calls afterGuiLaunchWait runs at once instead
// of queuing. Swapping the list out keeps such calls off the vector being walked.
void GuiPresence::endGuiLaunchWait()
{
    guiLaunchWaitDeadline_.reset();
    std::vector<std::function<void()>> waiting;
    waiting.swap(afterGuiLaunchWait_);
    for (auto& then : waiting)
        then();
}

// With no wait in progress, the callback runs immediately on the calling thread.
void GuiPresence::afterGuiLaunchWait(std::function<void()> then)
{
    if (guiLaunchWaitDeadline_)
        afterGuiLaunchWait_.push_back(std::move(then));
    else
        then();
}

// Works on a copy and writes it back whole. Dismissing the shutdown warning also empties the
// request and sets shutdownZelkClients back to true.
void GuiPresence::dismissNotification(NotificationKind kind)
{
    NotificationsState notifications = uiState_.uiState().notificationsState;
    switch (kind) {
    case NotificationKind::ShutdownWarning:
        notifications.shutdownWarning = false;
        notifications.shutdownRequest.title.clear();
        notifications.shutdownRequest.processes.clear();
        notifications.shutdownRequest.shutdownZelkClients = true;
        spdlog::info("Dismissed shutdown warning");
        break;
    case NotificationKind::MinimumVersionWarning:
        notifications.showMinimumVersionWarning = false;
        spdlog::info("Dismissed minimum version warning");
        break;
    case NotificationKind::NoInternetWarning:
        notifications.nointernetwarning = false;
        spdlog::info("Dismissed no internet warning");
        break;
    }
    uiState_.setNotificationsState(notifications);
}

// Clearing notificationLaunchTime_ lifts the 60 s hold on notification launches. A wait in
// progress ends here and runs its queued callbacks.
void GuiPresence::onGuiConnected()
{
    guiLaunchPending_ = false;
    notificationLaunchTime_.reset();
    if (guiLaunchWaitDeadline_)
        endGuiLaunchWait();
}

void GuiPresence::onGuiDisconnected()
{
    // A desktop application that came and went is no longer awaited.
    guiLaunchPending_ = false;
    // notificationLaunchTime_ is kept, so a notification launch within the last 60 s still holds
    // off another.
    uiState_.resetNotificationsState();
}

}  // namespace Tarvoline::Zelk
