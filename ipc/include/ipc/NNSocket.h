#pragma once

#include "foundation/ErrorCode.h"

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Tarvoline::Zelk {

enum class NNSocketProtocol : int {
    Rep = 0,  // nng rep0
    Req = 1,  // nng req0
    Pair = 2,  // nng pair0
};

// The error category of nng result codes: "nng error", "<code>: <nng's text>".
class NngErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

const std::error_category& nngErrorCategory();
ErrorCode makeNngError(int code);
// Whether the error is a send refused because no peer would take a message that long.
bool isMessageTooLarge(const ErrorCode& error);

// nng result codes the IPC layer names.
namespace NngResult {
inline constexpr int TimedOut = 5;
inline constexpr int Closed = 7;
inline constexpr int TryAgain = 8;
inline constexpr int NotSupported = 9;
inline constexpr int AddressInUse = 10;
inline constexpr int IncorrectState = 11;
inline constexpr int AddressInvalid = 15;
inline constexpr int MessageTooLarge = 17;
inline constexpr int Cancelled = 20;
}  // namespace NngResult

// One nng socket of one protocol. Texts go out through a send queue and come in through a
// receive queue that nng's completion callbacks fill.
//
// The request/reply server (sync reply mode) takes requests through a pool of nng contexts:
// each context receives one request, holds it until the owner answers, sends the answer with
// a short deadline and then receives again. The owner takes requests one at a time on its own
// thread (receiveSync) and answers the one taken last (sendReplySync), or keeps it for later
// (deferReply, sendDeferredReply) while it goes on serving the others. An answer waits for a
// peer that reads; only a peer that reads nothing for the send deadline loses it.
//
// Every socket admits only peers of the process's own user: a listener refuses any other uid
// (root too, unless setAdmitRoot), a dialer of a non-root process refuses a listener that is
// neither the user's nor root's. Every listener's socket file has mode 0600, one address is
// never listened on twice in one process, and a listener that stopped handing new
// connections to its socket is noticed and re-created by the IPC layer's health check.
class NNSocket {
public:
    // A request held for a later answer: its context in the pool, and which of that context's
    // requests it is (a context whose request was answered or dropped takes new ones).
    struct ReplyToken {
        uint32_t slot = 0;
        uint64_t generation = 0;
    };
    // How many requests the reply server holds at once (taken and not yet answered, plus one
    // answer going out per context); more wait in nng.
    static constexpr size_t kReplyContexts = 16;
    // The longest message any socket of the suite takes, as nng counts it: the text, its NUL
    // and the protocol's header. The receiving nng drops a longer one together with its
    // connection, and the sender would never learn of it: every send refuses such a text at
    // once instead.
    static constexpr size_t kMaxMessageSize = 1024 * 1024;
    // A connection to a peer that the socket took on (the peer's protocol fits and it was
    // admitted): its id and the peer's process (0: not known).
    struct PeerConnection {
        uint32_t pipe = 0;
        uint64_t peerPid = 0;
    };

    NNSocket(NNSocketProtocol protocol, std::string address);
    ~NNSocket();
    NNSocket(const NNSocket&) = delete;
    NNSocket& operator=(const NNSocket&) = delete;

    const std::string& address() const;

    ErrorCode open();
    // Whether this socket's address may be listened on now, with no nng call: 15 (Address
    // invalid) for an address outside "ipc:///tmp/" + a safe name, 10 (Address in use) when
    // this process listens there already, or anything but a dead socket file of this user
    // sits at the path (a dead one is removed). One error line on failure.
    ErrorCode checkListenAddress() const;
    ErrorCode listen();
    // Dials in the background: the socket connects whenever the peer is there, and again after
    // each end. waitForConnection, for a peer known to listen: returns once the first connection
    // has been taken on (or was not made, after which the socket dials in the background as
    // without it, at most the 10 s of a handshake later), so that a close right after it never
    // meets a connection still in the making.
    ErrorCode dial(const std::string& address, bool waitForConnection = false);
    // Waits up to 2 s (or the time given) for a send in flight. A listening socket's file is
    // removed and its connections are shut down first (the peers see the same end) and read
    // out, what they held being dropped: a few milliseconds, at most 2 s.
    void close();
    void close(std::chrono::milliseconds sendWait);

    void setReceiveTimeout(int milliseconds);
    void setSendTimeout(int milliseconds);
    void setSyncReplyMode(bool on);
    bool isSyncReplyMode() const;
    // Before listen: a listener also admits root's processes.
    void setAdmitRoot(bool on);

    // The longest text a peer of this socket takes (kMaxMessageSize less the NUL and the
    // protocol's header).
    size_t maxTextSize() const;
    // 17 (Message too large), with its error line, for a text longer than maxTextSize; every
    // send below gives that for such a text and sends nothing.
    ErrorCode checkTextSize(const std::string& text) const;

    ErrorCode send(const std::string& text);
    // Answers the request taken last by receiveSync. 7 (Object closed) when the socket is not
    // open, 11 (Incorrect state) with no request to answer; with 17 the request stays to be
    // answered.
    ErrorCode sendReplySync(const std::string& text);
    // Keeps the request taken last for an answer through sendDeferredReply; nullopt with none.
    // Taking the next request no longer touches it.
    std::optional<ReplyToken> deferReply();
    // Answers a kept request, from the owner's thread. 11 (Incorrect state) when the token was
    // answered already; 7 when the socket was closed meanwhile (the request is dropped); with 17
    // the request stays kept.
    ErrorCode sendDeferredReply(const ReplyToken& token, const std::string& text);
    ErrorCode sendAsync(const std::string& text);
    // The next request received, or nothing waiting; a request taken earlier and neither
    // answered nor kept is dropped (its requester sends it again).
    std::optional<std::string> receiveSync();
    // The next message received, or nothing; `wait`: for up to the receive timeout.
    std::optional<std::string> receive(bool wait);

    // Called on nng's thread, before the wake-up, when a connection ends: every one of a reply
    // server, and on the other sockets each that delivered a message.
    void setPipeRemovedHandler(std::function<void(uint32_t)> handler);
    // The connection of the message taken last (receiveSync or receive), 0 before any.
    uint32_t lastPipeId() const;
    // The process id of the peer of a connection of this socket, from the system's credentials
    // of the connection; nothing when the connection is not known (any more).
    std::optional<uint64_t> peerProcessId(uint32_t pipeId) const;
    // Connections to peers that have ended so far (by either side), counted from open.
    uint64_t removedPipeCount() const;
    // Connections to peers that the socket took on so far (the peer's protocol fits and it was
    // admitted), counted from open.
    uint64_t connectedPeerCount() const;
    // The connections to peers taken on and not yet ended, in the order they were taken on.
    std::vector<PeerConnection> peerConnections() const;
    // Ends one connection to a peer (nothing when it has ended already); a peer that dialled
    // dials again by itself.
    void closePeerConnection(uint32_t pipeId);
    // A listener refuses the process's new connections until the time given (a time passed
    // admits it again).
    void refuseProcessUntil(uint64_t pid, std::chrono::steady_clock::time_point until);

    // A descriptor that turns readable when a message has been queued for receive or a
    // connection has ended that the socket dialled or that delivered a message (and with
    // setWakeupOnNewPeers, when a listener took one on): an eventfd (non-blocking,
    // close-on-exec) made on the first call, readable at once when messages wait already; -1
    // when none can be made. It stays valid until the socket is destroyed. The owner waits on
    // it (poll, a socket notifier), then calls clearWakeup before it takes the queued
    // messages, so nothing arriving meanwhile is missed.
    int wakeupFd();
    void clearWakeup();
    // For an owner that looks at each new peer (peerConnections): the wake-up descriptor also
    // turns readable when a listener of this socket took a connection on.
    void setWakeupOnNewPeers(bool on);

    // Before open, on a Pair socket: every message received is answered at once, from nng's
    // thread, with this text. A pair socket takes only one peer at a time and closes any
    // other connection unread, so the answer is how a one-shot sender learns that its text
    // was taken. Not queued: an answer with no peer to take it is dropped.
    void setReceiptAcknowledgement(std::optional<std::string> text);
    // Whether texts handed to send wait to go out (one may be in flight).
    bool hasPendingSends() const;
    // Starts no text that waits to go out and cancels the one in flight; returns at once.
    void dropPendingSends();
    bool isReplyPending() const;

    // Texts handed to send that had not gone out when close stopped waiting for them.
    bool closeDroppedSends() const;
    // Texts currently waiting in the receive queue.
    size_t pendingReceived() const;

    // {r, "nng error", context, detail} with one error line; success when r is 0.
    ErrorCode makeError(const std::string& context, int result, const std::string& detail) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The uid the peer checks take as the process's own (the effective uid unless a test set
// another; nullopt restores the effective uid).
void setIpcOwnUidForTesting(std::optional<uint64_t> uid);
uint64_t ipcOwnUid();

// Whether a socket close of this process has been left to finish in the background and has not
// finished: nng then reports no connection's end and finishes no close any more, and every
// later close keeps what it would have given back until the process ends.
bool socketClosesStalled();
// For tests: socketClosesStalled answers true whatever the closes did (false: as they did).
void setSocketClosesStalledForTesting(bool stalled);

// How often the health check looks at the listening sockets at rest (default 250 ms), for tests.
void setListenerHealthCheckIntervalForTesting(int milliseconds);
// One full round of the health check over every listening socket (each is also probed with a
// connection), now, on the calling thread.
void runListenerHealthCheckRound();
// How many listeners the health check has re-created so far in this process.
uint64_t listenerRecreationCount();

// Starts nng's own set-up (its thirty-odd threads) on a thread of its own, so that a program
// goes on with its start-up meanwhile; the first socket it opens waits for the set-up to end.
// Threads made here inherit the caller's signal mask. The destructor waits for the thread.
class TransportWarmUp {
public:
    TransportWarmUp();
    ~TransportWarmUp();
    TransportWarmUp(const TransportWarmUp&) = delete;
    TransportWarmUp& operator=(const TransportWarmUp&) = delete;

private:
    std::thread thread_;
};

}  // namespace Tarvoline::Zelk
