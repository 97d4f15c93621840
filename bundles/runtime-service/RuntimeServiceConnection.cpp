#include "RuntimeServiceConnection.h"

#include "ipc/Vocabulary.h"

namespace Tarvoline::Zelk {

namespace {

template <typename Record>
ErrorCode dispatch(const IPCMessageData& message, IRuntimeResponseHandler& owner,
                   ErrorCode (IRuntimeResponseHandler::*handle)(const Record&))
{
    std::optional<Record> record = Record::fromJson(message.payload);
    if (!record)
        return makeZelkError(ZelkErrorCode::IpcFailure, message.messageType);
    return (owner.*handle)(*record);
}

}  // namespace

RuntimeServiceConnection::RuntimeServiceConnection(IRuntimeResponseHandler& owner, bool allowMultipleInstances)
    : EngineConnection({ClientType::RuntimeClient, "Runtime client {} disconnected"}, allowMultipleInstances),
      owner_(owner)
{
}

ErrorCode RuntimeServiceConnection::connect(const ClientRecord& client)
{
    if (connectToEngine(client.senderID).failed())
        return {};
    return EngineConnection::connect(client);
}

ErrorCode RuntimeServiceConnection::disconnect(const std::string& senderID)
{
    std::lock_guard<std::mutex> lock(sendMutex_);
    return EngineConnection::disconnect(senderID);
}

template <typename Record>
ErrorCode RuntimeServiceConnection::sendRecord(const char* messageType, const Record& record)
{
    std::optional<nlohmann::json> payload = Record::toJson(record);
    if (!payload)
        return makeZelkError(ZelkErrorCode::IpcFailure, messageType);
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!clientChannel())
        return makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed, messageType, "no connection to the engine");
    return clientChannel()->send(messageType, *payload);
}

ErrorCode RuntimeServiceConnection::sendDownloadHubContent(const DownloadHubContentMessage& message)
{
    return sendRecord(kMsgDownloadHubContent, message);
}

ErrorCode RuntimeServiceConnection::sendDownloadMidiRemoteScripts(const DownloadMidiRemoteScriptsMessage& message)
{
    return sendRecord(kMsgDownloadMidiRemoteScripts, message);
}

ErrorCode RuntimeServiceConnection::sendCheckUpdateAvailable(const CheckUpdateAvailableMessage& message)
{
    return sendRecord(kMsgCheckUpdateAvailable, message);
}

ErrorCode RuntimeServiceConnection::sendRequestAuthorizationTicket(const RequestAuthorizationTicketMessage& message)
{
    return sendRecord(kMsgRequestAuthorizationTicket, message);
}

ErrorCode RuntimeServiceConnection::sendGetUserProfileInfo(const GetUserProfileInfoMessage& message)
{
    return sendRecord(kMsgGetUserProfileInfo, message);
}

ErrorCode RuntimeServiceConnection::sendTriggerSignIn(const TriggerSignInMessage& message)
{
    return sendRecord(kMsgTriggerSignIn, message);
}

ErrorCode RuntimeServiceConnection::sendTriggerLinkWithThirdParty(const TriggerLinkWithThirdPartyMessage& message)
{
    return sendRecord(kMsgTriggerLinkWithThirdParty, message);
}

ErrorCode RuntimeServiceConnection::sendGetUsageLoggingConsent(const GetUsageLoggingConsentMessage& message)
{
    return sendRecord(kMsgGetUsageLoggingConsent, message);
}

ErrorCode RuntimeServiceConnection::pollClientChannel()
{
    // Cleared first: whatever arrives while the messages are handled wakes the poller again.
    if (ClientChannel* channel = clientChannel())
        channel->clearWakeup();
    return EngineConnection::pollClientChannel();
}

int RuntimeServiceConnection::wakeupFd()
{
    ClientChannel* channel = clientChannel();
    return channel ? channel->wakeupFd() : -1;
}

bool RuntimeServiceConnection::engineStillRunning()
{
    const std::string suffix = engineIdSuffix();
    if (suffix.empty())
        return false;
    if (!liveness_)
        liveness_ = std::make_unique<EngineLocator>();
    return liveness_->stillRunning(suffix);
}

ErrorCode RuntimeServiceConnection::onOtherMessage(const IPCMessageData& message)
{
    using H = IRuntimeResponseHandler;
    const std::string& type = message.messageType;
    if (type == kMsgDownloadHubContentResponse)
        return dispatch(message, owner_, &H::onDownloadHubContentResponse);
    if (type == kMsgDownloadMidiRemoteScriptsResponse)
        return dispatch(message, owner_, &H::onDownloadMidiRemoteScriptsResponse);
    if (type == kMsgCheckUpdateAvailableResponse)
        return dispatch(message, owner_, &H::onCheckUpdateAvailableResponse);
    if (type == kMsgRequestAuthorizationTicketResponse)
        return dispatch(message, owner_, &H::onRequestAuthorizationTicketResponse);
    if (type == kMsgGetUserProfileInfoResponse)
        return dispatch(message, owner_, &H::onGetUserProfileInfoResponse);
    if (type == kMsgTriggerSignInResponse)
        return dispatch(message, owner_, &H::onTriggerSignInResponse);
    if (type == kMsgTriggerLinkWithThirdPartyResponse)
        return dispatch(message, owner_, &H::onTriggerLinkWithThirdPartyResponse);
    if (type == kMsgSessionChanged)
        return dispatch(message, owner_, &H::onSessionChanged);
    if (type == kMsgGetUsageLoggingConsentResponse)
        return dispatch(message, owner_, &H::onGetUsageLoggingConsentResponse);
    if (type == kMsgUsageLoggingConsentChanged)
        return dispatch(message, owner_, &H::onUsageLoggingConsentChanged);
    return {};
}

}  // namespace Tarvoline::Zelk
