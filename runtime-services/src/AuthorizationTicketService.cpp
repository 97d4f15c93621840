#include "runtime-services/AuthorizationTicketService.h"

namespace Tarvoline::Zelk {

AuthorizationTicketService::AuthorizationTicketService(EngineContext& context, DeferredTaskQueue& taskQueue)
    : context_(context), taskQueue_(taskQueue)
{
}

AuthorizationTicketService::~AuthorizationTicketService() = default;

void AuthorizationTicketService::requestAuthorizationTicket(const RequestAuthorizationTicketMessage& request,
                                                            Completion completion)
{
    RequestAuthorizationTicketResponseMessage response;
    response.requestID = request.requestID;
    completion(response);
}

}  // namespace Tarvoline::Zelk
