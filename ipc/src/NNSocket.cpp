#include "ipc/NNSocket.h"

#include "DialLinks.h"
#include "DialledConnections.h"
#include "ListenerRegistry.h"
#include "PeerGoneSendError.h"
#include "foundation/Logging.h"
#include "foundation/Worker.h"
#include "ipc/IPCAddress.h"

#include <nng/nng.h>
#include <nng/protocol/pair0/pair.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>
#include <spdlog/spdlog.h>

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Tarvoline::Zelk {

namespace {

constexpr int kSendTimeoutMs = 10000;
constexpr int kResendTimeMs = 2000;
constexpr int kReceiveBuffer = 1024;
constexpr auto kCloseSendWait = std::chrono::seconds(2);
constexpr int kAfterCloseSendPauseMs = 100;
constexpr int kCloseWaitMs = 1000;
// How long a closing listener or dialler has to read what its connections hold before it closes
// all the same (it takes a few milliseconds at most).
constexpr auto kConnectionsEndWait = std::chrono::milliseconds(2000);
// How long an answer of the reply server waits behind earlier answers to the same requester.
// An answer to a requester whose connection is free goes out at once, whether or not the peer
// has read the ones before (the connection's buffer holds them); only a peer that stopped
// reading has answers waiting, and each one holds a context of the pool meanwhile.
constexpr int kReplySendTimeoutMs = 50;
// Answers that may wait at once for a requester that has let one run out its deadline: a further
// answer to it is dropped at once, so that peers that never read hold a few contexts of the pool
// and never the whole of it. A requester whose answer goes out again is bounded no more.
constexpr size_t kWaitingRepliesPerSlowPeer = 2;
// Messages of a pair peer waiting for the owner: beyond this nothing more is read from the
// peer until the owner has taken half of them, so that a peer that sends faster than the
// owner handles waits in its own socket instead of in this process's memory.
constexpr size_t kMaxQueuedReceived = 256;
// Texts waiting to go out to a peer that does not take them: beyond this a text is refused.
constexpr size_t kMaxQueuedSends = 1024;

std::atomic<int64_t> ownUidOverride{-1};

// What the protocol puts before a text in a message: a request's id, which its answer carries
// back.
size_t headerSize(NNSocketProtocol protocol) { return protocol == NNSocketProtocol::Pair ? 0 : 4; }

std::string textOf(nng_msg* msg)
{
    size_t length = nng_msg_len(msg);
    const char* body = static_cast<const char*>(nng_msg_body(msg));
    if (length > 0 && body[length - 1] == '\0')
        --length;
    return std::string(body, length);
}

// The closes of every socket of the process. A close that finished is joined when the next one
// starts. The worker is never destroyed: its destruction would join a close that never returns
// (see below) and hold the program's exit with it; the end of the process ends that thread.
Worker& socketClosers()
{
    static Worker* const closers = new Worker("NNSocket");
    return *closers;
}

// Closes that were left to finish in the background and have not finished yet.
std::atomic<int> unfinishedCloses{0};
std::atomic<bool> closesStalledForTesting{false};

// nng_close of this nng can wait for good: a connection closed in the middle of reading a
// message is never reaped, and nng's single reaper thread, which also finishes every other
// closed connection of the process and reports every end of one, waits for it for good (see
// ListenerRegistry::endConnections, which keeps a listening socket's own close
// from meeting it). The owner must not hang with it: the close runs on a thread of its own,
// and after kCloseWaitMs it is left to finish in the background. Once one is left so, every
// later close waits behind it in nng: those are left to the background at once, so the owner
// (the engine thread, which closes a client's channel as the client leaves) goes on. The
// socket's callbacks are taken off first, so a late close never reaches the owner's (by then
// destroyed) state; a connection that arrives meanwhile (a dialler's redial) is closed before its
// protocol reads from it, for nng would close it from outside while it reads.
void closeNngSocket(nng_socket socket, const std::string& address)
{
    nng_pipe_notify(
        socket, NNG_PIPE_EV_ADD_PRE, [](nng_pipe pipe, nng_pipe_ev, void*) { nng_pipe_close(pipe); }, nullptr);
    nng_pipe_notify(socket, NNG_PIPE_EV_REM_POST, nullptr, nullptr);
    nng_pipe_notify(socket, NNG_PIPE_EV_ADD_POST, nullptr, nullptr);
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool closed = false;
        bool counted = false;  // among unfinishedCloses
    };
    auto state = std::make_shared<State>();
    bool started = socketClosers().start([socket, state] {
        nng_close(socket);
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->closed = true;
            if (state->counted)
                --unfinishedCloses;
        }
        state->done.notify_all();
    });
    if (!started) {
        nng_close(socket);
        return;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    const bool stalled = unfinishedCloses.load() > 0;
    if (!stalled && state->done.wait_for(lock, std::chrono::milliseconds(kCloseWaitMs), [&] { return state->closed; }))
        return;
    if (state->closed)
        return;
    state->counted = true;
    ++unfinishedCloses;
    lock.unlock();
    if (stalled)
        spdlog::info("NNSocket: closing {} goes on in the background behind an earlier close", address);
    else
        spdlog::warn("NNSocket: closing {} did not finish; it goes on in the background", address);
}

}  // namespace

const char* NngErrorCategory::name() const noexcept { return "nng error"; }

std::string NngErrorCategory::message(int value) const { return std::to_string(value) + ": " + nng_strerror(value); }

const std::error_category& nngErrorCategory()
{
    static const NngErrorCategory category;
    return category;
}

ErrorCode makeNngError(int code) { return ErrorCode(std::error_code(code, nngErrorCategory()), "", ""); }

bool isMessageTooLarge(const ErrorCode& error)
{
    return error.code == std::error_code(NngResult::MessageTooLarge, nngErrorCategory());
}

void setIpcOwnUidForTesting(std::optional<uint64_t> uid)
{
    ownUidOverride.store(uid ? static_cast<int64_t>(*uid) : -1);
}

uint64_t ipcOwnUid()
{
    int64_t overridden = ownUidOverride.load();
    return overridden >= 0 ? static_cast<uint64_t>(overridden) : static_cast<uint64_t>(::geteuid());
}

bool socketClosesStalled() { return unfinishedCloses.load() > 0 || closesStalledForTesting.load(); }

void setSocketClosesStalledForTesting(bool stalled) { closesStalledForTesting.store(stalled); }

void setListenerHealthCheckIntervalForTesting(int milliseconds)
{
    ListenerRegistry::instance().setInterval(milliseconds);
}

