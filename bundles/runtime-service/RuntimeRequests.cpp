#include "RuntimeRequests.h"

namespace Tarvoline::Zelk {

RuntimeResponse failedResponse(RuntimeRequestKind kind)
{
    switch (kind) {
    case RuntimeRequestKind::HubContent: return DownloadHubContentResponseMessage{-1, false, {}};
    case RuntimeRequestKind::MidiRemoteScripts: return DownloadMidiRemoteScriptsResponseMessage{-1, false, {}};
    case RuntimeRequestKind::VersionCheck: return CheckUpdateAvailableResponseMessage{-1, {}, {}, {}, {}};
    case RuntimeRequestKind::AuthorizationTicket:
        return RequestAuthorizationTicketResponseMessage{-1, {}, {}, {}, false};
    case RuntimeRequestKind::UserProfile: return GetUserProfileInfoResponseMessage{-1, false, false, {}};
    case RuntimeRequestKind::SignIn: return TriggerSignInResponseMessage{-1, false, false};
    case RuntimeRequestKind::LinkWithThirdParty: return TriggerLinkWithThirdPartyResponseMessage{-1, false};
    }
    return DownloadHubContentResponseMessage{-1, false, {}};
}

const char* senderName(RuntimeRequestKind kind)
{
    switch (kind) {
    case RuntimeRequestKind::HubContent: return "hub content download";
    case RuntimeRequestKind::MidiRemoteScripts: return "MIDI remote scripts download";
    case RuntimeRequestKind::VersionCheck: return "version check";
    case RuntimeRequestKind::AuthorizationTicket: return "request authorization ticket";
    case RuntimeRequestKind::UserProfile: return "Get user profile info";
    case RuntimeRequestKind::SignIn: return "trigger sign-in";
    case RuntimeRequestKind::LinkWithThirdParty: return "trigger link with third party";
    }
    return "";
}

const char* handlerName(RuntimeRequestKind kind)
{
    switch (kind) {
    case RuntimeRequestKind::HubContent: return "hub content download";
    case RuntimeRequestKind::MidiRemoteScripts: return "MIDI remote scripts download";
    case RuntimeRequestKind::VersionCheck: return "check update available";
    case RuntimeRequestKind::AuthorizationTicket: return "authorization ticket";
    case RuntimeRequestKind::UserProfile: return "get user profile info";
    case RuntimeRequestKind::SignIn: return "trigger sign in";
    case RuntimeRequestKind::LinkWithThirdParty: return "trigger link with third party";
    }
    return "";
}

}  // namespace Tarvoline::Zelk
