#pragma once

#include "RuntimeRequests.h"
#include "RuntimeServiceConnection.h"
#include "TicketVerification.h"
#include "bundles/BundleClientIdentity.h"

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Tarvoline::Zelk {

// The runtime bundle's client of the engine: numbers each request, keeps a promise for its
// answer under its request id before the request leaves, and fulfils it when the answer
// arrives. Requests start on any host thread; answers are handled on the thread that polls the
// connection.
class RuntimeServiceClient : public IRuntimeResponseHandler {
public:
    // A started request: its id and the future of its answer.
    struct Started {
        int32_t requestID = -1;
        std::future<RuntimeResponse> future;
    };

    explicit RuntimeServiceClient(const Clock& clock);
    RuntimeServiceClient();
    ~RuntimeServiceClient() override;
    RuntimeServiceClient(const RuntimeServiceClient&) = delete;
    RuntimeServiceClient& operator=(const RuntimeServiceClient&) = delete;

    // keys may be null (then every ticket is refused) and must outlive the client.
    ErrorCode connect(std::shared_ptr<IRuntimeConnection> connection, const BundleClientIdentity& identity,
                      const TicketKeyConfiguration* keys);
    void disconnect();
    void setSessionChangedHandler(std::function<void(bool)> handler);
    void removePendingResult(int32_t requestID);
    size_t pendingCount() const;
    // Every request still waiting for its answer gets its failed answer now (the engine has
    // gone and will answer none of them).
    void failPendingRequests();

    // The polling thread's side of the connection.
    void pollConnection();
    int connectionWakeupFd();
    bool engineStillRunning();

    // Takes the next request id of the module, sends, and hands back the future; a failed
    // send fulfils it at once with the kind's failed answer.
    Started send(RuntimeRequest request);

    // An answer fulfils the promise of its request id (a ticket's token is verified first).
    void onAnswer(RuntimeResponse answer) override;
    void onSessionChanged(const SessionChangedMessage& message) override;
    void onGetUsageLoggingConsentResponse(const GetUsageLoggingConsentResponseMessage& message) override;
    void onUsageLoggingConsentChanged(const UsageLoggingConsentChangedMessage& message) override;

    const std::string& senderID() const { return senderID_; }

private:
    struct PendingPromise {
        RuntimeRequestKind kind;
        std::promise<RuntimeResponse> promise;
        bool fulfilled = false;
    };

    void setPendingResult(RuntimeRequestKind kind, const char* name, int32_t requestID, RuntimeResponse response);

    const Clock& clock_;
    std::shared_ptr<IRuntimeConnection> connection_;
    std::map<int32_t, PendingPromise> pendingPromises_;
    mutable std::mutex mutex_;
    std::string applicationName_;
    std::string applicationVersion_;
    bool allowMultipleInstances_ = false;
    std::string senderID_;
    const TicketKeyConfiguration* keys_ = nullptr;
    std::function<void(bool)> sessionChangedHandler_;
    std::function<void(bool)> usageLoggingConsentChangedHandler_;
};

// The request id the next request of this module gets; the first is 0.
int32_t takeRequestID();

}  // namespace Tarvoline::Zelk
