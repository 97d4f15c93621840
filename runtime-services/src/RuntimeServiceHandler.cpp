/*
 * Routes client messages to the runtime services and sends their answers back to the session of
 * the sender. One deferred task queue is shared by all services. processCompletedRequests runs its
 * ready steps, and hasNoPendingRequests reports whether any steps remain. Answers look up the
 * sender's session only when they arrive, so a client removed in the meantime is skipped. Session
 * changes from the session control pass through the user session service's signal and are
 * broadcast to every runtime client.
 */
#include "runtime-services/RuntimeServiceHandler.h"

#include "engine/ClientConnections.h"
#include "engine/EngineContext.h"
#include "runtime-services/AuthorizationTicketService.h"
#include "runtime-services/HubContentService.h"
#include "runtime-services/MidiRemoteScriptsService.h"
#include "runtime-services/Signal.h"
#include "runtime-services/UserSessionService.h"
#include "runtime-services/VersionCheckService.h"

#include <spdlog/spdlog.h>

#include <map>
#include <memory>
#include <utility>

namespace Tarvoline::Zelk {

// The destructor tears down the members in a fixed order of its own, not only in reverse
// declaration order.
class RuntimeServiceHandlerImpl {
public:
    explicit RuntimeServiceHandlerImpl(EngineContext& context);
    ~RuntimeServiceHandlerImpl();

    // A notifier (for any answer record) that sends its record to the session of `senderID` as
    // it is when the answer arrives.
    auto makeNotifier(const std::string& senderID, const char* kind);
    void broadcastSessionChanged(bool isLoggedIn);

