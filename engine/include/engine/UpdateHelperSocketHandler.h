#pragma once

#include "foundation/ErrorCode.h"
#include "ipc/IPCSocket.h"
#include "ipc/UiStatePayloads.h"

namespace Tarvoline::Zelk {

// Receives an installer's request to free a module.
class IShutdownRequestListener {
public:
    virtual ~IShutdownRequestListener() = default;
    virtual void onShutdownForInstallationRequested(const RequestShutdownForInstallationMessage& request) = 0;
};

// The engine's endpoint for the update helper ("zelk.update.helper").
class UpdateHelperSocketHandler : public IIPCSocketMessageHandler {
public:
    explicit UpdateHelperSocketHandler(IShutdownRequestListener& listener);
    ~UpdateHelperSocketHandler() override = default;

    // Listens (root's processes admitted too, for installers) with a 1000 ms send timeout.
    ErrorCode open();
    ErrorCode processIncomingMessages();
    ErrorCode onMessage(const IPCMessageData& message) override;
    void sendShutdownForInstallationDone();
    void sendShutdownForInstallationCancelled();
    // The endpoint's socket, for the engine loop's wait on its wake-up descriptor.
    IPCSocket& endpointSocket() { return socket_; }

private:
    void sendWithoutPayload(const char* messageType);

    IShutdownRequestListener& listener_;
    IPCSocket socket_;
};

}  // namespace Tarvoline::Zelk
