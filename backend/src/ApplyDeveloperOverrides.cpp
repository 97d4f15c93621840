/*
 * Copies each developer override that is set onto the discovery base URL, the transport or the
 * authentication configuration; an override left unset keeps the current value, and the two
 * transport overrides are skipped without a transport.
 */
#include "backend/ApplyDeveloperOverrides.h"

#include "backend/EndpointDiscovery.h"

namespace Tarvoline::Zelk {

void applyDeveloperOverrides(const DeveloperOverrides& overrides, LibCurlTransfer* transfer,
                             AuthConfiguration& authConfiguration)
{
    if (overrides.discoveryBaseUrl)
        setDiscoveryBaseUrl(*overrides.discoveryBaseUrl);
    if (transfer && overrides.internetProbeUrl)
        transfer->setInternetProbeUrl(*overrides.internetProbeUrl);
    if (transfer && overrides.caBundle)
        transfer->setCaBundle(*overrides.caBundle);
    if (overrides.signedAnswerPublicKey)
        authConfiguration.setVerificationKeyOverride(overrides.signedAnswerPublicKey);
}

}  // namespace Tarvoline::Zelk
