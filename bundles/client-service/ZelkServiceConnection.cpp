/*
 * Adds the client service's two messages and its one reply to the shared engine connection.
 */
#include "ZelkServiceConnection.h"

#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

ZelkServiceConnection::ZelkServiceConnection(bool allowMultipleInstances)
    : EngineConnection({ClientType::ZelkClient, "Client {} disconnected"}, allowMultipleInstances)
{
}

ErrorCode ZelkServiceConnection::sendOpenTAM(const std::string& /*senderID*/)
{
    // The sender id is not sent; the message carries no payload.
    if (!clientChannel())
        return {};
    return clientChannel()->send(kMsgOpenTAM, nullptr);
}

ErrorCode ZelkServiceConnection::sendShowMinimumVersionWarning(const std::string& value)
{
    if (!hasRequestChannel())
        return {};
    // The value is wrapped as a string message; a failed conversion is an IpcFailure named after
    // the message.
    std::optional<nlohmann::json> payload = StringValueMessage::toJson(StringValueMessage{value});
    if (!payload)
        return makeZelkError(ZelkErrorCode::IpcFailure, kMsgShowMinimumVersionWarning);
    return request(kMsgShowMinimumVersionWarning, *payload);
}

ErrorCode ZelkServiceConnection::onOtherMessage(const IPCMessageData& message)
{
    // Only the warning's reply is recognised, and it is only logged; every message type gives
    // success.
    if (message.messageType == kMsgShowMinimumVersionWarningResponse)
        spdlog::info("Got show minimum version warning response");
    return {};
}

}  // namespace Tarvoline::Zelk
