/*
 * Declares a runtime-service handler that owns a map of client sessions and holds the engine
 * context it is built with. Each request message it takes returns a default ErrorCode at once, and
 * it never reports or processes pending work.
 */
#pragma once

#include "engine/IRuntimeServiceHandler.h"

#include <map>

namespace Tarvoline::Zelk {

class EngineContext;

// Holds the runtime-service handler's place until the runtime services are part of the
// engine: keeps client sessions, never has a pending request, leaves requests unanswered.
class StandInRuntimeServiceHandler : public IRuntimeServiceHandler {
public:
    // The context is held by reference, so it must outlive the handler; getEnvironmentType reads
    // it on every call.
    explicit StandInRuntimeServiceHandler(EngineContext& context) : context_(context) {}

    ErrorCode addClient(const ClientEntry& entry) override;
    ErrorCode removeClient(const std::string& senderID) override;
    ErrorCode onClientConnected(const std::string& clientAppID, const std::string& senderID) override;
    int getEnvironmentType() override;
    ErrorCode downloadHubContent(const DownloadHubContentMessage&) override { return {}; }
    ErrorCode downloadMidiRemoteScripts(const DownloadMidiRemoteScriptsMessage&) override { return {}; }
    ErrorCode checkUpdateAvailable(const CheckUpdateAvailableMessage&) override { return {}; }
    ErrorCode requestAuthorizationTicket(const RequestAuthorizationTicketMessage&) override { return {}; }
    ErrorCode getUserProfileInfo(const GetUserProfileInfoMessage&) override { return {}; }
    ErrorCode triggerSignIn(const TriggerSignInMessage&) override { return {}; }
    ErrorCode triggerLinkWithThirdParty(const TriggerLinkWithThirdPartyMessage&) override { return {}; }
    ErrorCode getUsageLoggingConsent(const GetUsageLoggingConsentMessage&) override { return {}; }
    // Always true and processCompletedRequests does nothing, because none of the request methods
    // above queues anything.
    bool hasNoPendingRequests() override { return true; }
    void processCompletedRequests() override {}

private:
    EngineContext& context_;
    // std::map keeps one entry per sender ID, so adding a known sender replaces its entry.
    std::map<std::string, ClientEntry> sessions_;
};

}  // namespace Tarvoline::Zelk
