#include "update-helper/UpdateHelperChannel.h"

#include "ipc/IPCAddress.h"
#include "ipc/Vocabulary.h"

namespace Tarvoline::Zelk {

UpdateHelperChannel::UpdateHelperChannel(IShutdownAnswerListener& listener, const std::string& engineSuffix)
    : listener_(listener),
      channel_(makeUpdateHelperAddress(engineSuffix), makeUpdateHelperAddress(engineSuffix),
               makeUpdateHelperAddress(engineSuffix))
{
}

ErrorCode UpdateHelperChannel::connect()
{
    if (ErrorCode opened = channel_.open(); opened.failed())
        return opened;
    // The socket's own limit (10 s) would drop a request that waits for an engine stopped for
    // longer, or for its turn behind another helper, and leave the helper waiting for an answer
    // to a request the engine never saw.
    return channel_.setSendTimeout(-1);
}

ErrorCode UpdateHelperChannel::sendShutdownRequest(const RequestShutdownForInstallationMessage& request)
{
    std::optional<nlohmann::json> payload = RequestShutdownForInstallationMessage::toJson(request);
    if (!payload)
        return makeZelkError(ZelkErrorCode::IpcFailure, kMsgRequestShutdownForInstallation);
    return channel_.send(kMsgRequestShutdownForInstallation, *payload);
}

ErrorCode UpdateHelperChannel::poll()
{
    ErrorCode polled = channel_.poll();
    // The first answer ends the exchange; nothing after it counts.
    for (const IPCMessageData& message : channel_.takeAll()) {
        if (message.messageType == kMsgShutdownForInstallationDone) {
            listener_.onShutdownDone();
            break;
        }
        if (message.messageType == kMsgShutdownForInstallationCancelled) {
            listener_.onShutdownCancelled();
            break;
        }
    }
    return polled;
}

}  // namespace Tarvoline::Zelk
