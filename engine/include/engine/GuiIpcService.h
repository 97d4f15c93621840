#pragma once

#include "engine/GuiNotifier.h"
#include "foundation/ErrorCode.h"
#include "ipc/IPCSocket.h"

namespace Tarvoline::Zelk {

class ClientManager;
class IGuiServiceListener;

// The engine's end of the conversation with the desktop application ("zelk.gui.service").
class GuiIpcService : public IGuiNotifier, public IIPCSocketMessageHandler {
public:
    GuiIpcService(ClientManager& manager, IGuiServiceListener& listener);
    ~GuiIpcService() override = default;

    ErrorCode open();
    ErrorCode processIncomingMessages();
    ErrorCode onMessage(const IPCMessageData& message) override;

    ErrorCode notifyNotificationState(const NotificationsState& state) override;
    ErrorCode launchActivationManager(const GuiLaunchOptions& options) override;
    ErrorCode launchActivationManagerAndWait(const GuiLaunchOptions& options, const bool& connected) override;
    ErrorCode notifyLogoutResponse(const LogoutResponseMessage& message) override;
    ErrorCode notifyLoginInProgress() override;
    ErrorCode notifyLoginStatusChanged(const LicenseEngineUIState& state) override;
    ErrorCode notifyInternetStatus(const InternetStatusMessage& message) override;
    ErrorCode notifyComputerNameChanged(const ComputerName& name) override;
    ErrorCode notifyLoginPressDone() override;
    ErrorCode notifyLoginPressedResponse(const LoginPressedResponseMessage& message) override;
    ErrorCode notifyProtocolHandlerResponse(bool success) override;
    ErrorCode notifyConnectResponse(const LicenseEngineUIState& state) override;

private:
    ClientManager& manager_;
    IGuiServiceListener& listener_;
    IPCSocket socket_;
};

}  // namespace Tarvoline::Zelk
