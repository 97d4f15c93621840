#pragma once

#include "client/ClientChannel.h"
#include "client/ClientIdentity.h"
#include "client/EngineServiceChannel.h"
#include "foundation/PeriodicTask.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Tarvoline::Zelk {

// How pingUntilAnswered tries: every attempt waits for its reply up to the service channel's
// receive time-out, then pauses.
struct PingSchedule {
    std::chrono::milliseconds limit{10000};
    std::chrono::milliseconds pause{50};
    std::function<void()> beforeEachPing;  // e.g. the caller's log line
    std::function<bool()> engineStillThere;  // asked after a failed attempt; false ends the loop
};

// A host application's client of one engine (the engine's suffix is fixed at construction):
// the request channel on the engine's client service, "connect" with an identity, the client's
// own channel and a keep-alive thread. The owner's thread makes every call; the keep-alive
// thread only pings on the service channel, and disconnect (or the destructor) joins it before
// the channels close. Logs nothing.
class EngineClientConnection {
public:
    EngineClientConnection(ClientIdentity identity, std::string engineSuffix);
    ~EngineClientConnection();
    EngineClientConnection(const EngineClientConnection&) = delete;
    EngineClientConnection& operator=(const EngineClientConnection&) = delete;

    // Opens the request channel (its own address is the senderID).
    ErrorCode openService(std::chrono::milliseconds receiveTimeout);
    // Pings until the engine answers: success; the deadline: the last attempt's failure; the
    // engine gone: LicenseEngineConnectionFailed.
    ErrorCode pingUntilAnswered(const PingSchedule& schedule);
    // Sends "connect"; once the engine accepted, dials the client channel at the senderID.
    // LicenseEngineConnectionFailed when not accepted; response (when given) holds the answer.
    ErrorCode connect(ConnectResponseMessage* response = nullptr);
    // Pings on the service channel every period while check holds (replacing an earlier thread).
    void startKeepAlive(std::chrono::milliseconds period, std::function<bool()> check);
    ErrorCode ping() { return service_.ping(); }

    // On the client channel; IpcFailure before connect succeeded.
    ErrorCode send(const std::string& messageType, const nlohmann::json& payload);
    ClientChannel& channel() { return channel_; }
    EngineServiceChannel& service() { return service_; }

    // Stops the keep-alive thread and closes both channels; the engine learns of it from the
    // closed channel. Again later: nothing more happens.
    void disconnect();

    bool connected() const { return connected_; }
    const ClientIdentity& identity() const { return identity_; }
    const std::string& engineSuffix() const { return engineSuffix_; }

private:
    ClientIdentity identity_;
    std::string engineSuffix_;
    EngineServiceChannel service_;
    ClientChannel channel_;
    std::unique_ptr<PeriodicTask> keepAlive_;
    bool connected_ = false;
};

}  // namespace Tarvoline::Zelk
