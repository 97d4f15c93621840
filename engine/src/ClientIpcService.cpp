#include "engine/ClientIpcService.h"

#include "engine/IRuntimeServiceHandler.h"
#include "engine/ServiceListeners.h"
#include "ipc/IPCAddress.h"
#include "ipc/NNSocket.h"
#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

ErrorCode checkClientChannelAddress(const std::string& address)
{
    ErrorCode valid = validateListenAddress(address);
    if (valid.ok()) {
        const std::string name = address.substr(std::string("ipc:///tmp/").size());
        for (const char* endpoint :
             {kZelkServiceEndpoint, kGuiServiceEndpoint, kUpdateHelperEndpoint, kRedirectEndpoint}) {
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
    socket_.setPipeRemovedHandler([this](uint32_t pipeId) { onPipeRemoved(pipeId); });
    socket_.open();
}

ErrorCode ClientIpcService::processIncomingMessages()
{
    ErrorCode result = socket_.processIncomingMessages();
    handleRemovedPipes();
    return result;
}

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
        manager_.onClientPing(message.IPCSocketAddress);
        return socket_.send(kMsgPingRsp, message.IPCSocketAddress, nullptr);
    }
    if (type == kMsgConnect)
        return handleConnect(message);
    if (type == kMsgShowMinimumVersionWarning)
        return handleMinimumVersionWarning(message);
    return {};
}

ErrorCode ClientIpcService::handleConnect(const IPCMessageData& request)
{
    std::optional<ConnectMessage> message = ConnectMessage::fromJson(request.payload);
    if (!message)
        return makeZelkError(ZelkErrorCode::IpcFailure);
    message->IPCSocketAddress = request.IPCSocketAddress;
    ConnectResponseMessage response;
    response.environmentType = 2;
    // Clients are found by senderID but heard at their address: a client naming another's
    // senderID would take over that client's answers and notifications.
    if (message->senderID != request.IPCSocketAddress) {
        spdlog::warn("Refusing client {}: its senderID is not its address {}", message->senderID,
                     request.IPCSocketAddress);
        response.connectionSuccesful = false;
        return sendPayload(kMsgConnectResponse, request, response);
    }
    response.connectionSuccesful = registerClient(*message, response.environmentType).ok();
    if (response.connectionSuccesful) {
        if (uint32_t pipe = socket_.lastPipeId(); pipe != 0)
            pipeClients_[pipe] = ClientIdentity{message->senderID, message->value};
    }
    return sendPayload(kMsgConnectResponse, request, response);
}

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
    if (runtime) {
        if (ErrorCode result = manager_.registerRuntimeClient(message, entry); result.failed())
            return result;
        handler_.addClient(entry);
        environmentType = static_cast<int32_t>(handler_.getEnvironmentType());
    } else {
        if (ErrorCode result = manager_.registerZelkClient(message, entry); result.failed())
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
    if (!token)
        return socket_.send(kMsgShowMinimumVersionWarningResponse, request.IPCSocketAddress, nullptr);
    std::weak_ptr<bool> alive = alive_;
    listener_.afterGuiLaunchWait([this, alive, token = *token, requester = request.IPCSocketAddress] {
        if (alive.lock())
            socket_.sendDeferredReply(token, kMsgShowMinimumVersionWarningResponse, requester, nullptr);
    });
    return {};
}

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
        removed.swap(removedPipeIds_);
    }
    for (uint32_t pipe : removed) {
        auto it = pipeClients_.find(pipe);
        if (it == pipeClients_.end())
            continue;  // a probe, a refused peer, or a client that never connected
        ClientIdentity identity = it->second;
        pipeClients_.erase(it);
        onClientDisconnected(identity);
    }
}

void ClientIpcService::onClientDisconnected(const ClientIdentity& identity)
{
    spdlog::info("Client disconnect received: {}", identity.senderID);
    if (identity.type == static_cast<int32_t>(ClientType::RuntimeClient))
        handler_.removeClient(identity.senderID);
    else if (identity.type == static_cast<int32_t>(ClientType::ZelkClient))
        listener_.onClientRemoved(identity.senderID);
    manager_.removeClientAndCheckIdle(identity);
}

}  // namespace Tarvoline::Zelk
