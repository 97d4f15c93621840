/*
 * Maps the licensing UI's state and shutdown records to JSON and back, mostly by pairing field
 * tuples with ZELK_PAYLOAD_RECORD. Two codecs cover members that do not map one to one: a process
 * list sent as one joined text, and a ComputerName read through computerNameFromJson. The logout
 * and login-pressed responses are written by hand. The logout response lays the UI state's keys
 * flat beside its own value key, and the login-pressed response never fails to read. Two helpers
 * at the end turn a login state and a set of notifications into display text.
 */
#include "ipc/UiStatePayloads.h"

#include "PayloadRecord.h"
#include "foundation/Strings.h"
#include "ipc/Vocabulary.h"

namespace Tarvoline::Zelk {

namespace {

// write and read both use this one constant, so the two sides agree on where names part.
constexpr char kProcessSeparator[] = ";";

// A list of names that travels as one text, joined with ";".
struct JoinedTextList {
    // The list becomes a JSON string, not an array: the names "one" and "two" travel as "one;two".
    static nlohmann::json write(const std::vector<std::string>& names) { return joinStrings(names, kProcessSeparator); }
    static bool read(const nlohmann::json& value, std::vector<std::string>& out)
    {
        std::string text;
        // Anything readText rejects fails the whole field and leaves out unchanged.
        if (!Payload::readText(value, text))
            return false;
        // out is replaced rather than appended to.
        out = splitString(text, kProcessSeparator);
        return true;
    }
};

}  // namespace

namespace Payload {

// Lets a ComputerName member inside another record, such as CoreState's current computer name, go
// through the same two functions as a standalone one.
template <>
struct Codec<ComputerName> {
    static nlohmann::json write(const ComputerName& name)
    {
        // Falls back to an empty object when writing fails, so the enclosing record still gets an
        // object under its key.
        return computerNameToJson(name).value_or(nlohmann::json::object());
    }
    static bool read(const nlohmann::json& value, ComputerName& out)
    {
        // On failure out keeps the value it had.
        std::optional<ComputerName> name = computerNameFromJson(value);
        if (!name)
            return false;
        out = std::move(*name);
        return true;
    }
};

}  // namespace Payload

namespace {

using Payload::field;
using Payload::fieldWith;
using Payload::KeyRule;

constexpr auto kRequestShutdownForInstallationMessageFields =
    std::make_tuple(field(kKeyTitle, &RequestShutdownForInstallationMessage::title),
                    field(kKeyModule, &RequestShutdownForInstallationMessage::module),
                    field(kKeyShutdownZelkClients, &RequestShutdownForInstallationMessage::shutdownZelkClients));

// processes goes through JoinedTextList, the only field in this file that uses fieldWith.
constexpr auto kShutdownRequestFields =
    std::make_tuple(field(kKeyTitle, &ShutdownRequest::title),
                    fieldWith<JoinedTextList>(kKeyProcesses, &ShutdownRequest::processes),
                    field(kKeyShutdownZelkClients, &ShutdownRequest::shutdownZelkClients));

// Email is marked Optional; username uses the default rule.
constexpr auto kUserLoginInfoFields = std::make_tuple(field(kKeyUsername, &UserLoginInfo::username),
                                                      field(kKeyEmail, &UserLoginInfo::email, KeyRule::Optional));

constexpr auto kInternetStatusMessageFields = std::make_tuple(
    field(kKeyInternetConnected, &InternetStatusMessage::internetConnected));

// Lenient here, and fromJson below also turns any failed read into a default record.
constexpr auto kLoginPressedResponseMessageFields = std::make_tuple(
    field(kKeyLoginPressedSuccess, &LoginPressedResponseMessage::loginPressedSuccess, KeyRule::Lenient));

constexpr auto kGenericErrorFields = std::make_tuple(
    field(kKeyGenericErrorMessage, &GenericError::genericErrorMessage));

// ComputerName has no ZELK_PAYLOAD_RECORD line; only computerNameToJson and computerNameFromJson
// use this tuple.
constexpr auto kComputerNameFields = std::make_tuple(field(kKeyCurrentComputerNameValue, &ComputerName::value),
                                                     field(kKeyCurrentComputerNameIsOverridden,
                                                           &ComputerName::isOverridden));

// The computer name sits under kKeyCurrentComputerNameValue, the same key that ComputerName's own
// value uses inside the nested object.
constexpr auto kCoreStateFields =
    std::make_tuple(field(kKeyEnvironmentType, &CoreState::environmentType),
                    field(kKeyHasInternet, &CoreState::hasInternet),
                    field(kKeyLoggedInState, &CoreState::loggedInState),
                    field(kKeyUserLoginInfo, &CoreState::userLoginInfo, KeyRule::RequiredLenient),
                    field(kKeyCurrentComputerNameValue, &CoreState::currentComputerName, KeyRule::RequiredLenient),
                    field(kKeyClientAppName, &CoreState::clientAppName));

// genericError shares kKeyGenericErrorMessage with GenericError's text field.
constexpr auto kNotificationsStateFields =
    std::make_tuple(field(kKeyGenericErrorMessage, &NotificationsState::genericError, KeyRule::Lenient),
                    field(kKeyShutdownMessage, &NotificationsState::shutdownRequest, KeyRule::RequiredLenient),
                    field(kKeyNointernetwarning, &NotificationsState::nointernetwarning),
                    field(kKeyShowMinimumVersionWarning, &NotificationsState::showMinimumVersionWarning),
                    field(kKeyShutdownWarning, &NotificationsState::shutdownWarning),
                    field(kKeyClientAppName, &NotificationsState::clientAppName, KeyRule::Lenient));

// coreState is RequiredLenient while notificationsState is only Lenient.
constexpr auto kLicenseEngineUIStateFields =
    std::make_tuple(field(kKeyCoreState, &LicenseEngineUIState::coreState, KeyRule::RequiredLenient),
                    field(kKeyNotificationsState, &LicenseEngineUIState::notificationsState, KeyRule::Lenient));

// Only the key of its own; the UI state's keys sit beside it.
constexpr auto kLogoutResponseMessageValueField = std::make_tuple(field(kKeyValue, &LogoutResponseMessage::value));

}  // namespace

ZELK_PAYLOAD_RECORD(RequestShutdownForInstallationMessage, kRequestShutdownForInstallationMessageFields)
ZELK_PAYLOAD_RECORD(ShutdownRequest, kShutdownRequestFields)
ZELK_PAYLOAD_RECORD(UserLoginInfo, kUserLoginInfoFields)
ZELK_PAYLOAD_RECORD(InternetStatusMessage, kInternetStatusMessageFields)
ZELK_PAYLOAD_RECORD(GenericError, kGenericErrorFields)
ZELK_PAYLOAD_RECORD(CoreState, kCoreStateFields)
ZELK_PAYLOAD_RECORD(NotificationsState, kNotificationsStateFields)
ZELK_PAYLOAD_RECORD(LicenseEngineUIState, kLicenseEngineUIStateFields)

std::optional<nlohmann::json> LoginPressedResponseMessage::toJson(const LoginPressedResponseMessage& record)
{
    return Payload::writeRecord(record, kLoginPressedResponseMessageFields);
}

std::optional<LoginPressedResponseMessage> LoginPressedResponseMessage::fromJson(const nlohmann::json& value)
{
    std::optional<LoginPressedResponseMessage> record =
        Payload::readRecord<LoginPressedResponseMessage>(value, kLoginPressedResponseMessageFields);
    // Never returns nullopt: a payload that fails to read, such as a JSON array, yields a
    // default-constructed message.
    return record ? record : LoginPressedResponseMessage{};
}

bool operator==(const LoginPressedResponseMessage& a, const LoginPressedResponseMessage& b)
{
    // Equality compares only the members listed in the tuple.
    return Payload::fieldsEqual(a, b, kLoginPressedResponseMessageFields);
}

ZELK_PAYLOAD_NOT_EQUAL(LoginPressedResponseMessage)

std::optional<nlohmann::json> computerNameToJson(const ComputerName& name)
{
    return Payload::writeRecord(name, kComputerNameFields);
}

std::optional<ComputerName> computerNameFromJson(const nlohmann::json& value)
{
    std::optional<ComputerName> read = Payload::readRecord<ComputerName>(value, kComputerNameFields);
    if (!read)
        return std::nullopt;
    // The result is built through set() from the two members read, not returned as readRecord
    // filled it.
    ComputerName name;
    name.set(read->value, read->isOverridden);
    return name;
}

std::optional<nlohmann::json> LogoutResponseMessage::toJson(const LogoutResponseMessage& record)
{
    nlohmann::json object = Payload::Codec<LicenseEngineUIState>::write(record.uiState);
    // update merges the value key into the UI state's object, giving one flat object that holds
    // both the state's keys and value.
    object.update(Payload::writeRecord(record, kLogoutResponseMessageValueField));
    return object;
}

std::optional<LogoutResponseMessage> LogoutResponseMessage::fromJson(const nlohmann::json& value)
{
    // The same flat object is read twice, once as the UI state and once for value; if either read
    // fails, the result is nullopt.
    std::optional<LicenseEngineUIState> uiState = LicenseEngineUIState::fromJson(value);
    if (!uiState)
        return std::nullopt;
    std::optional<LogoutResponseMessage> record =
        Payload::readRecord<LogoutResponseMessage>(value, kLogoutResponseMessageValueField);
    if (!record)
        return std::nullopt;
    record->uiState = std::move(*uiState);
    return record;
}

bool operator==(const LogoutResponseMessage& a, const LogoutResponseMessage& b)
{
    // uiState is compared with LicenseEngineUIState's own equality.
    return a.value == b.value && a.uiState == b.uiState;
}

ZELK_PAYLOAD_NOT_EQUAL(LogoutResponseMessage)

std::string loggedInStateName(LoggedInState state)
{
    // A value outside the three enumerators, such as one cast from an integer, reaches the final
    // return.
    switch (state) {
    case LoggedInState::Initial: return "Initial";
    // The display text differs from the enumerator's name.
    case LoggedInState::LoggedInAsSingleUser: return "Logged In";
    case LoggedInState::TokensExpired: return "Tokens Expired";
    }
    return "(unknown state)";
}

std::string notificationsStateToString(const NotificationsState& state)
{
    if (!state.genericError && !state.nointernetwarning && !state.showMinimumVersionWarning && !state.shutdownWarning)
        return "(No notifications)";
    std::vector<std::string> lines{"Notifications:"};
    // Process names are joined with "," for display, not the ";" used on the wire: "one" and "two"
    // give "- Shutting down clients: one,two".
    if (state.shutdownWarning)
        lines.push_back("- Shutting down clients: " + joinStrings(state.shutdownRequest.processes, ","));
    if (state.showMinimumVersionWarning)
        lines.push_back("- Minimum version warning");
    // The header line comes first, then one line for each warning set, joined with newlines.
    return joinStrings(lines, "\n");
}

}  // namespace Tarvoline::Zelk
