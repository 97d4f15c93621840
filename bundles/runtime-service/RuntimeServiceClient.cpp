#include "RuntimeServiceClient.h"

#include <spdlog/spdlog.h>

#include <atomic>

namespace Tarvoline::Zelk {

namespace {

std::atomic<int32_t> nextRequestID{0};

const Clock& systemClock()
{
    static const SystemClock clock;
    return clock;
}

}  // namespace

int32_t takeRequestID() { return nextRequestID.fetch_add(1); }

RuntimeServiceClient::RuntimeServiceClient(const Clock& clock) : clock_(clock) { }

RuntimeServiceClient::RuntimeServiceClient() : RuntimeServiceClient(systemClock()) { }

RuntimeServiceClient::~RuntimeServiceClient() = default;

ErrorCode RuntimeServiceClient::connect(std::shared_ptr<IRuntimeConnection> connection,
                                        const BundleClientIdentity& identity, const TicketKeyConfiguration* keys)
{
    connection_ = std::move(connection);
    keys_ = keys;
    applicationName_ = identity.applicationName;
    applicationVersion_ = identity.applicationVersion;
    allowMultipleInstances_ = identity.allowMultipleInstances;
    senderID_ = identity.senderID;
    if (!connection_)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "no connection");
    return connection_->connect({identity.clientAppID(), senderID_, applicationName_, applicationVersion_});
}

void RuntimeServiceClient::disconnect()
{
    if (connection_)
        connection_->disconnect(senderID_);
}

void RuntimeServiceClient::setSessionChangedHandler(std::function<void(bool)> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sessionChangedHandler_ = std::move(handler);
}

void RuntimeServiceClient::removePendingResult(int32_t requestID)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pendingPromises_.erase(requestID);
}

size_t RuntimeServiceClient::pendingCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pendingPromises_.size();
}

void RuntimeServiceClient::failPendingRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [requestID, pending] : pendingPromises_) {
        if (pending.fulfilled)
            continue;
        spdlog::error("The engine has gone: {} request {} failed", handlerName(pending.kind), requestID);
        pending.promise.set_value(failedResponse(pending.kind));
        pending.fulfilled = true;
    }
}

void RuntimeServiceClient::pollConnection()
{
    if (connection_)
        connection_->pollClientChannel();
}

int RuntimeServiceClient::connectionWakeupFd() { return connection_ ? connection_->wakeupFd() : -1; }

bool RuntimeServiceClient::engineStillRunning() { return connection_ && connection_->engineStillRunning(); }

template <typename Message>
RuntimeServiceClient::Started RuntimeServiceClient::sendRequest(RuntimeRequestKind kind, Message& message,
                                                                ErrorCode (IRuntimeConnection::*send)(const Message&))
{
    Started started;
    started.requestID = message.requestID = takeRequestID();
    spdlog::info("Starting {} for requestID {}", senderName(kind), started.requestID);
    std::promise<RuntimeResponse>* promise = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto [entry, inserted] = pendingPromises_.try_emplace(started.requestID, PendingPromise{kind, {}, false});
        if (!inserted) {
            // The id is taken: this request can never be told apart from the one before it.
            std::promise<RuntimeResponse> failed;
            failed.set_value(failedResponse(kind));
            started.future = failed.get_future();
            return started;
        }
        promise = &entry->second.promise;
        started.future = promise->get_future();
    }
    // The promise stays where it is until this thread's own failure below or the delivery.
    ErrorCode sent = makeZelkError(ZelkErrorCode::GeneralFailure, "no connection");
    if (connection_) {
        message.senderID = senderID_;
        sent = ((*connection_).*send)(message);
    }
    if (sent.failed()) {
        spdlog::error("Failed to submit {} request for requestID {}: {}", senderName(kind), started.requestID,
                      sent.toString());
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = pendingPromises_.find(started.requestID);
        if (entry != pendingPromises_.end() && !entry->second.fulfilled) {
            entry->second.promise.set_value(failedResponse(kind));
            entry->second.fulfilled = true;
        }
    }
    return started;
}

