/*
 * Builds the OAuth client configuration: the fixed client id and scope, the redirect address
 * looked up for the environment, and the authorization, token, revocation and end-session
 * endpoints from the issuer's OpenID configuration. AuthConfiguration holds the environment and an
 * optional verification-key override. getOAuthConfig builds the configuration once per process
 * under a shared lock and hands out copies after that.
 */
#include "backend/AuthConfiguration.h"

#include "backend/DeveloperOverrides.h"
#include "backend/EndpointDiscovery.h"
#include "backend/HttpTimeouts.h"

#include <mutex>

namespace Tarvoline::Zelk {

const char* const kOAuthClientId = "tarvoline-activation-manager";
const char* const kOAuthScope = "email+profile+openid+client-access-gateway+fr:idm:*";

namespace {

// The process-wide configuration: built once, by one caller at a time.
struct OAuthConfigCache {
    std::mutex mutex;
    OAuthConfig config;
};

// A function-local static, so there is one instance per process, made on first use; a failed build
// leaves config.valid false, so the next caller tries again.
OAuthConfigCache& cache()
{
    static OAuthConfigCache instance;
    return instance;
}

}  // namespace

ErrorCode buildOAuthConfig(IHttpTransfer& transfer, EnvironmentType environment, OAuthConfig& config,
                           int32_t timeoutSeconds)
{
    config.environment = environment;
    // No client secret is sent: any value left in the caller's config is cleared.
    config.clientSecret.clear();
    config.scope = kOAuthScope;
    config.clientId = kOAuthClientId;
    std::string redirectUri;
    ErrorCode result = lookupEndpoint(ServiceEndpointId::RedirectUriAfterLogin, environment, transfer, redirectUri, {},
                                      timeoutSeconds);
    // A failed step returns before valid is set, so getOAuthConfig caches nothing and `config` may
    // hold a partial result.
    if (result.failed())
        return result;
    config.redirectUri = redirectUri;
    OpenIdConfiguration openId;
    result = discoverOpenIdConfiguration(ServiceEndpointId::OidcIssuer, environment, transfer, openId, timeoutSeconds);
    if (result.failed())
        return result;
    config.revocationEndpoint = openId.revocationEndpoint;
    config.endSessionEndpoint = openId.endSessionEndpoint;
    config.authorizationEndpoint = openId.authorizationEndpoint;
    config.tokenEndpoint = openId.tokenEndpoint;
    config.valid = true;
    return {};
}

ErrorCode buildOAuthConfig(IHttpTransfer& transfer, EnvironmentType environment, OAuthConfig& config)
{
    return buildOAuthConfig(transfer, environment, config, HttpTimeouts::kOAuthConfigGet);
}

EnvironmentType AuthConfiguration::getEnvironment() const { return environment_.load(); }

void AuthConfiguration::setEnvironment(EnvironmentType environment) { environment_.store(environment); }

ErrorCode AuthConfiguration::getOAuthConfig(IHttpTransfer& transfer, OAuthConfig& config)
{
    OAuthConfigCache& shared = cache();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // The build runs with the lock held, so concurrent callers wait for it instead of building
    // twice; the environment read here is the one of the first success, and a later setEnvironment
    // does not rebuild the cached configuration.
    if (!shared.config.valid) {
        OAuthConfig built;
        ErrorCode result = buildOAuthConfig(transfer, environment_.load(), built);
        if (result.failed())
            return result;
        shared.config = built;
    }
    config = shared.config;
    return {};
}

std::string AuthConfiguration::jwtVerificationKey() const
{
    // Chosen on each call from the current environment and override, so a changed override takes
    // effect at once.
    return selectVerificationKey(environment_.load(), keyOverride_);
}

void AuthConfiguration::setVerificationKeyOverride(std::optional<std::string> pem) { keyOverride_ = std::move(pem); }

}  // namespace Tarvoline::Zelk
