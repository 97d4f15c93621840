#pragma once

#include "foundation/ComputerName.h"
#include "foundation/ErrorCode.h"
#include "gui/IPCThreadContext.h"
#include "ipc/IPCSocket.h"
#include "ipc/UiStatePayloads.h"

#include <functional>
#include <memory>
#include <string>

namespace Tarvoline::Zelk {

// The engine's events, as the GUI socket dispatcher delivers them.
class IGuiAppSocketListener {
public:
    virtual ~IGuiAppSocketListener() = default;
    virtual void onNotificationsState(const NotificationsState& state) = 0;
    virtual void onLogoutResponse(const LogoutResponseMessage& message) = 0;
    virtual void onLoginInProgress() = 0;
    virtual void onLoginStatusChanged(const LicenseEngineUIState& state) = 0;
    virtual void onInternetStatus(bool connected) = 0;
    virtual void onComputerNameChanged(const ComputerName& name) = 0;
    virtual void onLoginPressedResponse(bool success) = 0;
    virtual void onProtocolHandlerResponse(bool success) = 0;
    virtual void onConnectResponse(const LicenseEngineUIState& state) = 0;
};

// Builds every message the application sends to the engine's GUI service.
class GuiIPCMessageTranslator {
public:
    virtual ~GuiIPCMessageTranslator() = default;

    static IPCMessageTypeAndPayload ping();
    static IPCMessageTypeAndPayload connect();
    static IPCMessageTypeAndPayload disconnect();
    static IPCMessageTypeAndPayload loginPressed();
    static IPCMessageTypeAndPayload logoutPressed(bool flag);
    static IPCMessageTypeAndPayload setComputerName(const std::string& name);
    static IPCMessageTypeAndPayload dismissNotification(int kind);
    static IPCMessageTypeAndPayload shutdownForInstallationCancelled();
};

// Turns every message of the engine's GUI service into a call of its listener, which it does
// not own: once the listener is gone a message is only logged. A ping answer goes to
// pingAnswered instead, listener or not. Runs on the GUI thread.
class GuiAppSocket : public GuiIPCMessageTranslator, public IIPCSocketMessageHandler {
public:
    GuiAppSocket(std::function<void()> pingAnswered, std::weak_ptr<IGuiAppSocketListener> listener);
    ~GuiAppSocket() override;

    ErrorCode onMessage(const IPCMessageData& message) override;
    // From now on messages are only logged.
    void dropListener() { listener_.reset(); }

private:
    std::function<void()> pingAnswered_;
    std::weak_ptr<IGuiAppSocketListener> listener_;
};

}  // namespace Tarvoline::Zelk
