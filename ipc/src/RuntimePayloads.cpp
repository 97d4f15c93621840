/*
 * Declares, for each runtime request, response and change notice, which JSON key carries which
 * member and under which key rule, and hands each list to ZELK_PAYLOAD_RECORD. The field tuples
 * are constexpr values in an anonymous namespace, so only the record lines at the end of this file
 * use them. Requests carry the client's sender and request ids, responses echo the request id and
 * mostly add a success flag and an error text, and the two change notices carry a single flag and
 * no id. UserProfileInfo holds LinkedAccount records, and both types get record lines of their
 * own.
 */
#include "ipc/RuntimePayloads.h"

#include "PayloadRecord.h"
#include "ipc/Vocabulary.h"

namespace Tarvoline::Zelk {

namespace {

using Payload::field;
using Payload::KeyRule;

// Every request carries the client's identity and its number for the request.
template <typename Request>
constexpr auto requestFields()
{
    // Each request type gets its own instantiation, so the member pointers are typed to that
    // request. The two id fields come first in every tuple built from this, and tuple_cat appends
    // any further members after them.
    return std::make_tuple(field(kKeyRequestID, &Request::requestID), field(kKeySenderID, &Request::senderID));
}

// The profile is read leniently throughout: what is missing or unreadable stays empty.
constexpr auto kLinkedAccountFields = std::make_tuple(field(kKeyUserId, &LinkedAccount::userId, KeyRule::Lenient),
                                                      field(kKeyProvider, &LinkedAccount::provider, KeyRule::Lenient));

// linkedAccounts holds LinkedAccount records, whose keys are the two listed just above.
constexpr auto kUserProfileInfoFields =
    std::make_tuple(field(kKeyUserId, &UserProfileInfo::userId, KeyRule::Lenient),
                    field(kKeyEmail, &UserProfileInfo::email, KeyRule::Lenient),
                    field(kKeyGivenName, &UserProfileInfo::givenName, KeyRule::Lenient),
                    field(kKeySurname, &UserProfileInfo::surname, KeyRule::Lenient),
                    field(kKeyLinkedAccounts, &UserProfileInfo::linkedAccounts, KeyRule::Lenient));

// The ids are listed one by one here rather than through requestFields, with sender id ahead of
// request id. All nine fields use the default key rule, unlike the profile's lenient fields.
constexpr auto kDownloadHubContentMessageFields =
    std::make_tuple(field(kKeyCompany, &DownloadHubContentMessage::company),
                    field(kKeyApplicationName, &DownloadHubContentMessage::applicationName),
                    field(kKeyApplicationDerivate, &DownloadHubContentMessage::applicationDerivate),
                    field(kKeyApplicationVersion, &DownloadHubContentMessage::applicationVersion),
                    field(kKeyLanguage, &DownloadHubContentMessage::language),
                    field(kKeyLicenseType, &DownloadHubContentMessage::licenseType),
                    field(kKeyValue, &DownloadHubContentMessage::value),
                    field(kKeySenderID, &DownloadHubContentMessage::senderID),
                    field(kKeyRequestID, &DownloadHubContentMessage::requestID));

// A request with nothing beyond the two ids; the profile, sign-in and usage-consent requests below
// are built the same way.
constexpr auto kDownloadMidiRemoteScriptsMessageFields = requestFields<DownloadMidiRemoteScriptsMessage>();

// Like the hub-content request, it names its ids directly instead of using requestFields. Its
// value member goes under the same kKeyValue key that several responses use.
constexpr auto kCheckUpdateAvailableMessageFields =
    std::make_tuple(field(kKeyPlatform, &CheckUpdateAvailableMessage::platform),
                    field(kKeyVersion, &CheckUpdateAvailableMessage::version),
                    field(kKeyValue, &CheckUpdateAvailableMessage::value),
                    field(kKeyRequestID, &CheckUpdateAvailableMessage::requestID),
                    field(kKeySenderID, &CheckUpdateAvailableMessage::senderID));

// tuple_cat yields the two id fields followed by purpose, three fields in all; the third-party
// link request below is built the same way with provider.
constexpr auto kRequestAuthorizationTicketMessageFields =
    std::tuple_cat(requestFields<RequestAuthorizationTicketMessage>(),
                   std::make_tuple(field(kKeyPurpose, &RequestAuthorizationTicketMessage::purpose)));

constexpr auto kGetUserProfileInfoMessageFields = requestFields<GetUserProfileInfoMessage>();

constexpr auto kTriggerSignInMessageFields = requestFields<TriggerSignInMessage>();

constexpr auto kTriggerLinkWithThirdPartyMessageFields =
    std::tuple_cat(requestFields<TriggerLinkWithThirdPartyMessage>(),
                   std::make_tuple(field(kKeyProvider, &TriggerLinkWithThirdPartyMessage::provider)));

constexpr auto kGetUsageLoggingConsentMessageFields = requestFields<GetUsageLoggingConsentMessage>();

// Only error is lenient, so a successful response that omits its error key still reads, with error
// left empty. The MIDI remote scripts, authorization ticket, sign-in and third-party link
// responses follow the same shape.
constexpr auto kDownloadHubContentResponseMessageFields =
    std::make_tuple(field(kKeyRequestID, &DownloadHubContentResponseMessage::requestID),
                    field(kKeySuccess, &DownloadHubContentResponseMessage::success),
                    field(kKeyValue, &DownloadHubContentResponseMessage::value),
                    field(kKeyError, &DownloadHubContentResponseMessage::error, KeyRule::Lenient));

constexpr auto kDownloadMidiRemoteScriptsResponseMessageFields =
    std::make_tuple(field(kKeyRequestID, &DownloadMidiRemoteScriptsResponseMessage::requestID),
                    field(kKeySuccess, &DownloadMidiRemoteScriptsResponseMessage::success),
                    field(kKeyValue, &DownloadMidiRemoteScriptsResponseMessage::value),
                    field(kKeyError, &DownloadMidiRemoteScriptsResponseMessage::error, KeyRule::Lenient));

// Unlike the other responses it has no success or error field. Besides the echoed request id it
// carries the maintenance and major versions, each with its data, all under the default rule.
constexpr auto kCheckUpdateAvailableResponseMessageFields =
    std::make_tuple(field(kKeyRequestID, &CheckUpdateAvailableResponseMessage::requestID),
                    field(kKeyMaintenanceVersion, &CheckUpdateAvailableResponseMessage::maintenanceVersion),
                    field(kKeyMaintenanceVersionData, &CheckUpdateAvailableResponseMessage::maintenanceVersionData),
                    field(kKeyMajorVersion, &CheckUpdateAvailableResponseMessage::majorVersion),
                    field(kKeyMajorVersionData, &CheckUpdateAvailableResponseMessage::majorVersionData));

// Carries a URL and a JWT beside value; as in the other responses, only error is lenient.
constexpr auto kRequestAuthorizationTicketResponseMessageFields =
    std::make_tuple(field(kKeyRequestID, &RequestAuthorizationTicketResponseMessage::requestID),
                    field(kKeyValue, &RequestAuthorizationTicketResponseMessage::value),
                    field(kKeyUrl, &RequestAuthorizationTicketResponseMessage::url),
                    field(kKeyJwt, &RequestAuthorizationTicketResponseMessage::jwt),
                    field(kKeySuccess, &RequestAuthorizationTicketResponseMessage::success),
                    field(kKeyError, &RequestAuthorizationTicketResponseMessage::error, KeyRule::Lenient));

// The profile travels under the general value key rather than a key of its own. Like error it is
// lenient, so a response without a profile still reads.
constexpr auto kGetUserProfileInfoResponseMessageFields =
    std::make_tuple(field(kKeyRequestID, &GetUserProfileInfoResponseMessage::requestID),
                    field(kKeySuccess, &GetUserProfileInfoResponseMessage::success),
                    field(kKeyIsLoggedIn, &GetUserProfileInfoResponseMessage::isLoggedIn),
                    field(kKeyValue, &GetUserProfileInfoResponseMessage::profile, KeyRule::Lenient),
                    field(kKeyError, &GetUserProfileInfoResponseMessage::error, KeyRule::Lenient));

// alreadyLoggedIn is the only member in this file under KeyRule::Optional, a rule distinct from
// the lenient one on error.
constexpr auto kTriggerSignInResponseMessageFields =
    std::make_tuple(field(kKeyRequestID, &TriggerSignInResponseMessage::requestID),
                    field(kKeySuccess, &TriggerSignInResponseMessage::success),
                    field(kKeyAlreadyLoggedIn, &TriggerSignInResponseMessage::alreadyLoggedIn, KeyRule::Optional),
                    field(kKeyError, &TriggerSignInResponseMessage::error, KeyRule::Lenient));

constexpr auto kTriggerLinkWithThirdPartyResponseMessageFields =
    std::make_tuple(field(kKeyRequestID, &TriggerLinkWithThirdPartyResponseMessage::requestID),
                    field(kKeySuccess, &TriggerLinkWithThirdPartyResponseMessage::success),
                    field(kKeyError, &TriggerLinkWithThirdPartyResponseMessage::error, KeyRule::Lenient));

// Holds only the echoed request id and the consent flag, with no success or error field.
constexpr auto kGetUsageLoggingConsentResponseMessageFields =
    std::make_tuple(field(kKeyRequestID, &GetUsageLoggingConsentResponseMessage::requestID),
                    field(kKeyConsentGiven, &GetUsageLoggingConsentResponseMessage::consentGiven));

// The two change notices carry no request or sender id, so nothing ties them to a request; each
// holds a single flag.
constexpr auto kSessionChangedMessageFields = std::make_tuple(
    field(kKeyIsLoggedIn, &SessionChangedMessage::isLoggedIn));

constexpr auto kUsageLoggingConsentChangedMessageFields = std::make_tuple(
    field(kKeyConsentGiven, &UsageLoggingConsentChangedMessage::consentGiven));

}  // namespace

// Each line joins a record type to its field tuple; a member added to a record's JSON needs its
// field added to the tuple named here.
ZELK_PAYLOAD_RECORD(LinkedAccount, kLinkedAccountFields)
ZELK_PAYLOAD_RECORD(UserProfileInfo, kUserProfileInfoFields)
ZELK_PAYLOAD_RECORD(DownloadHubContentMessage, kDownloadHubContentMessageFields)
ZELK_PAYLOAD_RECORD(DownloadMidiRemoteScriptsMessage, kDownloadMidiRemoteScriptsMessageFields)
ZELK_PAYLOAD_RECORD(CheckUpdateAvailableMessage, kCheckUpdateAvailableMessageFields)
ZELK_PAYLOAD_RECORD(RequestAuthorizationTicketMessage, kRequestAuthorizationTicketMessageFields)
ZELK_PAYLOAD_RECORD(GetUserProfileInfoMessage, kGetUserProfileInfoMessageFields)
ZELK_PAYLOAD_RECORD(TriggerSignInMessage, kTriggerSignInMessageFields)
ZELK_PAYLOAD_RECORD(TriggerLinkWithThirdPartyMessage, kTriggerLinkWithThirdPartyMessageFields)
ZELK_PAYLOAD_RECORD(GetUsageLoggingConsentMessage, kGetUsageLoggingConsentMessageFields)
ZELK_PAYLOAD_RECORD(DownloadHubContentResponseMessage, kDownloadHubContentResponseMessageFields)
ZELK_PAYLOAD_RECORD(DownloadMidiRemoteScriptsResponseMessage, kDownloadMidiRemoteScriptsResponseMessageFields)
ZELK_PAYLOAD_RECORD(CheckUpdateAvailableResponseMessage, kCheckUpdateAvailableResponseMessageFields)
ZELK_PAYLOAD_RECORD(RequestAuthorizationTicketResponseMessage, kRequestAuthorizationTicketResponseMessageFields)
ZELK_PAYLOAD_RECORD(GetUserProfileInfoResponseMessage, kGetUserProfileInfoResponseMessageFields)
ZELK_PAYLOAD_RECORD(TriggerSignInResponseMessage, kTriggerSignInResponseMessageFields)
ZELK_PAYLOAD_RECORD(TriggerLinkWithThirdPartyResponseMessage, kTriggerLinkWithThirdPartyResponseMessageFields)
ZELK_PAYLOAD_RECORD(GetUsageLoggingConsentResponseMessage, kGetUsageLoggingConsentResponseMessageFields)
ZELK_PAYLOAD_RECORD(SessionChangedMessage, kSessionChangedMessageFields)
ZELK_PAYLOAD_RECORD(UsageLoggingConsentChangedMessage, kUsageLoggingConsentChangedMessageFields)

}  // namespace Tarvoline::Zelk
