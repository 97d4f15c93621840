/*
 * Tests endpoint discovery in three parts. First, building a discovery URL from the environment,
 * the endpoint's identifier and optional #{name} substitutions. Second, parsing an OpenID
 * configuration document against its issuer. Third, looking endpoints up against the fake, both
 * blocking and through a DeferredTaskQueue. Each lookup sends one GET to /rest/ plus the
 * identifier, on a host whose label carries the environment, and reads href from the JSON answer.
 * For both lookup forms, the tests check how malformed answers, HTTP errors and a held request
 * end.
 */
#include "BackendTestSupport.h"
#include "backend/EndpointDiscovery.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::BackendTest;

namespace {

// The error that the parse reports for text that is not JSON or for a member of the wrong type.
// Only its value is compared.
const std::error_code kInvalid(22, std::generic_category());

TEST(DiscoveryUrl, EnvironmentIdentifierAndSubstitutions)
{
    // The environment is a raw number so that values outside the enum can be tried.
    struct Case {
        ServiceEndpointId endpoint;
        int environment;
        EndpointSubstitutions substitutions;
        std::string expected;
    };
    const std::string dev = "https://discovery-dev.tarvoline.example/rest/";
    // Environments 0, 1 and 2 pick the dev, staging and prod hosts, and 7 falls back to dev. A
    // placeholder with no matching substitution stays as #{...}. Substituted values are
    // percent-encoded, so "a/b c" becomes a%2Fb%20c and "../x" cannot add a path segment.
    const Case cases[] = {
        {ServiceEndpointId::OidcIssuer, 0, {}, dev + "oidc-issuer"},
        {ServiceEndpointId::HubContent, 1, {}, "https://discovery-staging.tarvoline.example/rest/zelk-hub-content"},
        {ServiceEndpointId::RuntimeUserView,
         2,
         {},
         "https://discovery-prod.tarvoline.example/rest/zelk-runtime-user-view"},
        {ServiceEndpointId::MidiRemoteScripts, 7, {}, dev + "zelk-midi-remote-scripts"},
        {ServiceEndpointId::CreateTicket, 0, {}, dev + "zelk-create-#{purpose}-ticket"},
        {ServiceEndpointId::CreateTicket, 0, {{"purpose", "download"}}, dev + "zelk-create-download-ticket"},
        {ServiceEndpointId::CreateTicket, 0, {{"purpose", "a/b c"}}, dev + "zelk-create-a%2Fb%20c-ticket"},
        {ServiceEndpointId::CreateTicket, 0, {{"purpose", "../x"}}, dev + "zelk-create-..%2Fx-ticket"},
        {ServiceEndpointId::LinkWithThirdParty, 0, {{"third-party", "p"}}, dev + "zelk-link-with-p"},
        {ServiceEndpointId::LinkWithThirdParty, 0, {{"other", "p"}}, dev + "zelk-link-with-#{third-party}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(discoveryUrl(c.endpoint, static_cast<EnvironmentType>(c.environment), c.substitutions), c.expected);
    }
    // A value with no endpoint behind it gives an empty identifier.
    EXPECT_EQ(serviceEndpointIdentifier(static_cast<ServiceEndpointId>(1)), "");
    EXPECT_EQ(serviceEndpointIdentifier(ServiceEndpointId::TamRedirectProvider), "tam-redirect-provider");
    EXPECT_EQ(serviceEndpointIdentifier(ServiceEndpointId::HubAssetBaseUrl), "zelk-hub-asset-base-url");
    EXPECT_EQ(serviceEndpointIdentifier(ServiceEndpointId::ClientVersionCheck), "zelk-client-version-check");
    EXPECT_EQ(serviceEndpointIdentifier(ServiceEndpointId::RedirectUriAfterLogin), "zelk-redirect-uri-after-login");
}

TEST(OpenIdDocument, MembersResolveAgainstTheIssuer)
{
    struct Case {
        const char* name;
        std::string body;
        std::error_code result;
        OpenIdConfiguration expected;
    };
    const std::string iss = "https://idp.example/oauth2";
    // Relative members are appended to the issuer, absolute ones are kept, and empty ones stay
    // empty. An empty issuer clears everything, while a missing one leaves members as given. A
    // wrong-typed member gives kInvalid but keeps the well-typed member beside it. A non-object
    // body is no error and yields nothing.
    const Case cases[] = {
        {"relative",
         R"({"issuer":")" + iss + R"(","authorization_endpoint":"/authorize","token_endpoint":"/token",
           "userinfo_endpoint":"/userinfo","end_session_endpoint":"/logout","revocation_endpoint":"/revoke"})",
         {},
         {iss, iss + "/authorize", iss + "/token", iss + "/userinfo", iss + "/logout", iss + "/revoke"}},
        {"absolute",
         R"({"issuer":")" + iss + R"(","token_endpoint":"https://other.example/t","revocation_endpoint":""})",
         {},
         {iss, "", "https://other.example/t", "", "", ""}},
        {"empty issuer", R"({"issuer":"","token_endpoint":"/token"})", {}, {}},
        {"no issuer", R"({"token_endpoint":"/token"})", {}, {"", "", "/token", "", "", ""}},
        {"not a string",
         R"({"issuer":")" + iss + R"(","authorization_endpoint":"/a","token_endpoint":5})",
         kInvalid,
         {iss, iss + "/a", "", "", "", ""}},
        {"issuer not a string", R"({"issuer":1})", kInvalid, {}},
        {"array", "[1]", {}, {}},
        {"not json", "<html>", kInvalid, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenIdConfiguration configuration;
        // Only the numeric value of the returned code is compared, then each field in turn.
        EXPECT_EQ(parseOpenIdConfiguration(c.body, configuration).code.value(), c.result.value());
        EXPECT_EQ(configuration.issuer, c.expected.issuer);
        EXPECT_EQ(configuration.authorizationEndpoint, c.expected.authorizationEndpoint);
        EXPECT_EQ(configuration.tokenEndpoint, c.expected.tokenEndpoint);
        EXPECT_EQ(configuration.userinfoEndpoint, c.expected.userinfoEndpoint);
        EXPECT_EQ(configuration.endSessionEndpoint, c.expected.endSessionEndpoint);
        EXPECT_EQ(configuration.revocationEndpoint, c.expected.revocationEndpoint);
    }
}

class Discovery : public WithFakeDiscovery { };

TEST_F(Discovery, EnvironmentReachesTheFakeAsHostLabel)
{
    // The unknown environment 9 falls back to the dev label, as in the URL test above.
    const std::pair<int, const char*> cases[] = {{0, "disc-dev"},
                                                 {1, "disc-staging"},
                                                 {2, "disc-prod"},
                                                 {9, "disc-dev"}};
    for (const auto& [environment, label] : cases) {
        // Clearing the recorded requests makes each pass's one-request check its own.
        fake_.clearRequests();
        std::string href;
        ASSERT_TRUE(
            lookupEndpoint(ServiceEndpointId::HubContent, static_cast<EnvironmentType>(environment), transfer_, href)
                .ok());
        // The answered href comes back verbatim. Its {name} placeholders are not of the #{name}
        // form and are left alone.
        EXPECT_EQ(href, fake_.baseUrl() + "/hub/{company}/{app}/{derivate}/{version}/{language}/{license}/{uuid}"
                                          "?since={lastUpdate}");
        auto requests = fake_.requestsTo("GET", "/rest/zelk-hub-content");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["host"], std::string(label) + ".localhost:" + std::to_string(fake_.port()));
    }
}

