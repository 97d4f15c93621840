// A bundle as small as a bundle can be, to prove zelk_bundle and the libraries a bundle is built
// on: its entry code owns the logging of its own module, and it pings a running engine through
// ipc. The test host (tests/) loads it the way a host application does.

#include "foundation/Export.h"
#include "foundation/Logging.h"
#include "ipc/IPCAddress.h"
#include "ipc/IPCSocket.h"
#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

namespace {

using namespace Tarvoline::Zelk;

class Replies : public IIPCSocketMessageHandler {
public:
    ErrorCode onMessage(const IPCMessageData& message) override
    {
        lastType = message.messageType;
        return {};
    }
    std::string lastType;
};

}  // namespace

// Sets up this module's default logger: "<logFolder>/Test Bundle.txt". The host's logger is in
// another registry and stays as the host made it.
extern "C" ZELK_EXPORT void zelkTestBundleInit()
{
    initLogging("Test Bundle", false, true);
    spdlog::info("Test bundle loaded");
}

// Sends "ping" to the engine of the given process; 1 when it answered "pingRsp".
extern "C" ZELK_EXPORT int zelkTestBundlePing(long enginePid, int timeoutMs)
{
    Replies replies;
    const std::string service = makeZelkServiceAddress(processIdSuffix(enginePid));
    IPCSocket socket(&replies, makeIPCAddress("test-bundle.ping", currentProcessIdSuffix()),
                     IPCSocketRole::RequestClient);
    if (socket.open().failed() || socket.dial(service).failed()) {
        spdlog::warn("Test bundle could not reach the engine at {}", service);
        return 0;
    }
    socket.setReceiveTimeout(timeoutMs);
    if (socket.sendRequest(kMsgPing, service, nullptr).failed() || replies.lastType != kMsgPingRsp) {
        spdlog::warn("Test bundle got no answer to ping");
        return 0;
    }
    spdlog::info("Test bundle ping answered: {}", replies.lastType);
    return 1;
}

extern "C" ZELK_EXPORT void zelkTestBundleExit()
{
    spdlog::info("Test bundle unloading");
    shutdownLogging();
}
