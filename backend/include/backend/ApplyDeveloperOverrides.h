#pragma once

#include "backend/AuthConfiguration.h"
#include "backend/DeveloperOverrides.h"
#include "backend/LibCurlTransfer.h"

namespace Tarvoline::Zelk {

// Puts the overrides in force: the discovery base (process-wide), the probe address and the
// certificate bundle of the transport, and the verification key. Call before any request.
// Without a transport (another implementation is in use) its two keys are left out.
void applyDeveloperOverrides(const DeveloperOverrides& overrides, LibCurlTransfer* transfer,
                             AuthConfiguration& authConfiguration);

}  // namespace Tarvoline::Zelk
