#pragma once

// Payloads of a runtime bundle's own channel: eight requests (bundle -> engine), their eight
// responses and two notifications (engine -> bundle). Every request carries the client's
// senderID and a requestID of the client's choosing; every response carries the requestID it
// answers. toJson and fromJson follow the rules given in ipc/HandshakePayloads.h.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

struct LinkedAccount {
    std::string userId;
    std::string provider;

    static std::optional<nlohmann::json> toJson(const LinkedAccount& record);
    static std::optional<LinkedAccount> fromJson(const nlohmann::json& value);
};
bool operator==(const LinkedAccount& a, const LinkedAccount& b);
bool operator!=(const LinkedAccount& a, const LinkedAccount& b);

// The user's profile inside GetUserProfileInfoResponseMessage.
struct UserProfileInfo {
    std::string userId;
    std::string email;
    std::string givenName;
    std::string surname;
    std::vector<LinkedAccount> linkedAccounts;  // always written, as an array
    // In memory only (never written, read or compared): the usage-logging consent the backend's
    // profile carried, and when it was given (seconds since the epoch).
    std::optional<bool> dataLoggingConsent;
    std::optional<int64_t> dataLoggingConsentTimestamp;

    static std::optional<nlohmann::json> toJson(const UserProfileInfo& record);
    static std::optional<UserProfileInfo> fromJson(const nlohmann::json& value);
};
bool operator==(const UserProfileInfo& a, const UserProfileInfo& b);
bool operator!=(const UserProfileInfo& a, const UserProfileInfo& b);

// "downloadHubContent": the host application as its hub-content request describes it.
struct DownloadHubContentMessage {
    std::string company;
    std::string applicationName;
    std::string applicationDerivate;
    std::string applicationVersion;
    std::string language;
    std::string licenseType;
    std::string value;
    std::string senderID;
    int32_t requestID = -1;

    static std::optional<nlohmann::json> toJson(const DownloadHubContentMessage& record);
    static std::optional<DownloadHubContentMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const DownloadHubContentMessage& a, const DownloadHubContentMessage& b);
bool operator!=(const DownloadHubContentMessage& a, const DownloadHubContentMessage& b);

// "downloadMidiRemoteScripts"
struct DownloadMidiRemoteScriptsMessage {
    int32_t requestID = -1;
    std::string senderID;

    static std::optional<nlohmann::json> toJson(const DownloadMidiRemoteScriptsMessage& record);
    static std::optional<DownloadMidiRemoteScriptsMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const DownloadMidiRemoteScriptsMessage& a, const DownloadMidiRemoteScriptsMessage& b);
bool operator!=(const DownloadMidiRemoteScriptsMessage& a, const DownloadMidiRemoteScriptsMessage& b);

// "checkUpdateAvailable": platform name ("MAC", ...), installed version, product identifier in value.
struct CheckUpdateAvailableMessage {
    std::string platform;
    std::string version;
    std::string value;
    int32_t requestID = -1;
    std::string senderID;

    static std::optional<nlohmann::json> toJson(const CheckUpdateAvailableMessage& record);
    static std::optional<CheckUpdateAvailableMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const CheckUpdateAvailableMessage& a, const CheckUpdateAvailableMessage& b);
bool operator!=(const CheckUpdateAvailableMessage& a, const CheckUpdateAvailableMessage& b);

// "requestAuthorizationTicket": purpose is what the ticket is requested for.
struct RequestAuthorizationTicketMessage {
    int32_t requestID = -1;
    std::string senderID;
    std::string purpose;

    static std::optional<nlohmann::json> toJson(const RequestAuthorizationTicketMessage& record);
    static std::optional<RequestAuthorizationTicketMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const RequestAuthorizationTicketMessage& a, const RequestAuthorizationTicketMessage& b);
bool operator!=(const RequestAuthorizationTicketMessage& a, const RequestAuthorizationTicketMessage& b);

// "getUserProfileInfo"
struct GetUserProfileInfoMessage {
    int32_t requestID = -1;
    std::string senderID;

    static std::optional<nlohmann::json> toJson(const GetUserProfileInfoMessage& record);
    static std::optional<GetUserProfileInfoMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const GetUserProfileInfoMessage& a, const GetUserProfileInfoMessage& b);
