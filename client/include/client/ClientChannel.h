#pragma once

#include "foundation/ErrorCode.h"
#include "ipc/IPCSocket.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// A pair socket that dials one endpoint of the engine (a client's own channel, the desktop
// application's endpoint, the update helper's) and keeps what arrives, in order, until taken.
// Every call belongs to one thread, the owner's; the socket's transfers run on nng's threads and
// only queue. Destroying the channel closes its socket.
class ClientChannel : private IIPCSocketMessageHandler {
public:
    using Wanted = std::function<bool(const IPCMessageData&)>;

    // ownAddress goes out in every envelope; destination is the envelope's destination id.
    ClientChannel(std::string ownAddress, std::string dialAddress, std::string destination);
    ~ClientChannel() override;
    ClientChannel(const ClientChannel&) = delete;
    ClientChannel& operator=(const ClientChannel&) = delete;

    // Opens the socket and dials; the socket stays closed on failure. waitForConnection: the
    // peer listens already; see NNSocket::dial.
    ErrorCode open(bool waitForConnection = false);
    ErrorCode setSendTimeout(int milliseconds);
    bool isOpen() const { return socket_ != nullptr; }
    // Closes the socket (what was received stays to be taken).
    void close();

    // IpcFailure when the channel is not open.
    ErrorCode send(const std::string& messageType, const nlohmann::json& payload = nullptr);

    // Moves what the socket received into the queue; the socket's failure, if any.
    ErrorCode poll();
    // Readable when something arrived or the peer's connection ended (see IPCSocket::wakeupFd);
    // -1 when the channel is not open. It belongs to the channel's owner, who clears it before
    // each poll.
    int wakeupFd();
    void clearWakeup();
    // Connections to the peer that have ended so far.
    uint64_t endedConnections() const;
    // The first queued message that is wanted, taken out of the queue.
    std::optional<IPCMessageData> take(const Wanted& wanted);
    // Everything queued, in order.
    std::deque<IPCMessageData> takeAll();
    // Sleeps on the socket's wake-up descriptor and polls whenever it wakes (something arrived
    // or the engine's end closed the connection) until a wanted message arrives, the deadline
    // passes, or giveUp (asked after each poll, and at least every 100 ms) holds.
    std::optional<IPCMessageData> waitFor(const Wanted& wanted, std::chrono::steady_clock::time_point deadline,
                                          const std::function<bool()>& giveUp = {});

    const std::string& ownAddress() const { return ownAddress_; }
    const std::string& dialAddress() const { return dialAddress_; }

    // A wanted-test for one message type.
    static Wanted ofType(const std::string& messageType);

    // The first wanted message of a sequence container, taken out of it.
    template <typename Messages>
    static std::optional<IPCMessageData> takeFrom(Messages& messages, const Wanted& wanted)
    {
        for (auto it = messages.begin(); it != messages.end(); ++it) {
            if (wanted(*it)) {
                IPCMessageData message = std::move(*it);
                messages.erase(it);
                return message;
            }
        }
        return std::nullopt;
    }

private:
    ErrorCode onMessage(const IPCMessageData& message) override;

    std::string ownAddress_;
    std::string dialAddress_;
    std::string destination_;
    std::deque<IPCMessageData> received_;
    std::unique_ptr<IPCSocket> socket_;
};

}  // namespace Tarvoline::Zelk
