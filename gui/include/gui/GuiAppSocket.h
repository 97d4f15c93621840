#pragma once

#include "foundation/ErrorCode.h"
#include "gui/IPCThreadContext.h"
#include "ipc/IPCSocket.h"

#include <string>

namespace Tarvoline::Zelk {

class LicenseEngineConnector;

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

// Turns every message of the engine's GUI service into a call of the GUI client, reached
// through the connector that owns this object. Runs on the GUI thread.
class GuiAppSocket : public GuiIPCMessageTranslator, public IIPCSocketMessageHandler {
public:
    explicit GuiAppSocket(LicenseEngineConnector& connector);
    ~GuiAppSocket() override;

    ErrorCode onMessage(const IPCMessageData& message) override;

private:
    LicenseEngineConnector& connector_;
};

}  // namespace Tarvoline::Zelk
