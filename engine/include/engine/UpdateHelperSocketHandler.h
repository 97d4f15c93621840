#pragma once

#include "foundation/ErrorCode.h"
#include "ipc/IPCSocket.h"
#include "ipc/UiStatePayloads.h"

#include <cstdint>
#include <deque>
#include <mutex>

namespace Tarvoline::Zelk {

// Receives an installer's request to free a module.
class IShutdownRequestListener {
public:
    virtual ~IShutdownRequestListener() = default;
    virtual void onShutdownForInstallationRequested(const RequestShutdownForInstallationMessage& request) = 0;
    // The connection of the update helper whose request was passed on last has ended: nobody
    // waits for that request's answer any more.
    virtual void onShutdownRequesterGone() = 0;
};

// The engine's endpoint for the update helper ("zelk.update.helper"). Engine thread only, but for
// the pipe notices of nng's threads, which only record the connection that ended.
//
// A pair socket serves one helper at a time, and an answer goes to whichever helper is connected
// when it leaves: so the handler remembers the connection of the request it passed on, reports
// once when that connection has ended, and from then on drops the answers to that request. A
// copy of that request on the same connection before its answer is dropped too.
class UpdateHelperSocketHandler : public IIPCSocketMessageHandler {
public:
    explicit UpdateHelperSocketHandler(IShutdownRequestListener& listener);
    ~UpdateHelperSocketHandler() override = default;

    // Listens (root's processes admitted too, for installers) with a 1000 ms send timeout.
    ErrorCode open();
    // Passes on the requests that came, then reports the end of the requester's connection.
    ErrorCode processIncomingMessages();
    ErrorCode onMessage(const IPCMessageData& message) override;
    void sendShutdownForInstallationDone();
    void sendShutdownForInstallationCancelled();
    // The endpoint's socket, for the engine loop's wait on its wake-up descriptor.
    IPCSocket& endpointSocket() { return socket_; }

private:
    void sendWithoutPayload(const char* messageType);
    bool requesterGone() const;

    IShutdownRequestListener& listener_;
    // Connections that delivered a message and have ended, the latest few (nng's threads add).
    mutable std::mutex endedMutex_;
    std::deque<uint32_t> endedPipes_;
    // The connection of the request passed on last, until its end was reported; 0 for none.
    uint32_t requesterPipe_ = 0;
    bool requesterGoneReported_ = false;
    // The request passed on last has had no answer yet. A helper whose connection the engine
    // closed unread sends its request again, and cannot tell whether the copy it sent before
    // is still on its way: a second copy on the requester's connection is dropped.
    bool awaitingAnswer_ = false;
    IPCSocket socket_;
};

}  // namespace Tarvoline::Zelk