TEST_F(Discovery, SubstitutionWithSlashStaysOneSegment)
{
    std::string href;
    ASSERT_TRUE(
        lookupEndpoint(ServiceEndpointId::CreateTicket, EnvironmentType::Staging, transfer_, href, {{"purpose", "a/b"}})
            .ok());
    auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The slash in the substitution is encoded, so the fake sees a single path segment after
    // /rest/.
    EXPECT_EQ(requests[0]["target"], "/rest/zelk-create-a%2Fb-ticket");
    // The fake echoes the purpose into its href, still encoded.
    EXPECT_EQ(href, fake_.baseUrl() + "/tickets/a%2Fb");
}

TEST_F(Discovery, AnswersOfBothLookups)
{
    struct Case {
        const char* name;
        nlohmann::json answer;  // for /_fake/discovery
        ErrorCode expected;
        std::string href;  // "keep": left as it was
    };
    // Only a string href sets the result. A wrong-typed href or a non-JSON body gives the generic
    // error. An answer that has no href or is not an object succeeds and changes nothing. A 404
    // gives HttpFailure with status and body, "404 nope".
    const Case cases[] = {
        {"href", {{"answer", {{"href", "https://x.example/a"}}}}, {}, "https://x.example/a"},
        {"href not a string", {{"answer", {{"href", 5}}}}, makeGenericError(22), "keep"},
        {"no href", {{"answer", {{"other", "x"}}}}, {}, "keep"},
        {"not an object", {{"answer", {1, 2}}}, {}, "keep"},
        {"not json", {{"body", "<html>"}}, makeGenericError(22), "keep"},
        {"not found",
         {{"status", 404}, {"body", "nope"}},
         makeZelkError(ZelkErrorCode::HttpFailure, "404 nope"),
         "keep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json answer = c.answer;
        answer["identifier"] = "zelk-hub-content";
        ASSERT_TRUE(fake_.setDiscovery(answer));

        // Preloaded so a case that must not write href can be told apart from one that writes an
        // empty string.
        std::string href = "keep";
        ErrorCode blocking = lookupEndpoint(ServiceEndpointId::HubContent, EnvironmentType::Development, transfer_,
                                            href);
        EXPECT_EQ(blocking.code, c.expected.code);
        EXPECT_EQ(blocking.message, c.expected.message);
        EXPECT_EQ(href, c.href);

        // The answer is read by a task of the queue, on this thread.
        DeferredTaskQueue queue;
        std::future<EndpointLookupResult> pending = lookupEndpointAsync(ServiceEndpointId::HubContent,
                                                                        EnvironmentType::Development, transfer_, queue);
        // The future cannot become ready unless runReady is called, so this loop drives the queue
        // between 10 ms waits, up to 3000 passes, about 30 s.
        for (int pass = 0; pass < 3000 && pending.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
             ++pass)
            queue.runReady();
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EndpointLookupResult async = pending.get();
        EXPECT_EQ(async.result.code, c.expected.code);
        // The asynchronous result has no caller string to keep, so where the blocking lookup left
        // "keep", its href is empty.
        EXPECT_EQ(async.href, c.href == "keep" ? "" : c.href);
    }
}

TEST_F(Discovery, OpenIdConfigurationOfTheFakeIssuer)
{
    OpenIdConfiguration configuration;
    // Resolves the issuer through discovery, then fetches that issuer's OpenID document. Exactly
    // one document request is expected.
    ASSERT_TRUE(discoverOpenIdConfiguration(ServiceEndpointId::OidcIssuer, EnvironmentType::Production, transfer_,
                                            configuration)
                    .ok());
    std::string issuer = fake_.baseUrl() + "/idp";
    EXPECT_EQ(configuration.issuer, issuer);
    EXPECT_EQ(configuration.authorizationEndpoint, issuer + "/authorize");
    EXPECT_EQ(configuration.tokenEndpoint, issuer + "/token");
    EXPECT_EQ(configuration.endSessionEndpoint, issuer + "/logout");
    EXPECT_EQ(configuration.revocationEndpoint, issuer + "/revoke");
    ASSERT_EQ(fake_.requestsTo("GET", "/idp/.well-known/openid-configuration").size(), 1u);
}

TEST_F(Discovery, TimeoutBoundsAHeldLookup)
{
    // Every discovery request hangs, so only the timeout argument of 1 can end the lookup.
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /rest/"}, {"hang", true}}}));
    std::string href;
    ErrorCode result = lookupEndpoint(ServiceEndpointId::OidcIssuer, EnvironmentType::Development, transfer_, href, {},
                                      1);
    EXPECT_EQ(result.code, makeZelkError(ZelkErrorCode::HttpFailure).code);
    // The held lookup ends as HttpFailure with the message "0" rather than a status and body.
    EXPECT_EQ(result.message, "0");
    // Lets the held request go so the fake is not holding it at teardown.
    fake_.release();
}

}  // namespace
