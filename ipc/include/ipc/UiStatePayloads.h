#pragma once

// What the desktop application shows (the UI state: core state and notifications), the smaller
// payloads of the engine's GUI messages and the update helper's shutdown request.
// toJson and fromJson follow the rules given in ipc/HandshakePayloads.h. Nested parts are read
// leniently: a nested record that does not read leaves that part at its defaults.

#include "foundation/ComputerName.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

enum class LoggedInState : int32_t {
    Initial = 0,
    LoggedInAsSingleUser = 1,
    TokensExpired = 4,
};

// "Initial", "Logged In", "Tokens Expired", "(unknown state)" for any other value.
std::string loggedInStateName(LoggedInState state);

// Sent with "dismissNotification" (as an IntValueMessage).
enum class NotificationKind : int32_t {
    ShutdownWarning = 0,
    MinimumVersionWarning = 1,
    NoInternetWarning = 2,
};

// "requestShutdownForInstallation": the update helper's request to free a module.
struct RequestShutdownForInstallationMessage {
    std::string title;
    std::string module;  // path of the module to be replaced
    bool shutdownZelkClients = true;

    static std::optional<nlohmann::json> toJson(const RequestShutdownForInstallationMessage& record);
    static std::optional<RequestShutdownForInstallationMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const RequestShutdownForInstallationMessage& a, const RequestShutdownForInstallationMessage& b);
bool operator!=(const RequestShutdownForInstallationMessage& a, const RequestShutdownForInstallationMessage& b);

// The pending shutdown the desktop application shows.
struct ShutdownRequest {
    std::string title;
    std::vector<std::string> processes;  // travel as one text, joined with ";"
    bool shutdownZelkClients = true;

    static std::optional<nlohmann::json> toJson(const ShutdownRequest& record);
    static std::optional<ShutdownRequest> fromJson(const nlohmann::json& value);
};
bool operator==(const ShutdownRequest& a, const ShutdownRequest& b);
bool operator!=(const ShutdownRequest& a, const ShutdownRequest& b);

// The signed-in user; email may be missing (empty).
struct UserLoginInfo {
    std::string username;
    std::string email;

    static std::optional<nlohmann::json> toJson(const UserLoginInfo& record);
    static std::optional<UserLoginInfo> fromJson(const nlohmann::json& value);
};
bool operator==(const UserLoginInfo& a, const UserLoginInfo& b);
bool operator!=(const UserLoginInfo& a, const UserLoginInfo& b);

// "internetStatus"
struct InternetStatusMessage {
    bool internetConnected = false;

    static std::optional<nlohmann::json> toJson(const InternetStatusMessage& record);
    static std::optional<InternetStatusMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const InternetStatusMessage& a, const InternetStatusMessage& b);
bool operator!=(const InternetStatusMessage& a, const InternetStatusMessage& b);

// "loginPressedResponse". fromJson always gives a record: success unless the input is an object
// whose loginPressedSuccess is false, so a response without payload reads as success.
struct LoginPressedResponseMessage {
    bool loginPressedSuccess = true;

    static std::optional<nlohmann::json> toJson(const LoginPressedResponseMessage& record);
    static std::optional<LoginPressedResponseMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const LoginPressedResponseMessage& a, const LoginPressedResponseMessage& b);
bool operator!=(const LoginPressedResponseMessage& a, const LoginPressedResponseMessage& b);

// An error text the desktop application shows.
struct GenericError {
    std::string genericErrorMessage;

    static std::optional<nlohmann::json> toJson(const GenericError& record);
    static std::optional<GenericError> fromJson(const nlohmann::json& value);
};
bool operator==(const GenericError& a, const GenericError& b);
bool operator!=(const GenericError& a, const GenericError& b);

// "computerNameChanged": the computer name as {currentComputerNameValue, currentComputerNameIsOverridden}.
// Reading stores the name through ComputerName::set, so it comes back sanitised.
std::optional<nlohmann::json> computerNameToJson(const ComputerName& name);
std::optional<ComputerName> computerNameFromJson(const nlohmann::json& value);

struct CoreState {
    int32_t environmentType = 2;  // EnvironmentType: 0 development, 1 staging, 2 production
    bool hasInternet = true;
    LoggedInState loggedInState = LoggedInState::Initial;
    UserLoginInfo userLoginInfo;
    ComputerName currentComputerName;  // under the key "currentComputerNameValue", as a nested object
    std::string clientAppName;  // the application named in the minimum-version warning

    static std::optional<nlohmann::json> toJson(const CoreState& record);
    static std::optional<CoreState> fromJson(const nlohmann::json& value);
};
bool operator==(const CoreState& a, const CoreState& b);
bool operator!=(const CoreState& a, const CoreState& b);

// "updatenotificationstate"
struct NotificationsState {
    std::optional<GenericError> genericError;  // under "genericErrorMessage", written only when set
    ShutdownRequest shutdownRequest;  // under "shutdownMessage", always written
    bool nointernetwarning = false;
    bool showMinimumVersionWarning = false;
    bool shutdownWarning = false;
    // Under "clientAppName", written only when set: the application a minimum-version warning
    // names, sent with the notifications to a desktop application that connected before it.
    std::optional<std::string> clientAppName;

    static std::optional<nlohmann::json> toJson(const NotificationsState& record);
    static std::optional<NotificationsState> fromJson(const nlohmann::json& value);
};
bool operator==(const NotificationsState& a, const NotificationsState& b);
bool operator!=(const NotificationsState& a, const NotificationsState& b);

// "(No notifications)", or "Notifications:" with a line per shutdown and minimum-version warning.
std::string notificationsStateToString(const NotificationsState& state);

// The whole UI state ("connectResponse" on the GUI channel, "loginStatusChanged").
struct LicenseEngineUIState {
    CoreState coreState;
    NotificationsState notificationsState;

    static std::optional<nlohmann::json> toJson(const LicenseEngineUIState& record);
    static std::optional<LicenseEngineUIState> fromJson(const nlohmann::json& value);
};
bool operator==(const LicenseEngineUIState& a, const LicenseEngineUIState& b);
bool operator!=(const LicenseEngineUIState& a, const LicenseEngineUIState& b);

// "logoutResponse": the UI state's object with "value" beside coreState and notificationsState.
struct LogoutResponseMessage {
    bool value = true;
    LicenseEngineUIState uiState;

    static std::optional<nlohmann::json> toJson(const LogoutResponseMessage& record);
    static std::optional<LogoutResponseMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const LogoutResponseMessage& a, const LogoutResponseMessage& b);
bool operator!=(const LogoutResponseMessage& a, const LogoutResponseMessage& b);

}  // namespace Tarvoline::Zelk
