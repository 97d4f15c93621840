#pragma once

#include "RuntimeRequests.h"
#include "bundles/EngineConnection.h"
#include "ipc/RuntimePayloads.h"

#include <memory>
#include <mutex>

namespace Tarvoline::Zelk {

// Receives the runtime answers and notifications the connection decoded, on the thread that
// polls the connection.
class IRuntimeResponseHandler {
public:
    virtual ~IRuntimeResponseHandler() = default;
    // The answer of a request of any kind (RuntimeRequests.h).
    virtual void onAnswer(RuntimeResponse answer) = 0;
    virtual void onSessionChanged(const SessionChangedMessage& message) = 0;
    // The bundle never asks the engine for the consent, yet the engine may answer.
    virtual void onGetUsageLoggingConsentResponse(const GetUsageLoggingConsentResponseMessage& message) = 0;
    virtual void onUsageLoggingConsentChanged(const UsageLoggingConsentChangedMessage& message) = 0;
};

// What the runtime client needs of its connection to the engine.
class IRuntimeConnection {
public:
    virtual ~IRuntimeConnection() = default;

    virtual ErrorCode connect(const ClientRecord& client) = 0;
    virtual void disconnect(const std::string& senderID) = 0;
    virtual int32_t environmentType() const = 0;

    // Sends one request on the bundle's own channel under its kind's message type; a failure
    // (no channel, a record that does not encode, a failed send) means the engine will not
    // answer it.
    virtual ErrorCode send(const RuntimeRequest& request) = 0;

    // The polling thread's side: hands what arrived to the response handler; the descriptor
    // that becomes readable when something arrives (-1: none); whether the engine this
    // connection reached still runs.
    virtual ErrorCode pollClientChannel() = 0;
    virtual int wakeupFd() = 0;
    virtual bool engineStillRunning() = 0;
};

// The runtime bundle's connection: the requests go out on the bundle's own channel, from
// any host thread; the answers come back there and are read by the result-delivery thread.
class RuntimeServiceConnection : public EngineConnection, public IRuntimeConnection {
public:
    // The owner outlives the connection.
    RuntimeServiceConnection(IRuntimeResponseHandler& owner, bool allowMultipleInstances);

    // Finds or starts the engine first; an engine that cannot be reached still gives success,
    // and the connection stays without channels.
    ErrorCode connect(const ClientRecord& client) override;
    void disconnect(const std::string& senderID) override;
    int32_t environmentType() const override { return EngineConnection::environmentType(); }

    ErrorCode send(const RuntimeRequest& request) override;

    ErrorCode pollClientChannel() override;
    int wakeupFd() override;
    bool engineStillRunning() override;

protected:
    ErrorCode onOtherMessage(const IPCMessageData& message) override;

private:
    IRuntimeResponseHandler& owner_;
    // Host threads send while terminate may close the channel.
    std::mutex sendMutex_;
    // Used by the polling thread only.
    std::unique_ptr<EngineLocator> liveness_;
};

}  // namespace Tarvoline::Zelk
