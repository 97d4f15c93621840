/*
 * Wraps an NNSocket with the message encoding of IPCMessage.cpp and chooses the nng protocol from
 * the role: RequestClient uses Req, ReplyServer uses Rep, and every other role uses Pair. Server
 * roles check their listen address, then open and listen. Outgoing messages are encoded before
 * sending. Incoming ones are drained in bounded passes, decoded and handed to the handler, and a
 * request the handler left unanswered gets an empty reply. Request-reply sends are serialized by
 * requestMutex.
 */
#include "ipc/IPCSocket.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <thread>

namespace Tarvoline::Zelk {

namespace {

NNSocketProtocol protocolOf(IPCSocketRole role)
{
    switch (role) {
    case IPCSocketRole::RequestClient: return NNSocketProtocol::Req;
    case IPCSocketRole::ReplyServer: return NNSocketProtocol::Rep;
    default: return NNSocketProtocol::Pair;
    }
}

// Only these two roles check an address and listen in open().
bool isServer(IPCSocketRole role) { return role == IPCSocketRole::PairServer || role == IPCSocketRole::ReplyServer; }

ErrorCode ipcFailure() { return makeZelkError(ZelkErrorCode::IpcFailure); }

}  // namespace

IPCSocket::IPCSocket(IIPCSocketMessageHandler* handlerPointer, const std::string& ownAddress, IPCSocketRole socketRole)
    : handler(handlerPointer), socket(protocolOf(socketRole), ownAddress), role(socketRole)
{
}

IPCSocket::~IPCSocket() { socket.close(); }

// The address check comes first, so a malformed server address fails before any socket is opened.
ErrorCode IPCSocket::open()
{
    if (isServer(role)) {
        ErrorCode checked = socket.checkListenAddress();
        if (checked.failed())
            return checked;
    }
    if (role == IPCSocketRole::ReplyServer)
        socket.setSyncReplyMode(true);
    ErrorCode result = socket.open();
    // listen runs only after a successful open, and a failed open's error is returned as it is.
    if (result.ok() && isServer(role))
        result = socket.listen();
    return result;
}

ErrorCode IPCSocket::dial(const std::string& address, bool waitForConnection)
{
    return socket.dial(address, waitForConnection);
}

// By default, queued sends get two seconds to go out before the socket closes.
ErrorCode IPCSocket::close() { return close(std::chrono::seconds(2)); }

ErrorCode IPCSocket::close(std::chrono::milliseconds sendWait)
{
    socket.close(sendWait);
    // A close that had to drop queued sends is logged and reported as IpcFailure, so callers learn
    // that something was lost.
    if (socket.closeDroppedSends()) {
        spdlog::warn("{}: closed before every message went out", socket.address());
        return ipcFailure();
    }
    return {};
}

void IPCSocket::setSendTimeout(int milliseconds) { socket.setSendTimeout(milliseconds); }

void IPCSocket::setReceiveTimeout(int milliseconds) { socket.setReceiveTimeout(milliseconds); }

void IPCSocket::setAdmitRoot(bool on) { socket.setAdmitRoot(on); }

void IPCSocket::setPipeRemovedHandler(std::function<void(uint32_t)> pipeHandler)
{
    socket.setPipeRemovedHandler(std::move(pipeHandler));
}

// The acknowledgement is an encoded message of the given type with an empty destination and an
// empty object payload. If encoding fails, the nullopt is passed on as it is.
void IPCSocket::acknowledgeReceipts(const std::string& messageType)
{
    socket.setReceiptAcknowledgement(
        encodeIPCMessage(IPCMessageData(socket.address(), "", messageType, nlohmann::json::object())));
}

uint32_t IPCSocket::lastPipeId() const { return socket.lastPipeId(); }

ErrorCode IPCSocket::processIncomingMessages()
{
    // Holds the last failure seen. A failing handler or an undecodable message is reported, but
    // the pass still goes on with the remaining messages.
    ErrorCode result;
    const bool sync = socket.isSyncReplyMode();
    // A peer that keeps sending cannot keep one pass from ending: what arrives while the
    // pass runs waits for the next one.
    size_t budget = std::min(static_cast<size_t>(kMaxRequestsPerPass), socket.pendingReceived());
    // Example: with 3 messages pending at the start, at most 3 are read, even if more arrive
    // meanwhile; an empty receive ends the pass early.
    for (; budget > 0; --budget) {
        std::optional<std::string> text = sync ? socket.receiveSync() : socket.receive(false);
        if (!text)
            break;
        std::optional<IPCMessageData> message = decodeIPCMessage(*text);
        if (message) {
            if (handler) {
                ErrorCode handled = handler->onMessage(*message);
                if (handled.failed())
                    result = handled;
            }
        } else {
            result = ipcFailure();
            spdlog::warn("{}: dropping undecodable message ({} bytes)", socket.address(), text->size());
        }
        // Any request left unanswered, including one that could not be decoded, gets an empty
        // reply so the requester is not left waiting.
        if (socket.isReplyPending())
            socket.sendReplySync("");
    }
    return result;
}

// If encoding fails, the failure is logged and nothing is sent.
ErrorCode IPCSocket::sendMessage(const IPCMessageData& message)
{
    std::optional<std::string> text = encodeIPCMessage(message);
    if (!text) {
        spdlog::error("{}: not sending {} message that cannot be encoded", socket.address(), message.messageType);
        return ipcFailure();
    }
    return socket.send(*text);
}

ErrorCode IPCSocket::send(const std::string& messageType, const std::string& destinationID,
                          const nlohmann::json& payload)
{
    return sendMessage(IPCMessageData(socket.address(), destinationID, messageType, payload));
}

ErrorCode IPCSocket::sendDeferredReply(const NNSocket::ReplyToken& token, const std::string& messageType,
                                       const std::string& destinationID, const nlohmann::json& payload)
{
    const IPCMessageData message(socket.address(), destinationID, messageType, payload);
    std::optional<std::string> text = encodeIPCMessage(message);
    if (!text) {
        spdlog::error("{}: not sending {} message that cannot be encoded", socket.address(), messageType);
        // The requester still gets its empty answer, as for a request nobody answered.
        socket.sendDeferredReply(token, "");
        return ipcFailure();
    }
    ErrorCode sent = socket.sendDeferredReply(token, *text);
    // Likewise for an answer longer than the requester takes.
    if (isMessageTooLarge(sent))
        socket.sendDeferredReply(token, "");
    return sent;
}

ErrorCode IPCSocket::sendAcknowledged(const std::string& messageType, const std::string& destinationID,
                                      const nlohmann::json& payload, std::chrono::milliseconds timeout)
{
    const IPCMessageData message(socket.address(), destinationID, messageType, payload);
    std::optional<std::string> text = encodeIPCMessage(message);
    if (!text) {
        spdlog::error("{}: not sending {} message that cannot be encoded", socket.address(), messageType);
        return ipcFailure();
    }
    // Any message received within the timeout counts as the acknowledgement; its content is not
    // looked at. The loop polls every 2 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The count of removed connections is noted at send time. Example: the count is 4 at the send
    // and 5 later with no send still queued, so the text goes out again and 5 becomes the new
    // mark.
    uint64_t removedPipes = socket.removedPipeCount();
    ErrorCode sent = socket.sendAsync(*text);
    while (sent.ok()) {
        if (socket.receive(false))
            return {};
        if (std::chrono::steady_clock::now() >= deadline)
            return ipcFailure();
        // The text went out on a connection that has ended since, unacknowledged: once more.
        const uint64_t removedNow = socket.removedPipeCount();
        // The resend waits until no send is queued, so that copies do not pile up behind one still
        // waiting to go out.
        if (removedNow != removedPipes && !socket.hasPendingSends()) {
            removedPipes = removedNow;
            sent = socket.sendAsync(*text);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // This point is reached only when a send fails, and that failure is returned.
    return sent;
}

ErrorCode IPCSocket::sendRequest(const std::string& messageType, const std::string& destinationID,
                                 const nlohmann::json& payload)
{
    return sendRequestMessage(IPCMessageData(socket.address(), destinationID, messageType, payload));
}

ErrorCode IPCSocket::sendRequestMessage(const IPCMessageData& message)
{
    // The lock covers both the send and the receive, so concurrent callers cannot take each
    // other's replies.
    std::lock_guard<std::mutex> lock(requestMutex);
    ErrorCode sent = sendMessage(message);
    if (sent.failed())
        return sent;
    // The call blocks for the reply, and an empty result becomes IpcFailure.
    std::optional<std::string> reply = socket.receive(true);
    if (!reply)
        return ipcFailure();
    std::optional<IPCMessageData> decoded = decodeIPCMessage(*reply);
    if (!decoded) {
        spdlog::warn("{}: dropping undecodable reply ({} bytes)", socket.address(), reply->size());
        return ipcFailure();
    }
    // The reply goes to the same handler as incoming messages, and the handler's result becomes
    // the call's result.
    if (handler)
        return handler->onMessage(*decoded);
    return {};
}

}  // namespace Tarvoline::Zelk