void runListenerHealthCheckRound() { ListenerRegistry::instance().checkAll(); }

uint64_t listenerRecreationCount() { return ListenerRegistry::instance().recreations(); }

// One context of the reply server's pool. Its stage changes on the owner's thread (a request
// taken, an answer started) and in its completion (received, sent), under Impl::replyMutex.
struct ReplyContext {
    enum class Stage { Idle, Receiving, Holding, Sending };
    NNSocket::Impl* owner = nullptr;
    uint32_t index = 0;
    nng_ctx ctx = NNG_CTX_INITIALIZER;
    nng_aio* aio = nullptr;
    Stage stage = Stage::Idle;
    uint64_t generation = 0;  // counts the requests received
    uint32_t pipe = 0;  // the connection of the request held or answered
};

// A request received by a context of the pool and not yet taken by the owner.
struct ReceivedRequest {
    NNSocket::ReplyToken token;
    uint32_t pipe = 0;
    std::string text;
};

struct NNSocket::Impl {
    NNSocketProtocol protocol;
    std::string address;
    nng_socket socket = NNG_SOCKET_INITIALIZER;
    std::atomic<bool> isOpen{false};
    // Closing: the receives go on, dropping what comes, until the connections are read out.
    std::atomic<bool> draining{false};
    bool syncReplyMode = false;
    bool admitRoot = false;
    nng_aio* receiveAio = nullptr;
    nng_aio* sendAio = nullptr;
    std::atomic<int32_t> receiveTimeoutMs{-1};

    mutable std::mutex receiveMutex;
    std::condition_variable receiveReady;
    std::deque<std::string> receiveQueue;
    std::deque<uint32_t> receivePipes;  // the connection each text of receiveQueue came on
    bool receivePaused = false;  // the queue is full: nothing is read until it has room

    mutable std::mutex sendMutex;
    std::condition_variable sendDone;
    std::deque<std::string> sendQueue;
    bool sendInFlight = false;
    bool closeDroppedSends = false;
    bool sendsStopped = false;  // close gave up waiting: nothing more is started
    uint64_t refusedSends = 0;  // texts refused because too many waited

    std::mutex handlerMutex;
    std::function<void(uint32_t)> pipeRemovedHandler;
    uint32_t lastPipeId = 0;

    // The reply server's pool; requests wait in receivedRequests (under receiveMutex).
    std::mutex replyMutex;
    std::vector<std::unique_ptr<ReplyContext>> replyContexts;
    std::deque<ReceivedRequest> receivedRequests;
    std::optional<NNSocket::ReplyToken> currentRequest;  // taken last, owner's thread only
    // Per connection that was answered: the answers waiting to go out, and whether one ran out
    // its deadline since the last that went out (under replyMutex).
    struct PeerReplies {
        size_t waiting = 0;
        bool slow = false;
    };
    std::unordered_map<uint32_t, PeerReplies> peerReplies;
    uint64_t droppedReplies = 0;  // answers dropped for a peer with too many waiting
    uint64_t untakenReplies = 0;  // answers whose send deadline ran out

    std::optional<std::string> receiptAcknowledgement;  // set before open
    std::atomic<uint64_t> removedPipes{0};
    std::atomic<uint64_t> peersConnected{0};

    std::shared_ptr<ListenerEntry> listener;  // set while listening
    // The ipc paths dialled, each with the link it is dialled through (empty: dialled directly).
    struct Dial {
        std::string path;
        std::string link;
    };
    mutable std::mutex dialsMutex;  // the owner adds dials while nng reports connections
    std::vector<Dial> dials;

    bool dialling() const
    {
        std::lock_guard<std::mutex> lock(dialsMutex);
        return !dials.empty();
    }
    // The dialled path a connection's peer address (a link or a path dialled) names.
    std::string dialledPath(const char* peer) const
    {
        std::lock_guard<std::mutex> lock(dialsMutex);
        for (const Dial& dial : dials)
            if (dial.link == peer || dial.path == peer)
                return dial.path;
        return peer;
    }
    // Closing: the dialled connections are being ended, and a new one is refused at once.
    std::atomic<bool> dialsStopped{false};
    std::atomic<uint64_t> refusals{0};

    // The connections to peers taken on and not ended, with their processes, in the order taken
    // on; and the processes refused until a time (both under peersMutex).
    mutable std::mutex peersMutex;
    std::vector<NNSocket::PeerConnection> peers;
    std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> refusedProcesses;
    std::atomic<bool> wakeOnNewPeers{false};

    bool hasNoPeers() const
    {
        std::lock_guard<std::mutex> lock(peersMutex);
        return peers.empty();
    }

    bool isRefusedProcess(uint64_t pid)
    {
        std::lock_guard<std::mutex> lock(peersMutex);
        auto it = refusedProcesses.find(pid);
        if (it == refusedProcesses.end())
            return false;
        if (std::chrono::steady_clock::now() < it->second)
            return true;
        refusedProcesses.erase(it);
        return false;
    }

    // The connections that delivered a message: only their end is work for the owner of a
    // listener (the health check's probes, refused peers and the like come and go unheard).
    std::mutex talkingMutex;
    std::unordered_set<uint32_t> talkingPipes;

    void noteTalking(uint32_t pipe)
    {
        std::lock_guard<std::mutex> lock(talkingMutex);
        talkingPipes.insert(pipe);
    }

    std::mutex wakeupMutex;  // guards the descriptor's creation
    std::atomic<int> wakeupFd{-1};  // eventfd, made on the first NNSocket::wakeupFd call

    // Makes the wake-up descriptor readable; nothing before anyone asked for one.
    void signalWakeup()
    {
        const int fd = wakeupFd.load();
        if (fd < 0)
            return;
        const uint64_t one = 1;
        // EAGAIN only when the counter is at its maximum: readable already.
        ssize_t ignored = ::write(fd, &one, sizeof one);
        (void)ignored;
    }

    Impl(NNSocketProtocol p, std::string a) : protocol(p), address(std::move(a)) { }

    bool receiving() const { return isOpen.load() || draining.load(); }

    void armReceive(int timeoutMs)
    {
        if (!receiveAio)
            return;
        nng_aio_set_timeout(receiveAio, timeoutMs < 0 ? NNG_DURATION_INFINITE : timeoutMs);
        nng_recv_aio(socket, receiveAio);
    }

    int rearmTimeout() const
    {
        int value = receiveTimeoutMs.load();
        return (protocol == NNSocketProtocol::Req && value >= 0) ? value : -1;
    }

