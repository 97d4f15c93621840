#pragma once

#include "foundation/ErrorCode.h"
#include "ipc/IPCMessage.h"
#include "ipc/NNSocket.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

enum class IPCSocketRole : int {
    PairServer = 0,  // pair, listens on its own address
    PairClient = 1,  // pair, dials the server
    ReplyServer = 2,  // request/reply, listens and answers on the polling thread
    RequestClient = 3,  // request/reply, dials, sends requests and waits for each reply
};

class IIPCSocketMessageHandler {
public:
    virtual ~IIPCSocketMessageHandler() = default;
    virtual ErrorCode onMessage(const IPCMessageData& message) = 0;
};

// One local endpoint. The address given at construction is its identity: a server listens
// on it and every envelope it sends carries it as "IPCSocketAddress".
class IPCSocket {
public:
    IPCSocket(IIPCSocketMessageHandler* handler, const std::string& ownAddress, IPCSocketRole role);
    ~IPCSocket();
    IPCSocket(const IPCSocket&) = delete;
    IPCSocket& operator=(const IPCSocket&) = delete;

    // Server roles refuse an address that is not a safe "ipc:///tmp/" path (15), and one this
    // process listens on already or where anything but a dead socket file of this user sits
    // (10), before anything is opened.
    ErrorCode open();
    // See NNSocket::dial.
    ErrorCode dial(const std::string& address, bool waitForConnection = false);
    // Closes now (the destructor does it too). IpcFailure, with a warning, when texts handed
    // to send had not gone out when close stopped waiting for them (2 s).
    ErrorCode close();
    // The same, waiting at most the time given for texts still going out.
    ErrorCode close(std::chrono::milliseconds sendWait);
    // At once: nothing handed to send goes out any more, the text in flight included (a close
    // that follows counts them as dropped). For an owner that closes later, elsewhere.
    void dropPendingSends() { socket.dropPendingSends(); }

    void setSendTimeout(int milliseconds);
    void setReceiveTimeout(int milliseconds);
    // Before open: a server also admits root's processes (the update-helper endpoint).
    void setAdmitRoot(bool on);
    void setPipeRemovedHandler(std::function<void(uint32_t)> handler);
    uint32_t lastPipeId() const;
    std::optional<uint64_t> peerProcessId(uint32_t pipeId) const { return socket.peerProcessId(pipeId); }
    // Before open, on a PairServer: every message received is acknowledged at once with an
    // envelope of this type (see NNSocket::setReceiptAcknowledgement).
    void acknowledgeReceipts(const std::string& messageType);

    // Replaces the handler of received messages; only while nothing processes messages.
    void setMessageHandler(IIPCSocketMessageHandler* messageHandler) { handler = messageHandler; }

    // The socket's wake-up descriptor (see NNSocket::wakeupFd): readable when a message
    // waits or a connection to a peer has ended. Clear it before processIncomingMessages.
    int wakeupFd() { return socket.wakeupFd(); }
    void clearWakeup() { socket.clearWakeup(); }
    void setWakeupOnNewPeers(bool on) { socket.setWakeupOnNewPeers(on); }
    // Connections to peers that have ended so far: a pair client sees its server go.
    uint64_t endedPipeCount() const { return socket.removedPipeCount(); }
    // Connections to peers taken on so far: a server's client has dialled it.
    uint64_t connectedPeerCount() const { return socket.connectedPeerCount(); }
    // See NNSocket::peerConnections, closePeerConnection and refuseProcessUntil.
    std::vector<NNSocket::PeerConnection> peerConnections() const { return socket.peerConnections(); }
    void closePeerConnection(uint32_t pipeId) { socket.closePeerConnection(pipeId); }
    void refuseProcessUntil(uint64_t pid, std::chrono::steady_clock::time_point until)
    {
        socket.refuseProcessUntil(pid, until);
    }
    // Messages received and not yet processed.
    size_t pendingReceived() const { return socket.pendingReceived(); }

    // Handles the texts waiting when the call begins, at most kMaxRequestsPerPass of them (the
    // rest wait for the next call); returns the last failure seen, or success.
    ErrorCode processIncomingMessages();

    ErrorCode send(const std::string& messageType, const std::string& destinationID, const nlohmann::json& payload);
    // ReplyServer, from the handler of a request: its answer comes later, through
    // sendDeferredReply, and requests that come meanwhile are served as usual (up to
    // NNSocket::kReplyContexts held at once). nullopt outside a handler of a request. A
    // request kept and never answered is dropped when the socket closes.
    std::optional<NNSocket::ReplyToken> deferReply() { return socket.deferReply(); }
    // Answers a request kept by deferReply, on the thread that processes the messages.
    ErrorCode sendDeferredReply(const NNSocket::ReplyToken& token, const std::string& messageType,
                                const std::string& destinationID, const nlohmann::json& payload);
    ErrorCode sendRequest(const std::string& messageType, const std::string& destinationID,
                          const nlohmann::json& payload);
    // Sends and waits for one reply. Callers on several threads take turns.
    ErrorCode sendRequestMessage(const IPCMessageData& message);
    // PairClient of a server that acknowledges receipts: sends and waits until the receipt
    // is acknowledged. A connection that the server ends before acknowledging (a pair server
    // busy with an earlier peer closes a new connection unread) gets the message again on the
    // next one. IpcFailure when no acknowledgement came in time; the message may still be
    // queued then.
    ErrorCode sendAcknowledged(const std::string& messageType, const std::string& destinationID,
                               const nlohmann::json& payload, std::chrono::milliseconds timeout);

    const std::string& address() const { return socket.address(); }
    IPCSocketRole socketRole() const { return role; }

    static constexpr int kMaxRequestsPerPass = 1024;

private:
    ErrorCode sendMessage(const IPCMessageData& message);

    IIPCSocketMessageHandler* handler;
    NNSocket socket;
    IPCSocketRole role;
    std::mutex requestMutex;
};

}  // namespace Tarvoline::Zelk
