/*
 * Serves the clients' reply socket for the engine: pings, connects and minimum-version warnings
 * arrive through onMessage, and each registered client goes to the client manager and then, by its
 * type, to the runtime handler or the listener. nng's threads only queue the ids of ended pipes
 * under a mutex; processIncomingMessages, on the engine thread, drains them after the pass's
 * messages and disconnects the client tied to each pipe. Because a notice of an end may never
 * come, every registered client's process and, where it can be pinned down, its accepted
 * connection are also polled, and two misses in a row disconnect it. A bounded memory of ended
 * pipes makes a connect read from a pipe that has already ended get refused.
 */
#include "engine/ClientIpcService.h"

#include "engine/IRuntimeServiceHandler.h"
#include "engine/ServiceListeners.h"
#include "ipc/IPCAddress.h"
#include "ipc/NNSocket.h"
#include "ipc/PeerConnections.h"
#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace Tarvoline::Zelk {

namespace {

// How often the registered clients' connections are looked at. nng's notice of an end comes at
// once when it comes at all: an end seen at two looks in a row went unnoticed.
constexpr auto kConnectionCheckInterval = std::chrono::seconds(1);
// With the 1 s interval, an end that no notice reports is acted on between one and two seconds
// after it happens.
constexpr int kChecksBeforeDisconnect = 2;

}  // namespace

// Takes the listen-address check's verdict and also refuses a file name that starts with an engine
// endpoint's name followed by an underscore, so a client cannot listen where the engine's own
// endpoints do; any refusal is logged.
ErrorCode checkClientChannelAddress(const std::string& address)
{
    ErrorCode valid = validateListenAddress(address);
    if (valid.ok()) {
        const std::string name = address.substr(std::string("ipc:///tmp/").size());
        for (const char* endpoint :
             {kZelkServiceEndpoint, kGuiServiceEndpoint, kUpdateHelperEndpoint, kRedirectEndpoint}) {
            // For an endpoint named E, a name "E_12" is refused while "E12" passes.
            std::string prefix = std::string(endpoint) + "_";
            if (name.compare(0, prefix.size(), prefix) == 0) {
                valid = ErrorCode(std::error_code(NngResult::AddressInvalid, nngErrorCategory()),
                                  "engine endpoint name", address);
                break;
            }
        }
    }
    if (valid.failed())
        spdlog::warn("Refusing client channel address {}", address);
    return valid;
}

// The socket's address carries this process's suffix; nothing listens until start.
ClientIpcService::ClientIpcService(ClientManager& manager, IClientServiceListener& listener,
                                   IRuntimeServiceHandler& handler)
    : manager_(manager),
      listener_(listener),
      handler_(handler),
      socket_(this, makeZelkServiceAddress(currentProcessIdSuffix()), IPCSocketRole::ReplyServer)
{
}

ClientIpcService::~ClientIpcService() { socket_.close(); }

void ClientIpcService::start()
{
    // The handler is set before the socket opens, so no end goes unrecorded; it runs on nng's
    // threads and only queues the id.
    socket_.setPipeRemovedHandler([this](uint32_t pipeId) { onPipeRemoved(pipeId); });
    socket_.open();
}

ErrorCode ClientIpcService::processIncomingMessages()
{
    ErrorCode result = socket_.processIncomingMessages();
    // Ends are handled after this pass's messages: a connect and its pipe's end seen in one pass
    // register the client, then disconnect it.
    handleRemovedPipes();
    return result;
}

// A record that fails to convert sends nothing and gives IpcFailure; otherwise the reply goes to
// the requester's address.
template <typename Record>
ErrorCode ClientIpcService::sendPayload(const char* messageType, const IPCMessageData& request, const Record& record)
{
    std::optional<nlohmann::json> json = Record::toJson(record);
    if (!json)
        return makeZelkError(ZelkErrorCode::IpcFailure);
    return socket_.send(messageType, request.IPCSocketAddress, *json);
}

ErrorCode ClientIpcService::onMessage(const IPCMessageData& message)
{
    const std::string& type = message.messageType;
    if (type == kMsgPing) {
        spdlog::info("ping received: from {}, sending response", message.IPCSocketAddress);
        // The manager hears of the ping before the empty reply goes out.
        manager_.onClientPing(message.IPCSocketAddress);
        return socket_.send(kMsgPingRsp, message.IPCSocketAddress, nullptr);
    }
    if (type == kMsgConnect)
        return handleConnect(message);
    if (type == kMsgShowMinimumVersionWarning)
        return handleMinimumVersionWarning(message);
    // Any other message type is ignored and reported as success.
    return {};
}

