#pragma once

#include "engine/ClientManager.h"
#include "foundation/ErrorCode.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/IPCSocket.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Tarvoline::Zelk {

class IClientServiceListener;
class IRuntimeServiceHandler;

// The engine's request/reply endpoint for host and runtime clients ("zelk.service"): ping,
// connect (which opens the client's own channel) and the minimum-version warning. A client
// whose connection to the endpoint goes away is disconnected.
class ClientIpcService : public IIPCSocketMessageHandler {
public:
    ClientIpcService(ClientManager& manager, IClientServiceListener& listener, IRuntimeServiceHandler& handler);
    ~ClientIpcService() override;

    // Starts listening; a failure is only logged by the socket layer.
    void start();
    ErrorCode processIncomingMessages();
    ErrorCode onMessage(const IPCMessageData& message) override;

    ErrorCode registerClient(const ConnectMessage& message, int32_t& environmentType);
    void onClientDisconnected(const ClientIdentity& identity);
    void handleRemovedPipes();
    // Runs on nng's threads.
    void onPipeRemoved(uint32_t pipeId);

    // The time until the next look at the registered clients' connections (nothing while none
    // is registered).
    std::optional<std::chrono::nanoseconds> untilConnectionCheck() const;

    const std::string& address() const { return socket_.address(); }
    // The endpoint's socket, for the engine loop's wait on its wake-up descriptor.
    IPCSocket& endpointSocket() { return socket_; }

private:
    ErrorCode handleConnect(const IPCMessageData& message);
    ErrorCode handleMinimumVersionWarning(const IPCMessageData& message);
    template <typename Record>
    ErrorCode sendPayload(const char* messageType, const IPCMessageData& request, const Record& record);

    ClientManager& manager_;
    IClientServiceListener& listener_;
    IRuntimeServiceHandler& handler_;
    // A client's connection as the system sees it: nng's notice of its end can be held up
    // (see ipc/PeerConnections.h), so the engine also looks at the connection and the process.
    struct PeerWatch {
        uint64_t pid = 0;  // 0: unknown
        uint64_t inode = 0;  // 0: not told apart from the peer's other connections
        int missedChecks = 0;
    };
    void watchPeer(uint32_t pipe);
    void checkConnections();

    IPCSocket socket_;
    std::unordered_map<uint32_t, ClientIdentity> pipeClients_;
    std::unordered_map<uint32_t, PeerWatch> pipePeers_;
    std::chrono::steady_clock::time_point nextConnectionCheck_{};
    std::vector<uint32_t> removedPipeIds_;
    std::mutex removedPipeIdsMutex_;
    // The latest connections whose end was handled (kEndedPipesKept, oldest first): nng can
    // report a connection's end before it hands over a request that came on it, such as a
    // connect the client's request socket sent again while the engine was busy. Registered
    // after the client's departure, it would hold a channel that nothing ever disconnects.
    static constexpr size_t kEndedPipesKept = 1024;
    void rememberEnded(uint32_t pipe);
    std::deque<uint32_t> endedPipeOrder_;
    std::unordered_set<uint32_t> endedPipes_;
    // Answers kept for later hold a weak copy: one that comes after the service ended is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Whether a client may have its channel at this address: a safe "ipc:///tmp/" name that is
// not one of the engine's own endpoints. Logs a warning naming a refused address.
ErrorCode checkClientChannelAddress(const std::string& address);

}  // namespace Tarvoline::Zelk
