/*
 * Implements the two pair channels that the engine keeps for each registered client. The host
 * client's channel reacts to a single message type, asking the client-service listener to open the
 * GUI. The runtime client's channel reads each known request record, sets its senderID to the
 * channel's own and hands it to the runtime-service handler. The handler's answers leave later
 * through sendPayload, sent to the address the client gave when it connected.
 */
#include "engine/ClientConnections.h"

#include "engine/IRuntimeServiceHandler.h"
#include "engine/ServiceListeners.h"
#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

// The socket is a pair server at the client's connect address and reports its messages back to
// this object. listener_ is declared before socket_, so the reference is set before the socket is
// built.
ZelkClientConnection::ZelkClientConnection(IClientServiceListener& listener, const ConnectMessage& message)
    : listener_(listener), socket_(this, message.IPCSocketAddress, IPCSocketRole::PairServer)
{
}

ErrorCode ZelkClientConnection::open() { return socket_.open(); }

ErrorCode ZelkClientConnection::processIncomingMessages() { return socket_.processIncomingMessages(); }

// Any message type other than the open-GUI one is ignored and still returns success, so unknown
// traffic never counts as a channel failure.
ErrorCode ZelkClientConnection::onMessage(const IPCMessageData& message)
{
    if (message.messageType == kMsgOpenTAM)
        listener_.openGui();
    return {};
}

// Called by the templated send only when a failed answer is about to replace one that was too
// long; notices never reach here.
void IRuntimeClientConnection::logAnswerTooLarge(const char* messageType) const
{
    spdlog::warn("RuntimeClientConnection: the {} answer is longer than the channel takes; answering the request "
                 "as failed (too large)",
                 messageType);
}

RuntimeClientConnection::RuntimeClientConnection(IRuntimeServiceHandler& handler, const ConnectMessage& message)
    : runtimeHandler_(handler),
      socket_(this, message.IPCSocketAddress, IPCSocketRole::PairServer),
      connectMessage_(message)
{
}

ErrorCode RuntimeClientConnection::open() { return socket_.open(); }

ErrorCode RuntimeClientConnection::processIncomingMessages() { return socket_.processIncomingMessages(); }

// Every answer goes back to the address from this client's own connect message, whichever record
// is sent.
ErrorCode RuntimeClientConnection::sendPayload(const char* messageType, const nlohmann::json& payload)
{
    return socket_.send(messageType, connectMessage_.IPCSocketAddress, payload);
}

namespace {

// Reads the request record and hands it to the handler; an unreadable one is not answered.
// Answers are routed by the record's senderID, so it is always the channel's own: a client
// can neither have its answers sent to another client nor act in another client's name.
template <typename Record>
ErrorCode dispatchRequest(const IPCMessageData& message, const std::string& channelSenderID,
                          IRuntimeServiceHandler& handler, void (IRuntimeServiceHandler::*operation)(const Record&))
{
    // An unreadable payload returns IpcFailure before the handler is called, so that request gets
    // no answer at all.
    std::optional<Record> record = Record::fromJson(message.payload);
    if (!record)
        return makeZelkError(ZelkErrorCode::IpcFailure);
    // Example: a channel registered as "A" receives a record naming "B". A warning is logged, the
    // record's senderID becomes "A", and the answer goes to "A".
    if (record->senderID != channelSenderID) {
        spdlog::warn("RuntimeClientConnection: {} request names senderID '{}' but came from client {}; "
                     "answering that client",
                     message.messageType, record->senderID, channelSenderID);
        record->senderID = channelSenderID;
    }
    (handler.*operation)(*record);
    return {};
}

}  // namespace

// Each known request type goes, through a member pointer, to the handler operation of the same
// name. Unmatched types fall through to success without any dispatch.
ErrorCode RuntimeClientConnection::onMessage(const IPCMessageData& message)
{
    const std::string& type = message.messageType;
    IRuntimeServiceHandler& h = runtimeHandler_;
    // The senderID fixed at connection time is the only identity this channel's requests may
    // carry.
    const std::string& sender = connectMessage_.senderID;
    if (type == kMsgDownloadHubContent)
        return dispatchRequest(message, sender, h, &IRuntimeServiceHandler::downloadHubContent);
    if (type == kMsgDownloadMidiRemoteScripts)
        return dispatchRequest(message, sender, h, &IRuntimeServiceHandler::downloadMidiRemoteScripts);
    if (type == kMsgCheckUpdateAvailable)
        return dispatchRequest(message, sender, h, &IRuntimeServiceHandler::checkUpdateAvailable);
    if (type == kMsgRequestAuthorizationTicket)
        return dispatchRequest(message, sender, h, &IRuntimeServiceHandler::requestAuthorizationTicket);
    if (type == kMsgGetUserProfileInfo)
        return dispatchRequest(message, sender, h, &IRuntimeServiceHandler::getUserProfileInfo);
    if (type == kMsgTriggerSignIn)
        return dispatchRequest(message, sender, h, &IRuntimeServiceHandler::triggerSignIn);
    if (type == kMsgTriggerLinkWithThirdParty)
        return dispatchRequest(message, sender, h, &IRuntimeServiceHandler::triggerLinkWithThirdParty);
    if (type == kMsgGetUsageLoggingConsent)
        return dispatchRequest(message, sender, h, &IRuntimeServiceHandler::getUsageLoggingConsent);
    return {};
}

}  // namespace Tarvoline::Zelk