    EngineContext& context;
    // Keyed by senderID; addClient replaces an entry that has the same ID.
    std::map<std::string, ClientEntry> sessions;
    // Each service keeps a reference to this queue, and its declaration before the services means
    // it is constructed first.
    DeferredTaskQueue taskQueue;
    std::unique_ptr<HubContentService> hubContentService;
    std::unique_ptr<VersionCheckService> versionCheckService;
    std::unique_ptr<AuthorizationTicketService> authorizationTicketService;
    std::unique_ptr<UserSessionService> userSessionService;
    std::unique_ptr<MidiRemoteScriptsService> midiRemoteScriptsService;
    SignalConnection sessionChangedConnection;
    // Lives as long as the handler: the session control keeps the listener after the handler has
    // gone, and the listener then does nothing.
    std::shared_ptr<int> listenerToken = std::make_shared<int>(0);
};

RuntimeServiceHandlerImpl::RuntimeServiceHandlerImpl(EngineContext& engineContext) : context(engineContext)
{
    hubContentService = std::make_unique<HubContentService>(context, taskQueue);
    versionCheckService = std::make_unique<VersionCheckService>(context, taskQueue);
    authorizationTicketService = std::make_unique<AuthorizationTicketService>(context, taskQueue);
    userSessionService = std::make_unique<UserSessionService>(context, taskQueue);
    midiRemoteScriptsService = std::make_unique<MidiRemoteScriptsService>(context, taskQueue);

    if (ISessionControl* control = context.sessionControl()) {
        // The signal pointer is captured raw; the weak token is what stops a call after the
        // handler has gone, because the destructor resets the token first.
        Signal* signal = &userSessionService->sessionChanged();
        std::weak_ptr<int> alive = listenerToken;
        control->setSessionChangedListener([signal, alive](bool isLoggedIn) {
            if (!alive.expired())
                signal->emit(isLoggedIn);
        });
    }
    // Disconnected in the destructor before any service is reset, so a broadcast never runs on a
    // handler that is being destroyed.
    sessionChangedConnection = userSessionService->sessionChanged().connect(
        [this](bool isLoggedIn) { broadcastSessionChanged(isLoggedIn); });
}

RuntimeServiceHandlerImpl::~RuntimeServiceHandlerImpl()
{
    listenerToken.reset();
    sessionChangedConnection.disconnect();
    // Queued steps refer to their services: they go first, unrun.
    taskQueue = DeferredTaskQueue();
    // The services are destroyed in the reverse order of their construction.
    midiRemoteScriptsService.reset();
    userSessionService.reset();
    authorizationTicketService.reset();
    versionCheckService.reset();
    hubContentService.reset();
    sessions.clear();
}

// senderID is copied, but kind is kept as a pointer; every caller here passes a string literal.
auto RuntimeServiceHandlerImpl::makeNotifier(const std::string& senderID, const char* kind)
{
    return [this, senderID, kind](const auto& response) {
        spdlog::info("Notifying client with senderID {} of {} result", senderID, kind);
        auto it = sessions.find(senderID);
        // An entry whose connection is not a runtime client connection is treated like a missing
        // one, and the answer is dropped.
        auto* connection = it == sessions.end() ? nullptr
                                                : dynamic_cast<IRuntimeClientConnection*>(it->second.connection.get());
        if (connection == nullptr) {
            spdlog::info("Client {} disconnected, dropping {} result", senderID, kind);
            return;
        }
        connection->send(response);
    };
}

void RuntimeServiceHandlerImpl::broadcastSessionChanged(bool isLoggedIn)
{
    spdlog::info("Notifying all clients of session change | isLoggedIn: {}", isLoggedIn);
    SessionChangedMessage message;
    message.isLoggedIn = isLoggedIn;
    // A send may not change the sessions, but walk a copy so that nothing can invalidate the walk.
    std::map<std::string, ClientEntry> recipients = sessions;
    for (auto& [senderID, entry] : recipients) {
        if (auto* connection = dynamic_cast<IRuntimeClientConnection*>(entry.connection.get()))
            connection->send(message);
    }
}

RuntimeServiceHandler::RuntimeServiceHandler(EngineContext& context)
    : impl_(std::make_unique<RuntimeServiceHandlerImpl>(context))
{
}

RuntimeServiceHandler::~RuntimeServiceHandler() = default;

// Overwrites an existing entry that has the same sender ID.
void RuntimeServiceHandler::addClient(const ClientEntry& entry) { impl_->sessions[entry.senderID] = entry; }

// An unknown ID is only logged.
void RuntimeServiceHandler::removeClient(const std::string& senderID)
{
    spdlog::info("Removing client {}", senderID);
    auto it = impl_->sessions.find(senderID);
    if (it == impl_->sessions.end()) {
        spdlog::warn("Can't find session for client {}", senderID);
        return;
    }
    impl_->sessions.erase(it);
    spdlog::info("Client successfully removed");
}

void RuntimeServiceHandler::onClientConnected(const std::string& clientAppID, const std::string& senderID,
                                              const std::string&, const std::string&)
{
    spdlog::info("Client service client connected: {} [{}]", clientAppID, senderID);
}

EnvironmentType RuntimeServiceHandler::getEnvironmentType()
{
    return impl_->context.authConfiguration().getEnvironment();
}

void RuntimeServiceHandler::downloadHubContent(const DownloadHubContentMessage& request)
{
    spdlog::info("Download hub content requested for: {}", HubContentService::requestKey(request));
    impl_->hubContentService->downloadHubContent(request,
                                                 impl_->makeNotifier(request.senderID, "hub content download"));
}

void RuntimeServiceHandler::downloadMidiRemoteScripts(const DownloadMidiRemoteScriptsMessage& request)
{
    spdlog::info("Download MIDI remote scripts requested for requestID {}", request.requestID);
    impl_->midiRemoteScriptsService->downloadMidiRemoteScripts(request, impl_->makeNotifier(request.senderID,
                                                                                            "MIDI remote scripts"));
}

void RuntimeServiceHandler::checkUpdateAvailable(const CheckUpdateAvailableMessage& request)
{
    spdlog::info("Version check requested for: guid: {} platform: {} installedVersion: {}", request.value,
                 request.platform, request.version);
    impl_->versionCheckService->checkUpdateAvailable(request, impl_->makeNotifier(request.senderID, "version check"));
}

void RuntimeServiceHandler::requestAuthorizationTicket(const RequestAuthorizationTicketMessage& request)
{
    spdlog::info("Request Authorization Ticket for purpose: {}", request.purpose);
    impl_->authorizationTicketService->requestAuthorizationTicket(request, impl_->makeNotifier(request.senderID,
                                                                                               "authorization ticket"));
}

void RuntimeServiceHandler::getUserProfileInfo(const GetUserProfileInfoMessage& request)
{
    spdlog::info("Get user profile info requested for requestID {}", request.requestID);
    impl_->userSessionService->getUserProfileInfo(request, impl_->makeNotifier(request.senderID, "user info"));
}

void RuntimeServiceHandler::triggerSignIn(const TriggerSignInMessage& request)
{
    spdlog::info("Trigger sign-in requested for requestID {}", request.requestID);
    impl_->userSessionService->triggerSignIn(request, impl_->makeNotifier(request.senderID, "sign in"));
}

void RuntimeServiceHandler::triggerLinkWithThirdParty(const TriggerLinkWithThirdPartyMessage& request)
{
    spdlog::info("Trigger link with third party requested for requestID {}", request.requestID);
    impl_->userSessionService->triggerLinkWithThirdParty(request,
                                                         impl_->makeNotifier(request.senderID, "link thirdparty"));
}

void RuntimeServiceHandler::getUsageLoggingConsent(const GetUsageLoggingConsentMessage& request)
{
    spdlog::info("Get usage logging consent requested for requestID {}", request.requestID);
    // Always answers at once with consent false; no service and no queue step are involved.
    auto notify = impl_->makeNotifier(request.senderID, "usage logging consent");
    GetUsageLoggingConsentResponseMessage response;
    response.requestID = request.requestID;
    response.consentGiven = false;
    notify(response);
}

// True only when no step is queued, including steps whose conditions do not hold yet.
bool RuntimeServiceHandler::hasNoPendingRequests() { return impl_->taskQueue.empty(); }

// Runs only the steps whose conditions hold now; multi-step requests such as the scripts download
// advance only when this is called.
void RuntimeServiceHandler::processCompletedRequests() { impl_->taskQueue.runReady(); }

void RuntimeServiceHandler::broadcastSessionChanged(bool isLoggedIn) { impl_->broadcastSessionChanged(isLoggedIn); }

DeferredTaskQueue& RuntimeServiceHandler::taskQueue() { return impl_->taskQueue; }

std::size_t RuntimeServiceHandler::sessionCount() const { return impl_->sessions.size(); }

}  // namespace Tarvoline::Zelk