RuntimeServiceClient::Started RuntimeServiceClient::sendDownloadHubContent(DownloadHubContentMessage message)
{
    return sendRequest(RuntimeRequestKind::HubContent, message, &IRuntimeConnection::sendDownloadHubContent);
}

RuntimeServiceClient::Started RuntimeServiceClient::sendDownloadMidiRemoteScripts(
    DownloadMidiRemoteScriptsMessage message)
{
    return sendRequest(RuntimeRequestKind::MidiRemoteScripts, message,
                       &IRuntimeConnection::sendDownloadMidiRemoteScripts);
}

RuntimeServiceClient::Started RuntimeServiceClient::sendCheckUpdateAvailable(CheckUpdateAvailableMessage message)
{
    return sendRequest(RuntimeRequestKind::VersionCheck, message, &IRuntimeConnection::sendCheckUpdateAvailable);
}

RuntimeServiceClient::Started RuntimeServiceClient::sendRequestAuthorizationTicket(
    RequestAuthorizationTicketMessage message)
{
    return sendRequest(RuntimeRequestKind::AuthorizationTicket, message,
                       &IRuntimeConnection::sendRequestAuthorizationTicket);
}

RuntimeServiceClient::Started RuntimeServiceClient::sendGetUserProfileInfo(GetUserProfileInfoMessage message)
{
    return sendRequest(RuntimeRequestKind::UserProfile, message, &IRuntimeConnection::sendGetUserProfileInfo);
}

RuntimeServiceClient::Started RuntimeServiceClient::sendTriggerSignIn(TriggerSignInMessage message)
{
    return sendRequest(RuntimeRequestKind::SignIn, message, &IRuntimeConnection::sendTriggerSignIn);
}

RuntimeServiceClient::Started RuntimeServiceClient::sendTriggerLinkWithThirdParty(
    TriggerLinkWithThirdPartyMessage message)
{
    return sendRequest(RuntimeRequestKind::LinkWithThirdParty, message,
                       &IRuntimeConnection::sendTriggerLinkWithThirdParty);
}

void RuntimeServiceClient::setPendingResult(RuntimeRequestKind kind, const char* name, int32_t requestID,
                                            RuntimeResponse response)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = pendingPromises_.find(requestID);
    if (entry == pendingPromises_.end()) {
        spdlog::error("No promise found for {} request {}", name, requestID);
        return;
    }
    PendingPromise& pending = entry->second;
    if (pending.kind != kind) {
        spdlog::error("Error setting {} result promise: {}", name, "the request is of another kind");
        return;
    }
    if (pending.fulfilled) {
        spdlog::error("Error setting {} result promise: {}", name, "the promise has been satisfied already");
        return;
    }
    pending.promise.set_value(std::move(response));
    pending.fulfilled = true;
}

ErrorCode RuntimeServiceClient::onDownloadHubContentResponse(const DownloadHubContentResponseMessage& message)
{
    if (message.success)
        spdlog::info("Hub content download for requestID {} succeeded.", message.requestID);
    else
        spdlog::info("Hub content download for requestID {} failed", message.requestID);
    setPendingResult(RuntimeRequestKind::HubContent, handlerName(RuntimeRequestKind::HubContent), message.requestID,
                     message);
    return {};
}

ErrorCode RuntimeServiceClient::onDownloadMidiRemoteScriptsResponse(
    const DownloadMidiRemoteScriptsResponseMessage& message)
{
    if (message.success)
        spdlog::info("MIDI remote scripts download for requestID {} succeeded.", message.requestID);
    else
        spdlog::info("MIDI remote scripts download for requestID {} failed", message.requestID);
    setPendingResult(RuntimeRequestKind::MidiRemoteScripts, handlerName(RuntimeRequestKind::MidiRemoteScripts),
                     message.requestID, message);
    return {};
}

