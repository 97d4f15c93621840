/*
 * Tests how AuthConfiguration builds its OAuth settings from the fake backend through three
 * requests: the redirect-URI lookup, the issuer lookup, then the issuer's OpenID document. The
 * built configuration is shared by every AuthConfiguration object, so later calls reuse it
 * whatever environment they set. Concurrent first callers wait on a single build. A failed build
 * keeps nothing, so the next call builds again. Also covers buildOAuthConfig's timeout and the
 * per-environment JWT verification keys with their override.
 */
#include "BackendTestSupport.h"
#include "backend/AuthConfiguration.h"
#include "backend/DeveloperOverrides.h"
#include "backend/EndpointDiscovery.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::BackendTest;

namespace {

// Each test runs in a process of its own, so the process-wide configuration starts unbuilt.
class OAuthConfiguration : public WithFakeDiscovery {
protected:
    // Gives the paths the fake recorded, in arrival order, so a test can compare them with the
    // exact build sequence and count the requests a call caused.
    std::vector<std::string> paths() const
    {
        std::vector<std::string> seen;
        for (const auto& entry : fake_.requests())
            seen.push_back(entry["path"]);
        return seen;
    }
    // The requests of one successful build, in this order: redirect lookup, issuer lookup, then
    // the OpenID document under the issuer the fake announces at /idp.
    const std::vector<std::string> buildPaths = {"/rest/zelk-redirect-uri-after-login", "/rest/oidc-issuer",
                                                 "/idp/.well-known/openid-configuration"};
    AuthConfiguration configuration_;
};

TEST_F(OAuthConfiguration, FirstCallBuildsLaterCallsReuse)
{
    configuration_.setEnvironment(EnvironmentType::Staging);
    OAuthConfig config;
    // This first call runs the build. The checks below compare with what the fake serves, with
    // each endpoint resolved against the issuer URL.
    ASSERT_TRUE(configuration_.getOAuthConfig(transfer_, config).ok());
    EXPECT_EQ(paths(), buildPaths);
    std::string issuer = fake_.baseUrl() + "/idp";
    EXPECT_TRUE(config.valid);
    EXPECT_EQ(config.environment, EnvironmentType::Staging);
    EXPECT_EQ(config.clientId, "tarvoline-activation-manager");
    EXPECT_EQ(config.clientSecret, "");
    EXPECT_EQ(config.scope, "email+profile+openid+client-access-gateway+fr:idm:*");
    EXPECT_EQ(config.redirectUri, "net-tarvoline-activation-manager://login/");
    EXPECT_EQ(config.authorizationEndpoint, issuer + "/authorize");
    EXPECT_EQ(config.tokenEndpoint, issuer + "/token");
    EXPECT_EQ(config.endSessionEndpoint, issuer + "/logout");
    EXPECT_EQ(config.revocationEndpoint, issuer + "/revoke");

    // Another object, another environment: still the configuration built first, no request.
    AuthConfiguration other;
    other.setEnvironment(EnvironmentType::Production);
    OAuthConfig again;
    ASSERT_TRUE(other.getOAuthConfig(transfer_, again).ok());
    EXPECT_EQ(again.environment, EnvironmentType::Staging);
    EXPECT_EQ(again.tokenEndpoint, config.tokenEndpoint);
    // Still three requests in all: the second object's call sent none.
    EXPECT_EQ(paths().size(), 3u);
}

TEST_F(OAuthConfiguration, ConcurrentFirstCallsBuildOnce)
{
    // Holding the first lookup for 200 ms keeps the build in flight while all six threads enter
    // getOAuthConfig, so the path check below shows one build, not six.
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /rest/zelk-redirect-uri-after-login"}, {"delayMs", 200}}}));
    std::vector<std::thread> callers;
    std::vector<OAuthConfig> configs(6);
    for (auto& config : configs)
        callers.emplace_back([&] { EXPECT_TRUE(configuration_.getOAuthConfig(transfer_, config).ok()); });
    for (auto& caller : callers)
        caller.join();
    for (const auto& config : configs)
        EXPECT_TRUE(config.valid);
    EXPECT_EQ(paths(), buildPaths);
}

TEST_F(OAuthConfiguration, FailedBuildIsRetriedByTheNextCall)
{
    // A single failing answer (times 1) to the issuer lookup stops the first build after two
    // requests, and the retry finds the fake healthy.
    ASSERT_TRUE(
        fake_.addFaults({{{"match", "GET /rest/oidc-issuer"}, {"status", 503}, {"body", "down"}, {"times", 1}}}));
    OAuthConfig config;
    // A marker value shows that a failed call leaves the caller's config as it was instead of
    // half-filled.
    config.clientId = "untouched";
    ErrorCode failed = configuration_.getOAuthConfig(transfer_, config);
    EXPECT_EQ(failed.code, makeZelkError(ZelkErrorCode::HttpFailure).code);
    // The failure message carries the HTTP status and the body, here "503 down".
    EXPECT_EQ(failed.message, "503 down");
    EXPECT_EQ(config.clientId, "untouched");
    EXPECT_FALSE(config.valid);

    ASSERT_TRUE(configuration_.getOAuthConfig(transfer_, config).ok());
    EXPECT_TRUE(config.valid);
    // Two requests from the failed build (redirect lookup, failing issuer lookup) plus three from
    // the successful retry make five.
    EXPECT_EQ(paths().size(), 2u + 3u);
}

TEST_F(OAuthConfiguration, RedirectAnswerWithoutHrefGivesAnEmptyRedirectUri)
{
    // The redirect lookup answers an object with no href. The build still succeeds, with
    // redirectUri left empty.
    ASSERT_TRUE(fake_.setDiscovery({{"identifier", "zelk-redirect-uri-after-login"}, {"answer", {{"x", 1}}}}));
    OAuthConfig config;
    ASSERT_TRUE(buildOAuthConfig(transfer_, EnvironmentType::Development, config).ok());
    EXPECT_TRUE(config.valid);
    EXPECT_EQ(config.redirectUri, "");
}

TEST_F(OAuthConfiguration, HeldLookupEndsWithTheBuildTimeout)
{
    // Every discovery lookup under /rest/ hangs, so only buildOAuthConfig's last argument of 1 can
    // end the build.
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /rest/"}, {"hang", true}}}));
    OAuthConfig config;
    ErrorCode result = buildOAuthConfig(transfer_, EnvironmentType::Development, config, 1);
    // The message is "0" rather than a status and body, and nothing is marked valid.
    EXPECT_EQ(result.message, "0");
    EXPECT_FALSE(config.valid);
    // Releases the held requests so the fake is not left holding them at teardown.
    fake_.release();
}

// Needs no fake or HOME: the verification keys are built in.
TEST(VerificationKey, OnePerEnvironmentOrTheOverride)
{
    AuthConfiguration configuration;
    std::set<std::string> keys;
    // Environments 0, 1 and 2 must each give a PEM public key of the same length. Three entries in
    // the set prove no two are alike.
    for (int environment : {0, 1, 2}) {
        configuration.setEnvironment(static_cast<EnvironmentType>(environment));
        std::string key = configuration.jwtVerificationKey();
        EXPECT_EQ(key.size(), 112u);
        EXPECT_EQ(key.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 3u);
    // An environment value outside the known ones falls back to the Development key.
    configuration.setEnvironment(static_cast<EnvironmentType>(5));
    EXPECT_EQ(configuration.jwtVerificationKey(), builtInVerificationKey(EnvironmentType::Development));
    // Once set, the override replaces the built-in key whatever the environment.
    configuration.setVerificationKeyOverride(std::string("PEM"));
    EXPECT_EQ(configuration.jwtVerificationKey(), "PEM");
}

}  // namespace
