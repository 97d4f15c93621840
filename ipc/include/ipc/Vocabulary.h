/*
 * Each name is an inline constexpr char array, so every translation unit that includes the header
 * shares one definition and can hand it straight to the JSON library as a key or compare it with
 * an incoming message type. The envelope keys come first, then message types, then payload keys. A
 * few spellings do double duty: "showMinimumVersionWarning" is both a message type and a key, and
 * "currentComputerNameValue", "clientAppName" and "genericErrorMessage" each appear at more than
 * one nesting level of the UI state.
 */
#pragma once

// The names that travel between the suite's programs: message types and JSON keys.
// Every program compiles this one list, so a sender and a receiver never spell a name
// differently. Naming: message types are kMsg + the name, keys are kKey + the name,
// each spelled exactly as on the wire.

namespace Tarvoline::Zelk {

// The envelope's own keys.
inline constexpr char kKeyHeader[] = "header";
inline constexpr char kKeyIPCSocketAddress[] = "IPCSocketAddress";
inline constexpr char kKeyDestinationID[] = "destinationID";
inline constexpr char kKeyMessageType[] = "messageType";
inline constexpr char kKeyPayload[] = "payload";

// Message types.
inline constexpr char kMsgPing[] = "ping";
inline constexpr char kMsgPingRsp[] = "pingRsp";
inline constexpr char kMsgConnect[] = "connect";
inline constexpr char kMsgConnectResponse[] = "connectResponse";
inline constexpr char kMsgShowMinimumVersionWarning[] = "showMinimumVersionWarning";
inline constexpr char kMsgShowMinimumVersionWarningResponse[] = "showMinimumVersionWarningResponse";
inline constexpr char kMsgOpenTAM[] = "openTAM";

inline constexpr char kMsgDownloadHubContent[] = "downloadHubContent";
inline constexpr char kMsgDownloadMidiRemoteScripts[] = "downloadMidiRemoteScripts";
inline constexpr char kMsgCheckUpdateAvailable[] = "checkUpdateAvailable";
inline constexpr char kMsgRequestAuthorizationTicket[] = "requestAuthorizationTicket";
inline constexpr char kMsgGetUserProfileInfo[] = "getUserProfileInfo";
inline constexpr char kMsgTriggerSignIn[] = "triggerSignIn";
inline constexpr char kMsgTriggerLinkWithThirdParty[] = "triggerLinkWithThirdParty";
inline constexpr char kMsgGetUsageLoggingConsent[] = "getUsageLoggingConsent";
inline constexpr char kMsgDownloadHubContentResponse[] = "downloadHubContentResponse";
inline constexpr char kMsgDownloadMidiRemoteScriptsResponse[] = "downloadMidiRemoteScriptsResponse";
inline constexpr char kMsgCheckUpdateAvailableResponse[] = "checkUpdateAvailableResponse";
inline constexpr char kMsgRequestAuthorizationTicketResponse[] = "requestAuthorizationTicketResponse";
inline constexpr char kMsgGetUserProfileInfoResponse[] = "getUserProfileInfoResponse";
inline constexpr char kMsgTriggerSignInResponse[] = "triggerSignInResponse";
inline constexpr char kMsgTriggerLinkWithThirdPartyResponse[] = "triggerLinkWithThirdPartyResponse";
inline constexpr char kMsgGetUsageLoggingConsentResponse[] = "getUsageLoggingConsentResponse";
inline constexpr char kMsgSessionChanged[] = "sessionChanged";
inline constexpr char kMsgUsageLoggingConsentChanged[] = "usageLoggingConsentChanged";

inline constexpr char kMsgDisconnect[] = "disconnect";
inline constexpr char kMsgLoginPressed[] = "loginPressed";
inline constexpr char kMsgLogoutPressed[] = "logoutPressed";
// The payload is an IntValueMessage holding a NotificationKind: 0 shutdown warning, 1
// minimum-version warning, 2 no-internet warning.
inline constexpr char kMsgDismissNotification[] = "dismissNotification";
inline constexpr char kMsgSetComputerName[] = "setComputerName";
inline constexpr char kMsgShutdownForInstallationDone[] = "shutdownForInstallationDone";
inline constexpr char kMsgShutdownForInstallationCancelled[] = "shutdownForInstallationCancelled";
// LoginPressedResponseMessage::fromJson reads a reply without payload as success; only an object
// whose loginPressedSuccess is false reads as failure.
inline constexpr char kMsgLoginPressedResponse[] = "loginPressedResponse";
inline constexpr char kMsgLoginInProgress[] = "loginInProgress";
inline constexpr char kMsgLoginStatusChanged[] = "loginStatusChanged";
// Its payload is the whole UI state object with kKeyValue added beside coreState and
// notificationsState.
inline constexpr char kMsgLogoutResponse[] = "logoutResponse";
// All lowercase, unlike the other types; it carries a NotificationsState.
inline constexpr char kMsgUpdatenotificationstate[] = "updatenotificationstate";
inline constexpr char kMsgInternetStatus[] = "internetStatus";
inline constexpr char kMsgComputerNameChanged[] = "computerNameChanged";
inline constexpr char kMsgProtocolHandlerResponse[] = "protocolHandlerResponse";
// Its payload carries title, module (the path of the module to be replaced) and
// shutdownZelkClients.
inline constexpr char kMsgRequestShutdownForInstallation[] = "requestShutdownForInstallation";

// Payload keys.
inline constexpr char kKeySenderID[] = "senderID";
inline constexpr char kKeyClientAppID[] = "clientAppID";
inline constexpr char kKeyApplicationName[] = "applicationName";
inline constexpr char kKeyApplicationVersion[] = "applicationVersion";
inline constexpr char kKeyAllowMultipleInstances[] = "allowMultipleInstances";
inline constexpr char kKeyProtocolVersion[] = "protocolVersion";
inline constexpr char kKeyMinProtocolVersion[] = "minProtocolVersion";
inline constexpr char kKeyProcessID[] = "processID";
// Also the flag that logoutResponse places next to the UI state.
inline constexpr char kKeyValue[] = "value";
// In CoreState: 0 development, 1 staging, 2 production, with 2 as the default.
inline constexpr char kKeyEnvironmentType[] = "environmentType";
inline constexpr char kKeyConnectionSuccesful[] = "connectionSuccesful";  // spelled so on the wire

inline constexpr char kKeyRequestID[] = "requestID";
inline constexpr char kKeySuccess[] = "success";
inline constexpr char kKeyCompany[] = "company";
inline constexpr char kKeyApplicationDerivate[] = "applicationDerivate";
inline constexpr char kKeyLanguage[] = "language";
inline constexpr char kKeyLicenseType[] = "licenseType";
inline constexpr char kKeyPlatform[] = "platform";
inline constexpr char kKeyVersion[] = "version";
inline constexpr char kKeyMaintenanceVersion[] = "maintenanceVersion";
inline constexpr char kKeyMaintenanceVersionData[] = "maintenanceVersionData";
inline constexpr char kKeyMajorVersion[] = "majorVersion";
inline constexpr char kKeyMajorVersionData[] = "majorVersionData";
inline constexpr char kKeyPurpose[] = "purpose";
inline constexpr char kKeyUrl[] = "url";
inline constexpr char kKeyJwt[] = "jwt";
inline constexpr char kKeyIsLoggedIn[] = "isLoggedIn";
inline constexpr char kKeyUserId[] = "userId";
inline constexpr char kKeyEmail[] = "email";
inline constexpr char kKeyGivenName[] = "givenName";
inline constexpr char kKeySurname[] = "surname";
inline constexpr char kKeyLinkedAccounts[] = "linkedAccounts";
inline constexpr char kKeyProvider[] = "provider";
inline constexpr char kKeyAlreadyLoggedIn[] = "alreadyLoggedIn";
inline constexpr char kKeyConsentGiven[] = "consentGiven";
// Why a request failed: a short text in the answers that carry a success flag, absent on success.
inline constexpr char kKeyError[] = "error";

inline constexpr char kKeyUsername[] = "username";
inline constexpr char kKeyInternetConnected[] = "internetConnected";
inline constexpr char kKeyLoginPressedSuccess[] = "loginPressedSuccess";
// In computerNameChanged this key holds the name text next to kKeyCurrentComputerNameIsOverridden,
// but in CoreState the same key holds the whole name as a nested object.
inline constexpr char kKeyCurrentComputerNameValue[] = "currentComputerNameValue";
inline constexpr char kKeyCurrentComputerNameIsOverridden[] = "currentComputerNameIsOverridden";
inline constexpr char kKeyHasInternet[] = "hasInternet";
// LoggedInState values are 0, 1 and 4; loggedInStateName gives "(unknown state)" for any other
// number.
inline constexpr char kKeyLoggedInState[] = "loggedInState";
inline constexpr char kKeyUserLoginInfo[] = "userLoginInfo";
// Used by CoreState and by NotificationsState; the latter writes it only when set, so a reader
// must accept its absence.
inline constexpr char kKeyClientAppName[] = "clientAppName";
inline constexpr char kKeyCoreState[] = "coreState";
inline constexpr char kKeyNotificationsState[] = "notificationsState";
// Same text as kMsgShowMinimumVersionWarning; here it names the NotificationsState flag.
inline constexpr char kKeyShowMinimumVersionWarning[] = "showMinimumVersionWarning";
inline constexpr char kKeyNointernetwarning[] = "nointernetwarning";
inline constexpr char kKeyShutdownWarning[] = "shutdownWarning";
// Holds the ShutdownRequest, which NotificationsState always writes even when no shutdown is
// pending.
inline constexpr char kKeyShutdownMessage[] = "shutdownMessage";
// Names both the NotificationsState member, written only when an error is set, and the text field
// inside that nested GenericError object.
inline constexpr char kKeyGenericErrorMessage[] = "genericErrorMessage";
inline constexpr char kKeyModule[] = "module";
inline constexpr char kKeyTitle[] = "title";
// The process list travels as one text joined with ";": {"a", "b"} is sent as "a;b".
inline constexpr char kKeyProcesses[] = "processes";
// Defaults to true in both RequestShutdownForInstallationMessage and ShutdownRequest.
inline constexpr char kKeyShutdownZelkClients[] = "shutdownZelkClients";

// The URL-scheme forwarding on the redirect endpoint.
inline constexpr char kMsgProtocolHandler[] = "ProtocolHandler";
// Its query may carry codes and tokens; redactUriForLog replaces each value with "***" for log
// lines.
inline constexpr char kKeyUri[] = "uri";

}  // namespace Tarvoline::Zelk
