/*
 * Connects the GUI callback to the engine connector. User actions are logged and handed to
 * LicenseEngineConnector. Incoming engine events update a cached copy of the engine's UI state and
 * are forwarded to the callback. Login-status, logout and connect answers replace the cache whole,
 * while internet, computer-name and notification events only patch it once a full state is there.
 * A dismissed notification page has its flag cleared locally before the engine answers, and a
 * reconnect is reported finished only when the engine's connect answer arrives.
 */
#include "gui/GuiClient.h"

#include "gui/AccountPages.h"

#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

namespace Tarvoline::Zelk {

// Example: with shutdownWarning and nointernetwarning both set, Shutdown is returned; with no flag
// set, None is returned.
NotificationPageKind decideNotificationPage(const NotificationsState& state)
{
    // In order: the first flag set decides.
    static const std::vector<std::pair<bool NotificationsState::*, NotificationPageKind>> predicates{
        {&NotificationsState::showMinimumVersionWarning, NotificationPageKind::MinimumVersion},
        {&NotificationsState::shutdownWarning, NotificationPageKind::Shutdown},
        {&NotificationsState::nointernetwarning, NotificationPageKind::NoInternet},
    };
    for (const auto& [flag, kind] : predicates) {
        if (state.*flag)
            return kind;
    }
    return NotificationPageKind::None;
}

PageDismissal dismissalFor(int pageKind)
{
    // The int comes from the GUI; any value that is not a known page kind maps to Other and clears
    // nothing.
    switch (static_cast<NotificationPageKind>(pageKind)) {
    case NotificationPageKind::NoInternet:
        return {DismissedNotificationKind::NoInternetWarning, &NotificationsState::nointernetwarning};
    case NotificationPageKind::Shutdown:
        return {DismissedNotificationKind::ShutdownWarning, &NotificationsState::shutdownWarning};
    case NotificationPageKind::MinimumVersion:
        return {DismissedNotificationKind::MinimumVersionWarning, &NotificationsState::showMinimumVersionWarning};
    // NotificationsState has no flag for this page, so dismissing it only sends the message.
    case NotificationPageKind::TokenExpiredWarning: return {DismissedNotificationKind::TokenExpiredWarning, nullptr};
    default: return {DismissedNotificationKind::Other, nullptr};
    }
}

// A null launcher makes the client create its own.
GuiClient::GuiClient(IGuiClientCallback& callback, LicenseEngineConnector& connector,
                     std::shared_ptr<ApplicationLauncher> launcher)
    : callback_(callback),
      connector_(connector),
      launcher_(launcher ? std::move(launcher) : std::make_shared<ApplicationLauncher>())
{
}

GuiClient::~GuiClient() = default;

ErrorCode GuiClient::disconnect()
{
    spdlog::info("Disconnecting GUI app from Dudever Aduriz");
    return connector_.sendDisconnect();
}

ErrorCode GuiClient::setComputerName(const std::string& name)
{
    spdlog::info("Setting computer name: {}", name);
    return connector_.sendSetComputerName(name);
}

ErrorCode GuiClient::login()
{
    spdlog::info("Requesting login");
    return connector_.sendLoginPressed();
}

ErrorCode GuiClient::logout(bool flag)
{
    spdlog::info("Requesting logout");
    return connector_.sendLogoutPressed(flag);
}

ErrorCode GuiClient::cancelInstallation()
{
    spdlog::info("Cancel Installation");
    return connector_.sendShutdownForInstallationCancelled();
}

ErrorCode GuiClient::dismissNotificationPage(int pageKind)
{
    spdlog::info("Flushing retry queue");
    // Without a cached state nothing is sent to the engine, and success is returned.
    if (!cachedState_)
        return {};
    const PageDismissal dismissal = dismissalFor(pageKind);
    NotificationsState copy = cachedState_->notificationsState;
    if (dismissal.clearedFlag)
        copy.*dismissal.clearedFlag = false;
    // The local update below happens whether or not this send failed; the send result is only
    // returned.
    ErrorCode sent = connector_.sendDismissNotification(static_cast<int>(dismissal.sent));
    // The next page is known without waiting for the engine's next notifications state.
    onNotificationsState(copy);
    return sent;
}

void GuiClient::openAccountPage(int environment)
{
    static const char* const pages[] = {kAccountPageDevelopment, kAccountPageStaging, kAccountPageProduction};
    // Indexes 0, 1 and 2 pick the development, staging and production pages; any other value opens
    // nothing.
    if (environment < 0 || environment > 2)
        return;
    launcher_->openUrl(pages[environment]);
}

ErrorCode GuiClient::openAccountInfoPage() { return launcher_->openUrl(kAccountInfoPage); }

void GuiClient::onNotificationsState(const NotificationsState& state)
{
    // Notifications that arrive before the first full state are dropped, and the callback is not
    // called either.
    if (!cachedState_)
        return;
    cachedState_->notificationsState = state;
    if (state.clientAppName)
        cachedState_->coreState.clientAppName = *state.clientAppName;
    const NotificationPageKind kind = decideNotificationPage(state);
    callback_.onNotificationsStateUpdated(cachedState_->notificationsState, static_cast<int>(kind));
}

void GuiClient::onLogoutResponse(const LogoutResponseMessage& message)
{
    cachedState_ = message.uiState;
    callback_.onLogoutResponse(message);
}

void GuiClient::onLoginInProgress() { callback_.onLoginInProgress(); }

void GuiClient::onLoginStatusChanged(const LicenseEngineUIState& state)
{
    cachedState_ = state;
    callback_.onLoginStatusChanged(state);
}

void GuiClient::onInternetStatus(bool connected)
{
    if (cachedState_) {
        cachedState_->coreState.hasInternet = connected;
        // Coming online clears the no-internet warning in the cache, but going offline does not
        // set it; that waits for the engine's notifications state.
        if (connected)
            cachedState_->notificationsState.nointernetwarning = false;
    }
    callback_.onInternetStatusChanged(connected);
}

void GuiClient::onComputerNameChanged(const ComputerName& name)
{
    if (cachedState_)
        cachedState_->coreState.currentComputerName = name;
    callback_.onComputerNameChanged(name);
}

void GuiClient::onLoginPressedResponse(bool success) { callback_.onLoginPressedResponse(success); }

void GuiClient::onProtocolHandlerResponse(bool success) { callback_.onProtocolHandlerResponse(success); }

void GuiClient::onConnectResponse(const LicenseEngineUIState& state)
{
    cachedState_ = state;
    callback_.onEngineConnected(state);
    // Runs after cachedState_ is replaced, so the page is decided from the new state.
    onNotificationsState(state.notificationsState);
    if (reconnectAwaitsAnswer_) {
        reconnectAwaitsAnswer_ = false;
        callback_.onEngineReconnectFinished({});
    }
}

void GuiClient::reportEngineConnectionLost()
{
    reconnectAwaitsAnswer_ = false;
    callback_.onEngineConnectionLost();
}

void GuiClient::reportEngineReconnectFinished(const ErrorCode& result)
{
    // A connect that succeeded has only sent "connect": the link is up once the engine's UI
    // state is here (onConnectResponse), and the reconnect is reported finished then.
    if (result.ok()) {
        // Success only arms the flag and onConnectResponse reports completion later; a connection
        // lost in between disarms it, so no completion is reported for it.
        reconnectAwaitsAnswer_ = true;
        return;
    }
    reconnectAwaitsAnswer_ = false;
    callback_.onEngineReconnectFinished(result);
}

}  // namespace Tarvoline::Zelk