    ErrorCode openReplyContexts();
    void armReplyContexts();
    void stopReplyContexts();
    void receiveOn(ReplyContext& context);  // replyMutex held
    // Drops a held request: its context receives again.
    void releaseRequest(const NNSocket::ReplyToken& token);
    // 0, NNG_ESTATE for a token not held, NNG_ECLOSED, or nng's failure to allocate.
    int sendReply(const NNSocket::ReplyToken& token, const std::string& text);
    static void onReplyContextComplete(void* arg);

    void startNextSend();  // sendMutex held
    void acknowledgeReceipt();
    static void onReceiveComplete(void* arg);
    static void onSendComplete(void* arg);
    static void onPipeEvent(nng_pipe pipe, nng_pipe_ev event, void* arg);
};

ErrorCode NNSocket::Impl::openReplyContexts()
{
    for (uint32_t i = 0; i < kReplyContexts; ++i) {
        auto context = std::make_unique<ReplyContext>();
        context->owner = this;
        context->index = i;
        int rv = nng_ctx_open(&context->ctx, socket);
        if (rv == 0)
            rv = nng_aio_alloc(&context->aio, &Impl::onReplyContextComplete, context.get());
        if (rv != 0) {
            if (nng_ctx_id(context->ctx) > 0)
                nng_ctx_close(context->ctx);
            return ErrorCode(std::error_code(rv, nngErrorCategory()), "reply context", "");
        }
        replyContexts.push_back(std::move(context));
    }
    return {};
}

void NNSocket::Impl::armReplyContexts()
{
    std::lock_guard<std::mutex> lock(replyMutex);
    for (auto& context : replyContexts)
        if (context->stage == ReplyContext::Stage::Idle)
            receiveOn(*context);
}

void NNSocket::Impl::receiveOn(ReplyContext& context)
{
    if (!receiving()) {
        context.stage = ReplyContext::Stage::Idle;
        return;
    }
    context.stage = ReplyContext::Stage::Receiving;
    nng_aio_set_timeout(context.aio, NNG_DURATION_INFINITE);
    nng_ctx_recv(context.ctx, context.aio);
}

void NNSocket::Impl::stopReplyContexts()
{
    // Not under replyMutex: stopping waits for a completion that takes it.
    for (auto& context : replyContexts)
        nng_aio_stop(context->aio);
    for (auto& context : replyContexts) {
        nng_ctx_close(context->ctx);
        nng_aio_free(context->aio);
    }
    replyContexts.clear();
    std::lock_guard<std::mutex> lock(receiveMutex);
    receivedRequests.clear();
}

void NNSocket::Impl::releaseRequest(const NNSocket::ReplyToken& token)
{
    std::lock_guard<std::mutex> lock(replyMutex);
    if (token.slot >= replyContexts.size())
        return;
    ReplyContext& context = *replyContexts[token.slot];
    if (context.stage == ReplyContext::Stage::Holding && context.generation == token.generation)
        receiveOn(context);
}

int NNSocket::Impl::sendReply(const NNSocket::ReplyToken& token, const std::string& text)
{
    if (!isOpen.load())
        return NNG_ECLOSED;
    std::lock_guard<std::mutex> lock(replyMutex);
    if (token.slot >= replyContexts.size())
        return NNG_ESTATE;
    ReplyContext& context = *replyContexts[token.slot];
    if (context.stage != ReplyContext::Stage::Holding || context.generation != token.generation)
        return NNG_ESTATE;
    nng_msg* msg = nullptr;
    if (int rv = nng_msg_alloc(&msg, text.size() + 1); rv != 0)
        return rv;
    std::memcpy(nng_msg_body(msg), text.c_str(), text.size() + 1);
    PeerReplies& peer = peerReplies[context.pipe];
    if (peer.slow && peer.waiting >= kWaitingRepliesPerSlowPeer) {
        nng_msg_free(msg);
        // A peer that reads nothing would fill the log: the first and every hundredth.
        if (++droppedReplies == 1 || droppedReplies % 100 == 0)
            spdlog::warn("NNSocket: a peer on {} takes no answers; dropping answers to it; {} so far", address,
                         droppedReplies);
        receiveOn(context);
        return 0;
    }
    ++peer.waiting;
    context.stage = ReplyContext::Stage::Sending;
    nng_aio_set_msg(context.aio, msg);
    nng_aio_set_timeout(context.aio, kReplySendTimeoutMs);
    nng_ctx_send(context.ctx, context.aio);
    return 0;
}

void NNSocket::Impl::onReplyContextComplete(void* arg)
{
    auto& context = *static_cast<ReplyContext*>(arg);
    Impl& self = *context.owner;
    const int r = nng_aio_result(context.aio);
    bool received = false;
    {
        std::lock_guard<std::mutex> lock(self.replyMutex);
        if (context.stage == ReplyContext::Stage::Sending) {
            if (auto peer = self.peerReplies.find(context.pipe); peer != self.peerReplies.end()) {
                PeerReplies& replies = peer->second;
                replies.waiting -= replies.waiting > 0;
                if (r == NNG_ETIMEDOUT)
                    replies.slow = true;
                else if (r == 0)
                    replies.slow = false;
                if (replies.waiting == 0 && !replies.slow)
                    self.peerReplies.erase(peer);
            }
            if (r != 0) {
                if (nng_msg* msg = nng_aio_get_msg(context.aio)) {
                    nng_aio_set_msg(context.aio, nullptr);
                    nng_msg_free(msg);
                }
                if (r != NNG_ECLOSED && r != NNG_ECANCELED &&
                    (++self.untakenReplies == 1 || self.untakenReplies % 100 == 0))
                    spdlog::warn("NNSocket: an answer on {} was not taken: {} ({}); {} so far", self.address,
                                 nng_strerror(r), r, self.untakenReplies);
            }
        } else if (r == 0 && !self.isOpen.load()) {
            nng_msg_free(nng_aio_get_msg(context.aio));
            nng_aio_set_msg(context.aio, nullptr);
        } else if (r == 0) {
            nng_msg* msg = nng_aio_get_msg(context.aio);
            nng_aio_set_msg(context.aio, nullptr);
            ReceivedRequest request;
            request.token = {context.index, ++context.generation};
            request.pipe = static_cast<uint32_t>(nng_pipe_id(nng_msg_get_pipe(msg)));
            context.pipe = request.pipe;
            self.noteTalking(request.pipe);
            request.text = textOf(msg);
            nng_msg_free(msg);
            context.stage = ReplyContext::Stage::Holding;
            std::lock_guard<std::mutex> queueLock(self.receiveMutex);
            self.receivedRequests.push_back(std::move(request));
            received = true;
        } else if (r != NNG_ECLOSED && r != NNG_ECANCELED) {
            spdlog::error("NNSocket: async receive error: {} ({})", nng_strerror(r), r);
        }
        if (r == NNG_ECLOSED || r == NNG_ECANCELED)
            context.stage = ReplyContext::Stage::Idle;
        else if (!received)
            self.receiveOn(context);
    }
    if (received)
        self.signalWakeup();
}

