#include "ipc/ProtocolHandler.h"

#include "ipc/IPCAddress.h"
#include "ipc/UriLogging.h"
#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <unistd.h>

namespace Tarvoline::Zelk {

namespace {

// How long a sender waits for the receiver to acknowledge a URI. The receiver serves one peer
// at a time, so a sender may wait its turn behind several others forwarding at the same moment.
constexpr std::chrono::seconds kDeliveryWait(5);
// The acknowledgement's message type.
constexpr const char* kMsgProtocolHandlerReceived = "ProtocolHandlerReceived";
constexpr const char* kKeyDeliveryId = "deliveryId";
// How many delivery ids the receiver remembers: far more than senders wait at one moment.
constexpr size_t kRememberedDeliveries = 256;

// Unique for this sender's process and moment, and unguessable enough that two senders never
// share one.
std::string newDeliveryId()
{
    static std::atomic<uint64_t> counter{0};
    std::random_device random;
    const uint64_t value = (static_cast<uint64_t>(random()) << 32) ^ random();
    return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" + std::to_string(value);
}

}  // namespace

std::optional<nlohmann::json> ProtocolHandlerMessage::toJson(const ProtocolHandlerMessage& message)
{
    nlohmann::json value{{kKeyUri, message.uri}};
    if (!message.deliveryId.empty())
        value[kKeyDeliveryId] = message.deliveryId;
    return value;
}

std::optional<ProtocolHandlerMessage> ProtocolHandlerMessage::fromJson(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto uri = value.find(kKeyUri);
    if (uri == value.end() || !uri->is_string())
        return std::nullopt;
    ProtocolHandlerMessage message{uri->get<std::string>(), {}};
    auto id = value.find(kKeyDeliveryId);
    if (id != value.end() && id->is_string())
        message.deliveryId = id->get<std::string>();
    return message;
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
    std::optional<nlohmann::json> payload = ProtocolHandlerMessage::toJson({uri, newDeliveryId()});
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
    if (!record->deliveryId.empty()) {
        // A sender whose acknowledgement was lost sends again what had arrived.
        if (std::find(recentDeliveries_.begin(), recentDeliveries_.end(), record->deliveryId) !=
            recentDeliveries_.end()) {
            spdlog::info("Protocol handler URI sent again by its sender; handed on once already");
            return {};
        }
        recentDeliveries_.push_back(record->deliveryId);
        if (recentDeliveries_.size() > kRememberedDeliveries)
            recentDeliveries_.pop_front();
    }
    lastUri_ = record->uri;
    spdlog::info("Received protocol handler URI: uri={}", redactUriForLog(record->uri));
    if (listener)
        listener->onProtocolHandlerUri(record->uri);
    return {};
}

}  // namespace Tarvoline::Zelk
