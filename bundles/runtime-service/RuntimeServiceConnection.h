#pragma once

#include "bundles/EngineConnection.h"
#include "ipc/RuntimePayloads.h"

#include <memory>
#include <mutex>

namespace Tarvoline::Zelk {

// Receives the runtime responses and notifications the connection decoded, on the thread that
// polls the connection.
class IRuntimeResponseHandler {
public:
    virtual ~IRuntimeResponseHandler() = default;
    virtual ErrorCode onDownloadHubContentResponse(const DownloadHubContentResponseMessage& message) = 0;
    virtual ErrorCode onDownloadMidiRemoteScriptsResponse(const DownloadMidiRemoteScriptsResponseMessage& message) = 0;
    virtual ErrorCode onCheckUpdateAvailableResponse(const CheckUpdateAvailableResponseMessage& message) = 0;
    virtual ErrorCode onRequestAuthorizationTicketResponse(
        const RequestAuthorizationTicketResponseMessage& message) = 0;
    virtual ErrorCode onGetUserProfileInfoResponse(const GetUserProfileInfoResponseMessage& message) = 0;
    virtual ErrorCode onTriggerSignInResponse(const TriggerSignInResponseMessage& message) = 0;
    virtual ErrorCode onTriggerLinkWithThirdPartyResponse(const TriggerLinkWithThirdPartyResponseMessage& message) = 0;
    virtual ErrorCode onSessionChanged(const SessionChangedMessage& message) = 0;
    virtual ErrorCode onGetUsageLoggingConsentResponse(const GetUsageLoggingConsentResponseMessage& message) = 0;
    virtual ErrorCode onUsageLoggingConsentChanged(const UsageLoggingConsentChangedMessage& message) = 0;
};

// What the runtime client needs of its connection to the engine.
class IRuntimeConnection {
public:
    virtual ~IRuntimeConnection() = default;

    virtual ErrorCode connect(const ClientRecord& client) = 0;
    virtual ErrorCode disconnect(const std::string& senderID) = 0;
    virtual int32_t environmentType() const = 0;

    // Each sends one request on the bundle's own channel; a failure (no channel, a record that
    // does not encode, a failed send) means the engine will not answer it.
    virtual ErrorCode sendDownloadHubContent(const DownloadHubContentMessage& message) = 0;
    virtual ErrorCode sendDownloadMidiRemoteScripts(const DownloadMidiRemoteScriptsMessage& message) = 0;
    virtual ErrorCode sendCheckUpdateAvailable(const CheckUpdateAvailableMessage& message) = 0;
    virtual ErrorCode sendRequestAuthorizationTicket(const RequestAuthorizationTicketMessage& message) = 0;
    virtual ErrorCode sendGetUserProfileInfo(const GetUserProfileInfoMessage& message) = 0;
    virtual ErrorCode sendTriggerSignIn(const TriggerSignInMessage& message) = 0;
    virtual ErrorCode sendTriggerLinkWithThirdParty(const TriggerLinkWithThirdPartyMessage& message) = 0;
    virtual ErrorCode sendGetUsageLoggingConsent(const GetUsageLoggingConsentMessage& message) = 0;

    // The polling thread's side: hands what arrived to the response handler; the descriptor
    // that becomes readable when something arrives (-1: none); whether the engine this
    // connection reached still runs.
    virtual ErrorCode pollClientChannel() = 0;
    virtual int wakeupFd() = 0;
    virtual bool engineStillRunning() = 0;
};

// The runtime bundle's connection: the eight requests go out on the bundle's own channel, from
// any host thread; the answers come back there and are read by the result-delivery thread.
class RuntimeServiceConnection : public EngineConnection, public IRuntimeConnection {
public:
    // The owner outlives the connection.
    RuntimeServiceConnection(IRuntimeResponseHandler& owner, bool allowMultipleInstances);

    // Finds or starts the engine first; an engine that cannot be reached still gives success,
    // and the connection stays without channels.
    ErrorCode connect(const ClientRecord& client) override;
    ErrorCode disconnect(const std::string& senderID) override;
    int32_t environmentType() const override { return EngineConnection::environmentType(); }

    ErrorCode sendDownloadHubContent(const DownloadHubContentMessage& message) override;
    ErrorCode sendDownloadMidiRemoteScripts(const DownloadMidiRemoteScriptsMessage& message) override;
    ErrorCode sendCheckUpdateAvailable(const CheckUpdateAvailableMessage& message) override;
    ErrorCode sendRequestAuthorizationTicket(const RequestAuthorizationTicketMessage& message) override;
    ErrorCode sendGetUserProfileInfo(const GetUserProfileInfoMessage& message) override;
    ErrorCode sendTriggerSignIn(const TriggerSignInMessage& message) override;
    ErrorCode sendTriggerLinkWithThirdParty(const TriggerLinkWithThirdPartyMessage& message) override;
    ErrorCode sendGetUsageLoggingConsent(const GetUsageLoggingConsentMessage& message) override;

    ErrorCode pollClientChannel() override;
    int wakeupFd() override;
    bool engineStillRunning() override;

protected:
    ErrorCode onOtherMessage(const IPCMessageData& message) override;

private:
    template <typename Record>
    ErrorCode sendRecord(const char* messageType, const Record& record);

    IRuntimeResponseHandler& owner_;
    // Host threads send while terminate may close the channel.
    std::mutex sendMutex_;
    // Used by the polling thread only.
    std::unique_ptr<EngineLocator> liveness_;
};

}  // namespace Tarvoline::Zelk
