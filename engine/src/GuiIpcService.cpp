#include "engine/GuiIpcService.h"

#include "ipc/IPCAddress.h"

namespace Tarvoline::Zelk {

GuiIpcService::GuiIpcService(ClientManager& manager, IGuiServiceListener& listener)
    : manager_(manager),
      listener_(listener),
      socket_(this, makeGuiServiceAddress(currentProcessIdSuffix()), IPCSocketRole::PairServer)
{
}

ErrorCode GuiIpcService::open()
{
    return socket_.open();
}

ErrorCode GuiIpcService::processIncomingMessages()
{
    return socket_.processIncomingMessages();
}

ErrorCode GuiIpcService::onMessage(const IPCMessageData&)
{
    return {};
}

ErrorCode GuiIpcService::notifyNotificationState(const NotificationsState&) { return {}; }
ErrorCode GuiIpcService::launchActivationManager(const GuiLaunchOptions&) { return {}; }
ErrorCode GuiIpcService::launchActivationManagerAndWait(const GuiLaunchOptions&, const bool&) { return {}; }
ErrorCode GuiIpcService::notifyLogoutResponse(const LogoutResponseMessage&) { return {}; }
ErrorCode GuiIpcService::notifyLoginInProgress() { return {}; }
ErrorCode GuiIpcService::notifyLoginStatusChanged(const LicenseEngineUIState&) { return {}; }
ErrorCode GuiIpcService::notifyInternetStatus(const InternetStatusMessage&) { return {}; }
ErrorCode GuiIpcService::notifyComputerNameChanged(const ComputerName&) { return {}; }
ErrorCode GuiIpcService::notifyLoginPressDone() { return {}; }
ErrorCode GuiIpcService::notifyLoginPressedResponse(const LoginPressedResponseMessage&) { return {}; }
ErrorCode GuiIpcService::notifyProtocolHandlerResponse(bool) { return {}; }
ErrorCode GuiIpcService::notifyConnectResponse(const LicenseEngineUIState&) { return {}; }

}  // namespace Tarvoline::Zelk
