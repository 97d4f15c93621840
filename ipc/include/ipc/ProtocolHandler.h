#pragma once

#include "foundation/ErrorCode.h"
#include "ipc/IPCSocket.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// The payload of a "ProtocolHandler" message: {"uri": text}, and "deliveryId" (text, written when
// set): one sender's delivery, the same in every send of it, so that a send repeated after its
// acknowledgement was lost is not handed on twice.
struct ProtocolHandlerMessage {
    std::string uri;
    std::string deliveryId;

    static std::optional<nlohmann::json> toJson(const ProtocolHandlerMessage& message);
    // A record only for an object whose "uri" is a JSON string.
    static std::optional<ProtocolHandlerMessage> fromJson(const nlohmann::json& value);
};

class IProtocolHandlerListener {
public:
    virtual void onProtocolHandlerUri(const std::string& uri) = 0;

protected:
    ~IProtocolHandlerListener() = default;
};

// Sends one URI to the receiver of the process with the given id suffix and waits (up to
// 5 s) until the receiver acknowledges it. The receiver takes one sender at a time and closes
// a connection that comes while an earlier sender's is still up, unread; such a connection is
// followed by another with the same URI. IpcFailure when no acknowledgement came in time.
ErrorCode sendProtocolHandlerMessage(const std::string& uri, const std::string& processIdSuffix);

// The engine's "redirect" endpoint: takes every message as a URI of the URL scheme, keeps the
// last one and hands each to the listener. Every message is acknowledged to its sender
// (message type "ProtocolHandlerReceived") as soon as it arrives, before it is handled.
class ProtocolHandlerReceiver : public IIPCSocketMessageHandler {
public:
    explicit ProtocolHandlerReceiver(IProtocolHandlerListener* listener);
    ~ProtocolHandlerReceiver() override;

    ErrorCode open();
    ErrorCode processMessages();
    ErrorCode onMessage(const IPCMessageData& message) override;
    const std::optional<std::string>& lastUri() const { return lastUri_; }
    const std::string& address() const { return socket.address(); }
    // The endpoint's socket, for the engine loop's wait on its wake-up descriptor.
    IPCSocket& endpointSocket() { return socket; }

private:
    IProtocolHandlerListener* listener;
    IPCSocket socket;
    std::optional<std::string> lastUri_;
    std::deque<std::string> recentDeliveries_;  // the latest delivery ids, oldest first
};

}  // namespace Tarvoline::Zelk
