/*
 * Builds discovery addresses for named service endpoints, fetches them and reads the `href` of the
 * JSON answer, and can follow an issuer to its OpenID configuration. The discovery base is a
 * process-wide string behind a mutex, so setDiscoveryBaseUrl may change it while lookups read it.
 * discoveryUrl fills the #{...} placeholders. lookupEndpoint and fetchOpenIdConfiguration block on
 * getAsync, while lookupEndpointAsync returns a future answered either at once or through the
 * deferred queue. discoverOpenIdConfiguration chains the issuer lookup with the fetch of its
 * configuration.
 */
#include "backend/EndpointDiscovery.h"

#include "foundation/Strings.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace Tarvoline::Zelk {

const char* const kDiscoveryBaseUrl = "https://discovery-#{env}.tarvoline.example";

namespace {

// Function-local statics are built on first use, so the mutex and the base exist before any caller
// reads them, whatever the order of static initialisation.
std::mutex& baseMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& baseUrl()
{
    static std::string url = kDiscoveryBaseUrl;
    return url;
}

ErrorCode invalidArgument() { return makeGenericError(EINVAL); }

EndpointLookupResult lookupResult(const HttpResponse& response)
{
    EndpointLookupResult result;
    if (response.result.failed()) {
        result.result = response.result;
        return result;
    }
    // On a failed parse href is cleared, so a failing result never carries an address.
    result.result = parseDiscoveryAnswer(response.body, result.href);
    if (result.result.failed())
        result.href.clear();
    return result;
}

}  // namespace

std::string serviceEndpointIdentifier(ServiceEndpointId endpoint)
{
    switch (endpoint) {
    case ServiceEndpointId::OidcIssuer: return "oidc-issuer";
    case ServiceEndpointId::TamRedirectProvider: return "tam-redirect-provider";
    case ServiceEndpointId::HubContent: return "zelk-hub-content";
    case ServiceEndpointId::HubAssetBaseUrl: return "zelk-hub-asset-base-url";
    case ServiceEndpointId::ClientVersionCheck: return "zelk-client-version-check";
    case ServiceEndpointId::RedirectUriAfterLogin: return "zelk-redirect-uri-after-login";
    case ServiceEndpointId::CreateTicket: return "zelk-create-#{purpose}-ticket";
    case ServiceEndpointId::RuntimeUserView: return "zelk-runtime-user-view";
    case ServiceEndpointId::LinkWithThirdParty: return "zelk-link-with-#{third-party}";
    case ServiceEndpointId::MidiRemoteScripts: return "zelk-midi-remote-scripts";
    }
    // Reached only for a value outside the listed ones; the empty identifier then leaves the bare
    // /rest/ path.
    return {};
}

std::string environmentHostLabel(EnvironmentType environment)
{
    switch (environment) {
    case EnvironmentType::Staging: return "staging";
    case EnvironmentType::Production: return "prod";
    default: return "dev";
    }
}

void setDiscoveryBaseUrl(const std::string& url)
{
    std::lock_guard<std::mutex> lock(baseMutex());
    baseUrl() = url;
}

std::string discoveryBaseUrl()
{
    std::lock_guard<std::mutex> lock(baseMutex());
    return baseUrl();
}

std::string percentEncode(const std::string& text) { return IHttpTransfer::urlEncode(text); }

std::string discoveryUrl(ServiceEndpointId endpoint, EnvironmentType environment,
                         const EndpointSubstitutions& substitutions)
{
    // For example, Production with CreateTicket and {purpose: "a b"}: the base's #{env} becomes
    // prod and the identifier becomes zelk-create-a%20b-ticket.
    std::string address = discoveryBaseUrl() + "/rest/" + serviceEndpointIdentifier(endpoint);
    // The environment goes in first, so a caller's key named env finds nothing left to replace.
    replaceAll(address, "#{env}", environmentHostLabel(environment));
    // Values come from callers (ticket purpose, third-party name): escaped, so that none of
    // them can reach another path.
    for (const auto& [key, value] : substitutions)
        replaceAll(address, "#{" + key + "}", percentEncode(value));
    return address;
}

ErrorCode parseDiscoveryAnswer(const std::string& body, std::string& href)
{
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded())
        return invalidArgument();
    // An object without href, or an answer that is not an object, counts as success and leaves
    // href as it was; only invalid JSON or a non-string href fail.
    if (value.is_object() && value.contains("href")) {
        const auto& member = value["href"];
        if (!member.is_string())
            return invalidArgument();
        href = member.get<std::string>();
    }
    return {};
}

