#pragma once

#include "engine/GuiNotifier.h"
#include "foundation/ApplicationLauncher.h"
#include "foundation/ErrorCode.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/IPCSocket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Tarvoline::Zelk {

class ClientManager;
class IGuiServiceListener;

// The engine's end of the conversation with the desktop application ("zelk.gui.service"):
// its requests go to the engine core, the engine core's notifications go out while a
// desktop application is connected.
//
// The endpoint takes one peer at a time, so a peer that connects and says nothing would keep
// the desktop application out: a connection that has not said "connect" within
// kIntroductionWindow of the engine first seeing it is ended, and its process may not connect
// again for as long (a dialler dials again at once, and would win the place back). A process
// that has said "connect" keeps its place over a new connection.
class GuiIpcService : public IGuiNotifier, public IIPCSocketMessageHandler {
public:
    static constexpr std::chrono::seconds kIntroductionWindow{5};

    GuiIpcService(ClientManager& manager, IGuiServiceListener& listener, ApplicationLauncher& launcher);
    ~GuiIpcService() override;

    ErrorCode open();
    // Handles the messages waiting, then ends the connections whose time to say "connect" is
    // over.
    ErrorCode processIncomingMessages();
    // The time until a connection that has not said "connect" runs out of time; none while
    // there is none.
    std::optional<std::chrono::nanoseconds> untilPeerCheck() const;
    ErrorCode onMessage(const IPCMessageData& message) override;

    ErrorCode notifyNotificationState(const NotificationsState& state) override;
    ErrorCode launchActivationManager(const GuiLaunchOptions& options) override;
    ErrorCode launchActivationManagerForNotifications(const GuiLaunchOptions& options) override;
    ErrorCode notifyLogoutResponse(const LogoutResponseMessage& message) override;
    ErrorCode notifyLoginInProgress() override;
    ErrorCode notifyLoginStatusChanged(const LicenseEngineUIState& state) override;
    ErrorCode notifyInternetStatus(const InternetStatusMessage& message) override;
    ErrorCode notifyComputerNameChanged(const ComputerName& name) override;
    ErrorCode notifyLoginPressDone() override;
    ErrorCode notifyLoginPressedResponse(const LoginPressedResponseMessage& message) override;
    ErrorCode notifyProtocolHandlerResponse(bool success) override;
    ErrorCode notifyConnectResponse(const LicenseEngineUIState& state) override;

    bool guiConnected() const { return guiConnection_.has_value(); }
    const std::string& address() const { return socket_.address(); }
    // The endpoint's socket, for the engine loop's wait on its wake-up descriptor.
    IPCSocket& endpointSocket() { return socket_; }

private:
    // The handlers of the desktop application's messages, one per message type.
    ErrorCode onPing(const IPCMessageData& message);
    ErrorCode onConnect(const IPCMessageData& message);
    ErrorCode onDisconnect(const IPCMessageData& message);
    ErrorCode onLoginPressed(const IPCMessageData& message);
    ErrorCode onLogoutPressed(const IPCMessageData& message);
    ErrorCode onDismissNotification(const IPCMessageData& message);
    ErrorCode onShutdownForInstallationDone(const IPCMessageData& message);
    ErrorCode onShutdownForInstallationCancelled(const IPCMessageData& message);
    ErrorCode onSetComputerName(const IPCMessageData& message);
    // A failed send counts the desktop application as gone.
    ErrorCode notify(const char* messageType, const std::optional<nlohmann::json>& json);
    ErrorCode notifyWithoutPayload(const char* messageType);

    // A connection of the endpoint as the engine saw it first.
    struct SeenPeer {
        uint32_t pipe = 0;
        uint64_t pid = 0;
        std::chrono::steady_clock::time_point firstSeen;
        bool ended = false;  // ended here for its silence
    };
    bool introduced(const SeenPeer& peer) const;
    void endSilentPeers();

    ClientManager& manager_;
    IGuiServiceListener& listener_;
    ApplicationLauncher& launcher_;
    IPCSocket socket_;
    std::optional<GuiConnectMessage> guiConnection_;
    std::vector<SeenPeer> peers_;
    // The connection of the last readable "connect", and its process (0: not known).
    uint32_t introducedPipe_ = 0;
    uint64_t introducedProcess_ = 0;
    uint64_t silentPeersEnded_ = 0;
};

}  // namespace Tarvoline::Zelk
