#pragma once

#include "client/ClientChannel.h"
#include "client/EngineLocator.h"
#include "client/EngineServiceChannel.h"
#include "foundation/ErrorCode.h"
#include "foundation/PeriodicTaskThread.h"
#include "ipc/HandshakePayloads.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace Tarvoline::Zelk {

// What a bundle tells the engine about itself in "connect".
struct ClientRecord {
    std::string clientAppID;
    std::string senderID;
    std::string applicationName;
    std::string applicationVersion;
};

// Where the two bundles' connections differ.
struct EngineConnectionTraits {
    ClientType clientType;
    // "{}" is the senderID.
    const char* disconnectedText;
};

// A bundle object's connection to this user's engine, on the client connection library: starts
// the engine when needed, finds its id suffix, pings its client service until it answers,
// registers with "connect", opens the bundle's own channel and pings every 45 s on a keep-alive
// thread while the engine runs. Never re-established by itself: a bundle object whose engine
// ended stays without one.
//
// Threads: the host's thread makes every call; the keep-alive thread only pings on the request
// channel, whose requests take turns, and each reply goes to onMessage on the thread that sent
// the request. disconnect (and the destructor) join the keep-alive thread before the channels
// close.
class EngineConnection {
public:
    static constexpr std::chrono::milliseconds kPingLimit{10000};
    static constexpr std::chrono::milliseconds kPingPause{50};
    static constexpr std::chrono::milliseconds kReceiveTimeout{5000};
    static constexpr std::chrono::milliseconds kStartPoll{100};
    // An engine not found running within this time from its launch has failed to start.
    static constexpr std::chrono::milliseconds kStartLimit{10000};

    EngineConnection(EngineConnectionTraits traits, bool allowMultipleInstances);
    virtual ~EngineConnection();
    EngineConnection(const EngineConnection&) = delete;
    EngineConnection& operator=(const EngineConnection&) = delete;

    ErrorCode connectToEngine(const std::string& senderID);
    ErrorCode connect(const ClientRecord& client);
    // Stops the keep-alive thread, then closes both channels; nothing goes to the engine, which
    // notices the closed channel.
    void disconnect(const std::string& senderID);
    int32_t environmentType() const { return environmentType_.load(); }

    ErrorCode ensureEngineRunning();
    ErrorCode openEngineChannel();
    ErrorCode pingEngine(std::chrono::milliseconds limit);
    ErrorCode sendPing();
    ErrorCode openClientChannel();
    // Hands what arrived on the client channel to onMessage, in order; the first failure.
    ErrorCode pollClientChannel();
    // The bundle's own address for a name: the engine's rule for client channel addresses
    // (bytes outside [A-Za-z0-9._-] become "_", the name is cut from the front to fit).
    std::string clientAddress(const std::string& name) const;

    // A reply or a message of the engine, on the thread that received it.
    ErrorCode onMessage(const IPCMessageData& message);

    bool isConnected() const { return connected_.load(); }
    bool isPingAnswered() const { return pingAnswered_.load(); }
    bool hasClientChannel() const { return clientChannel_ != nullptr; }
    bool hasRequestChannel() const { return requestChannel_ != nullptr; }
    std::string engineIdSuffix() const;
    // Test seam: a shorter keep-alive period.
    void setKeepAlivePeriod(std::chrono::milliseconds period) { keepAlivePeriod_ = period; }

protected:
    // Message types beyond "pingRsp" and "connectResponse".
    virtual ErrorCode onOtherMessage(const IPCMessageData& message);
    // One request on the request channel; its reply goes to onMessage. Success, nothing sent,
    // without a request channel.
    ErrorCode request(const std::string& messageType, const nlohmann::json& payload);
    ClientChannel* clientChannel() { return clientChannel_.get(); }
    const std::string& senderID() const { return senderID_; }

private:
    void replaceRequestChannel();
    void setEngineIdSuffix(const std::string& suffix);
    bool engineRunning();

    EngineConnectionTraits traits_;
    std::unique_ptr<EngineLocator> locator_;
    std::unique_ptr<EngineServiceChannel> requestChannel_;
    std::unique_ptr<ClientChannel> clientChannel_;
    std::unique_ptr<PeriodicTaskThread> keepAlive_;
    // Set by the thread whose request the reply answers: the host's or the keep-alive thread.
    std::atomic<bool> connected_{false};
    std::atomic<bool> pingAnswered_{false};
    mutable std::mutex suffixMutex_;
    std::string engineIdSuffix_;
    std::string senderID_;
    bool allowMultipleInstances_;
    std::atomic<int32_t> environmentType_{2};
    std::chrono::milliseconds keepAlivePeriod_ = PeriodicTaskThread::kDefaultPeriod;
};

}  // namespace Tarvoline::Zelk