ErrorCode RuntimeServiceClient::onCheckUpdateAvailableResponse(const CheckUpdateAvailableResponseMessage& message)
{
    spdlog::info("Version check result received: maintenance version: {}, additional Data: {}, major version: {}, "
                 "additional data {}",
                 message.maintenanceVersion, message.maintenanceVersionData, message.majorVersion,
                 message.majorVersionData);
    setPendingResult(RuntimeRequestKind::VersionCheck, handlerName(RuntimeRequestKind::VersionCheck), message.requestID,
                     message);
    return {};
}

ErrorCode RuntimeServiceClient::onRequestAuthorizationTicketResponse(
    const RequestAuthorizationTicketResponseMessage& message)
{
    RequestAuthorizationTicketResponseMessage verified = message;
    verifyTicket(verified, keys_, clock_);
    if (verified.success)
        spdlog::info("Acquire authorization ticket for requestID {} succeeded.", verified.requestID);
    else
        spdlog::info("Acquire authorization ticket for requestID {} failed", verified.requestID);
    setPendingResult(RuntimeRequestKind::AuthorizationTicket, handlerName(RuntimeRequestKind::AuthorizationTicket),
                     verified.requestID, std::move(verified));
    return {};
}

ErrorCode RuntimeServiceClient::onGetUserProfileInfoResponse(const GetUserProfileInfoResponseMessage& message)
{
    spdlog::info("Get user profile info result received for requestID {}: success={}, isLoggedIn={}", message.requestID,
                 message.success, message.isLoggedIn);
    setPendingResult(RuntimeRequestKind::UserProfile, handlerName(RuntimeRequestKind::UserProfile), message.requestID,
                     message);
    return {};
}

ErrorCode RuntimeServiceClient::onTriggerSignInResponse(const TriggerSignInResponseMessage& message)
{
    spdlog::info("Trigger sign-in result received for requestID {}: success={}, alreadyLoggedIn={}", message.requestID,
                 message.success, message.alreadyLoggedIn);
    setPendingResult(RuntimeRequestKind::SignIn, handlerName(RuntimeRequestKind::SignIn), message.requestID, message);
    return {};
}

ErrorCode RuntimeServiceClient::onTriggerLinkWithThirdPartyResponse(
    const TriggerLinkWithThirdPartyResponseMessage& message)
{
    spdlog::info("Trigger link with third party result received for requestID {}: success={}", message.requestID,
                 message.success);
    setPendingResult(RuntimeRequestKind::LinkWithThirdParty, handlerName(RuntimeRequestKind::LinkWithThirdParty),
                     message.requestID, message);
    return {};
}

ErrorCode RuntimeServiceClient::onSessionChanged(const SessionChangedMessage& message)
{
    spdlog::info("Session changed notification received: isLoggedIn={}", message.isLoggedIn);
    std::function<void(bool)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = sessionChangedHandler_;
    }
    if (handler)
        handler(message.isLoggedIn);
    return {};
}

ErrorCode RuntimeServiceClient::onGetUsageLoggingConsentResponse(const GetUsageLoggingConsentResponseMessage& message)
{
    spdlog::info("Get usage logging consent result received for requestID {}: consentGiven={}", message.requestID,
                 message.consentGiven);
    // The bundle never asks the engine, so there is never a promise for this answer.
    spdlog::error("No promise found for {} request {}", "get usage logging consent", message.requestID);
    return {};
}

ErrorCode RuntimeServiceClient::onUsageLoggingConsentChanged(const UsageLoggingConsentChangedMessage& message)
{
    spdlog::info("Usage logging consent changed notification received: consentGiven={}", message.consentGiven);
    std::function<void(bool)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = usageLoggingConsentChangedHandler_;
    }
    if (handler)
        handler(message.consentGiven);
    return {};
}

}  // namespace Tarvoline::Zelk
