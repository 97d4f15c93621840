#pragma once

#include "engine/EngineState.h"
#include "engine/InternetCheck.h"
#include "engine/EngineSettings.h"
#include "engine/RedirectUriCommandRouter.h"
#include "engine/ServiceListeners.h"
#include "backend/SessionControl.h"
#include "engine/UIStateAccessor.h"
#include "engine/GuiPresence.h"
#include "engine/SignInController.h"
#include "engine/UpdateCoordinator.h"
#include "foundation/ApplicationLauncher.h"
#include "foundation/ComputerName.h"
#include "foundation/DeferredTaskQueue.h"
#include "foundation/ErrorCode.h"
#include "foundation/Storage.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

class EngineContext;
class IGuiNotifier;

// What the engine last learned of the internet: nothing yet (or a repeated report, which
// forgets the state so that the next one reaches the GUI again), online, or offline.
enum class InternetState : int32_t {
    Unknown = 0,
    Online = 1,
    Offline = 2,
};

// The engine's central object, on the engine thread: the settings, the engine state the parts
// share (who is connected, who is signed in, the UI state, the link to the GUI), the internet
// state, the URI router and the deferred tasks of the engine loop. It composes three parts and
// hands the service listeners' calls to them:
// - SignInController: sign-in, sign-out, URL-scheme commands, revocation;
// - GuiPresence: launches of the desktop application, notifications, the minimum-version
//   warning and the non-blocking wait for a launched desktop application;
// - UpdateCoordinator: the update helper's request to free a module.
// Each part is handed, at construction, only the members and services it uses (the engine state,
// the UI state, the GUI link, the deferred tasks, ...; the update coordinator shows its request
// through the GUI presence, the sign-in checks the network through the core's IInternetCheck).
// They live as long as the core.
class EngineCore : public IClientServiceListener,
                   public IGuiServiceListener,
                   public ISessionControl,
                   public IInternetCheck {
public:
    EngineCore(EngineContext& context, IUpdateHelperNotifier& updateHelperNotifier);
    ~EngineCore() override;
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    ErrorCode initialise();
    // One pass of the engine loop: the callback, then every deferred task that is ready.
    void tick(const std::function<void()>& callback = {});
    // The engine core's part of the engine's exit test.
    bool mayExit(const std::function<void()>& shutdownDone = {});
    // How long until the core next needs a pass without any message arriving; none when
    // nothing is due.
    std::optional<std::chrono::nanoseconds> untilNextTimer() const;

    const EngineState& state() const { return engineState_; }
    const EngineSettings& settings() const { return engineSettings_; }
    const DiagSettings& diagSettings() const { return diagSettings_; }
    int32_t keepAlivePeriodSeconds() const;
    DeferredTaskQueue& deferredTasks() { return deferredTasks_; }
    RedirectUriCommandRouter& uriRouter() { return uriRouter_; }
    InternetState internetState() const { return internetState_; }
    UIStateAccessor& uiState() { return uiState_; }
    // The link to the desktop application's service; null until the client manager set it.
    IGuiNotifier* guiNotifier() const { return guiNotifier_.get(); }

    SignInController& signIn() { return signIn_; }
    GuiPresence& gui() { return gui_; }
    UpdateCoordinator& updates() { return updates_; }

    void setExitRequestedCallback(std::function<void()> callback);
    // The update helper's requests (see UpdateCoordinator).
    void onShutdownForInstallationRequested(const RequestShutdownForInstallationMessage& request);
    void cancelPendingShutdownRequest(const char* reason);
    void onShutdownRequesterGone();
    // A URL-scheme command (see SignInController).
    void handleProtocolHandlerUri(const std::string& uri);

    // A report of the internet's state; the GUI hears of a change only.
    void setInternetAvailable(bool online);

    // IInternetCheck
    void runAfterNetworkCheck(std::function<void(bool)> callback) override;
    void applyInternetCheckResult(bool online) override;
    void forgetInternetState() override { internetState_ = InternetState::Unknown; }

    void applySettings(const EngineSettings& settings);
    void storeSettings();

    // IClientServiceListener
    void onClientAdded(const ClientEntry& entry) override;
    void onClientRemoved(const std::string& senderID) override;
    void openGui() override;
    ErrorCode showMinimumVersionWarning(const std::string& senderID) override;
    void afterGuiLaunchWait(std::function<void()> then) override;
    int32_t environmentType() override;

    // IGuiServiceListener
    void setGuiNotifier(std::shared_ptr<IGuiNotifier> notifier) override;
    void onGuiConnected() override;
    void onGuiDisconnected() override;
    void setComputerName(const std::string& name) override;
    // A kind that is no NotificationKind changes nothing.
    void dismissNotification(int32_t kind) override;
    void onLoginPressed() override;
    void onLogoutPressed(bool clearAll) override;
    void onShutdownForInstallationCancelled() override;

    // ISessionControl
    void onOAuthScopeChanged() override;
    void setSessionChangedListener(std::function<void(bool)> listener) override;
    void startSignIn(std::function<void(const ErrorCode&)> done) override;

private:
    void logTemporaryFolderPermissions();
    void initialiseComputerName();
    ComputerName currentComputerName() const;

    EngineContext& context_;
    EngineState engineState_;
    EngineSettings engineSettings_;
    DiagSettings diagSettings_;
    UIStateAccessor uiState_;
    InternetState internetState_ = InternetState::Unknown;
    std::shared_ptr<IGuiNotifier> guiNotifier_;
    RedirectUriCommandRouter uriRouter_;
    bool settingsLoaded_ = false;  // settings.json was read (or found missing) by initialise
    DeferredTaskQueue deferredTasks_;
    SignInController signIn_;
    GuiPresence gui_;
    // Last: it joins its module-lock checks first when the core goes.
    UpdateCoordinator updates_;
};

}  // namespace Tarvoline::Zelk