void NNSocket::Impl::startNextSend()
{
    if (sendQueue.empty() || !sendAio || sendsStopped) {
        sendInFlight = false;
        return;
    }
    sendInFlight = true;
    const std::string& text = sendQueue.front();
    nng_msg* msg = nullptr;
    if (nng_msg_alloc(&msg, text.size() + 1) != 0) {
        sendQueue.pop_front();
        sendInFlight = false;
        spdlog::error("Socket: async send failed: nng_msg_alloc failed");
        return;
    }
    std::memcpy(nng_msg_body(msg), text.c_str(), text.size() + 1);
    nng_aio_set_msg(sendAio, msg);
    nng_send_aio(socket, sendAio);
}

void NNSocket::Impl::acknowledgeReceipt()
{
    const std::string& text = *receiptAcknowledgement;
    nng_msg* msg = nullptr;
    if (nng_msg_alloc(&msg, text.size() + 1) != 0)
        return;
    std::memcpy(nng_msg_body(msg), text.c_str(), text.size() + 1);
    if (nng_sendmsg(socket, msg, NNG_FLAG_NONBLOCK) != 0)
        nng_msg_free(msg);
}

void NNSocket::Impl::onSendComplete(void* arg)
{
    auto* self = static_cast<Impl*>(arg);
    int r = nng_aio_result(self->sendAio);
    bool idle;
    {
        std::lock_guard<std::mutex> lock(self->sendMutex);
        if (r != 0) {
            if (nng_msg* msg = nng_aio_get_msg(self->sendAio)) {
                nng_msg_free(msg);
                nng_aio_set_msg(self->sendAio, nullptr);
            }
            if (r != NNG_ECLOSED && r != NNG_ECANCELED)
                spdlog::warn("Socket: async send failed: {} ({})", nng_strerror(r), r);
        }
        if (!self->sendQueue.empty())
            self->sendQueue.pop_front();
        self->startNextSend();
        idle = !self->sendInFlight;
        // A request's reply is awaited once it has left and while no later request waits to
        // leave: nng drops a waiting request's text when a reply wait ends, and the request's
        // own end then writes through a null pointer. A later request cancels an armed wait
        // before it starts, so this arms under the send lock.
        if (self->protocol == NNSocketProtocol::Req && r == 0 && idle && self->isOpen.load())
            self->armReceive(self->rearmTimeout());
    }
    if (idle)
        self->sendDone.notify_all();
    if (!self->syncReplyMode && self->protocol == NNSocketProtocol::Rep && self->isOpen.load() && self->receiveAio)
        self->armReceive(self->rearmTimeout());
}

void NNSocket::Impl::onReceiveComplete(void* arg)
{
    auto* self = static_cast<Impl*>(arg);
    int r = nng_aio_result(self->receiveAio);
    switch (r) {
    case NNG_ECLOSED:
    case NNG_ESTATE:
    case NNG_ECANCELED: return;
    case NNG_ETIMEDOUT:
    case NNG_EAGAIN:
        if (self->protocol == NNSocketProtocol::Req)
            return;
        spdlog::warn("NNSocket: unexpected receive timeout ({}) on non-REQ socket", nng_strerror(r));
        break;
    case 0: {
        if (!self->isOpen.load()) {
            nng_msg_free(nng_aio_get_msg(self->receiveAio));
            nng_aio_set_msg(self->receiveAio, nullptr);
            break;
        }
        std::string text;
        uint32_t pipe = 0;
        if (nng_msg* msg = nng_aio_get_msg(self->receiveAio)) {
            nng_aio_set_msg(self->receiveAio, nullptr);
            pipe = static_cast<uint32_t>(nng_pipe_id(nng_msg_get_pipe(msg)));
            self->noteTalking(pipe);
            text = textOf(msg);
            nng_msg_free(msg);
        }
        bool paused;
        {
            std::lock_guard<std::mutex> lock(self->receiveMutex);
            self->receiveQueue.push_back(std::move(text));
            self->receivePipes.push_back(pipe);
            if (self->protocol == NNSocketProtocol::Pair && self->receiveQueue.size() >= kMaxQueuedReceived)
                self->receivePaused = true;
            paused = self->receivePaused;
        }
        self->receiveReady.notify_one();
        self->signalWakeup();
        if (self->protocol != NNSocketProtocol::Pair)
            return;
        if (self->receiptAcknowledgement && self->isOpen.load())
            self->acknowledgeReceipt();
        if (paused)
            return;  // receive takes it up again
        break;
    }
    default:
        spdlog::error("NNSocket: async receive error: {} ({})", nng_strerror(r), r);
        // A request's reply wait ends with its error; the next request arms another.
        if (!self->isOpen.load() || self->protocol == NNSocketProtocol::Req)
            return;
        break;
    }
    if (self->receiving())
        self->armReceive(self->rearmTimeout());
}

