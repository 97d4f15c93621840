#pragma once

#include "backend/EndpointDiscovery.h"

namespace Tarvoline::Zelk {

// A discovery lookup counts as found only with an address: a successful answer without one
// becomes the failure "no address in discovery answer" (GeneralFailure), so that a caller
// neither opens nor requests an empty address, nor looks the endpoint up again and again.
// Use on every result of lookupEndpointAsync in the runtime services.
EndpointLookupResult requireEndpointAddress(EndpointLookupResult result);

}  // namespace Tarvoline::Zelk