bool operator!=(const GetUserProfileInfoMessage& a, const GetUserProfileInfoMessage& b);

// "triggerSignIn"
struct TriggerSignInMessage {
    int32_t requestID = -1;
    std::string senderID;

    static std::optional<nlohmann::json> toJson(const TriggerSignInMessage& record);
    static std::optional<TriggerSignInMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const TriggerSignInMessage& a, const TriggerSignInMessage& b);
bool operator!=(const TriggerSignInMessage& a, const TriggerSignInMessage& b);

// "triggerLinkWithThirdParty": provider is the third party to link the account with.
struct TriggerLinkWithThirdPartyMessage {
    int32_t requestID = -1;
    std::string senderID;
    std::string provider;

    static std::optional<nlohmann::json> toJson(const TriggerLinkWithThirdPartyMessage& record);
    static std::optional<TriggerLinkWithThirdPartyMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const TriggerLinkWithThirdPartyMessage& a, const TriggerLinkWithThirdPartyMessage& b);
bool operator!=(const TriggerLinkWithThirdPartyMessage& a, const TriggerLinkWithThirdPartyMessage& b);

// "getUsageLoggingConsent"
struct GetUsageLoggingConsentMessage {
    int32_t requestID = -1;
    std::string senderID;

    static std::optional<nlohmann::json> toJson(const GetUsageLoggingConsentMessage& record);
    static std::optional<GetUsageLoggingConsentMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const GetUsageLoggingConsentMessage& a, const GetUsageLoggingConsentMessage& b);
bool operator!=(const GetUsageLoggingConsentMessage& a, const GetUsageLoggingConsentMessage& b);

// "downloadHubContentResponse": value is the service's result text.
struct DownloadHubContentResponseMessage {
    int32_t requestID = -1;
    bool success = true;
    std::string value;
    std::optional<std::string> error = std::nullopt;  // a failure's cause ("HTTP 500", "signature", "timeout", ...)

    static std::optional<nlohmann::json> toJson(const DownloadHubContentResponseMessage& record);
    static std::optional<DownloadHubContentResponseMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const DownloadHubContentResponseMessage& a, const DownloadHubContentResponseMessage& b);
bool operator!=(const DownloadHubContentResponseMessage& a, const DownloadHubContentResponseMessage& b);

// "downloadMidiRemoteScriptsResponse": value is the service's result text.
struct DownloadMidiRemoteScriptsResponseMessage {
    int32_t requestID = -1;
    bool success = true;
    std::string value;
    std::optional<std::string> error = std::nullopt;  // a failure's cause ("HTTP 500", "signature", "timeout", ...)

    static std::optional<nlohmann::json> toJson(const DownloadMidiRemoteScriptsResponseMessage& record);
    static std::optional<DownloadMidiRemoteScriptsResponseMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const DownloadMidiRemoteScriptsResponseMessage& a, const DownloadMidiRemoteScriptsResponseMessage& b);
bool operator!=(const DownloadMidiRemoteScriptsResponseMessage& a, const DownloadMidiRemoteScriptsResponseMessage& b);

// "checkUpdateAvailableResponse": the versions found for a maintenance and a major update, each with
// its further details as compact JSON text.
struct CheckUpdateAvailableResponseMessage {
    int32_t requestID = -1;
    std::string maintenanceVersion;
    std::string maintenanceVersionData;
    std::string majorVersion;
    std::string majorVersionData;

    static std::optional<nlohmann::json> toJson(const CheckUpdateAvailableResponseMessage& record);
    static std::optional<CheckUpdateAvailableResponseMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const CheckUpdateAvailableResponseMessage& a, const CheckUpdateAvailableResponseMessage& b);
bool operator!=(const CheckUpdateAvailableResponseMessage& a, const CheckUpdateAvailableResponseMessage& b);

// "requestAuthorizationTicketResponse": the ticket's id in value, its address in url and the signed
// token of the ticket service's answer in jwt.
struct RequestAuthorizationTicketResponseMessage {
    int32_t requestID = -1;
    std::string value;
    std::string url;
    std::string jwt;
    bool success = false;
    std::optional<std::string> error = std::nullopt;  // a failure's cause ("HTTP 500", "signature", "timeout", ...)