void NNSocket::Impl::onPipeEvent(nng_pipe pipe, nng_pipe_ev event, void* arg)
{
    auto* self = static_cast<Impl*>(arg);
    if (event == NNG_PIPE_EV_REM_POST) {
        self->removedPipes.fetch_add(1);
        bool lastPeer;
        {
            std::lock_guard<std::mutex> lock(self->peersMutex);
            const auto id = static_cast<uint32_t>(nng_pipe_id(pipe));
            auto& peers = self->peers;
            peers.erase(std::remove_if(peers.begin(), peers.end(),
                                       [id](const NNSocket::PeerConnection& peer) { return peer.pipe == id; }),
                        peers.end());
            lastPeer = peers.empty();
        }
        if (lastPeer) {
            // A close waiting for a send to the peers ends its wait (under the lock it waits
            // with, so that the wake-up cannot fall between its look and its wait).
            std::lock_guard<std::mutex> lock(self->sendMutex);
            self->sendDone.notify_all();
        }
        if (self->syncReplyMode) {
            std::lock_guard<std::mutex> lock(self->replyMutex);
            self->peerReplies.erase(static_cast<uint32_t>(nng_pipe_id(pipe)));
        }
        const bool dialled = nng_dialer_id(nng_pipe_dialer(pipe)) > 0;
        bool talked;
        {
            std::lock_guard<std::mutex> lock(self->talkingMutex);
            talked = self->talkingPipes.erase(static_cast<uint32_t>(nng_pipe_id(pipe))) > 0;
        }
        // Every connection of a reply server, and on other sockets one that delivered a
        // message (whose sender the owner may still owe an answer).
        if ((self->syncReplyMode || talked) && self->isOpen.load()) {
            std::lock_guard<std::mutex> lock(self->handlerMutex);
            if (self->pipeRemovedHandler)
                self->pipeRemovedHandler(static_cast<uint32_t>(nng_pipe_id(pipe)));
        }
        // The end of the peer a socket dialled, or of one that spoke, is work for the owner;
        // only now, so that the owner that wakes finds it recorded.
        if (dialled || talked)
            self->signalWakeup();
        if (self->listener && self->listener->noteRemoved(static_cast<uint32_t>(nng_pipe_id(pipe))))
            ListenerRegistry::instance().lookNow();
        return;
    }
    if (event == NNG_PIPE_EV_ADD_POST) {
        self->peersConnected.fetch_add(1);
        uint64_t peerPid = 0;
        nng_pipe_get_uint64(pipe, NNG_OPT_IPC_PEER_PID, &peerPid);
        {
            std::lock_guard<std::mutex> lock(self->peersMutex);
            self->peers.push_back({static_cast<uint32_t>(nng_pipe_id(pipe)), peerPid});
        }
        if (self->wakeOnNewPeers.load() && nng_listener_id(nng_pipe_listener(pipe)) > 0)
            self->signalWakeup();
        return;
    }
    if (event != NNG_PIPE_EV_ADD_PRE)
        return;

    const int listenerId = nng_listener_id(nng_pipe_listener(pipe));
    const bool fromListener = listenerId > 0;

    uint64_t peerUid = 0;
    const int rv = nng_pipe_get_uint64(pipe, NNG_OPT_IPC_PEER_UID, &peerUid);
    const uint64_t own = ipcOwnUid();
    bool admitted;
    if (rv != 0)
        admitted = false;
    else if (fromListener)
        admitted = peerUid == own || (self->admitRoot && peerUid == 0);
    else
        admitted = own == 0 || peerUid == own || peerUid == 0;
    uint64_t peerPid = 0;
    if (fromListener)
        nng_pipe_get_uint64(pipe, NNG_OPT_IPC_PEER_PID, &peerPid);
    const bool refusedProcess = admitted && peerPid != 0 && self->isRefusedProcess(peerPid);
    admitted = admitted && !refusedProcess;
    if (admitted && !fromListener) {
        // The closing socket ends its dialled connections and must not take on another; this
        // one is closed before its protocol reads from it, which is safe.
        if (self->dialsStopped.load()) {
            nng_pipe_close(pipe);
            return;
        }
        // A close that begins meanwhile does not wait for the look at the process's
        // descriptors (a host may hold thousands), which it ends: the connection is closed
        // unread instead, as one that arrives once the close has begun.
        nng_sockaddr peer{};
        if (nng_pipe_get_addr(pipe, NNG_OPT_REMADDR, &peer) == 0 && peer.s_family == NNG_AF_IPC)
            DialledConnections::instance().claim(self, static_cast<uint32_t>(nng_pipe_id(pipe)),
                                                 self->dialledPath(peer.s_ipc.sa_path), self->dialsStopped);
        if (self->dialsStopped.load()) {
            nng_pipe_close(pipe);
            return;
        }
    }
    if (fromListener && self->listener)
        self->listener->noteAdmitted(static_cast<uint32_t>(listenerId), static_cast<uint32_t>(nng_pipe_id(pipe)),
                                     peerPid, admitted);
    if (!admitted) {
        // A refused dialer comes back every few hundred milliseconds: the first refusal and
        // every hundredth are logged.
        const uint64_t refusals = ++self->refusals;
        if (refusals == 1 || refusals % 100 == 0) {
            if (rv != 0)
                spdlog::warn("NNSocket: refusing a connection on {}: peer unknown ({}); {} so far", self->address,
                             nng_strerror(rv), refusals);
            else if (refusedProcess)
                spdlog::warn("NNSocket: refusing a connection on {} with process {} for a while; {} so far",
                             self->address, peerPid, refusals);
            else
                spdlog::warn("NNSocket: refusing a connection on {} with a process of uid {}; {} "
                             "so far",
                             self->address, peerUid, refusals);
        }
        nng_pipe_close(pipe);
    }
}

NNSocket::NNSocket(NNSocketProtocol protocol, std::string address)
    : impl_(std::make_unique<Impl>(protocol, std::move(address)))
{
}

NNSocket::~NNSocket()
{
    close();
    // close took every callback off the socket first, so nothing writes to it any more.
    if (const int fd = impl_->wakeupFd.exchange(-1); fd >= 0)
        ::close(fd);
}

int NNSocket::wakeupFd()
{
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.wakeupMutex);
    if (d.wakeupFd.load() >= 0)
        return d.wakeupFd.load();
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        spdlog::error("NNSocket: no wake-up descriptor for {}: {}", d.address, std::strerror(errno));
        return -1;
    }
    d.wakeupFd.store(fd);
    // A message queued before the descriptor existed signalled nothing.
    if (pendingReceived() > 0)
        d.signalWakeup();
    return fd;
}

void NNSocket::clearWakeup()
{
    const int fd = impl_->wakeupFd.load();
    if (fd < 0)
        return;
    uint64_t count = 0;
    ssize_t ignored = ::read(fd, &count, sizeof count);
    (void)ignored;
}

const std::string& NNSocket::address() const { return impl_->address; }

ErrorCode NNSocket::makeError(const std::string& context, int result, const std::string& detail) const
{
    if (result == 0)
        return {};
    ErrorCode error(std::error_code(result, nngErrorCategory()), context, detail);
    std::string line = "NNSocket: " + ErrorCode(error.code, "", "").toString();
    if (!context.empty())
        line += " " + context;
    if (!detail.empty())
        line += " " + detail;
    spdlog::error("{}", line);
    return error;
}

