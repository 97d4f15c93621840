#pragma once

#include "client/ClientChannel.h"
#include "foundation/ErrorCode.h"
#include "ipc/UiStatePayloads.h"
#include "update-helper/UpdateHelperOptions.h"

#include <string>

namespace Tarvoline::Zelk {

// The helper's side of the engine's update-helper endpoint: a pair socket whose own address is
// the endpoint's, which it dials and names as destination. poll hands the engine's two answers
// to the listener; any other message is dropped. One thread; the listener must outlive it.
//
// The endpoint serves one helper at a time and closes any other connection unread, and an
// engine that does not run (stopped, busy) takes no connection at all. A request therefore
// waits for a connection for as long as it takes, and one that went out on a connection that
// has ended since is to be sent again (see endedConnections).
class UpdateHelperChannel {
public:
    UpdateHelperChannel(IShutdownAnswerListener& listener, const std::string& engineSuffix);

    // Opens and dials; sends wait for a connection without a time limit.
    ErrorCode connect();
    // "requestShutdownForInstallation" with all three fields (the engine drops a request that
    // lacks one); IpcFailure when the record gives no JSON.
    ErrorCode sendShutdownRequest(const RequestShutdownForInstallationMessage& request);
    ErrorCode poll();
    // Connections to the engine that have ended so far.
    uint64_t endedConnections() const { return channel_.endedConnections(); }

    const std::string& address() const { return channel_.ownAddress(); }

private:
    IShutdownAnswerListener& listener_;
    ClientChannel channel_;
};

}  // namespace Tarvoline::Zelk
