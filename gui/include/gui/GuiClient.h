#pragma once

#include "foundation/ApplicationLauncher.h"
#include "foundation/ComputerName.h"
#include "foundation/ErrorCode.h"
#include "gui/LicenseEngineConnector.h"
#include "ipc/UiStatePayloads.h"

#include <memory>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// Which notification page the window shows; the values travel only inside the application.
enum class NotificationPageKind : int {
    NoInternet = 10,
    Shutdown = 11,
    MinimumVersion = 12,
    None = 13,
    TokenExpiredWarning = 14,
};

// The kinds the application sends with "dismissNotification": the engine acts on the first
// three; 10 and 11 tell it of pages it does not know and it ignores them.
enum class DismissedNotificationKind : int {
    ShutdownWarning = 0,
    MinimumVersionWarning = 1,
    NoInternetWarning = 2,
    TokenExpiredWarning = 10,
    Other = 11,
};

// The page a notifications state asks for: minimum version before shutdown before no internet.
NotificationPageKind decideNotificationPage(const NotificationsState& state);

// What dismissing a page sends to the engine, and the flag it clears meanwhile (none for the
// pages the engine does not track).
struct PageDismissal {
    DismissedNotificationKind sent;
    bool NotificationsState::*clearedFlag;  // nullptr: nothing cleared
};
PageDismissal dismissalFor(int pageKind);

// What the GUI client reports, on the GUI thread.
class IGuiClientCallback {
public:
    virtual ~IGuiClientCallback() = default;
    virtual void onLoginStatusChanged(const LicenseEngineUIState& state) = 0;
    virtual void onLoginInProgress() = 0;
    virtual void onLogoutResponse(const LogoutResponseMessage& message) = 0;
    virtual void onNotificationsStateUpdated(const NotificationsState& state, int pageKind) = 0;
    virtual void onComputerNameChanged(const ComputerName& name) = 0;
    virtual void onEngineConnected(const LicenseEngineUIState& state) = 0;
    virtual void onInternetStatusChanged(bool connected) = 0;
    virtual void onLoginPressedResponse(bool success) = 0;
    virtual void onProtocolHandlerResponse(bool success) = 0;
    // Once per lost link, when a connected engine is found gone; a new connection attempt
    // follows at once.
    virtual void onEngineConnectionLost() = 0;
    // The result of that attempt, once known: a failure when it gave up; success after the new
    // engine's UI state (onEngineConnected). A failed one is not retried by itself.
    virtual void onEngineReconnectFinished(const ErrorCode& result) = 0;
};

// The application's client of the engine: requests out, events in, and the decision which
// notification page is shown. Everything runs on the GUI thread. The connector carries the
// requests and is not owned: it outlives the client.
class GuiClient : public IEngineLinkListener {
public:
    // The launcher opens the account pages (a default one when none is given).
    GuiClient(IGuiClientCallback& callback, LicenseEngineConnector& connector,
              std::shared_ptr<ApplicationLauncher> launcher = nullptr);
    ~GuiClient() override;

    // Each request returns the result of its send: success means queued for the engine.
    ErrorCode disconnect();
    ErrorCode setComputerName(const std::string& name);
    ErrorCode login();
    ErrorCode logout(bool flag);
    ErrorCode cancelInstallation();
    ErrorCode dismissNotificationPage(int pageKind);
    // Environment 0, 1, 2 open their account page; another value opens nothing.
    void openAccountPage(int environment);
    ErrorCode openAccountInfoPage();

    void onNotificationsState(const NotificationsState& state) override;
    void onLogoutResponse(const LogoutResponseMessage& message) override;
    void onLoginInProgress() override;
    void onLoginStatusChanged(const LicenseEngineUIState& state) override;
    void onInternetStatus(bool connected) override;
    void onComputerNameChanged(const ComputerName& name) override;
    void onLoginPressedResponse(bool success) override;
    void onProtocolHandlerResponse(bool success) override;
    void onConnectResponse(const LicenseEngineUIState& state) override;

    // From the connector: the link was lost, and how the new attempt ended (success is passed
    // on after the engine's "connectResponse").
    void reportEngineConnectionLost() override;
    void reportEngineReconnectFinished(const ErrorCode& result) override;

    const std::optional<LicenseEngineUIState>& cachedState() const { return cachedState_; }

private:
    IGuiClientCallback& callback_;
    std::optional<LicenseEngineUIState> cachedState_;
    LicenseEngineConnector& connector_;
    std::shared_ptr<ApplicationLauncher> launcher_;
    bool reconnectAwaitsAnswer_ = false;
};

}  // namespace Tarvoline::Zelk
