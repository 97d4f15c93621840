/*
 * A runtime-service handler for engine tests that keeps, in arrival order, the sender IDs of
 * removed clients and the hub-content and user-profile requests. It drops every other request
 * without effect. It always reports the production environment. It always reports no pending
 * requests and does nothing when asked to process completed ones, so code that waits for requests
 * to drain finishes at once.
 */
#pragma once

#include "engine/ClientEntry.h"
#include "engine/IRuntimeServiceHandler.h"

#include <string>
#include <vector>

namespace Tarvoline::Zelk::TestSupport {

// A runtime-service handler that records the requests it is handed and never has any pending.
class RecordingRuntimeHandler : public IRuntimeServiceHandler {
public:
    std::vector<std::string> removed;
    std::vector<DownloadHubContentMessage> hubRequests;
    std::vector<GetUserProfileInfoMessage> profileRequests;
    void addClient(const ClientEntry&) override { }
    // Duplicates are kept, so removing the same sender twice leaves two entries.
    void removeClient(const std::string& senderID) override { removed.push_back(senderID); }
    void onClientConnected(const std::string&, const std::string&, const std::string&, const std::string&) override { }
    EnvironmentType getEnvironmentType() override { return EnvironmentType::Production; }
    void downloadHubContent(const DownloadHubContentMessage& request) override { hubRequests.push_back(request); }
    void downloadMidiRemoteScripts(const DownloadMidiRemoteScriptsMessage&) override { }
    void checkUpdateAvailable(const CheckUpdateAvailableMessage&) override { }
    void requestAuthorizationTicket(const RequestAuthorizationTicketMessage&) override { }
    void getUserProfileInfo(const GetUserProfileInfoMessage& request) override { profileRequests.push_back(request); }
    void triggerSignIn(const TriggerSignInMessage&) override { }
    void triggerLinkWithThirdParty(const TriggerLinkWithThirdPartyMessage&) override { }
    void getUsageLoggingConsent(const GetUsageLoggingConsentMessage&) override { }
    // Always true, so code that waits for pending work never waits on this handler.
    bool hasNoPendingRequests() override { return true; }
    void processCompletedRequests() override { }
};

}  // namespace Tarvoline::Zelk::TestSupport
