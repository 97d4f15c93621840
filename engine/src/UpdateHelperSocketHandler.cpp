#include "engine/UpdateHelperSocketHandler.h"

#include "ipc/IPCAddress.h"
#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

UpdateHelperSocketHandler::UpdateHelperSocketHandler(IShutdownRequestListener& listener)
    : listener_(listener), socket_(this, makeUpdateHelperAddress(currentProcessIdSuffix()), IPCSocketRole::PairServer)
{
}

ErrorCode UpdateHelperSocketHandler::open()
{
    socket_.setAdmitRoot(true);
    if (ErrorCode result = socket_.open(); result.failed())
        return result;
    return socket_.setSendTimeout(1000);
}

ErrorCode UpdateHelperSocketHandler::processIncomingMessages() { return socket_.processIncomingMessages(); }

ErrorCode UpdateHelperSocketHandler::onMessage(const IPCMessageData& message)
{
    if (message.messageType == kMsgRequestShutdownForInstallation) {
        spdlog::info("shutdown request received");
        if (auto request = RequestShutdownForInstallationMessage::fromJson(message.payload))
            listener_.onShutdownForInstallationRequested(*request);
        else
            spdlog::warn("Dropped a shutdown request without title, module and shutdownZelkClients");
    } else {
        spdlog::warn("Unknown message type {}", message.messageType);
    }
    return {};
}

void UpdateHelperSocketHandler::sendShutdownForInstallationDone()
{
    sendWithoutPayload(kMsgShutdownForInstallationDone);
}

void UpdateHelperSocketHandler::sendShutdownForInstallationCancelled()
{
    sendWithoutPayload(kMsgShutdownForInstallationCancelled);
}

void UpdateHelperSocketHandler::sendWithoutPayload(const char* messageType)
{
    socket_.send(messageType, socket_.address(), nullptr);
}

}  // namespace Tarvoline::Zelk
