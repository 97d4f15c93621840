#pragma once

#include "engine/ClientEntry.h"
#include "engine/EngineSettings.h"
#include "engine/RedirectUriCommandRouter.h"
#include "engine/ServiceListeners.h"
#include "backend/SessionControl.h"
#include "engine/UIStateAccessor.h"
#include "engine/UpdateCoordination.h"
#include "foundation/ApplicationLauncher.h"
#include "foundation/ComputerName.h"
#include "foundation/DeferredTaskQueue.h"
#include "foundation/ErrorCode.h"
#include "foundation/Storage.h"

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

// Who is connected and whether, and as whom, the user is signed in.
struct EngineState {
    LoggedInState loggedInState = LoggedInState::Initial;
    bool clientsConnected = false;
    bool guiConnected = false;
    std::string userName;
    std::string userEmail;
    std::map<std::string, ClientEntry> clientSessions;
};

// The engine's central object: settings, engine state, the link to the GUI, the URI router
// and the deferred tasks of the engine thread.
class EngineCore : public IClientServiceListener, public IGuiServiceListener, public ISessionControl {
public:
    EngineCore(EngineContext& context, IUpdateHelperNotifier& updateHelperNotifier);
    ~EngineCore() override;
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    ErrorCode initialise();
    void tick(const std::function<void()>& callback = {});
    // The engine core's part of the engine's exit test.
    bool mayExit(const std::function<void()>& shutdownDone = {});

    EngineState& state() { return engineState_; }
    const EngineSettings& settings() const { return engineSettings_; }
    const DiagSettings& diagSettings() const { return diagSettings_; }
    int32_t keepAlivePeriodSeconds() const;
    DeferredTaskQueue& deferredTasks() { return deferredTasks_; }
    RedirectUriCommandRouter& uriRouter() { return uriRouter_; }
    int32_t internetState() const { return internetState_; }
    UIStateAccessor& uiState() { return uiState_; }

    void setExitRequestedCallback(std::function<void()> callback);

    // Update coordination: an installer's request to free a module.
    ErrorCode onShutdownForInstallationRequested(const RequestShutdownForInstallationMessage& request);
    // Rebuilds the shown request and shows it (updatenotificationstate, or a launch).
    void refreshShutdownRequest();
    // Rebuilds the shown request into the UI state only.
    void rebuildShutdownRequest();
    std::vector<std::string> connectedClientNames() const;
    unsigned listLockingProcesses(const std::string& modulePath, std::vector<std::string>& names) const;
    bool shutdownRequestPending() const { return shutdownRequest_.pending; }
    // Answers a pending request with shutdownForInstallationCancelled (the engine is stopping).
    void cancelPendingShutdownRequest(const char* reason);
    // Tests replace the /proc scan and the monotonic clock of the update coordination.
    void setModuleLockProbe(ModuleLockProbe probe) { moduleLockProbe_ = std::move(probe); }
    ErrorCode showNotifications(const NotificationsState& notifications);
    void handleProtocolHandlerUri(const std::string& uri);
    void runAfterNetworkCheck(std::function<void(bool)> callback);
    void setInternetAvailable(bool online);

    void applySettings(const EngineSettings& settings);
    void storeSettings();
    void updateLoggedInState();
    void registerProtocolHandlerCommands();
    ErrorCode refreshTokensOnGuiConnect();
    void retryPendingProtocolHandlerUri();
    void startSignInTask(std::function<void(const ErrorCode&)> done);
    const std::optional<std::string>& pendingProtocolHandlerUri() const { return pendingProtocolHandlerUri_; }
    bool browserLoginStarted() const { return browserLoginStarted_; }

    // Launches the desktop application without waiting for it.
    ErrorCode launchActivationManager();
    // True from a launch until the desktop application connects, leaves, or 60 s have passed.
    bool guiLaunchPending() const;
    // The monotonic clock (nanoseconds) of the launch bookkeeping; tests set their own.
    void setSteadyNow(std::function<int64_t()> steadyNow);

