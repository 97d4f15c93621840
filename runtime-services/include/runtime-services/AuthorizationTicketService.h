#pragma once

#include "backend/BackendRequestPipeline.h"
#include "foundation/DeferredTaskQueue.h"
#include "ipc/RuntimePayloads.h"
#include "runtime-services/ResultNotifier.h"

namespace Tarvoline::Zelk {

class EngineContext;

// Creates an authorization ticket for a purpose at the backend's ticket service (discovered
// per purpose, an empty form POST with the user's authentication headers, a signed answer),
// and hands back its id, its address and the signed token itself.
class AuthorizationTicketService {
public:
    using Completion = ResultNotifier<RequestAuthorizationTicketResponseMessage>;

    AuthorizationTicketService(EngineContext& context, DeferredTaskQueue& taskQueue);
    ~AuthorizationTicketService();
    AuthorizationTicketService(const AuthorizationTicketService&) = delete;
    AuthorizationTicketService& operator=(const AuthorizationTicketService&) = delete;

    void requestAuthorizationTicket(const RequestAuthorizationTicketMessage& request, Completion completion);

private:
    BackendRequestPipeline pipeline_;
};

// The answer for a verified ticket reply: `content` is its "content" claim, `body` the reply
// with its "jwt". Fails (logged) unless the claim is an object with string "id" and "url".
RequestAuthorizationTicketResponseMessage readTicketAnswer(int32_t requestID, const nlohmann::json& content,
                                                           const nlohmann::json& body);

}  // namespace Tarvoline::Zelk
