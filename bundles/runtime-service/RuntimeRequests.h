#pragma once

#include "ipc/RuntimePayloads.h"

#include <future>
#include <string>
#include <variant>

namespace Tarvoline::Zelk {

// The kinds of request a host can start; each value is also the index of the kind's answer
// inside RuntimeResponse.
enum class RuntimeRequestKind : int {
    HubContent = 0,
    MidiRemoteScripts = 1,
    VersionCheck = 2,
    AuthorizationTicket = 3,
    UserProfile = 4,
    SignIn = 5,
    LinkWithThirdParty = 6,
};

using RuntimeResponse = std::variant<DownloadHubContentResponseMessage, DownloadMidiRemoteScriptsResponseMessage,
                                     CheckUpdateAvailableResponseMessage, RequestAuthorizationTicketResponseMessage,
                                     GetUserProfileInfoResponseMessage, TriggerSignInResponseMessage,
                                     TriggerLinkWithThirdPartyResponseMessage>;

// The answer a request gets when it could not be sent or its engine went away: requestID -1,
// success false, every text empty.
RuntimeResponse failedResponse(RuntimeRequestKind kind);

// The kind's name in the lines of whoever starts it, and in the lines of its response handler.
const char* senderName(RuntimeRequestKind kind);
const char* handlerName(RuntimeRequestKind kind);

// One started request, as the result-delivery thread waits for it.
struct PendingResult {
    int32_t requestID = -1;
    RuntimeRequestKind kind = RuntimeRequestKind::HubContent;
    std::future<RuntimeResponse> future;
};

}  // namespace Tarvoline::Zelk
