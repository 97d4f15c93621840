#pragma once

#include "foundation/ErrorCode.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/IPCSocket.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// A request socket on the engine's client service ("zelk.service" + the engine's suffix). Each
// request waits for its reply, at most the receive time-out. Threads take turns: a keep-alive
// thread may ping while the owner sends a request. Destroying the channel closes its socket;
// no thread may be inside a call then.
class EngineServiceChannel : private IIPCSocketMessageHandler {
public:
    // ownAddress is the envelope's sender address (a client's identity, or any unique address).
    EngineServiceChannel(std::string ownAddress, const std::string& engineSuffix);
    ~EngineServiceChannel() override;
    EngineServiceChannel(const EngineServiceChannel&) = delete;
    EngineServiceChannel& operator=(const EngineServiceChannel&) = delete;

    // Opens the socket, sets the receive time-out and dials; the socket stays closed on failure.
    ErrorCode open(std::chrono::milliseconds receiveTimeout);
    void close();
    bool isOpen() const;

    // Sends one request and hands back its reply. IpcFailure when no reply came.
    ErrorCode request(const std::string& messageType, const nlohmann::json& payload, IPCMessageData& reply);
    // "ping": success only for a "pingRsp" from the engine's client-service address (another
    // sender's reply does not count).
    ErrorCode ping();
    // "connect" with this identity; success with the engine's answer when it accepted the client.
    // LicenseEngineConnectionFailed when there was no answer, it did not decode, or the engine
    // refused (response then holds what it said).
    ErrorCode connect(const ConnectMessage& identity, ConnectResponseMessage& response);

    const std::string& serviceAddress() const { return serviceAddress_; }
    const std::string& ownAddress() const { return ownAddress_; }

private:
    ErrorCode onMessage(const IPCMessageData& message) override;

    std::string ownAddress_;
    std::string serviceAddress_;
    mutable std::mutex mutex_;  // one request at a time; guards socket_ and reply_
    std::unique_ptr<IPCSocket> socket_;
    std::optional<IPCMessageData> reply_;
};

}  // namespace Tarvoline::Zelk
