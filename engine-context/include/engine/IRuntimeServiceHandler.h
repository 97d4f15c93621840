#pragma once

#include "engine/ClientEntry.h"
#include "foundation/Environment.h"
#include "foundation/ErrorCode.h"
#include "ipc/RuntimePayloads.h"

#include <string>

namespace Tarvoline::Zelk {

// The engine's runtime-service handler: client sessions of runtime clients and their
// requests. Engine thread only.
class IRuntimeServiceHandler {
public:
    virtual ~IRuntimeServiceHandler() = default;
    virtual void addClient(const ClientEntry& entry) = 0;
    virtual void removeClient(const std::string& senderID) = 0;
    // A client-service client connected (its identity as registered).
    virtual void onClientConnected(const std::string& clientAppID, const std::string& senderID,
                                   const std::string& applicationName, const std::string& applicationVersion) = 0;
    virtual EnvironmentType getEnvironmentType() = 0;
    // Each starts the request and returns at once; the answer goes out later on the client's
    // channel. The request's senderID is always that of the channel it came through.
    virtual void downloadHubContent(const DownloadHubContentMessage& request) = 0;
    virtual void downloadMidiRemoteScripts(const DownloadMidiRemoteScriptsMessage& request) = 0;
    virtual void checkUpdateAvailable(const CheckUpdateAvailableMessage& request) = 0;
    virtual void requestAuthorizationTicket(const RequestAuthorizationTicketMessage& request) = 0;
    virtual void getUserProfileInfo(const GetUserProfileInfoMessage& request) = 0;
    virtual void triggerSignIn(const TriggerSignInMessage& request) = 0;
    virtual void triggerLinkWithThirdParty(const TriggerLinkWithThirdPartyMessage& request) = 0;
    virtual void getUsageLoggingConsent(const GetUsageLoggingConsentMessage& request) = 0;
    // True exactly when no request is pending (part of the engine's exit test).
    virtual bool hasNoPendingRequests() = 0;
    // One polling pass over the pending requests.
    virtual void processCompletedRequests() = 0;
};

}  // namespace Tarvoline::Zelk
