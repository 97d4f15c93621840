#pragma once

#include "ZelkServiceConnection.h"
#include "bundles/BundleClientIdentity.h"
#include "bundles/BundleLog.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Tarvoline::Zelk {

// The host as the engine knows it: its identity, its log and its connection, from a successful
// initialise until terminate (at the latest the destructor). Everything runs on the host's
// calling thread; the connection's keep-alive thread runs beside it until terminate.
class HostRegistration {
public:
    // A null host context means the host listens to no log records; it is not counted, the
    // host keeps it alive until terminate.
    explicit HostRegistration(IBaseInterface* hostContext);
    ~HostRegistration();
    HostRegistration(const HostRegistration&) = delete;
    HostRegistration& operator=(const HostRegistration&) = delete;

    // Registers the log, finds or starts the engine and connects; on failure everything it did
    // is undone and the error is logged.
    bool initialise(IClientInfo* clientInfo);
    // Disconnects and unregisters the log; a second call does nothing.
    void terminate();
    // GeneralFailure once disconnected (or never connected).
    ErrorCode openTAM();
    void sendShowMinimumVersionWarning();

private:
    // Copies the identity and logs it.
    void takeIdentity(const BundleClientIdentity& identity);
    ErrorCode connect();
    // Drops the connection after disconnecting it.
    void disconnect();

    IBaseInterface* hostContext_;
    std::string applicationName_;
    std::string applicationVersion_;
    bool allowMultipleInstances_ = false;
    std::string senderID_;
    // The environment the engine reported at connect; production until then.
    std::atomic<int32_t> environmentType_{2};
    bool initialised_ = false;
    // Guards the log's registration and unregistration.
    std::mutex logMutex_;
    BundleLogRegistration logRegistration_;
    // Held from initialise until disconnect.
    std::shared_ptr<ZelkServiceConnection> connection_;
};

}  // namespace Tarvoline::Zelk