    static std::optional<nlohmann::json> toJson(const RequestAuthorizationTicketResponseMessage& record);
    static std::optional<RequestAuthorizationTicketResponseMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const RequestAuthorizationTicketResponseMessage& a, const RequestAuthorizationTicketResponseMessage& b);
bool operator!=(const RequestAuthorizationTicketResponseMessage& a, const RequestAuthorizationTicketResponseMessage& b);

// "getUserProfileInfoResponse": the profile travels under "value". It is read leniently: a missing or
// unreadable profile, or member of it, is left empty and the record is still read.
struct GetUserProfileInfoResponseMessage {
    int32_t requestID = -1;
    bool success = false;
    bool isLoggedIn = false;
    UserProfileInfo profile;
    std::optional<std::string> error = std::nullopt;  // a failure's cause ("HTTP 500", "signature", "timeout", ...)

    static std::optional<nlohmann::json> toJson(const GetUserProfileInfoResponseMessage& record);
    static std::optional<GetUserProfileInfoResponseMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const GetUserProfileInfoResponseMessage& a, const GetUserProfileInfoResponseMessage& b);
bool operator!=(const GetUserProfileInfoResponseMessage& a, const GetUserProfileInfoResponseMessage& b);

// "triggerSignInResponse": alreadyLoggedIn may be missing (false).
struct TriggerSignInResponseMessage {
    int32_t requestID = -1;
    bool success = false;
    bool alreadyLoggedIn = false;
    std::optional<std::string> error = std::nullopt;  // a failure's cause ("HTTP 500", "signature", "timeout", ...)

    static std::optional<nlohmann::json> toJson(const TriggerSignInResponseMessage& record);
    static std::optional<TriggerSignInResponseMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const TriggerSignInResponseMessage& a, const TriggerSignInResponseMessage& b);
bool operator!=(const TriggerSignInResponseMessage& a, const TriggerSignInResponseMessage& b);

// "triggerLinkWithThirdPartyResponse"
struct TriggerLinkWithThirdPartyResponseMessage {
    int32_t requestID = -1;
    bool success = false;
    std::optional<std::string> error = std::nullopt;  // a failure's cause ("HTTP 500", "signature", "timeout", ...)

    static std::optional<nlohmann::json> toJson(const TriggerLinkWithThirdPartyResponseMessage& record);
    static std::optional<TriggerLinkWithThirdPartyResponseMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const TriggerLinkWithThirdPartyResponseMessage& a, const TriggerLinkWithThirdPartyResponseMessage& b);
bool operator!=(const TriggerLinkWithThirdPartyResponseMessage& a, const TriggerLinkWithThirdPartyResponseMessage& b);

// "getUsageLoggingConsentResponse"
struct GetUsageLoggingConsentResponseMessage {
    int32_t requestID = -1;
    bool consentGiven = false;

    static std::optional<nlohmann::json> toJson(const GetUsageLoggingConsentResponseMessage& record);
    static std::optional<GetUsageLoggingConsentResponseMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const GetUsageLoggingConsentResponseMessage& a, const GetUsageLoggingConsentResponseMessage& b);
bool operator!=(const GetUsageLoggingConsentResponseMessage& a, const GetUsageLoggingConsentResponseMessage& b);

// "sessionChanged"
struct SessionChangedMessage {
    bool isLoggedIn = false;

    static std::optional<nlohmann::json> toJson(const SessionChangedMessage& record);
    static std::optional<SessionChangedMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const SessionChangedMessage& a, const SessionChangedMessage& b);
bool operator!=(const SessionChangedMessage& a, const SessionChangedMessage& b);

// "usageLoggingConsentChanged"
struct UsageLoggingConsentChangedMessage {
    bool consentGiven = false;

    static std::optional<nlohmann::json> toJson(const UsageLoggingConsentChangedMessage& record);
    static std::optional<UsageLoggingConsentChangedMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const UsageLoggingConsentChangedMessage& a, const UsageLoggingConsentChangedMessage& b);
bool operator!=(const UsageLoggingConsentChangedMessage& a, const UsageLoggingConsentChangedMessage& b);

}  // namespace Tarvoline::Zelk
