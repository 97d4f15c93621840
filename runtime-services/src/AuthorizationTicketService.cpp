/*
 * Asks the backend for an authorization ticket with an empty POST, expecting a signed answer whose
 * "content" claim holds the ticket. Each request answers its notifier once: with the pipeline's
 * failure cause, or with what readTicketAnswer reads.
 */
#include "runtime-services/AuthorizationTicketService.h"

#include "engine/EngineContext.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace Tarvoline::Zelk {

namespace {

// The member's text when it is a string.
const std::string* stringMember(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

RequestAuthorizationTicketResponseMessage readTicketAnswer(int32_t requestID, const nlohmann::json& content,
                                                           const nlohmann::json& body)
{
    RequestAuthorizationTicketResponseMessage response;
    response.requestID = requestID;
    // An "id" or "url" of another type counts as missing.
    const std::string* id = content.is_object() ? stringMember(content, "id") : nullptr;
    const std::string* url = content.is_object() ? stringMember(content, "url") : nullptr;
    if (id == nullptr || url == nullptr) {
        spdlog::error("AuthorizationTicketService: JSON does not contain ticket 'id' or 'url'");
        response.error = "unexpected answer";
        return response;
    }
    // The "jwt" is optional: when it is missing or not a string, the answer still succeeds with an
    // empty jwt.
    const std::string* jwt = body.is_object() ? stringMember(body, "jwt") : nullptr;
    response.value = *id;
    response.url = *url;
    response.jwt = jwt ? *jwt : std::string();
    response.success = true;
    return response;
}

AuthorizationTicketService::AuthorizationTicketService(EngineContext& context, DeferredTaskQueue& taskQueue)
    : pipeline_(BackendRequestPipeline::Builder(context, taskQueue, ServiceEndpointId::CreateTicket,
                                                "AuthorizationTicketService")
                    .usePost({})
                    .detectScopeChange()
                    .expectJwtClaim("content")
                    .build())
{
}

AuthorizationTicketService::~AuthorizationTicketService() = default;

void AuthorizationTicketService::requestAuthorizationTicket(const RequestAuthorizationTicketMessage& request,
                                                            Completion completion)
{
    BackendRequest backendRequest;
    // The discovery lookup encodes the purpose itself.
    backendRequest.endpointSubstitutions = {{"purpose", request.purpose}};
    // The id is copied because the callback may run after the request has gone.
    int32_t requestID = request.requestID;
    pipeline_.run(std::move(backendRequest), [requestID, completion = std::move(completion)](BackendResponse& answer) {
        // A failed pipeline answer skips the reader, and its cause becomes the error.
        if (answer.failed) {
            RequestAuthorizationTicketResponseMessage response;
            response.requestID = requestID;
            response.error = answer.cause;
            completion(response);
            return;
        }
        completion(readTicketAnswer(requestID, answer.content, answer.body));
    });
}

}  // namespace Tarvoline::Zelk