ErrorCode ClientIpcService::handleConnect(const IPCMessageData& request)
{
    std::optional<ConnectMessage> message = ConnectMessage::fromJson(request.payload);
    if (!message)
        return makeZelkError(ZelkErrorCode::IpcFailure);
    message->IPCSocketAddress = request.IPCSocketAddress;
    ConnectResponseMessage response;
    // registerClient may overwrite this; every path below still answers with a connect response.
    response.environmentType = 2;
    // Clients are found by senderID but heard at their address: a client naming another's
    // senderID would take over that client's answers and notifications.
    if (message->senderID != request.IPCSocketAddress) {
        spdlog::warn("Refusing client {}: its senderID is not its address {}", message->senderID,
                     request.IPCSocketAddress);
        response.connectionSuccesful = false;
        return sendPayload(kMsgConnectResponse, request, response);
    }
    // The pipe ended before this connect was read, and its end was handled already: a client
    // registered now would never be removed by a notice.
    if (const uint32_t pipe = socket_.lastPipeId(); pipe != 0 && endedPipes_.count(pipe) > 0) {
        spdlog::info("Not registering client {}: its connection has ended already (a connect sent again before "
                     "it left)",
                     message->senderID);
        response.connectionSuccesful = false;
        return sendPayload(kMsgConnectResponse, request, response);
    }
    response.connectionSuccesful = registerClient(*message, response.environmentType).ok();
    if (response.connectionSuccesful) {
        // Only a successful registration ties the pipe to this senderID and type; a pipe id of 0
        // leaves the client untied and unwatched.
        if (uint32_t pipe = socket_.lastPipeId(); pipe != 0) {
            pipeClients_[pipe] = ClientIdentity{message->senderID, message->value};
            watchPeer(pipe);
        }
    }
    return sendPayload(kMsgConnectResponse, request, response);
}

// Refuses an unknown type or a bad channel address before the manager sees the client; a runtime
// client takes its environment type from the runtime handler, a Zelk client from the listener.
ErrorCode ClientIpcService::registerClient(const ConnectMessage& message, int32_t& environmentType)
{
    spdlog::info("Client connected: {} [{}]", message.clientAppID, message.senderID);
    const bool runtime = message.value == static_cast<int32_t>(ClientType::RuntimeClient);
    if (!runtime && message.value != static_cast<int32_t>(ClientType::ZelkClient)) {
        spdlog::warn("Unknown client type {} from {}", message.value, message.senderID);
        return makeZelkError(ZelkErrorCode::IpcFailure, message.senderID, "unknown client type");
    }
    // The channel listens where the client says: only at a safe place of its own.
    if (ErrorCode checked = checkClientChannelAddress(message.IPCSocketAddress); checked.failed())
        return checked;
    ClientEntry entry;
    // 0 when the socket cannot name the peer's process.
    const uint64_t peer = socket_.peerProcessId(socket_.lastPipeId()).value_or(0);
    if (runtime) {
        if (ErrorCode result = manager_.registerRuntimeClient(message, entry, peer); result.failed())
            return result;
        handler_.addClient(entry);
        environmentType = static_cast<int32_t>(handler_.getEnvironmentType());
    } else {
        if (ErrorCode result = manager_.registerZelkClient(message, entry, peer); result.failed())
            return result;
        listener_.onClientAdded(entry);
        handler_.onClientConnected(entry.clientAppID, entry.senderID, entry.applicationName, entry.applicationVersion);
        environmentType = listener_.environmentType();
    }
    return {};
}

ErrorCode ClientIpcService::handleMinimumVersionWarning(const IPCMessageData& request)
{
    std::optional<StringValueMessage> message = StringValueMessage::fromJson(request.payload);
    if (!message)
        return makeZelkError(ZelkErrorCode::IpcFailure);
    listener_.showMinimumVersionWarning(message->value);
    // The answer tells the client that the warning is up: it waits for the desktop application
    // launched to show it, and the other requests are served meanwhile.
    std::optional<NNSocket::ReplyToken> token = socket_.deferReply();
    // Without a deferred reply the answer goes at once, before the desktop application is up.
    if (!token)
        return socket_.send(kMsgShowMinimumVersionWarningResponse, request.IPCSocketAddress, nullptr);
    // The callback may run after this service has gone; it uses the socket only while the weak
    // copy of alive_ still locks.
    std::weak_ptr<bool> alive = alive_;
    listener_.afterGuiLaunchWait([this, alive, token = *token, requester = request.IPCSocketAddress] {
        if (alive.lock())
            socket_.sendDeferredReply(token, kMsgShowMinimumVersionWarningResponse, requester, nullptr);
    });
    return {};
}

// Runs on nng's threads: all bookkeeping waits for handleRemovedPipes on the engine thread.
void ClientIpcService::onPipeRemoved(uint32_t pipeId)
{
    std::lock_guard<std::mutex> lock(removedPipeIdsMutex_);
    removedPipeIds_.push_back(pipeId);
}

