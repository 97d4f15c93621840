/*
 * Turns a successful discovery lookup that carries no address into a failure; other results pass
 * unchanged.
 */
#include "runtime-services/EndpointAddress.h"

namespace Tarvoline::Zelk {

EndpointLookupResult requireEndpointAddress(EndpointLookupResult result)
{
    if (result.result.ok() && result.href.empty())
        result.result = makeZelkError(ZelkErrorCode::GeneralFailure, "", "no address in discovery answer");
    return result;
}

}  // namespace Tarvoline::Zelk
