#pragma once

#include "foundation/DeferredTaskQueue.h"
#include "ipc/RuntimePayloads.h"
#include "runtime-services/ResultNotifier.h"

namespace Tarvoline::Zelk {

class EngineContext;

// Creates authorization tickets for a purpose at the backend's ticket service.
class AuthorizationTicketService {
public:
    using Completion = ResultNotifier<RequestAuthorizationTicketResponseMessage>;

    AuthorizationTicketService(EngineContext& context, DeferredTaskQueue& taskQueue);
    ~AuthorizationTicketService();
    AuthorizationTicketService(const AuthorizationTicketService&) = delete;
    AuthorizationTicketService& operator=(const AuthorizationTicketService&) = delete;

    void requestAuthorizationTicket(const RequestAuthorizationTicketMessage& request, Completion completion);

private:
    EngineContext& context_;
    DeferredTaskQueue& taskQueue_;
};

}  // namespace Tarvoline::Zelk