    // IClientServiceListener
    ErrorCode onClientAdded(const ClientEntry& entry) override;
    ErrorCode onClientRemoved(const std::string& senderID) override;
    ErrorCode openGui() override;
    ErrorCode showMinimumVersionWarning(const std::string& senderID) override;
    int32_t environmentType() override;

    // IGuiServiceListener
    ErrorCode setGuiNotifier(std::shared_ptr<IGuiNotifier> notifier) override;
    ErrorCode onGuiConnected() override;
    ErrorCode onGuiDisconnected() override;
    ErrorCode setComputerName(const std::string& name) override;
    ErrorCode dismissNotification(int32_t kind) override;
    void onLoginPressed() override;
    ErrorCode onLogoutPressed(bool clearAll) override;
    ErrorCode onShutdownForInstallationCancelled() override;

    // ISessionControl
    void onOAuthScopeChanged() override;
    void setSessionChangedListener(std::function<void(bool)> listener) override;
    void startSignIn(std::function<void(const ErrorCode&)> done) override;

private:
    void logTemporaryFolderPermissions();
    void checkStoredAccessToken();
    void initialiseComputerName();
    ComputerName currentComputerName() const;
    GuiLaunchOptions guiLaunchOptions() const;
    void onTokensChanged();
    // Every road that drops the tokens (a refresh the provider refused, a changed scope,
    // sign-out) ends here: state, UI state, the runtime clients' sessionChanged and the
    // desktop application's loginStatusChanged all say signed out; the change is logged once.
    void onTokensCleared(LoggedInState state);
    bool isSignedOutAs(LoggedInState state) const;
    // A browser sign-in whose redirect brought no tokens: the desktop application learns that
    // the sign-in is over.
    void onBrowserSignInFailed();
    void startModuleLockCheck();
    // The update-coordination step of mayExit; calls the done notice when the request completes.
    void advanceShutdownRequest(const std::function<void()>& shutdownDone);
    // The GUI went away: cancel a blocked request (after a grace when only holders block).
    void onGuiGoneWithShutdownRequest();
    // Sign-in and sign-out.
    void continueSignIn(bool online, const std::function<void(const ErrorCode&)>& done);
    void resetAccessToken();
    // True when there were tokens to end.
    bool endIdentityProviderSession();
    void revokeRefreshToken(const std::string& refreshToken);
    void verifySignInAfterRefresh();
    void applyInternetCheckResult(bool online);
    void expireSessionTokens();
    // URL-scheme commands.
    void onSignInCommand(const std::vector<std::string>& segments);
    void onSignOutCommand(const std::vector<std::string>& segments);
    void onLoginCommand(const std::vector<std::string>& segments);
    void onAccountLinkingCommand(const std::vector<std::string>& segments);
    void notifyProtocolHandlerResponse(bool success);

    EngineState engineState_;
    EngineSettings engineSettings_;
    DiagSettings diagSettings_;
    UIStateAccessor uiState_;
    int32_t internetState_ = 0;  // 0 unknown, 1 online, 2 offline
    IUpdateHelperNotifier& updateHelperNotifier_;
    std::shared_ptr<IGuiNotifier> guiNotifier_;
    EngineContext& context_;
    RedirectUriCommandRouter uriRouter_;
    bool settingsLoaded_ = false;  // settings.json was read (or found missing) by initialise
    bool guiLaunchPending_ = false;
    int64_t guiLaunchTime_ = 0;
    // When a desktop application was last launched to show notifications, until it connects.
    std::optional<int64_t> notificationLaunchTime_;
    std::function<int64_t()> steadyNow_;
    bool browserLoginStarted_ = false;
    // From the desktop application's connect until its check after the refresh has run.
    bool signInCheckPending_ = false;
    std::optional<std::string> pendingProtocolHandlerUri_;
    DeferredTaskQueue deferredTasks_;
    std::function<void()> exitRequestedCallback_;
    std::function<void(bool)> sessionChangedListener_;
    PendingShutdownRequest shutdownRequest_;
    ModuleLockProbe moduleLockProbe_;
    // The module-lock checks; the first member to go, so a check never outlives the core.
    Worker moduleLockWorker_{"EngineCore"};
};

}  // namespace Tarvoline::Zelk
