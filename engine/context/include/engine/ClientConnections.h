/*
 * Declares the engine's pair channels to host applications and to runtime-service bundles. The
 * runtime channel's interface has one pure virtual sender per answer or notice record.
 * RuntimeClientConnection implements every one of them through a single private templated
 * sendPayload that takes the message type. Incoming requests arrive through onMessage from the
 * socket, and the handler later answers through these senders on the same channel.
 */
#pragma once

#include "engine/ClientEntry.h"
#include "foundation/ErrorCode.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/IPCSocket.h"
#include "ipc/RuntimePayloads.h"

namespace Tarvoline::Zelk {

// Forward declarations suffice because the channels only hold references to these.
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

    // The address comes from the socket, which was built from the client's connect message.
    const std::string& address() const { return socket_.address(); }

private:
    IClientServiceListener& listener_;
    IPCSocket socket_;
};

// What the runtime-service handler answers its clients through.
class IRuntimeClientConnection : public ClientChannel {
public:
    // Each sender returns the outcome of sending one record to this channel's own client.
    virtual ErrorCode sendDownloadHubContentResponse(const DownloadHubContentResponseMessage& message) = 0;
    virtual ErrorCode sendDownloadMidiRemoteScriptsResponse(const DownloadMidiRemoteScriptsResponseMessage& message) = 0;
    virtual ErrorCode sendCheckUpdateAvailableResponse(const CheckUpdateAvailableResponseMessage& message) = 0;
    virtual ErrorCode sendRequestAuthorizationTicketResponse(
        const RequestAuthorizationTicketResponseMessage& message) = 0;
    virtual ErrorCode sendGetUserProfileInfoResponse(const GetUserProfileInfoResponseMessage& message) = 0;
    virtual ErrorCode sendTriggerSignInResponse(const TriggerSignInResponseMessage& message) = 0;
    virtual ErrorCode sendTriggerLinkWithThirdPartyResponse(const TriggerLinkWithThirdPartyResponseMessage& message) = 0;
    // The handler interface has no request matching this record or UsageLoggingConsentChanged; the
    // engine sends them on its own.
    virtual ErrorCode sendSessionChanged(const SessionChangedMessage& message) = 0;
    virtual ErrorCode sendGetUsageLoggingConsentResponse(const GetUsageLoggingConsentResponseMessage& message) = 0;
    virtual ErrorCode sendUsageLoggingConsentChanged(const UsageLoggingConsentChangedMessage& message) = 0;
};

// The engine's pair channel to one runtime-service bundle: its requests go to the
// runtime-service handler, whose answers come back through the senders.
class RuntimeClientConnection : public IRuntimeClientConnection, public IIPCSocketMessageHandler {
public:
    RuntimeClientConnection(IRuntimeServiceHandler& handler, const ConnectMessage& message);
    ~RuntimeClientConnection() override = default;

    ErrorCode sendDownloadHubContentResponse(const DownloadHubContentResponseMessage& message) override;
    ErrorCode sendDownloadMidiRemoteScriptsResponse(const DownloadMidiRemoteScriptsResponseMessage& message) override;
    ErrorCode sendCheckUpdateAvailableResponse(const CheckUpdateAvailableResponseMessage& message) override;
    ErrorCode sendRequestAuthorizationTicketResponse(const RequestAuthorizationTicketResponseMessage& message) override;
    ErrorCode sendGetUserProfileInfoResponse(const GetUserProfileInfoResponseMessage& message) override;
    ErrorCode sendTriggerSignInResponse(const TriggerSignInResponseMessage& message) override;
    ErrorCode sendTriggerLinkWithThirdPartyResponse(const TriggerLinkWithThirdPartyResponseMessage& message) override;
    ErrorCode sendSessionChanged(const SessionChangedMessage& message) override;
    ErrorCode sendGetUsageLoggingConsentResponse(const GetUsageLoggingConsentResponseMessage& message) override;
    ErrorCode sendUsageLoggingConsentChanged(const UsageLoggingConsentChangedMessage& message) override;

    virtual ErrorCode open();
    virtual ErrorCode processIncomingMessages();
    ErrorCode onMessage(const IPCMessageData& message) override;

    // Kept whole, so the channel's senderID and address stay available for as long as the channel
    // exists.
    const ConnectMessage& connectMessage() const { return connectMessage_; }

private:
    // Every public sender funnels into this template, so there is only one path to the socket.
    template <typename Record>
    ErrorCode sendPayload(const char* messageType, const Record& record);

    IRuntimeServiceHandler& runtimeHandler_;
    // socket_ is declared before connectMessage_, so the constructor builds the socket from its
    // message parameter rather than from this member.
    IPCSocket socket_;
    ConnectMessage connectMessage_;
};

}  // namespace Tarvoline::Zelk
