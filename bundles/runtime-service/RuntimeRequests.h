#pragma once

// The request kinds of the runtime bundle, each described once: what goes out and under which
// message type, what comes back and under which, the kind's two names in the log, its line on
// arrival, its answer when nothing came, and the host callback that receives it. Sending
// (RuntimeServiceConnection), receiving (RuntimeServiceClient) and delivery
// (ResultDeliveryThread) are driven by this table; a new kind is one enumerator and one
// RuntimeKind below, besides its host operation and result object.

#include "RuntimeResults.h"
#include "bundles/BundleInterfaces.h"
#include "ipc/RuntimePayloads.h"
#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

#include <future>
#include <string>
#include <utility>
#include <variant>

namespace Tarvoline::Zelk {

// The kinds of request a host can start; each value is also the index of the kind's request
// inside RuntimeRequest and of its answer inside RuntimeResponse.
enum class RuntimeRequestKind : int {
    HubContent = 0,
    MidiRemoteScripts = 1,
    VersionCheck = 2,
    AuthorizationTicket = 3,
    UserProfile = 4,
    SignIn = 5,
    LinkWithThirdParty = 6,
    // Not a kind: how many there are, so that a new kind is this enumeration's one more line.
    Count
};
inline constexpr int kRuntimeRequestKindCount = static_cast<int>(RuntimeRequestKind::Count);

// One kind: Request and Answer with their message types; senderName in the lines of whoever
// starts it, handlerName in the lines of its answer's handler; logArrival the line an answer
// gets when it comes in; failed() the answer of a request that could not be sent or whose
// engine went away (requestID -1, success false, every text empty); Callback, callbackId and
// call() how the host is handed the answer (the result objects live for that call only).
template <RuntimeRequestKind Kind>
struct RuntimeKind;

template <>
struct RuntimeKind<RuntimeRequestKind::HubContent> {
    using Request = DownloadHubContentMessage;
    using Answer = DownloadHubContentResponseMessage;
    static constexpr const char* requestType = kMsgDownloadHubContent;
    static constexpr const char* answerType = kMsgDownloadHubContentResponse;
    static constexpr const char* senderName = "hub content download";
    static constexpr const char* handlerName = "hub content download";
    static void logArrival(const Answer& a)
    {
        if (a.success)
            spdlog::info("Hub content download for requestID {} succeeded.", a.requestID);
        else
            spdlog::info("Hub content download for requestID {} failed", a.requestID);
    }
    static Answer failed() { return {-1, false, {}}; }
    using Callback = IHubContentCallback;
    static constexpr const InterfaceId& callbackId = kHubContentCallbackId;
    static void call(Callback& callback, const Answer& a)
    {
        HubContentResult result(a);
        callback.onHubContentDownloaded(&result);
    }
};

template <>
struct RuntimeKind<RuntimeRequestKind::MidiRemoteScripts> {
    using Request = DownloadMidiRemoteScriptsMessage;
    using Answer = DownloadMidiRemoteScriptsResponseMessage;
    static constexpr const char* requestType = kMsgDownloadMidiRemoteScripts;
    static constexpr const char* answerType = kMsgDownloadMidiRemoteScriptsResponse;
    static constexpr const char* senderName = "MIDI remote scripts download";
    static constexpr const char* handlerName = "MIDI remote scripts download";
    static void logArrival(const Answer& a)
    {
        if (a.success)
            spdlog::info("MIDI remote scripts download for requestID {} succeeded.", a.requestID);
        else
            spdlog::info("MIDI remote scripts download for requestID {} failed", a.requestID);
    }
    static Answer failed() { return {-1, false, {}}; }
    using Callback = IMidiRemoteScriptsCallback;
    static constexpr const InterfaceId& callbackId = kMidiRemoteScriptsCallbackId;
    static void call(Callback& callback, const Answer& a)
    {
        MidiRemoteScriptsResult result(a);
        callback.onMidiRemoteScriptsDownloaded(&result);
    }
};

template <>
struct RuntimeKind<RuntimeRequestKind::VersionCheck> {
    using Request = CheckUpdateAvailableMessage;
    using Answer = CheckUpdateAvailableResponseMessage;
    static constexpr const char* requestType = kMsgCheckUpdateAvailable;
    static constexpr const char* answerType = kMsgCheckUpdateAvailableResponse;
    static constexpr const char* senderName = "version check";
    static constexpr const char* handlerName = "check update available";
    static void logArrival(const Answer& a)
    {
        spdlog::info("Version check result received: maintenance version: {}, additional Data: {}, major version: "
                     "{}, additional data {}",
                     a.maintenanceVersion, a.maintenanceVersionData, a.majorVersion, a.majorVersionData);
    }
    static Answer failed() { return {-1, {}, {}, {}, {}}; }
    using Callback = IVersionCheckCallback;
    static constexpr const InterfaceId& callbackId = kVersionCheckCallbackId;
    // Maintenance first, then major, in one call.
    static void call(Callback& callback, const Answer& a)
    {
        VersionInfo maintenance(a.maintenanceVersion, a.maintenanceVersionData);
        VersionInfo major(a.majorVersion, a.majorVersionData);
        callback.onVersionCheckResult(&maintenance, &major);
    }
};

// The ticket's token is verified by the client before the arrival line (RuntimeServiceClient).
template <>
struct RuntimeKind<RuntimeRequestKind::AuthorizationTicket> {
    using Request = RequestAuthorizationTicketMessage;
    using Answer = RequestAuthorizationTicketResponseMessage;
    static constexpr const char* requestType = kMsgRequestAuthorizationTicket;
    static constexpr const char* answerType = kMsgRequestAuthorizationTicketResponse;
    static constexpr const char* senderName = "request authorization ticket";
    static constexpr const char* handlerName = "authorization ticket";
    static void logArrival(const Answer& a)
    {
        if (a.success)
            spdlog::info("Acquire authorization ticket for requestID {} succeeded.", a.requestID);
        else
            spdlog::info("Acquire authorization ticket for requestID {} failed", a.requestID);
    }
    static Answer failed() { return {-1, {}, {}, {}, false}; }
    using Callback = IAuthorizationTicketCallback;
    static constexpr const InterfaceId& callbackId = kAuthorizationTicketCallbackId;
    static void call(Callback& callback, const Answer& a)
    {
        AuthorizationTicketResult result(a);
        callback.onAuthorizationTicket(&result);
    }
};

template <>
struct RuntimeKind<RuntimeRequestKind::UserProfile> {
    using Request = GetUserProfileInfoMessage;
    using Answer = GetUserProfileInfoResponseMessage;
    static constexpr const char* requestType = kMsgGetUserProfileInfo;
    static constexpr const char* answerType = kMsgGetUserProfileInfoResponse;
    static constexpr const char* senderName = "Get user profile info";
    static constexpr const char* handlerName = "get user profile info";
    static void logArrival(const Answer& a)
    {
        spdlog::info("Get user profile info result received for requestID {}: success={}, isLoggedIn={}", a.requestID,
                     a.success, a.isLoggedIn);
    }
    static Answer failed() { return {-1, false, false, {}}; }
    using Callback = IUserSessionCallback;
    static constexpr const InterfaceId& callbackId = kUserSessionCallbackId;
    static void call(Callback& callback, const Answer& a)
    {
        UserProfileInfoResult result(a);
        callback.onUserProfileInfo(&result);
    }
};

template <>
struct RuntimeKind<RuntimeRequestKind::SignIn> {
    using Request = TriggerSignInMessage;
    using Answer = TriggerSignInResponseMessage;
    static constexpr const char* requestType = kMsgTriggerSignIn;
    static constexpr const char* answerType = kMsgTriggerSignInResponse;
    static constexpr const char* senderName = "trigger sign-in";
    static constexpr const char* handlerName = "trigger sign in";
    static void logArrival(const Answer& a)
    {
        spdlog::info("Trigger sign-in result received for requestID {}: success={}, alreadyLoggedIn={}", a.requestID,
                     a.success, a.alreadyLoggedIn);
    }
    static Answer failed() { return {-1, false, false}; }
    using Callback = IUserSessionCallback;
    static constexpr const InterfaceId& callbackId = kUserSessionCallbackId;
    static void call(Callback& callback, const Answer& a)
    {
        SignInResult result(a);
        callback.onSignInResult(&result);
    }
};

template <>
struct RuntimeKind<RuntimeRequestKind::LinkWithThirdParty> {
    using Request = TriggerLinkWithThirdPartyMessage;
    using Answer = TriggerLinkWithThirdPartyResponseMessage;
    static constexpr const char* requestType = kMsgTriggerLinkWithThirdParty;
    static constexpr const char* answerType = kMsgTriggerLinkWithThirdPartyResponse;
    static constexpr const char* senderName = "trigger link with third party";
    static constexpr const char* handlerName = "trigger link with third party";
    static void logArrival(const Answer& a)
    {
        spdlog::info("Trigger link with third party result received for requestID {}: success={}", a.requestID,
                     a.success);
    }
    static Answer failed() { return {-1, false}; }
    using Callback = IUserSessionCallback;
    static constexpr const InterfaceId& callbackId = kUserSessionCallbackId;
    static void call(Callback& callback, const Answer& a)
    {
        LinkWithThirdPartyResult result(a);
        callback.onLinkWithThirdPartyResult(&result);
    }
};

namespace RuntimeKinds {

template <int... I>
auto requestsOf(std::integer_sequence<int, I...>)
    -> std::variant<typename RuntimeKind<static_cast<RuntimeRequestKind>(I)>::Request...>;
template <int... I>
auto answersOf(std::integer_sequence<int, I...>)
    -> std::variant<typename RuntimeKind<static_cast<RuntimeRequestKind>(I)>::Answer...>;

template <typename F, int... I>
void visit(RuntimeRequestKind kind, F& f, std::integer_sequence<int, I...>)
{
    ((static_cast<int>(kind) == I ? (f(RuntimeKind<static_cast<RuntimeRequestKind>(I)>{}), true) : false) || ...);
}

template <typename F, int... I>
void visitAll(F& f, std::integer_sequence<int, I...>)
{
    (f(RuntimeKind<static_cast<RuntimeRequestKind>(I)>{}), ...);
}

using Indices = std::make_integer_sequence<int, kRuntimeRequestKindCount>;

}  // namespace RuntimeKinds

// A request of any kind, and an answer of any kind, at the kind's index.
using RuntimeRequest = decltype(RuntimeKinds::requestsOf(RuntimeKinds::Indices{}));
using RuntimeResponse = decltype(RuntimeKinds::answersOf(RuntimeKinds::Indices{}));

inline RuntimeRequestKind kindOf(const RuntimeRequest& request)
{
    return static_cast<RuntimeRequestKind>(request.index());
}
inline RuntimeRequestKind kindOf(const RuntimeResponse& answer)
{
    return static_cast<RuntimeRequestKind>(answer.index());
}

// Calls f with the RuntimeKind of kind (an empty object); nothing for a value outside the table.
template <typename F>
void withRuntimeKind(RuntimeRequestKind kind, F&& f)
{
    RuntimeKinds::visit(kind, f, RuntimeKinds::Indices{});
}

// Calls f with every RuntimeKind, in the order of the table.
template <typename F>
void forEachRuntimeKind(F&& f)
{
    RuntimeKinds::visitAll(f, RuntimeKinds::Indices{});
}

RuntimeResponse failedResponse(RuntimeRequestKind kind);
const char* senderName(RuntimeRequestKind kind);
const char* handlerName(RuntimeRequestKind kind);

// One started request, as the result-delivery thread waits for it.
struct PendingResult {
    int32_t requestID = -1;
    RuntimeRequestKind kind = RuntimeRequestKind::HubContent;
    std::future<RuntimeResponse> future;
};

}  // namespace Tarvoline::Zelk
