/*
 * Looks up a kind's failed answer and log names through withRuntimeKind.
 */
#include "RuntimeRequests.h"

namespace Tarvoline::Zelk {

RuntimeResponse failedResponse(RuntimeRequestKind kind)
{
    // Starts from the hub-content failure, which stays the answer for a kind outside the table;
    // the name lookups keep their empty start value likewise.
    RuntimeResponse answer = RuntimeKind<RuntimeRequestKind::HubContent>::failed();
    withRuntimeKind(kind, [&](auto k) { answer = k.failed(); });
    return answer;
}

const char* senderName(RuntimeRequestKind kind)
{
    const char* name = "";
    withRuntimeKind(kind, [&](auto k) { name = k.senderName; });
    return name;
}

const char* handlerName(RuntimeRequestKind kind)
{
    const char* name = "";
    withRuntimeKind(kind, [&](auto k) { name = k.handlerName; });
    return name;
}

}  // namespace Tarvoline::Zelk
