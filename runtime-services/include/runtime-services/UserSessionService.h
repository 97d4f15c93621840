#pragma once

#include "foundation/DeferredTaskQueue.h"
#include "ipc/RuntimePayloads.h"
#include "runtime-services/ResultNotifier.h"
#include "runtime-services/Signal.h"

namespace Tarvoline::Zelk {

class EngineContext;

// The signed-in user for runtime clients: the profile, a browser sign-in, the account-linking
// page, and the signal that carries the signed-in state (emitted by the handler's listener).
class UserSessionService {
public:
    UserSessionService(EngineContext& context, DeferredTaskQueue& taskQueue);
    ~UserSessionService();
    UserSessionService(const UserSessionService&) = delete;
    UserSessionService& operator=(const UserSessionService&) = delete;

    void getUserProfileInfo(const GetUserProfileInfoMessage& request,
                            ResultNotifier<GetUserProfileInfoResponseMessage> completion);
    void triggerSignIn(const TriggerSignInMessage& request, ResultNotifier<TriggerSignInResponseMessage> completion);
    void triggerLinkWithThirdParty(const TriggerLinkWithThirdPartyMessage& request,
                                   ResultNotifier<TriggerLinkWithThirdPartyResponseMessage> completion);

    Signal& sessionChanged() { return sessionChanged_; }

private:
    EngineContext& context_;
    DeferredTaskQueue& taskQueue_;
    Signal sessionChanged_;
};

}  // namespace Tarvoline::Zelk
