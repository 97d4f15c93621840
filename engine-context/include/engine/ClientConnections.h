#pragma once

#include "engine/ClientEntry.h"
#include "foundation/ErrorCode.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/IPCSocket.h"
#include "ipc/RuntimePayloads.h"
#include "ipc/Vocabulary.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <type_traits>

namespace Tarvoline::Zelk {

class IClientServiceListener;
class IRuntimeServiceHandler;

// The engine's pair channel to one host application's client-service bundle. It listens at
// the address the client gave in its "connect" header.
class ZelkClientConnection : public ClientChannel, public IIPCSocketMessageHandler {
public:
    ZelkClientConnection(IClientServiceListener& listener, const ConnectMessage& message);
    ~ZelkClientConnection() override = default;

    virtual ErrorCode open();
    virtual ErrorCode processIncomingMessages();
    ErrorCode onMessage(const IPCMessageData& message) override;

    const std::string& address() const { return socket_.address(); }
    // The endpoint's socket, for the engine loop's wait on its wake-up descriptor.
    IPCSocket& endpointSocket() { return socket_; }

private:
    IClientServiceListener& listener_;
    IPCSocket socket_;
};

// The message type a runtime client's answer or notice goes out under, by its record.
template <typename Record>
struct RuntimeMessageType;
template <>
struct RuntimeMessageType<DownloadHubContentResponseMessage> {
    static constexpr const char* value = kMsgDownloadHubContentResponse;
};
template <>
struct RuntimeMessageType<DownloadMidiRemoteScriptsResponseMessage> {
    static constexpr const char* value = kMsgDownloadMidiRemoteScriptsResponse;
};
template <>
struct RuntimeMessageType<CheckUpdateAvailableResponseMessage> {
    static constexpr const char* value = kMsgCheckUpdateAvailableResponse;
};
template <>
struct RuntimeMessageType<RequestAuthorizationTicketResponseMessage> {
    static constexpr const char* value = kMsgRequestAuthorizationTicketResponse;
};
template <>
struct RuntimeMessageType<GetUserProfileInfoResponseMessage> {
    static constexpr const char* value = kMsgGetUserProfileInfoResponse;
};
template <>
struct RuntimeMessageType<TriggerSignInResponseMessage> {
    static constexpr const char* value = kMsgTriggerSignInResponse;
};
template <>
struct RuntimeMessageType<TriggerLinkWithThirdPartyResponseMessage> {
    static constexpr const char* value = kMsgTriggerLinkWithThirdPartyResponse;
};
template <>
struct RuntimeMessageType<SessionChangedMessage> {
    static constexpr const char* value = kMsgSessionChanged;
};
template <>
struct RuntimeMessageType<GetUsageLoggingConsentResponseMessage> {
    static constexpr const char* value = kMsgGetUsageLoggingConsentResponse;
};
template <>
struct RuntimeMessageType<UsageLoggingConsentChangedMessage> {
    static constexpr const char* value = kMsgUsageLoggingConsentChanged;
};

template <typename Record, typename = void>
struct HasSuccessAndCause : std::false_type {
};
template <typename Record>
struct HasSuccessAndCause<Record, std::void_t<decltype(Record::success), decltype(Record::error)>> : std::true_type {
};

// The answer of a request's kind that goes out in place of an answer longer than the channel
// takes: failed, with the request's id and the cause "too large", holding none of the texts
// that made the answer long (the version check's are all empty, as the bundle's own failed
// result) and the session's state as it was. Notices answer no request and have none.
template <typename Record>
std::optional<Record> answerInPlaceOfTooLarge(const Record& answer)
{
    if constexpr (std::is_same_v<Record, SessionChangedMessage> ||
                  std::is_same_v<Record, UsageLoggingConsentChangedMessage>) {
        return std::nullopt;
    } else {
        Record failed;
        failed.requestID = answer.requestID;
        if constexpr (HasSuccessAndCause<Record>::value) {
            failed.success = false;
            failed.error = "too large";
        }
        if constexpr (std::is_same_v<Record, GetUserProfileInfoResponseMessage>)
            failed.isLoggedIn = answer.isLoggedIn;
        if constexpr (std::is_same_v<Record, TriggerSignInResponseMessage>)
            failed.alreadyLoggedIn = answer.alreadyLoggedIn;
        return failed;
    }
}

// What the runtime-service handler answers its clients through.
class IRuntimeClientConnection : public ClientChannel {
public:
    // Sends one answer or notice record under its message type; a record that cannot be
    // written is an IpcFailure and sends nothing. Every request gets exactly one answer: one
    // longer than the channel takes (its client's own long texts echoed, a long backend answer)
    // goes out as the kind's failed answer instead, and the result is the refusal (17).
    template <typename Record>
    ErrorCode send(const Record& record)
    {
        const char* type = RuntimeMessageType<Record>::value;
        std::optional<nlohmann::json> json = Record::toJson(record);
        if (!json)
            return makeZelkError(ZelkErrorCode::IpcFailure);
        ErrorCode sent = sendPayload(type, *json);
        if (!isMessageTooLarge(sent))
            return sent;
        std::optional<Record> failed = answerInPlaceOfTooLarge(record);
        if (!failed)
            return sent;
        logAnswerTooLarge(type);
        std::optional<nlohmann::json> failedJson = Record::toJson(*failed);
        ErrorCode replaced = failedJson ? sendPayload(type, *failedJson) : makeZelkError(ZelkErrorCode::IpcFailure);
        return replaced.failed() ? replaced : sent;
    }

    virtual ErrorCode sendPayload(const char* messageType, const nlohmann::json& payload) = 0;

private:
    void logAnswerTooLarge(const char* messageType) const;
};

// The engine's pair channel to one runtime-service bundle: its requests go to the
// runtime-service handler, whose answers come back through the senders.
class RuntimeClientConnection : public IRuntimeClientConnection, public IIPCSocketMessageHandler {
public:
    RuntimeClientConnection(IRuntimeServiceHandler& handler, const ConnectMessage& message);
    ~RuntimeClientConnection() override = default;

    ErrorCode sendPayload(const char* messageType, const nlohmann::json& payload) override;

    virtual ErrorCode open();
    virtual ErrorCode processIncomingMessages();
    ErrorCode onMessage(const IPCMessageData& message) override;

    const ConnectMessage& connectMessage() const { return connectMessage_; }
    // The endpoint's socket, for the engine loop's wait on its wake-up descriptor.
    IPCSocket& endpointSocket() { return socket_; }

private:
    IRuntimeServiceHandler& runtimeHandler_;
    IPCSocket socket_;
    ConnectMessage connectMessage_;
};

}  // namespace Tarvoline::Zelk
