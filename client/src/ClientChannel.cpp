/*
 * A pair-client socket that dials one address, addresses every outgoing message to a fixed
 * destination, and queues every incoming message in received_ until a caller removes it. poll
 * moves pending messages off the socket into that queue through onMessage; take removes a message
 * matching a predicate, takeAll drains the queue, and waitFor loops poll and take while sleeping
 * on the socket's wakeup descriptor. open must succeed before send works; with no socket, poll,
 * wakeupFd and endedConnections answer as an idle channel would.
 */
#include "client/ClientChannel.h"

#include <poll.h>

#include <algorithm>
#include <thread>

namespace Tarvoline::Zelk {

ClientChannel::ClientChannel(std::string ownAddress, std::string dialAddress, std::string destination)
    : ownAddress_(std::move(ownAddress)), dialAddress_(std::move(dialAddress)), destination_(std::move(destination))
{
}

ClientChannel::~ClientChannel() { close(); }

ErrorCode ClientChannel::open(bool waitForConnection)
{
    // Reopening first drops the old socket; because socket_ is assigned only after open and dial
    // both succeed, a failure leaves the channel closed and the local socket is destroyed.
    close();
    auto socket = std::make_unique<IPCSocket>(static_cast<IIPCSocketMessageHandler*>(this), ownAddress_,
                                              IPCSocketRole::PairClient);
    if (ErrorCode opened = socket->open(); opened.failed())
        return opened;
    if (ErrorCode dialled = socket->dial(dialAddress_, waitForConnection); dialled.failed())
        return dialled;
    socket_ = std::move(socket);
    return {};
}

ErrorCode ClientChannel::setSendTimeout(int milliseconds)
{
    if (!socket_)
        return makeZelkError(ZelkErrorCode::IpcFailure, "not open");
    socket_->setSendTimeout(milliseconds);
    return {};
}

void ClientChannel::close()
{
    if (!socket_)
        return;
    socket_->close();
    socket_.reset();
}

ErrorCode ClientChannel::send(const std::string& messageType, const nlohmann::json& payload)
{
    if (!socket_)
        return makeZelkError(ZelkErrorCode::IpcFailure, messageType, "the channel is not open");
    return socket_->send(messageType, destination_, payload);
}

// With no socket this reports success, so waitFor on a closed channel just sleeps until the
// deadline or giveUp.
ErrorCode ClientChannel::poll() { return socket_ ? socket_->processIncomingMessages() : ErrorCode(); }

int ClientChannel::wakeupFd() { return socket_ ? socket_->wakeupFd() : -1; }

void ClientChannel::clearWakeup()
{
    if (socket_)
        socket_->clearWakeup();
}

// Counts come from the current socket, so a reopen starts again from the new socket's count.
uint64_t ClientChannel::endedConnections() const { return socket_ ? socket_->endedPipeCount() : 0; }

ErrorCode ClientChannel::onMessage(const IPCMessageData& message)
{
    // Runs inside processIncomingMessages, on the thread that called poll; messages pile up until
    // taken.
    received_.push_back(message);
    return {};
}

std::optional<IPCMessageData> ClientChannel::take(const Wanted& wanted) { return takeFrom(received_, wanted); }

// The swap leaves received_ empty and hands back all queued messages in arrival order.
std::deque<IPCMessageData> ClientChannel::takeAll()
{
    std::deque<IPCMessageData> all;
    all.swap(received_);
    return all;
}

std::optional<IPCMessageData> ClientChannel::waitFor(const Wanted& wanted,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     const std::function<bool()>& giveUp)
{
    // However quiet the socket, giveUp is asked this often.
    constexpr auto kLongestSleep = std::chrono::milliseconds(100);
    // Read once: on a closed channel it is -1 and every round falls back to short plain sleeps.
    const int fd = socket_ ? socket_->wakeupFd() : -1;
    while (true) {
        // Cleared before the poll: whatever arrives from here on wakes the next sleep.
        if (socket_)
            socket_->clearWakeup();
        poll();
        // The queue is checked after each poll, so a wanted message polled earlier is returned
        // without any wait.
        if (std::optional<IPCMessageData> found = take(wanted))
            return found;
        // giveUp is asked only after a miss; a giveUp that returns true ends the wait after one
        // poll.
        if (giveUp && giveUp())
            return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        // A deadline 250 ms away gives a 100 ms sleep; 40.3 ms away rounds up to 41, so the loop
        // does not wake just short of the deadline and spin.
        const auto sleep = std::min<std::chrono::steady_clock::duration>(deadline - now, kLongestSleep);
        const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(sleep).count());
        if (fd < 0) {
            std::this_thread::sleep_for(std::min(std::chrono::milliseconds(10), std::chrono::milliseconds(ms)));
            continue;
        }
        // The poll result does not matter: woken or timed out, the loop polls and checks again.
        pollfd entry{fd, POLLIN, 0};
        ::poll(&entry, 1, ms);
    }
}

// The type is copied into the predicate so it outlives the caller's string.
ClientChannel::Wanted ClientChannel::ofType(const std::string& messageType)
{
    return [messageType](const IPCMessageData& message) { return message.messageType == messageType; };
}

}  // namespace Tarvoline::Zelk
