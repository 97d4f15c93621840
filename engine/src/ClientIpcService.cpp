#include "engine/ClientIpcService.h"

#include "ipc/IPCAddress.h"

namespace Tarvoline::Zelk {

ClientIpcService::ClientIpcService(ClientManager& manager, IClientServiceListener& listener,
                                   IRuntimeServiceHandler& handler)
    : manager_(manager),
      listener_(listener),
      handler_(handler),
      socket_(this, makeZelkServiceAddress(currentProcessIdSuffix()), IPCSocketRole::ReplyServer)
{
}

ErrorCode ClientIpcService::start()
{
    return socket_.open();
}

ErrorCode ClientIpcService::processIncomingMessages()
{
    return socket_.processIncomingMessages();
}

// Requests are not answered yet; the reply server then sends its empty reply.
ErrorCode ClientIpcService::onMessage(const IPCMessageData&)
{
    return {};
}

}  // namespace Tarvoline::Zelk
