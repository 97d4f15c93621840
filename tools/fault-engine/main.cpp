// An engine that misbehaves, for the tests of the bundles where the real engine cannot show a
// case. It holds the engine's instance lock, so the bundles take it for the engine, and serves
// "zelk.service_<its pid>" in one mode:
//   silent        never reads its socket
//   refuse        answers ping, refuses every connect (connectionSuccesful false)
//   foreign-ping  answers ping with an envelope naming another address
//   die-on-ping   exits at the first ping, unanswered
// It prints "ready" once it listens and runs until it is killed.

#include "foundation/PlatformServices.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/IPCAddress.h"
#include "ipc/IPCMessage.h"
#include "ipc/NNSocket.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace Tarvoline::Zelk;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: fault-engine silent|refuse|foreign-ping|die-on-ping\n");
    return 2;
}

std::string replyTo(const std::string& mode, const IPCMessageData& request, const std::string& ownAddress)
{
    if (request.messageType == "ping") {
        if (mode == "die-on-ping")
            ::_exit(0);
        const std::string sender = mode == "foreign-ping" ? makeZelkServiceAddress("_1") : ownAddress;
        return encodeIPCMessage(IPCMessageData(sender, request.IPCSocketAddress, "pingRsp", nullptr)).value_or("");
    }
    if (request.messageType == "connect") {
        ConnectResponseMessage response;
        response.environmentType = 2;
        response.connectionSuccesful = false;
        return encodeIPCMessage(IPCMessageData(ownAddress, request.IPCSocketAddress, "connectResponse",
                                               *ConnectResponseMessage::toJson(response)))
            .value_or("");
    }
    return encodeIPCMessage(IPCMessageData(ownAddress, request.IPCSocketAddress, "unknown", nullptr)).value_or("");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return usage();
    const std::string mode = argv[1];
    if (mode != "silent" && mode != "refuse" && mode != "foreign-ping" && mode != "die-on-ping")
        return usage();

    SingleInstanceChecker lock(kLicenseEngineBundleId);
    if (!lock.isOnlyInstance()) {
        std::fprintf(stderr, "another engine runs\n");
        return 1;
    }
    const std::string address = makeZelkServiceAddress(currentProcessIdSuffix());
    NNSocket socket(NNSocketProtocol::Rep, address);
    socket.setSyncReplyMode(true);
    if (socket.checkListenAddress().failed() || socket.open().failed() || socket.listen().failed()) {
        std::fprintf(stderr, "cannot listen on %s\n", address.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    while (true) {
        sleepMilliseconds(10);
        if (mode == "silent")
            continue;
        std::optional<std::string> text = socket.receiveSync();
        if (!text)
            continue;
        std::optional<IPCMessageData> request = decodeIPCMessage(*text);
        const std::string reply = request ? replyTo(mode, *request, address) : std::string();
        socket.sendReplySync(reply);
    }
}
