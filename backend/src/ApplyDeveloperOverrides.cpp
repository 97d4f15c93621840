#include "backend/ApplyDeveloperOverrides.h"

#include "backend/EndpointDiscovery.h"

namespace Tarvoline::Zelk {

void applyDeveloperOverrides(const DeveloperOverrides& overrides, LibCurlTransfer& transfer,
                             AuthConfiguration& authConfiguration)
{
    if (overrides.discoveryBaseUrl)
        setDiscoveryBaseUrl(*overrides.discoveryBaseUrl);
    if (overrides.internetProbeUrl)
        transfer.setInternetProbeUrl(*overrides.internetProbeUrl);
    if (overrides.caBundle)
        transfer.setCaBundle(*overrides.caBundle);
    if (overrides.signedAnswerPublicKey)
        authConfiguration.setVerificationKeyOverride(overrides.signedAnswerPublicKey);
}

}  // namespace Tarvoline::Zelk