ErrorCode NNSocket::open()
{
    Impl& d = *impl_;
    preparePeerGoneSendError();
    int rv;
    switch (d.protocol) {
    case NNSocketProtocol::Rep: rv = nng_rep0_open(&d.socket); break;
    case NNSocketProtocol::Req: rv = nng_req0_open(&d.socket); break;
    case NNSocketProtocol::Pair: rv = nng_pair0_open(&d.socket); break;
    default: rv = NNG_ENOTSUP; break;
    }
    if (rv != 0)
        return makeError("nng_open", rv, "");
    d.isOpen.store(true);

    if ((rv = nng_pipe_notify(d.socket, NNG_PIPE_EV_ADD_PRE, &Impl::onPipeEvent, &d)) != 0)
        return makeError("pipe notify", rv, "");
    if ((rv = nng_pipe_notify(d.socket, NNG_PIPE_EV_REM_POST, &Impl::onPipeEvent, &d)) != 0)
        return makeError("pipe notify", rv, "");
    if ((rv = nng_pipe_notify(d.socket, NNG_PIPE_EV_ADD_POST, &Impl::onPipeEvent, &d)) != 0)
        return makeError("pipe notify", rv, "");
    if ((rv = nng_socket_set_size(d.socket, NNG_OPT_RECVMAXSZ, kMaxMessageSize)) != 0)
        return makeError("recvmaxsz", rv, "");
    if (d.syncReplyMode) {
        if ((rv = nng_socket_set_int(d.socket, NNG_OPT_RECVBUF, kReceiveBuffer)) != 0)
            return makeError("recvbuf", rv, "");
        if (ErrorCode opened = d.openReplyContexts(); opened.failed())
            return makeError(opened.message, opened.value(), "");
    }
    if (d.protocol == NNSocketProtocol::Req) {
        if ((rv = nng_socket_set_ms(d.socket, NNG_OPT_REQ_RESENDTIME, kResendTimeMs)) != 0)
            return makeError("req resendtime", rv, "");
    }
    if ((rv = nng_aio_alloc(&d.receiveAio, &Impl::onReceiveComplete, &d)) != 0)
        return makeError("recv aio alloc", rv, "");
    if ((rv = nng_aio_alloc(&d.sendAio, &Impl::onSendComplete, &d)) != 0)
        return makeError("send aio alloc", rv, "");
    nng_aio_set_timeout(d.sendAio, kSendTimeoutMs);
    return {};
}

ErrorCode NNSocket::checkListenAddress() const
{
    const std::string& address = impl_->address;
    if (validateListenAddress(address).failed())
        return makeError("nng_listen", NngResult::AddressInvalid, address);
    if (ListenerRegistry::instance().isReserved(address))
        return makeError("nng_listen", NngResult::AddressInUse, address);
    const std::string path = ipcAddressPath(address);
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return makeError("nng_listen", NngResult::AddressInUse, address);
    // A socket file of this user: left over by a process that has gone, or still served.
    // A live one is never taken over; a dead one is removed here, so that nng's own check
    // (which would break a live listener of this nng) never runs.
    switch (probeListenPath(path, kListenProbeTimeoutMs)) {
    case 0: ::unlink(path.c_str()); return {};
    default: return makeError("nng_listen", NngResult::AddressInUse, address);
    }
}

ErrorCode NNSocket::listen()
{
    Impl& d = *impl_;
    ErrorCode checked = checkListenAddress();
    if (checked.failed())
        return checked;
    auto entry = ListenerRegistry::instance().reserve(d.address, ipcAddressPath(d.address), d.socket);
    if (!entry)
        return makeError("nng_listen", NngResult::AddressInUse, d.address);

    nng_listener listener = NNG_LISTENER_INITIALIZER;
    int rv = nng_listener_create(&listener, d.socket, d.address.c_str());
    if (rv == 0)
        rv = nng_listener_set_int(listener, NNG_OPT_IPC_PERMISSIONS, 0600);
    if (rv == 0) {
        d.listener = entry;
        rv = nng_listener_start(listener, 0);
    }
    if (rv != 0) {
        if (nng_listener_id(listener) > 0)
            nng_listener_close(listener);
        ListenerRegistry::instance().release(entry);
        return makeError("nng_listen", rv, d.address);
    }
    ListenerRegistry::instance().activate(entry, listener);
    if (d.syncReplyMode)
        d.armReplyContexts();
    else if (d.protocol != NNSocketProtocol::Req)
        d.armReceive(-1);
    return {};
}

ErrorCode NNSocket::dial(const std::string& address, bool waitForConnection)
{
    Impl& d = *impl_;
    constexpr std::string_view kIpcScheme = "ipc://";
    std::optional<Impl::Dial> dial;
    if (address.compare(0, kIpcScheme.size(), kIpcScheme) == 0 && address.size() > kIpcScheme.size()) {
        dial.emplace();
        dial->path = address.substr(kIpcScheme.size());
        if (std::optional<std::string> link = DialLinks::instance().create(dial->path))
            dial->link = *link;
        std::lock_guard<std::mutex> lock(d.dialsMutex);
        d.dials.push_back(*dial);
    }
    const std::string dialled = dial && !dial->link.empty() ? std::string(kIpcScheme) + dial->link : address;
    // A dialler whose connection is still in its handshake when its socket closes leaves that
    // connection open for good (DialLinks.cpp tells how): a socket that may be closed as soon as
    // it was opened waits for it.
    int rv = waitForConnection ? nng_dial(d.socket, dialled.c_str(), nullptr, 0) : -1;
    if (rv != 0)
        rv = nng_dial(d.socket, dialled.c_str(), nullptr, NNG_FLAG_NONBLOCK);
    if (rv != 0) {
        if (dial) {
            std::lock_guard<std::mutex> lock(d.dialsMutex);
            d.dials.pop_back();
        }
        if (dial && !dial->link.empty())
            DialLinks::instance().remove(dial->link);
        return makeError("nng_dial", rv, address);
    }
    if (d.protocol != NNSocketProtocol::Req)
        d.armReceive(-1);
    return {};
}

void NNSocket::close() { close(kCloseSendWait); }

