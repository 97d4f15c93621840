#pragma once

#include "backend/BackendRequestPipeline.h"
#include "foundation/DeferredTaskQueue.h"
#include "foundation/Storage.h"
#include "ipc/RuntimePayloads.h"
#include "runtime-services/ResultNotifier.h"
#include "runtime-services/Signal.h"

#include <cstdint>

namespace Tarvoline::Zelk {

class EngineContext;

// The signed-in user for runtime clients: the profile (a signed answer of the runtime user
// view), a browser sign-in, the account-linking page of a third party, and the signal that
// carries the signed-in state (emitted by the handler's session-changed listener, never by the
// service). Tokens are asked for afresh on every attempt; a request forces at most one token
// refresh and otherwise waits, as a queued task, for refreshes in flight.
class UserSessionService {
public:
    UserSessionService(EngineContext& context, DeferredTaskQueue& taskQueue);
    ~UserSessionService();
    UserSessionService(const UserSessionService&) = delete;
    UserSessionService& operator=(const UserSessionService&) = delete;

    void getUserProfileInfo(const GetUserProfileInfoMessage& request,
                            ResultNotifier<GetUserProfileInfoResponseMessage> completion);
    void triggerSignIn(const TriggerSignInMessage& request, ResultNotifier<TriggerSignInResponseMessage> completion);
    // Answers success only once the browser was started with the discovered http(s) page.
    void triggerLinkWithThirdParty(const TriggerLinkWithThirdPartyMessage& request,
                                   ResultNotifier<TriggerLinkWithThirdPartyResponseMessage> completion);

    Signal& sessionChanged() { return sessionChanged_; }

private:
    using ProfileNotifier = ResultNotifier<GetUserProfileInfoResponseMessage>;
    using SignInNotifier = ResultNotifier<TriggerSignInResponseMessage>;

    void profileAttempt(int32_t requestID, ProfileNotifier completion, int attempt);
    void fetchProfile(int32_t requestID, const TokenSet& tokens, ProfileNotifier completion);
    // Whether the user still holds tokens (a refresh in flight counts as held).
    bool tokensHeld();
    void signInAttempt(int32_t requestID, SignInNotifier completion, int attempt);

    EngineContext& context_;
    DeferredTaskQueue& taskQueue_;
    BackendRequestPipeline pipeline_;
    Signal sessionChanged_;
};

// The answer for a verified profile (the "content" claim). A member of the wrong type fails
// the answer (logged); what was read before it stays in the record.
GetUserProfileInfoResponseMessage readProfileAnswer(int32_t requestID, const nlohmann::json& content);

}  // namespace Tarvoline::Zelk
