#include "ZelkServiceConnection.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

ZelkServiceConnection::ZelkServiceConnection(bool allowMultipleInstances)
    : EngineConnection({ClientType::ZelkClient, "Client {} disconnected"}, allowMultipleInstances)
{
}

ErrorCode ZelkServiceConnection::sendOpenTAM(const std::string& /*senderID*/)
{
    if (!clientChannel())
        return {};
    return clientChannel()->send("openTAM", "", nullptr);
}

ErrorCode ZelkServiceConnection::sendShowMinimumVersionWarning(const std::string& value)
{
    if (!requestChannel())
        return {};
    std::optional<nlohmann::json> payload = StringValueMessage::toJson(StringValueMessage{value});
    if (!payload)
        return makeZelkError(ZelkErrorCode::IpcFailure, "showMinimumVersionWarning");
    return requestChannel()->sendRequest("showMinimumVersionWarning", "", *payload);
}

ErrorCode ZelkServiceConnection::onOtherMessage(const IPCMessageData& message)
{
    if (message.messageType == "showMinimumVersionWarningResponse")
        spdlog::info("Got show minimum version warning response");
    return {};
}

}  // namespace Tarvoline::Zelk
