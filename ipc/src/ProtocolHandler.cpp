#include "ipc/ProtocolHandler.h"

#include "ipc/IPCAddress.h"
#include "ipc/UriLogging.h"
#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

// How long a sender waits for the receiver to acknowledge a URI. The receiver serves one peer
// at a time, so a sender may wait its turn behind several others forwarding at the same moment.
constexpr std::chrono::seconds kDeliveryWait(5);
// The acknowledgement's message type.
constexpr const char* kMsgProtocolHandlerReceived = "ProtocolHandlerReceived";

}  // namespace

std::optional<nlohmann::json> ProtocolHandlerMessage::toJson(const ProtocolHandlerMessage& message)
{
    return nlohmann::json{{kKeyUri, message.uri}};
}

std::optional<ProtocolHandlerMessage> ProtocolHandlerMessage::fromJson(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto uri = value.find(kKeyUri);
    if (uri == value.end() || !uri->is_string())
        return std::nullopt;
    return ProtocolHandlerMessage{uri->get<std::string>()};
}

ErrorCode sendProtocolHandlerMessage(const std::string& uri, const std::string& processIdSuffix)
{
    const std::string address = makeRedirectAddress(processIdSuffix);
    IPCSocket socket(nullptr, address, IPCSocketRole::PairClient);
    ErrorCode result = socket.open();
    if (result.failed())
        return result;
    result = socket.dial(address);
    if (result.failed())
        return result;
    std::optional<nlohmann::json> payload = ProtocolHandlerMessage::toJson({uri});
    if (!payload)
        return makeZelkError(ZelkErrorCode::IpcFailure);
    result = socket.sendAcknowledged(kMsgProtocolHandler, address, *payload, kDeliveryWait);
    if (result.failed()) {
        socket.close(std::chrono::milliseconds(0));
        spdlog::warn("ProtocolHandler: URI not delivered to {}", address);
        return makeZelkError(ZelkErrorCode::IpcFailure);
    }
    return {};
}

ProtocolHandlerReceiver::ProtocolHandlerReceiver(IProtocolHandlerListener* listenerPointer)
    : listener(listenerPointer), socket(this, makeRedirectAddress(currentProcessIdSuffix()), IPCSocketRole::PairServer)
{
    socket.acknowledgeReceipts(kMsgProtocolHandlerReceived);
}

ProtocolHandlerReceiver::~ProtocolHandlerReceiver()
{
    lastUri_.reset();
    socket.close();
}

ErrorCode ProtocolHandlerReceiver::open() { return socket.open(); }

ErrorCode ProtocolHandlerReceiver::processMessages() { return socket.processIncomingMessages(); }

ErrorCode ProtocolHandlerReceiver::onMessage(const IPCMessageData& message)
{
    std::optional<ProtocolHandlerMessage> record = ProtocolHandlerMessage::fromJson(message.payload);
    if (!record) {
        spdlog::error("Failed to decode ProtocolHandlerMessage");
        return makeZelkError(ZelkErrorCode::IpcFailure);
    }
    lastUri_ = record->uri;
    spdlog::info("Received protocol handler URI: uri={}", redactUriForLog(record->uri));
    if (listener)
        listener->onProtocolHandlerUri(record->uri);
    return {};
}

}  // namespace Tarvoline::Zelk
