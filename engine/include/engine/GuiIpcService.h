#pragma once

#include "engine/GuiNotifier.h"
#include "foundation/ApplicationLauncher.h"
#include "foundation/ErrorCode.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/IPCSocket.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace Tarvoline::Zelk {

class ClientManager;
class IGuiServiceListener;

// The engine's end of the conversation with the desktop application ("zelk.gui.service"):
// its requests go to the engine core, the engine core's notifications go out while a
// desktop application is connected.
class GuiIpcService : public IGuiNotifier, public IIPCSocketMessageHandler {
public:
    GuiIpcService(ClientManager& manager, IGuiServiceListener& listener, ApplicationLauncher& launcher);
    ~GuiIpcService() override;

    ErrorCode open();
    ErrorCode processIncomingMessages();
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

    ClientManager& manager_;
    IGuiServiceListener& listener_;
    ApplicationLauncher& launcher_;
    IPCSocket socket_;
    std::optional<GuiConnectMessage> guiConnection_;
};

}  // namespace Tarvoline::Zelk
