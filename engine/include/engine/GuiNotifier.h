#pragma once

#include "foundation/ApplicationLauncher.h"
#include "foundation/ComputerName.h"
#include "foundation/ErrorCode.h"
#include "ipc/UiStatePayloads.h"

namespace Tarvoline::Zelk {

// How the engine core and the sign-in code talk to the desktop application.
class IGuiNotifier {
public:
    virtual ~IGuiNotifier() = default;
    virtual ErrorCode notifyNotificationState(const NotificationsState& state) = 0;
    virtual ErrorCode launchActivationManager(const GuiLaunchOptions& options) = 0;
    // Launches the desktop application to show notifications. Returns at once: the engine
    // core awaits the connect as a deferred task.
    virtual ErrorCode launchActivationManagerForNotifications(const GuiLaunchOptions& options) = 0;
    virtual ErrorCode notifyLogoutResponse(const LogoutResponseMessage& message) = 0;
    virtual ErrorCode notifyLoginInProgress() = 0;
    virtual ErrorCode notifyLoginStatusChanged(const LicenseEngineUIState& state) = 0;
    virtual ErrorCode notifyInternetStatus(const InternetStatusMessage& message) = 0;
    virtual ErrorCode notifyComputerNameChanged(const ComputerName& name) = 0;
    virtual ErrorCode notifyLoginPressDone() = 0;
    virtual ErrorCode notifyLoginPressedResponse(const LoginPressedResponseMessage& message) = 0;
    virtual ErrorCode notifyProtocolHandlerResponse(bool success) = 0;
    virtual ErrorCode notifyConnectResponse(const LicenseEngineUIState& state) = 0;
};

}  // namespace Tarvoline::Zelk