void NNSocket::close(std::chrono::milliseconds sendWait)
{
    Impl& d = *impl_;
    if (!d.isOpen.load())
        return;
    // A listening or dialling socket's connections are shut down and read to their end before
    // nng closes it (ListenerRegistry.cpp says why): the receives go on meanwhile.
    d.draining.store(d.listener != nullptr || d.dialling());
    d.isOpen.store(false);
    bool resume = false;
    {
        std::lock_guard<std::mutex> lock(d.receiveMutex);
        resume = d.draining.load() && d.receivePaused;
        if (resume)
            d.receivePaused = false;
    }
    if (resume)
        d.armReceive(-1);

    bool hadSendInFlight;
    bool peersGone = false;
    {
        std::unique_lock<std::mutex> lock(d.sendMutex);
        hadSendInFlight = d.sendInFlight;
        const auto deadline = std::chrono::steady_clock::now() + sendWait;
        // A listener's peers that have all gone read nothing more, and none comes now that it
        // closes: what waits to go out is dropped at once (a host that died with answers owed).
        // The end of the last one wakes the wait.
        const auto allPeersGone = [&d] { return d.listener && d.hasNoPeers(); };
        while (d.sendInFlight && !allPeersGone())
            if (d.sendDone.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
        peersGone = d.sendInFlight && allPeersGone();
        d.closeDroppedSends = d.closeDroppedSends || d.sendInFlight || !d.sendQueue.empty();
        d.sendsStopped = true;
    }
    if (d.listener) {
        ListenerRegistry::instance().release(d.listener);
        // With a close left unfinished, every later one waits behind it anyway: no wait.
        const auto wait = unfinishedCloses.load() > 0 ? std::chrono::milliseconds(0) : kConnectionsEndWait;
        if (!ListenerRegistry::instance().endConnections(*d.listener, std::chrono::steady_clock::now() + wait) &&
            wait.count() > 0)
            spdlog::warn("NNSocket: what the connections of {} held was not read within {} ms; closing it all "
                         "the same",
                         d.address, wait.count());
    }
    std::vector<Impl::Dial> dials;
    {
        std::lock_guard<std::mutex> lock(d.dialsMutex);
        dials = d.dials;
    }
    if (!dials.empty()) {
        // Only now: a send waited for above may have needed a connection dialled anew. From now
        // on the dialler finds nothing at its links (DialLinks.cpp says why), and a connection it
        // made just before is refused as it arrives (it would not be ended first).
        for (const Impl::Dial& dial : dials)
            if (!dial.link.empty())
                DialLinks::instance().remove(dial.link);
        d.dialsStopped.store(true);
        std::vector<uint32_t> livePipes;
        for (const PeerConnection& peer : peerConnections())
            livePipes.push_back(peer.pipe);
        const auto wait = unfinishedCloses.load() > 0 ? std::chrono::milliseconds(0) : kConnectionsEndWait;
        if (!DialledConnections::instance().endConnections(&d, livePipes, std::chrono::steady_clock::now() + wait) &&
            wait.count() > 0)
            spdlog::warn("NNSocket: what the connections {} dialled held was not read within {} ms; closing "
                         "them all the same",
                         d.address, wait.count());
    }
    d.draining.store(false);

    d.stopReplyContexts();
    d.currentRequest.reset();
    // The send first: a request's send ended after its reply wait finds its text gone in nng.
    if (d.sendAio)
        nng_aio_stop(d.sendAio);
    if (d.receiveAio)
        nng_aio_stop(d.receiveAio);
    if (d.receiveAio)
        nng_aio_free(d.receiveAio);
    if (d.sendAio)
        nng_aio_free(d.sendAio);
    d.receiveAio = nullptr;
    {
        std::lock_guard<std::mutex> lock(d.sendMutex);
        d.sendAio = nullptr;
        d.sendInFlight = false;
    }
    {
        std::lock_guard<std::mutex> lock(d.receiveMutex);
    }
    d.receiveReady.notify_all();
    if (hadSendInFlight && !peersGone)
        std::this_thread::sleep_for(std::chrono::milliseconds(kAfterCloseSendPauseMs));
    closeNngSocket(d.socket, d.address);
    d.socket = NNG_SOCKET_INITIALIZER;
}

void NNSocket::setReceiveTimeout(int milliseconds)
{
    impl_->receiveTimeoutMs.store(milliseconds);
    if (impl_->receiveAio)
        nng_aio_set_timeout(impl_->receiveAio, milliseconds < 0 ? NNG_DURATION_INFINITE : milliseconds);
}

void NNSocket::setSendTimeout(int milliseconds)
{
    std::lock_guard<std::mutex> lock(impl_->sendMutex);
    if (impl_->sendAio)
        nng_aio_set_timeout(impl_->sendAio, milliseconds < 0 ? NNG_DURATION_INFINITE : milliseconds);
}

void NNSocket::setSyncReplyMode(bool on) { impl_->syncReplyMode = on; }

bool NNSocket::isSyncReplyMode() const { return impl_->syncReplyMode; }

void NNSocket::setAdmitRoot(bool on) { impl_->admitRoot = on; }

size_t NNSocket::maxTextSize() const { return kMaxMessageSize - 1 - headerSize(impl_->protocol); }

ErrorCode NNSocket::checkTextSize(const std::string& text) const
{
    if (text.size() <= maxTextSize())
        return {};
    return makeError("send", NngResult::MessageTooLarge,
                     "a text of " + std::to_string(text.size()) + " bytes on " + impl_->address +
                         "; a peer takes at most " + std::to_string(maxTextSize()));
}

ErrorCode NNSocket::send(const std::string& text)
{
    return impl_->syncReplyMode ? sendReplySync(text) : sendAsync(text);
}

ErrorCode NNSocket::sendReplySync(const std::string& text)
{
    flushHeldLogLines();
    Impl& d = *impl_;
    if (!d.isOpen.load())
        return makeError("sendReplySync", NNG_ECLOSED, "");
    if (!d.currentRequest)
        return makeError("sendReplySync", NNG_ESTATE, "no request to answer");
    // The request stays taken: its owner still owes it an answer that fits.
    if (ErrorCode fits = checkTextSize(text); fits.failed())
        return fits;
    const ReplyToken token = *d.currentRequest;
    d.currentRequest.reset();
    return makeError("sendReplySync", d.sendReply(token, text), "");
}

std::optional<NNSocket::ReplyToken> NNSocket::deferReply()
{
    std::optional<ReplyToken> token = impl_->currentRequest;
    impl_->currentRequest.reset();
    return token;
}

ErrorCode NNSocket::sendDeferredReply(const ReplyToken& token, const std::string& text)
{
    flushHeldLogLines();
    if (ErrorCode fits = checkTextSize(text); fits.failed())
        return fits;
    return makeError("sendDeferredReply", impl_->sendReply(token, text), "");
}

ErrorCode NNSocket::sendAsync(const std::string& text)
{
    // A peer that acts on the text may look for the lines logged before it.
    flushHeldLogLines();
    if (ErrorCode fits = checkTextSize(text); fits.failed())
        return fits;
    Impl& d = *impl_;
    if (d.protocol == NNSocketProtocol::Req) {
        size_t stale = 0;
        {
            std::lock_guard<std::mutex> lock(d.receiveMutex);
            stale = d.receiveQueue.size();
            d.receiveQueue.clear();
            d.receivePipes.clear();
        }
        if (stale > 0)
            spdlog::warn("NNSocket: discarding {} stale reply message(s) before new request", stale);
    }
    std::lock_guard<std::mutex> lock(d.sendMutex);
    if (!d.isOpen.load() || !d.sendAio)
        return makeError("send: socket not open", NNG_ECLOSED, "");
    if (d.sendQueue.size() >= kMaxQueuedSends) {
        // A peer that takes nothing would fill the log: the first and every hundredth.
        if (++d.refusedSends == 1 || d.refusedSends % 100 == 0)
            spdlog::warn("NNSocket: {} texts wait to go out on {}; refusing more; {} so far", d.sendQueue.size(),
                         d.address, d.refusedSends);
        return ErrorCode(std::error_code(NNG_EAGAIN, nngErrorCategory()), "send", "too many texts waiting");
    }
    d.sendQueue.push_back(text);
    if (!d.sendInFlight)
        d.startNextSend();
    return {};
}

std::optional<std::string> NNSocket::receiveSync()
{
    Impl& d = *impl_;
    if (!d.isOpen.load())
        return std::nullopt;
    if (d.currentRequest) {
        d.releaseRequest(*d.currentRequest);
        d.currentRequest.reset();
    }
    ReceivedRequest request;
    {
        std::lock_guard<std::mutex> lock(d.receiveMutex);
        if (d.receivedRequests.empty())
            return std::nullopt;
        request = std::move(d.receivedRequests.front());
        d.receivedRequests.pop_front();
    }
    d.currentRequest = request.token;
    d.lastPipeId = request.pipe;
    return std::move(request.text);
}

std::optional<std::string> NNSocket::receive(bool wait)
{
    Impl& d = *impl_;
    std::optional<std::string> out;
    std::unique_lock<std::mutex> lock(d.receiveMutex);
    const int timeout = d.receiveTimeoutMs.load();
    if (d.receiveQueue.empty() && wait && timeout != 0) {
        auto ready = [&] { return !d.receiveQueue.empty() || !d.isOpen.load(); };
        if (timeout < 0)
            d.receiveReady.wait(lock, ready);
        else
            d.receiveReady.wait_for(lock, std::chrono::milliseconds(timeout), ready);
    }
    if (!d.receiveQueue.empty()) {
        out = std::move(d.receiveQueue.front());
        d.receiveQueue.pop_front();
        d.lastPipeId = d.receivePipes.front();
        d.receivePipes.pop_front();
    }
    const bool resume = d.receivePaused && d.receiveQueue.size() <= kMaxQueuedReceived / 2;
    if (resume)
        d.receivePaused = false;
    lock.unlock();
    if (resume && d.isOpen.load())
        d.armReceive(d.rearmTimeout());
    return out;
}

void NNSocket::setPipeRemovedHandler(std::function<void(uint32_t)> handler)
{
    std::lock_guard<std::mutex> lock(impl_->handlerMutex);
    impl_->pipeRemovedHandler = std::move(handler);
}

uint32_t NNSocket::lastPipeId() const { return impl_->lastPipeId; }

std::optional<uint64_t> NNSocket::peerProcessId(uint32_t pipeId) const
{
    nng_pipe pipe = NNG_PIPE_INITIALIZER;
    pipe.id = pipeId;
    uint64_t pid = 0;
    if (pipeId == 0 || nng_pipe_get_uint64(pipe, NNG_OPT_IPC_PEER_PID, &pid) != 0 || pid == 0)
        return std::nullopt;
    return pid;
}

uint64_t NNSocket::removedPipeCount() const { return impl_->removedPipes.load(); }

uint64_t NNSocket::connectedPeerCount() const { return impl_->peersConnected.load(); }

std::vector<NNSocket::PeerConnection> NNSocket::peerConnections() const
{
    std::lock_guard<std::mutex> lock(impl_->peersMutex);
    return impl_->peers;
}

void NNSocket::setWakeupOnNewPeers(bool on) { impl_->wakeOnNewPeers.store(on); }

void NNSocket::closePeerConnection(uint32_t pipeId)
{
    nng_pipe pipe = NNG_PIPE_INITIALIZER;
    pipe.id = pipeId;
    if (pipeId != 0)
        nng_pipe_close(pipe);
}

void NNSocket::refuseProcessUntil(uint64_t pid, std::chrono::steady_clock::time_point until)
{
    if (pid == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(impl_->peersMutex);
    auto& refused = impl_->refusedProcesses;
    for (auto it = refused.begin(); it != refused.end();)
        it = it->second <= now ? refused.erase(it) : std::next(it);
    if (until > now)
        refused[pid] = until;
    else
        refused.erase(pid);
}

void NNSocket::setReceiptAcknowledgement(std::optional<std::string> text)
{
    impl_->receiptAcknowledgement = std::move(text);
}

void NNSocket::dropPendingSends()
{
    Impl& d = *impl_;
    bool inFlight;
    {
        std::lock_guard<std::mutex> lock(d.sendMutex);
        d.sendsStopped = true;
        inFlight = d.sendInFlight && d.sendAio;
        d.closeDroppedSends = d.closeDroppedSends || d.sendInFlight || !d.sendQueue.empty();
    }
    // Outside the lock: the send's completion takes it.
    if (inFlight)
        nng_aio_cancel(d.sendAio);
}

bool NNSocket::hasPendingSends() const
{
    std::lock_guard<std::mutex> lock(impl_->sendMutex);
    return impl_->sendInFlight || !impl_->sendQueue.empty();
}

bool NNSocket::isReplyPending() const { return impl_->currentRequest.has_value(); }

bool NNSocket::closeDroppedSends() const { return impl_->closeDroppedSends; }

size_t NNSocket::pendingReceived() const
{
    std::lock_guard<std::mutex> lock(impl_->receiveMutex);
    return impl_->receiveQueue.size() + impl_->receivedRequests.size();
}

TransportWarmUp::TransportWarmUp()
    : thread_([] {
          // Opening a socket is what sets nng up; the socket itself is not wanted.
          nng_socket socket = NNG_SOCKET_INITIALIZER;
          if (nng_pair0_open(&socket) == 0)
              nng_close(socket);
      })
{
}

TransportWarmUp::~TransportWarmUp()
{
    if (thread_.joinable())
        thread_.join();
}

}  // namespace Tarvoline::Zelk
