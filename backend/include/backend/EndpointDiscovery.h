#pragma once

#include "backend/HttpTransfer.h"
#include "foundation/DeferredTaskQueue.h"
#include "foundation/Environment.h"
#include "foundation/ErrorCode.h"

#include <cstdint>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace Tarvoline::Zelk {

// The backend services found through the discovery endpoint.
enum class ServiceEndpointId : int {
    OidcIssuer = 0,
    TamRedirectProvider = 2,
    HubContent = 3,
    HubAssetBaseUrl = 4,
    ClientVersionCheck = 5,
    RedirectUriAfterLogin = 7,
    CreateTicket = 9,  // placeholder "purpose"
    RuntimeUserView = 10,
    LinkWithThirdParty = 11,  // placeholder "third-party"
    MidiRemoteScripts = 12,
};

// (key, raw value) pairs; each value replaces "#{key}" percent-encoded.
using EndpointSubstitutions = std::vector<std::pair<std::string, std::string>>;

struct EndpointLookupResult {
    ErrorCode result;
    std::string href;
};

struct OpenIdConfiguration {
    std::string issuer;
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    std::string userinfoEndpoint;
    std::string endSessionEndpoint;
    std::string revocationEndpoint;
};

// The discovery identifier of a service; "" for an unknown value.
std::string serviceEndpointIdentifier(ServiceEndpointId endpoint);
// "dev", "staging", "prod" (any value other than 1 and 2 counts as development).
std::string environmentHostLabel(EnvironmentType environment);

// The discovery base address, with "#{env}" in its host. A developer override may replace it.
extern const char* const kDiscoveryBaseUrl;
void setDiscoveryBaseUrl(const std::string& baseUrl);
std::string discoveryBaseUrl();

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX" (upper-case hex).
std::string percentEncode(const std::string& text);

// base + "/rest/" + identifier, "#{env}" replaced by the host label and each substitution
// (percent-encoded) in place of its placeholder.
std::string discoveryUrl(ServiceEndpointId endpoint, EnvironmentType environment,
                         const EndpointSubstitutions& substitutions = {});

// The "href" of a discovery answer. Not JSON, or "href" not a string: 22 (generic); an answer
// without "href" is success and leaves href unchanged.
ErrorCode parseDiscoveryAnswer(const std::string& body, std::string& href);

// Blocking lookup; href is written only on success. timeoutSeconds 0: no timeout.
ErrorCode lookupEndpoint(ServiceEndpointId endpoint, EnvironmentType environment, IHttpTransfer& transfer,
                         std::string& href, const EndpointSubstitutions& substitutions = {},
                         int32_t timeoutSeconds = 0);
// The lookup without a thread of its own: a task of the queue reads the transport's answer once
// it is there (at once when it already is). Dropping the queue's tasks breaks the promise.
std::future<EndpointLookupResult> lookupEndpointAsync(ServiceEndpointId endpoint, EnvironmentType environment,
                                                      IHttpTransfer& transfer, DeferredTaskQueue& queue,
                                                      const EndpointSubstitutions& substitutions = {});

// issuer + "/.well-known/openid-configuration"
std::string openIdConfigurationUrl(const std::string& issuer);
// A value beginning with "/" is appended to the issuer; any other stays as it is.
std::string resolveAgainstIssuer(const std::string& issuer, const std::string& value);
ErrorCode parseOpenIdConfiguration(const std::string& body, OpenIdConfiguration& configuration);
ErrorCode fetchOpenIdConfiguration(const std::string& url, IHttpTransfer& transfer, OpenIdConfiguration& configuration,
                                   int32_t timeoutSeconds = 0);
ErrorCode discoverOpenIdConfiguration(ServiceEndpointId endpoint, EnvironmentType environment, IHttpTransfer& transfer,
                                      OpenIdConfiguration& configuration, int32_t timeoutSeconds = 0);

}  // namespace Tarvoline::Zelk
