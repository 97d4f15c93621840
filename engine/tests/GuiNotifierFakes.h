/*
 * A fuller recording GUI notifier for engine tests. It keeps, in call order, every notification
 * state, launch, launch for notifications, connect response and computer name it receives. It
 * counts the login notifications and keeps the last login status. Both launch methods answer with
 * the test-set launchResult, so a test can make launching fail.
 */
#pragma once

// A recording stand-in for the engine's GUI notifier.

#include "EngineFakes.h"
#include "engine/GuiNotifier.h"
#include "ipc/UiStatePayloads.h"

#include <vector>

namespace Tarvoline::Zelk::TestSupport {

class RecordingGuiNotifier : public IGuiNotifier {
public:
    std::vector<bool> internetStatus;
    int loginInProgress = 0;
    int loginStatusChanged = 0;
    // Overwritten on each call. loginStatusChanged tells whether it was ever set, because before
    // the first call it holds a default-constructed state.
    LicenseEngineUIState lastLoginStatus;  // of the last "loginStatusChanged"

    std::vector<GuiLaunchOptions> launches;  // plain launches
    std::vector<GuiLaunchOptions> launchesAndWaits;  // launches to show notifications
    // Starts as a default ErrorCode, the same value every non-launch method returns. A test
    // assigns an error here to make both launch methods fail while they still record their
    // options.
    ErrorCode launchResult;  // what every launch answers
    std::vector<NotificationsState> notificationStates;
    std::vector<LicenseEngineUIState> connectResponses;
    std::vector<ComputerName> computerNames;

    ErrorCode notifyNotificationState(const NotificationsState& state) override
    {
        notificationStates.push_back(state);
        return {};
    }
    // The options are recorded before the result is returned, so a failed launch still appears in
    // `launches`.
    ErrorCode launchActivationManager(const GuiLaunchOptions& options) override
    {
        launches.push_back(options);
        return launchResult;
    }
    // Same shape as launchActivationManager, but kept in a separate vector so a test can tell the
    // two kinds of launch apart.
    ErrorCode launchActivationManagerForNotifications(const GuiLaunchOptions& options) override
    {
        launchesAndWaits.push_back(options);
        return launchResult;
    }
    ErrorCode notifyLogoutResponse(const LogoutResponseMessage&) override { return {}; }
    ErrorCode notifyLoginInProgress() override
    {
        ++loginInProgress;
        return {};
    }
    ErrorCode notifyLoginStatusChanged(const LicenseEngineUIState& state) override
    {
        ++loginStatusChanged;
        lastLoginStatus = state;
        return {};
    }
    ErrorCode notifyInternetStatus(const InternetStatusMessage& message) override
    {
        internetStatus.push_back(message.internetConnected);
        return {};
    }
    ErrorCode notifyComputerNameChanged(const ComputerName& name) override
    {
        computerNames.push_back(name);
        return {};
    }
    ErrorCode notifyLoginPressDone() override { return {}; }
    ErrorCode notifyLoginPressedResponse(const LoginPressedResponseMessage&) override { return {}; }
    ErrorCode notifyProtocolHandlerResponse(bool) override { return {}; }
    // Keeps the full state of each connect response, so a test can check each one rather than only
    // the last.
    ErrorCode notifyConnectResponse(const LicenseEngineUIState& state) override
    {
        connectResponses.push_back(state);
        return {};
    }
};

}  // namespace Tarvoline::Zelk::TestSupport
