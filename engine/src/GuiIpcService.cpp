/*
 * Serves the engine's GUI endpoint as a pair server. processIncomingMessages lets the socket
 * deliver each message to onMessage, which picks a handler by message type, and then ends
 * connections that never introduced themselves. A valid connect message stores guiConnection_ and
 * records the introducing pipe and process. Every notify method sends only while that record
 * exists. A failed send is taken as the desktop application being gone and gets the same steps as
 * a disconnect message, and untilPeerCheck tells the caller when the next silent peer runs out of
 * its introduction window.
 */
#include "engine/GuiIpcService.h"

#include "engine/ClientManager.h"
#include "engine/ServiceListeners.h"
#include "foundation/LoopWakeup.h"
#include "ipc/IPCAddress.h"
#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <unordered_map>

namespace Tarvoline::Zelk {

GuiIpcService::GuiIpcService(ClientManager& manager, IGuiServiceListener& listener, ApplicationLauncher& launcher)
    : manager_(manager),
      listener_(listener),
      launcher_(launcher),
      socket_(this, makeGuiServiceAddress(currentProcessIdSuffix()), IPCSocketRole::PairServer)
{
    // A new peer's time to say "connect" counts from when the engine sees it.
    socket_.setWakeupOnNewPeers(true);
}

GuiIpcService::~GuiIpcService()
{
    guiConnection_.reset();
    socket_.close();
}

ErrorCode GuiIpcService::open() { return socket_.open(); }

ErrorCode GuiIpcService::processIncomingMessages()
{
    // The messages first: a "connect" that came in time counts, however late the engine
    // takes it.
    ErrorCode result = socket_.processIncomingMessages();
    endSilentPeers();
    return result;
}

// A peer counts as introduced by its pipe or, when its process is known, by its process. Further
// connections of a process that sent connect are therefore not ended, and a pid of 0 never
// matches.
bool GuiIpcService::introduced(const SeenPeer& peer) const
{
    return peer.pipe == introducedPipe_ || (peer.pid != 0 && peer.pid == introducedProcess_);
}

void GuiIpcService::endSilentPeers()
{
    const auto now = std::chrono::steady_clock::now();
    // Rebuilds peers_ from the socket's current connections: a known pipe keeps its first-seen
    // time and ended flag, a new one is stamped now, and pipes no longer connected drop out.
    std::vector<SeenPeer> seen;
    for (const NNSocket::PeerConnection& connection : socket_.peerConnections()) {
        auto known = std::find_if(peers_.begin(), peers_.end(),
                                  [&](const SeenPeer& peer) { return peer.pipe == connection.pipe; });
        seen.push_back(known != peers_.end() ? *known : SeenPeer{connection.pipe, connection.peerPid, now});
    }
    peers_ = std::move(seen);
    for (SeenPeer& peer : peers_) {
        // Example with a window of, say, 5 s: a peer first seen at 10.0 s and still silent at 15.0
        // s is ended, while at 14.9 s it is left for a later check.
        if (peer.ended || introduced(peer) || now - peer.firstSeen < kIntroductionWindow)
            continue;
        peer.ended = true;
        // A peer that connects again and again would fill the log: the first and every tenth.
        if (++silentPeersEnded_ == 1 || silentPeersEnded_ % 10 == 0)
            spdlog::warn("Ending a connection of process {} to the GUI endpoint: no connect within {} s; {} so far",
                         peer.pid, kIntroductionWindow.count(), silentPeersEnded_);
        // Refusing the process until one window from now keeps it from starting a fresh window
        // straight away by reconnecting.
        socket_.refuseProcessUntil(peer.pid, now + kIntroductionWindow);
        socket_.closePeerConnection(peer.pipe);
    }
}

std::optional<std::chrono::nanoseconds> GuiIpcService::untilPeerCheck() const
{
    // Only peers that are neither ended nor introduced have a deadline, firstSeen plus the window.
    // The earliest remaining time lets the loop wake when the next one falls due.
    EarliestTimer next;
    const auto now = std::chrono::steady_clock::now();
    for (const SeenPeer& peer : peers_) {
        if (!peer.ended && !introduced(peer))
            next.consider(peer.firstSeen + kIntroductionWindow - now);
    }
    return next.earliest();
}

ErrorCode GuiIpcService::onPing(const IPCMessageData& message)
{
    spdlog::info("ping received: from {}, sending response", message.IPCSocketAddress);
    // The client manager hears of the ping before the response is sent.
    manager_.onGuiPing();
    return socket_.send(kMsgPingRsp, "", nullptr);
}

ErrorCode GuiIpcService::onConnect(const IPCMessageData& message)
{
    spdlog::info("GUI connected, sending UI State data");
    // The old record is dropped first, so a malformed connect leaves no connection. The notify
    // methods then send nothing and the caller gets IpcFailure.
    guiConnection_.reset();
    guiConnection_ = GuiConnectMessage::fromJson(message.payload);
    if (!guiConnection_)
        return makeZelkError(ZelkErrorCode::IpcFailure);
    // The connection may have ended meanwhile (its time ran out while the message waited):
    // the process was seen with it.
    introducedPipe_ = socket_.lastPipeId();
    auto seen = std::find_if(peers_.begin(), peers_.end(),
                             [&](const SeenPeer& peer) { return peer.pipe == introducedPipe_; });
    // The process is looked up first in peers_ and then asked of the socket. It is 0 when neither
    // knows it, which introduced never matches.
    introducedProcess_ = seen != peers_.end() ? seen->pid : socket_.peerProcessId(introducedPipe_).value_or(0);
    // A default deadline replaces the window-long refusal that endSilentPeers may have set on this
    // process.
    socket_.refuseProcessUntil(introducedProcess_, {});
    // A connected GUI cancels the client manager's exit timer before the listener is told.
    manager_.cancelExitTimer();
    listener_.onGuiConnected();
    return {};
}

ErrorCode GuiIpcService::onDisconnect(const IPCMessageData&)
{
    spdlog::info("Gui disconnect received");
    // Dropping the record stops further notifications. The manager then checks for idleness, as it
    // does after a failed send.
    guiConnection_.reset();
    listener_.onGuiDisconnected();
    manager_.checkIdleAfterGuiMessage();
    return {};
}

ErrorCode GuiIpcService::onLoginPressed(const IPCMessageData&)
{
    spdlog::info("loginPressed message received");
    listener_.onLoginPressed();
    return {};
}

ErrorCode GuiIpcService::onLogoutPressed(const IPCMessageData& message)
{
    spdlog::info("logoutPressed message received");
    std::optional<BoolValueMessage> value = BoolValueMessage::fromJson(message.payload);
    // A payload that does not parse reaches no listener and returns IpcFailure to the socket.
    if (!value)
        return makeZelkError(ZelkErrorCode::IpcFailure);
    listener_.onLogoutPressed(value->value);
    return {};
}

ErrorCode GuiIpcService::onDismissNotification(const IPCMessageData& message)
{
    spdlog::info("dismissNotification message received");
    std::optional<IntValueMessage> value = IntValueMessage::fromJson(message.payload);
    if (!value)
        return makeZelkError(ZelkErrorCode::IpcFailure);
    listener_.dismissNotification(value->value);
    return {};
}

ErrorCode GuiIpcService::onShutdownForInstallationDone(const IPCMessageData&)
{
    spdlog::info("shutdownForInstallationDone message received");
    return {};
}

ErrorCode GuiIpcService::onShutdownForInstallationCancelled(const IPCMessageData&)
{
    spdlog::info("shutdownForInstallationCancelled message received");
    listener_.onShutdownForInstallationCancelled();
    return {};
}

ErrorCode GuiIpcService::onSetComputerName(const IPCMessageData& message)
{
    std::optional<StringValueMessage> value = StringValueMessage::fromJson(message.payload);
    if (!value)
        return makeZelkError(ZelkErrorCode::IpcFailure);
    spdlog::info("setComputerNameMessage received: {}", value->value);
    listener_.setComputerName(value->value);
    return {};
}

ErrorCode GuiIpcService::onMessage(const IPCMessageData& message)
{
    using Handler = ErrorCode (GuiIpcService::*)(const IPCMessageData&);
    // Built once on first use; each entry maps a message type to a member handler called on this
    // instance.
    static const std::unordered_map<std::string, Handler> handlers = {
        {kMsgPing, &GuiIpcService::onPing},
        {kMsgConnect, &GuiIpcService::onConnect},
        {kMsgDisconnect, &GuiIpcService::onDisconnect},
        {kMsgLoginPressed, &GuiIpcService::onLoginPressed},
        {kMsgLogoutPressed, &GuiIpcService::onLogoutPressed},
        {kMsgDismissNotification, &GuiIpcService::onDismissNotification},
        {kMsgShutdownForInstallationDone, &GuiIpcService::onShutdownForInstallationDone},
        {kMsgShutdownForInstallationCancelled, &GuiIpcService::onShutdownForInstallationCancelled},
        {kMsgSetComputerName, &GuiIpcService::onSetComputerName},
    };
    auto handler = handlers.find(message.messageType);
    // An unknown type is logged and answered with an empty ErrorCode, like a handled message.
    if (handler == handlers.end()) {
        spdlog::warn("Unknown message type {}", message.messageType);
        return {};
    }
    return (this->*handler->second)(message);
}

ErrorCode GuiIpcService::notify(const char* messageType, const std::optional<nlohmann::json>& json)
{
    // A record whose toJson gave nothing is not sent and counts as a failure, the same as a failed
    // send.
    ErrorCode result = json ? socket_.send(messageType, socket_.address(), *json)
                            : makeZelkError(ZelkErrorCode::IpcFailure);
    // Same steps as onDisconnect: the record is dropped, the listener hears of the disconnect and
    // the manager checks whether it is idle.
    if (result.failed()) {
        // The desktop application is gone.
        guiConnection_.reset();
        listener_.onGuiDisconnected();
        manager_.checkIdleAfterGuiMessage();
    }
    return result;
}

ErrorCode GuiIpcService::notifyWithoutPayload(const char* messageType)
{
    return socket_.send(messageType, socket_.address(), nullptr);
}

ErrorCode GuiIpcService::notifyNotificationState(const NotificationsState& state)
{
    // Before a valid connect, or after a failed send, nothing is sent and success is returned. The
    // other notify methods keep the same guard.
    if (!guiConnection_)
        return {};
    spdlog::info("Notifying GUI of current notification state");
    return notify(kMsgUpdatenotificationstate, NotificationsState::toJson(state));
}

ErrorCode GuiIpcService::launchActivationManager(const GuiLaunchOptions& options)
{
    return launcher_.launchActivationManager(options);
}

ErrorCode GuiIpcService::launchActivationManagerForNotifications(const GuiLaunchOptions& options)
{
    return launcher_.launchActivationManager(options);
}

ErrorCode GuiIpcService::notifyLogoutResponse(const LogoutResponseMessage& message)
{
    if (!guiConnection_)
        return {};
    spdlog::info("Notifying GUI of logout request response");
    return notify(kMsgLogoutResponse, LogoutResponseMessage::toJson(message));
}

ErrorCode GuiIpcService::notifyLoginInProgress()
{
    if (!guiConnection_)
        return {};
    spdlog::info("Notify GUI of login in progress");
    return notifyWithoutPayload(kMsgLoginInProgress);
}

ErrorCode GuiIpcService::notifyLoginStatusChanged(const LicenseEngineUIState& state)
{
    if (!guiConnection_)
        return {};
    spdlog::info("Notify GUI of login status change");
    return notify(kMsgLoginStatusChanged, LicenseEngineUIState::toJson(state));
}

ErrorCode GuiIpcService::notifyInternetStatus(const InternetStatusMessage& message)
{
    if (!guiConnection_)
        return {};
    spdlog::info("Notify GUI of internet status");
    return notify(kMsgInternetStatus, InternetStatusMessage::toJson(message));
}

ErrorCode GuiIpcService::notifyComputerNameChanged(const ComputerName& name)
{
    if (!guiConnection_)
        return {};
    spdlog::info("Notify GUI of computer name change");
    return notify(kMsgComputerNameChanged, computerNameToJson(name));
}

ErrorCode GuiIpcService::notifyLoginPressDone()
{
    if (!guiConnection_)
        return {};
    spdlog::info("Notify GUI of login press done");
    return notifyWithoutPayload(kMsgLoginPressedResponse);
}

ErrorCode GuiIpcService::notifyLoginPressedResponse(const LoginPressedResponseMessage& message)
{
    if (!guiConnection_)
        return {};
    spdlog::info("Notify GUI of login pressed response");
    return notify(kMsgLoginPressedResponse, LoginPressedResponseMessage::toJson(message));
}

ErrorCode GuiIpcService::notifyProtocolHandlerResponse(bool success)
{
    if (!guiConnection_)
        return {};
    spdlog::info("Notify GUI of protocol handler response: {}", success);
    return notify(kMsgProtocolHandlerResponse, BoolValueMessage::toJson(BoolValueMessage{success}));
}

ErrorCode GuiIpcService::notifyConnectResponse(const LicenseEngineUIState& state)
{
    if (!guiConnection_)
        return {};
    spdlog::info("Notify GUI of connected response");
    return notify(kMsgConnectResponse, LicenseEngineUIState::toJson(state));
}

}  // namespace Tarvoline::Zelk