void ClientIpcService::handleRemovedPipes()
{
    std::vector<uint32_t> removed;
    {
        std::lock_guard<std::mutex> lock(removedPipeIdsMutex_);
        // Swapping under the lock holds nng's threads only for the swap, not for the disconnects.
        removed.swap(removedPipeIds_);
    }
    for (uint32_t pipe : removed) {
        // Every ended pipe is remembered, registered or not, so a connect still queued from it is
        // refused.
        rememberEnded(pipe);
        pipePeers_.erase(pipe);
        auto it = pipeClients_.find(pipe);
        if (it == pipeClients_.end())
            continue;  // a probe, a refused peer, or a client that never connected
        ClientIdentity identity = it->second;
        pipeClients_.erase(it);
        onClientDisconnected(identity);
    }
    // Polls only while some client is watched, and no sooner than the check time set by watchPeer
    // or the last check.
    if (!pipePeers_.empty() && std::chrono::steady_clock::now() >= nextConnectionCheck_)
        checkConnections();
}

void ClientIpcService::rememberEnded(uint32_t pipe)
{
    // A pipe already remembered changes neither the order nor the count.
    if (!endedPipes_.insert(pipe).second)
        return;
    endedPipeOrder_.push_back(pipe);
    // Past kEndedPipesKept ids the oldest is forgotten first: with a bound of N, the N+1th insert
    // evicts the first.
    if (endedPipeOrder_.size() > kEndedPipesKept) {
        endedPipes_.erase(endedPipeOrder_.front());
        endedPipeOrder_.pop_front();
    }
}

// Watches the peer's process and, when exactly one of its accepted connections to this address is
// open and not watched for another pipe, that connection's inode too; with none or several the
// inode stays 0.
void ClientIpcService::watchPeer(uint32_t pipe)
{
    if (pipePeers_.count(pipe) > 0)
        return;  // the same client asked again over its connection
    PeerWatch watch;
    watch.pid = socket_.peerProcessId(pipe).value_or(0);
    if (watch.pid != 0) {
        // The peer's open connections that no other client stands for; with several, which
        // one is this client's is not known, and only its process is watched.
        const std::unordered_set<uint64_t> open = openAcceptedConnections(address());
        std::vector<uint64_t> candidates;
        for (uint64_t inode : acceptedConnections(address(), watch.pid)) {
            const bool taken = std::any_of(pipePeers_.begin(), pipePeers_.end(),
                                           [&](const auto& entry) { return entry.second.inode == inode; });
            if (!taken && open.count(inode) > 0)
                candidates.push_back(inode);
        }
        if (candidates.size() == 1)
            watch.inode = candidates.front();
    }
    // Only the first watch sets the check time, so adding clients never postpones a check already
    // due.
    if (pipePeers_.empty())
        nextConnectionCheck_ = std::chrono::steady_clock::now() + kConnectionCheckInterval;
    pipePeers_[pipe] = watch;
}

void ClientIpcService::checkConnections()
{
    nextConnectionCheck_ = std::chrono::steady_clock::now() + kConnectionCheckInterval;
    // The open connections are read at most once per check, and only when some watch has an inode.
    std::optional<std::unordered_set<uint64_t>> open;
    std::vector<uint32_t> ended;
    for (auto& [pipe, watch] : pipePeers_) {
        bool gone = processEnded(watch.pid);
        // An ended process counts as gone without looking at connections; otherwise a watched
        // inode missing from the open set does.
        if (!gone && watch.inode != 0) {
            if (!open)
                open = openAcceptedConnections(address());
            gone = open->count(watch.inode) == 0;
        }
        // A good look resets the count, so only consecutive misses add up: miss, pass, miss leaves
        // it at 1.
        if (!gone)
            watch.missedChecks = 0;
        else if (++watch.missedChecks >= kChecksBeforeDisconnect)
            ended.push_back(pipe);
    }
    // Ends are collected in the loop and handled after it, since erasing from pipePeers_ while
    // iterating it would break the iteration.
    for (uint32_t pipe : ended) {
        // A later nng notice for this pipe then finds no client, so nobody is disconnected twice.
        rememberEnded(pipe);
        pipePeers_.erase(pipe);
        auto it = pipeClients_.find(pipe);
        if (it == pipeClients_.end())
            continue;
        ClientIdentity identity = it->second;
        pipeClients_.erase(it);
        spdlog::warn("Client {}: its connection ended without a notice from the socket; disconnecting it",
                     identity.senderID);
        onClientDisconnected(identity);
    }
}

// The engine loop's sleep bound: none while nothing is watched, else the time to the next check,
// clamped to zero once due.
std::optional<std::chrono::nanoseconds> ClientIpcService::untilConnectionCheck() const
{
    if (pipePeers_.empty())
        return std::nullopt;
    return std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                     nextConnectionCheck_ - std::chrono::steady_clock::now()));
}

void ClientIpcService::onClientDisconnected(const ClientIdentity& identity)
{
    spdlog::info("Client disconnect received: {}", identity.senderID);
    // The type recorded at connect picks who hears of the removal; any other type reaches neither,
    // while the manager always removes the client.
    if (identity.type == static_cast<int32_t>(ClientType::RuntimeClient))
        handler_.removeClient(identity.senderID);
    else if (identity.type == static_cast<int32_t>(ClientType::ZelkClient))
        listener_.onClientRemoved(identity.senderID);
    manager_.removeClientAndCheckIdle(identity);
}

}  // namespace Tarvoline::Zelk
