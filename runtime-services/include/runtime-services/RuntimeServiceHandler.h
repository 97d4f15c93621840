#pragma once

#include "engine/IRuntimeServiceHandler.h"
#include "foundation/DeferredTaskQueue.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Tarvoline::Zelk {

class EngineContext;
class RuntimeServiceHandlerImpl;

// The engine's entry point for runtime clients: one session per connected runtime client
// (keyed by senderID), the five runtime services, and the queue on which their waiting steps
// sit. Each request goes to its service with a result notifier; the notifier looks the client
// up when the answer is ready and sends it on that client's channel, or drops it when the
// client has gone. Engine thread only.
//
// Services are constructed with (EngineContext&, DeferredTaskQueue&) and answer each request
// through a ResultNotifier (runtime-services/ResultNotifier.h) called exactly once.
class RuntimeServiceHandler : public IRuntimeServiceHandler {
public:
    // Needs the engine core set as the context's session control first (for the signed-in
    // state); without one, runtime clients hear of no session change.
    explicit RuntimeServiceHandler(EngineContext& context);
    // Drops the queued tasks unrun, then the services, then the sessions.
    ~RuntimeServiceHandler() override;
    RuntimeServiceHandler(const RuntimeServiceHandler&) = delete;
    RuntimeServiceHandler& operator=(const RuntimeServiceHandler&) = delete;

    void addClient(const ClientEntry& entry) override;
    void removeClient(const std::string& senderID) override;
    void onClientConnected(const std::string& clientAppID, const std::string& senderID,
                           const std::string& applicationName, const std::string& applicationVersion) override;
    EnvironmentType getEnvironmentType() override;
    void downloadHubContent(const DownloadHubContentMessage& request) override;
    void downloadMidiRemoteScripts(const DownloadMidiRemoteScriptsMessage& request) override;
    void checkUpdateAvailable(const CheckUpdateAvailableMessage& request) override;
    void requestAuthorizationTicket(const RequestAuthorizationTicketMessage& request) override;
    void getUserProfileInfo(const GetUserProfileInfoMessage& request) override;
    void triggerSignIn(const TriggerSignInMessage& request) override;
    void triggerLinkWithThirdParty(const TriggerLinkWithThirdPartyMessage& request) override;
    void getUsageLoggingConsent(const GetUsageLoggingConsentMessage& request) override;
    // True exactly when the queue is empty.
    bool hasNoPendingRequests() override;
    // One runReady pass over the queue.
    void processCompletedRequests() override;

    // Sends sessionChanged to every session, in ascending senderID order.
    void broadcastSessionChanged(bool isLoggedIn);
    DeferredTaskQueue& taskQueue();
    std::size_t sessionCount() const;

private:
    std::unique_ptr<RuntimeServiceHandlerImpl> impl_;
};

}  // namespace Tarvoline::Zelk
