#pragma once

#include "foundation/ErrorCode.h"
#include "ipc/IPCSocket.h"

namespace Tarvoline::Zelk {

class ClientManager;
class IClientServiceListener;
class IRuntimeServiceHandler;

// The engine's request/reply endpoint for host and runtime clients ("zelk.service").
class ClientIpcService : public IIPCSocketMessageHandler {
public:
    ClientIpcService(ClientManager& manager, IClientServiceListener& listener, IRuntimeServiceHandler& handler);
    ~ClientIpcService() override = default;

    // Starts listening.
    ErrorCode start();
    ErrorCode processIncomingMessages();
    ErrorCode onMessage(const IPCMessageData& message) override;

private:
    ClientManager& manager_;
    IClientServiceListener& listener_;
    IRuntimeServiceHandler& handler_;
    IPCSocket socket_;
};

}  // namespace Tarvoline::Zelk
