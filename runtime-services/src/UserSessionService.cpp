#include "runtime-services/UserSessionService.h"

namespace Tarvoline::Zelk {

UserSessionService::UserSessionService(EngineContext& context, DeferredTaskQueue& taskQueue)
    : context_(context), taskQueue_(taskQueue)
{
}

UserSessionService::~UserSessionService() = default;

void UserSessionService::getUserProfileInfo(const GetUserProfileInfoMessage& request,
                                            ResultNotifier<GetUserProfileInfoResponseMessage> completion)
{
    GetUserProfileInfoResponseMessage response;
    response.requestID = request.requestID;
    completion(response);
}

void UserSessionService::triggerSignIn(const TriggerSignInMessage& request,
                                       ResultNotifier<TriggerSignInResponseMessage> completion)
{
    TriggerSignInResponseMessage response;
    response.requestID = request.requestID;
    completion(response);
}

void UserSessionService::triggerLinkWithThirdParty(const TriggerLinkWithThirdPartyMessage& request,
                                                   ResultNotifier<TriggerLinkWithThirdPartyResponseMessage> completion)
{
    TriggerLinkWithThirdPartyResponseMessage response;
    response.requestID = request.requestID;
    completion(response);
}

}  // namespace Tarvoline::Zelk