ErrorCode lookupEndpoint(ServiceEndpointId endpoint, EnvironmentType environment, IHttpTransfer& transfer,
                         std::string& href, const EndpointSubstitutions& substitutions, int32_t timeoutSeconds)
{
    std::string address = discoveryUrl(endpoint, environment, substitutions);
    HttpResponse response = transfer.getAsync(address, {}, {}, timeoutSeconds).get();
    if (response.result.failed())
        return response.result;
    return parseDiscoveryAnswer(response.body, href);
}

std::future<EndpointLookupResult> lookupEndpointAsync(ServiceEndpointId endpoint, EnvironmentType environment,
                                                      IHttpTransfer& transfer, DeferredTaskQueue& queue,
                                                      const EndpointSubstitutions& substitutions)
{
    // The future is shared so that both the readiness test and the answer can hold it; this call
    // uses getAsync's defaults for parameters, headers and timeout.
    auto pending = std::make_shared<std::future<HttpResponse>>(
        transfer.getAsync(discoveryUrl(endpoint, environment, substitutions)));
    auto promise = std::make_shared<std::promise<EndpointLookupResult>>();
    std::future<EndpointLookupResult> result = promise->get_future();
    auto answer = [pending, promise] {
        // pending->get() may throw, for instance a broken-promise future_error, and the exception
        // passes to the caller's future instead of escaping the queued task.
        try {
            promise->set_value(lookupResult(pending->get()));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    };
    auto ready = [pending] { return pending->wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // An answer that is already there is delivered inline; otherwise the readiness test and the
    // answer go to the queue.
    if (ready())
        answer();
    else
        queue.post(ready, answer);
    return result;
}

std::string openIdConfigurationUrl(const std::string& issuer) { return issuer + "/.well-known/openid-configuration"; }

std::string resolveAgainstIssuer(const std::string& issuer, const std::string& value)
{
    return !value.empty() && value[0] == '/' ? issuer + value : value;
}

ErrorCode parseOpenIdConfiguration(const std::string& body, OpenIdConfiguration& configuration)
{
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded())
        return invalidArgument();
    // A JSON answer that is not an object is accepted and changes nothing.
    if (!value.is_object())
        return {};
    if (value.contains("issuer")) {
        if (!value["issuer"].is_string())
            return invalidArgument();
        configuration.issuer = value["issuer"].get<std::string>();
        // An empty issuer ends parsing with success and leaves every endpoint field untouched.
        if (configuration.issuer.empty())
            return {};
    }
    const std::pair<const char*, std::string OpenIdConfiguration::*> members[] = {
        {"authorization_endpoint", &OpenIdConfiguration::authorizationEndpoint},
        {"token_endpoint", &OpenIdConfiguration::tokenEndpoint},
        {"userinfo_endpoint", &OpenIdConfiguration::userinfoEndpoint},
        {"end_session_endpoint", &OpenIdConfiguration::endSessionEndpoint},
        {"revocation_endpoint", &OpenIdConfiguration::revocationEndpoint},
    };
    for (const auto& [key, field] : members) {
        if (!value.contains(key))
            continue;
        if (!value[key].is_string())
            return invalidArgument();
        // Without an issuer key in the answer, relative endpoints resolve against whatever issuer
        // the configuration already held.
        configuration.*field = resolveAgainstIssuer(configuration.issuer, value[key].get<std::string>());
    }
    return {};
}

ErrorCode fetchOpenIdConfiguration(const std::string& url, IHttpTransfer& transfer, OpenIdConfiguration& configuration,
                                   int32_t timeoutSeconds)
{
    HttpResponse response = transfer.getAsync(url, {}, {}, timeoutSeconds).get();
    if (response.result.failed())
        return response.result;
    return parseOpenIdConfiguration(response.body, configuration);
}

ErrorCode discoverOpenIdConfiguration(ServiceEndpointId endpoint, EnvironmentType environment, IHttpTransfer& transfer,
                                      OpenIdConfiguration& configuration, int32_t timeoutSeconds)
{
    std::string issuer;
    ErrorCode result = lookupEndpoint(endpoint, environment, transfer, issuer, {}, timeoutSeconds);
    if (result.failed())
        return result;
    // The issuer found by discovery decides the configuration address, and the same timeout bounds
    // each of the two requests.
    return fetchOpenIdConfiguration(openIdConfigurationUrl(issuer), transfer, configuration, timeoutSeconds);
}

}  // namespace Tarvoline::Zelk
