/*
 * A request-reply channel to the engine's client-service address, built from the suffix. request
 * holds the mutex across the send and the wait, so onMessage, called during sendRequest, fills
 * reply_ for that same thread; ping and connect build on request and then check the reply's type
 * and sender. open, close and isOpen take the same mutex, so a close waits for a request in
 * flight, which lets the keep-alive thread and the owner share one channel.
 */
#include "client/EngineServiceChannel.h"

#include "ipc/IPCAddress.h"
#include "ipc/Vocabulary.h"

namespace Tarvoline::Zelk {

EngineServiceChannel::EngineServiceChannel(std::string ownAddress, const std::string& engineSuffix)
    : ownAddress_(std::move(ownAddress)), serviceAddress_(makeZelkServiceAddress(engineSuffix))
{
}

EngineServiceChannel::~EngineServiceChannel() { close(); }

ErrorCode EngineServiceChannel::open(std::chrono::milliseconds receiveTimeout)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Reopening closes the old socket first; socket_ is set only after open and dial succeed, so a
    // failure leaves the channel closed.
    if (socket_)
        socket_->close();
    socket_.reset();
    auto socket = std::make_unique<IPCSocket>(static_cast<IIPCSocketMessageHandler*>(this), ownAddress_,
                                              IPCSocketRole::RequestClient);
    if (ErrorCode opened = socket->open(); opened.failed())
        return opened;
    // The time-out bounds how long sendRequest waits for the reply.
    socket->setReceiveTimeout(static_cast<int>(receiveTimeout.count()));
    if (ErrorCode dialled = socket->dial(serviceAddress_); dialled.failed())
        return dialled;
    socket_ = std::move(socket);
    return {};
}

void EngineServiceChannel::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_)
        socket_->close();
    socket_.reset();
}

bool EngineServiceChannel::isOpen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return socket_ != nullptr;
}

ErrorCode EngineServiceChannel::onMessage(const IPCMessageData& message)
{
    // Runs inside sendRequest, on the requesting thread, which holds the mutex.
    reply_ = message;
    return {};
}

ErrorCode EngineServiceChannel::request(const std::string& messageType, const nlohmann::json& payload,
                                        IPCMessageData& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!socket_)
        return makeZelkError(ZelkErrorCode::IpcFailure, messageType, "the service channel is not open");
    // Cleared before sending so a reply left over from an earlier request cannot pass for this
    // one's.
    reply_.reset();
    if (ErrorCode sent = socket_->sendRequest(messageType, "", payload); sent.failed())
        return sent;
    // A send that succeeded but delivered nothing through onMessage counts as no reply.
    if (!reply_)
        return makeZelkError(ZelkErrorCode::IpcFailure, messageType, "no reply");
    reply = std::move(*reply_);
    // Left empty between requests.
    reply_.reset();
    return {};
}

ErrorCode EngineServiceChannel::ping()
{
    IPCMessageData reply;
    // nullptr becomes a JSON null payload.
    if (ErrorCode sent = request(kMsgPing, nullptr, reply); sent.failed())
        return sent;
    // A pingRsp from any other address fails the ping.
    if (reply.messageType != kMsgPingRsp || reply.IPCSocketAddress != serviceAddress_)
        return makeZelkError(ZelkErrorCode::IpcFailure, kMsgPing, "the reply did not come from the engine's service");
    return {};
}

ErrorCode EngineServiceChannel::connect(const ConnectMessage& identity, ConnectResponseMessage& response)
{
    std::optional<nlohmann::json> payload = ConnectMessage::toJson(identity);
    if (!payload)
        return makeZelkError(ZelkErrorCode::IpcFailure, kMsgConnect, "the identity cannot be encoded");
    IPCMessageData reply;
    if (ErrorCode sent = request(kMsgConnect, *payload, reply); sent.failed())
        return makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed, kMsgConnect, sent.toString());
    // A reply of another type is never decoded and counts as unreadable.
    std::optional<ConnectResponseMessage> decoded = reply.messageType == kMsgConnectResponse
                                                        ? ConnectResponseMessage::fromJson(reply.payload)
                                                        : std::nullopt;
    if (!decoded)
        return makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed, kMsgConnect, "no readable connectResponse");
    // Filled before the acceptance check so a refusal still reaches the caller.
    response = *decoded;
    if (!response.connectionSuccesful)
        return makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed, kMsgConnect,
                             "the engine refused the client");
    return {};
}

}  // namespace Tarvoline::Zelk
