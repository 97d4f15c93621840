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
    ErrorCode addClient(const ClientEntry&) override { return {}; }
    ErrorCode removeClient(const std::string& senderID) override
    {
        removed.push_back(senderID);
        return {};
    }
    ErrorCode onClientConnected(const std::string&, const std::string&, const std::string&, const std::string&) override
    {
        return {};
    }
    EnvironmentType getEnvironmentType() override { return EnvironmentType::Production; }
    ErrorCode downloadHubContent(const DownloadHubContentMessage& request) override
    {
        hubRequests.push_back(request);
        return {};
    }
    ErrorCode downloadMidiRemoteScripts(const DownloadMidiRemoteScriptsMessage&) override { return {}; }
    ErrorCode checkUpdateAvailable(const CheckUpdateAvailableMessage&) override { return {}; }
    ErrorCode requestAuthorizationTicket(const RequestAuthorizationTicketMessage&) override { return {}; }
    ErrorCode getUserProfileInfo(const GetUserProfileInfoMessage& request) override
    {
        profileRequests.push_back(request);
        return {};
    }
    ErrorCode triggerSignIn(const TriggerSignInMessage&) override { return {}; }
    ErrorCode triggerLinkWithThirdParty(const TriggerLinkWithThirdPartyMessage&) override { return {}; }
    ErrorCode getUsageLoggingConsent(const GetUsageLoggingConsentMessage&) override { return {}; }
    bool hasNoPendingRequests() override { return true; }
    void processCompletedRequests() override { }
};

}  // namespace Tarvoline::Zelk::TestSupport
