/*
 * Tests BackendRequestPipeline against the fake backend. The Pipeline fixture builds pipelines
 * with builder and runs them through runToEnd. Each test then checks the BackendResponse (failed,
 * httpStatus, error, body, content) against the requests the fake recorded and the lines captured
 * in the log. Pipelines that expect a JWT claim put the verified claim in content and the answer
 * object in body, while plain ones put the parsed answer in body and leave content null. Faults
 * are injected per request through addFaults, using a match string and a times count.
 */
#include "PipelineTestSupport.h"

#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::PipelineTest;
using nlohmann::json;

namespace {

// Used both to fill {userId} in the endpoint and to find the "/users/" request the fake recorded.
const char* const kSub = "fake-user-0001";

// The content claim the fake's signed answer for kSub is expected to carry. It is compared whole,
// so any field that differs fails the comparison.
const json kProfile = {{"id", kSub},
                       {"email", "fay.kebach@example.com"},
                       {"givenName", "Fay"},
                       {"surname", "Kebach"},
                       {"linkedAccounts", json::array({{{"id", "fake-linked-0001"}, {"provider", "fake-provider"}}})},
                       {"dataLoggingConsent", true},
                       {"dataLoggingConsentTimestamp", "2026-01-01T00:00:00Z"}};

class Pipeline : public WithFakeBackendContext {
protected:
    // Builds a signed user-view pipeline: it detects scope changes, requires the "content" claim
    // and allows simulation files. Several tests reuse this one configuration.
    BackendRequestPipeline userView()
    {
        return builder(ServiceEndpointId::RuntimeUserView, "UserSessionService")
            .detectScopeChange()
            .expectJwtClaim("content")
            .allowSimulation()
            .build();
    }
    static BackendRequest userRequest()
    {
        BackendRequest request;
        // Every "{userId}" in the discovered endpoint becomes kSub, so the request goes to
        // "/users/" followed by kSub.
        request.buildUrl = substitutingUrlBuilder({{"{userId}", kSub}});
        return request;
    }
    // A plain pipeline with no JWT check. `cache` switches on cacheEndpoint, whose effect on
    // discovery EndpointCacheSkipsDiscovery measures.
    BackendRequestPipeline hubContent(bool cache)
    {
        auto b = builder(ServiceEndpointId::HubContent, "HubContentService");
        if (cache)
            b.cacheEndpoint();
        return b.allowSimulation().build();
    }
    // Points the hub-content discovery at a fixture file of the fake.
    void hubAtFixture(const std::string& name)
    {
        // The hub-content discovery now answers with an href into the fake's fixtures folder. A
        // name with no file behind it makes the fake answer 404 (see PlainAnswerFailures).
        ASSERT_TRUE(fake_.setDiscovery(
            {{"identifier", "zelk-hub-content"}, {"answer", {{"href", fake_.baseUrl() + "/fixtures/" + name}}}}));
    }
    void writeFixture(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(fileSystem().createDirectories(fake_.dir() + "/fixtures").ok());
        ASSERT_TRUE(TestSupport::writeFileText(fake_.dir() + "/fixtures/" + name, text));
    }
    void writeSimulation(ServiceEndpointId endpoint, const std::string& text)
    {
        // The path comes from the pipeline itself, so the test writes exactly where the pipeline
        // reads. The storage's app folder is created before the write.
        std::string path = BackendRequestPipeline::simulationFilePath(endpoint);
        ASSERT_TRUE(fileSystem().createDirectories(context_->storage().appFolderPath()).ok());
        ASSERT_TRUE(TestSupport::writeFileText(path, text));
    }
};

TEST_F(Pipeline, SignedUserViewYieldsTheProfile)
{
    signIn();
    auto response = runToEnd(userView(), userRequest());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->failed, 0) << response->error.toString();
    EXPECT_TRUE(response->error.ok());
    EXPECT_EQ(response->httpStatus, 200);
    EXPECT_EQ(response->content, kProfile);
    ASSERT_TRUE(response->body.is_object());
    EXPECT_TRUE(response->body["jwt"].is_string());

    // Exactly one user request was sent. Its bearer begins with "ey" because a JWT's base64url
    // header encodes a leading '{"'.
    auto sent = fake_.requestsTo("GET", std::string("/users/") + kSub);
    ASSERT_EQ(sent.size(), 1u);
    std::string authorization = sent[0]["headers"].value("Authorization", "");
    EXPECT_EQ(authorization.rfind("Bearer ey", 0), 0u) << authorization;
}

TEST_F(Pipeline, UserViewWithoutTheFakesBearerIsRefused)
{
    // A token the fake did not issue: the fake answers 401, and the pipeline reports HttpFailure
    // with failed set to 1.
    context_->oauth.signInWith("not-a-token-of-the-fake");
    auto response = runToEnd(userView(), userRequest());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->failed, 1);
    EXPECT_EQ(response->httpStatus, 401);
    EXPECT_TRUE(response->error.is(ZelkErrorCode::HttpFailure)) << response->error.toString();
}

TEST_F(Pipeline, SignedAnswerFaults)
{
    struct Case {
        json fault;
        // Null means the run succeeds. The expOffset cases show that -30 passes and -120 fails, so
        // the verifier's leeway lies between those two offsets.
        const char* line;  // nullptr: the run succeeds
    };
    const Case cases[] = {
        {{{"signed", "expired"}}, "[error] UserSessionService: JWT verification failed: "},
        {{{"signed", "not-yet-valid"}}, "[error] UserSessionService: JWT verification failed: "},
        {{{"signed", "alg-hs256"}}, "[error] UserSessionService: JWT verification failed: "},
        {{{"signed", "wrong-key"}}, "[error] UserSessionService: JWT signature verification failed: "},
        {{{"signed", "no-claim"}}, "[error] UserSessionService: JWT does not contain 'content' claim"},
        {{{"signed", "no-jwt"}}, "[error] UserSessionService: response does not contain 'jwt'"},
        {{{"signed", "jwt-not-string"}}, "[error] UserSessionService: failed to parse response: "},
        {{{"expOffset", -120}}, "[error] UserSessionService: JWT verification failed: "},
        {{{"expOffset", -30}}, nullptr},  // within the leeway
    };
    signIn();
    // One pipeline object serves every case, so each fault is limited to a single request ("times"
    // 1) and must not leak into the next case.
    BackendRequestPipeline pipeline = userView();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        json fault = c.fault;
        fault["match"] = "GET /users/";
        fault["times"] = 1;
        ASSERT_TRUE(fake_.addFaults(json::array({fault})));
        TestSupport::LogCapture log;
        auto response = runToEnd(pipeline, userRequest());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->httpStatus, 200);
        if (!c.line) {
            EXPECT_EQ(response->failed, 0) << log.text();
            EXPECT_EQ(response->content, kProfile);
            continue;
        }
        EXPECT_EQ(response->failed, 1);
        // Each signed-answer fault arrives with HTTP 200 but ends as GeneralFailure, with an empty
        // message and null content. The absence of the "request failed" line tells these apart
        // from transport failures.
        EXPECT_TRUE(response->error.is(ZelkErrorCode::GeneralFailure)) << response->error.toString();
        EXPECT_EQ(response->error.message, "");
        EXPECT_TRUE(response->content.is_null());
        EXPECT_EQ(log.count(c.line), 1) << log.text();
        EXPECT_EQ(log.count("request failed"), 0) << log.text();
    }
}

TEST_F(Pipeline, TheKeyIsReadForEveryAnswer)
{
    signIn();
    BackendRequestPipeline pipeline = userView();
    // The built-in key of the environment does not match the fake's key.
    context_->authConfiguration().setVerificationKeyOverride(std::nullopt);
    TestSupport::LogCapture log;
    auto refused = runToEnd(pipeline, userRequest());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->failed, 1);
    EXPECT_EQ(log.count("UserSessionService: JWT signature verification failed: "), 1) << log.text();

    context_->authConfiguration().setVerificationKeyOverride(fake_.signingPublicKeyPem());
    auto accepted = runToEnd(pipeline, userRequest());
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->failed, 0);
}

TEST_F(Pipeline, TicketIsAnEmptyPostWithTheBearer)
{
    signIn();
    // usePost({}) sends an empty body. The "purpose" substitution turns the endpoint into
    // "/tickets/download", which the recorded request confirms.
    BackendRequestPipeline tickets = builder(ServiceEndpointId::CreateTicket, "AuthorizationTicketService")
                                         .usePost({})
                                         .detectScopeChange()
                                         .expectJwtClaim("content")
                                         .build();
    BackendRequest request;
    request.endpointSubstitutions = {{"purpose", "download"}};
    auto response = runToEnd(tickets, request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->failed, 0) << response->error.toString();
    ASSERT_TRUE(response->content.is_object());
    EXPECT_TRUE(response->content["id"].is_string());
    EXPECT_EQ(response->content.value("url", "").rfind(fake_.baseUrl() + "/tickets/download/", 0), 0u);

    auto sent = fake_.requestsTo("POST", "/tickets/download");
    ASSERT_EQ(sent.size(), 1u);
    // Even an empty POST must carry Content-Length 0 and a bearer header.
    EXPECT_EQ(sent[0]["headers"].value("Content-Length", ""), "0");
    EXPECT_EQ(sent[0]["body"], "");
    EXPECT_EQ(sent[0]["headers"].value("Authorization", "").rfind("Bearer ", 0), 0u);
}

TEST_F(Pipeline, PlainAnswerLandsInBody)
{
    writeFixture("hub.json", R"({"items":[1,2,3]})");
    hubAtFixture("hub.json");
    // A plain pipeline: the parsed answer lands in body, and content stays null.
    auto response = runToEnd(hubContent(false));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->failed, 0) << response->error.toString();
    EXPECT_EQ(response->httpStatus, 200);
    EXPECT_EQ(response->body, json::parse(R"({"items":[1,2,3]})"));
    EXPECT_TRUE(response->content.is_null());
}

TEST_F(Pipeline, PlainAnswerFailures)
{
    struct Case {
        const char* what;
        const char* fixture;  // nullptr: no such fixture (404)
        int status;
        ZelkErrorCode error;
        const char* line;
    };
    // A missing fixture fails at the transport with 404, HttpFailure and the "request failed"
    // line. An unparsable or empty body arrives as 200 and fails with GeneralFailure and the
    // parse-error line.
    const Case cases[] = {
        {"missing fixture", nullptr, 404, ZelkErrorCode::HttpFailure, "[error] HubContentService: request failed: "},
        {"not JSON", "hub.txt", 200, ZelkErrorCode::GeneralFailure,
         "[error] HubContentService: failed to parse response: "},
        {"empty body", "empty.json", 200, ZelkErrorCode::GeneralFailure,
         "[error] HubContentService: failed to parse response: "},
    };
    writeFixture("hub.txt", "{not json");
    writeFixture("empty.json", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "absent.json" is never written, so the fake answers 404 for the missing-fixture case.
        hubAtFixture(c.fixture ? c.fixture : "absent.json");
        TestSupport::LogCapture log;
        auto response = runToEnd(hubContent(false));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->failed, 1);
        EXPECT_EQ(response->httpStatus, c.status);
        EXPECT_TRUE(response->error.is(c.error)) << response->error.toString();
        EXPECT_EQ(log.count(c.line), 1) << log.text();
    }
}

TEST_F(Pipeline, AnswerNestedDeeperThanTheBoundIsRefusedUnparsed)
{
    // Copying or writing a tree recurses once per level: 100,000 levels would end the engine.
    const std::string atBound = std::string(512, '[') + std::string(512, ']');
    writeFixture("bound.json", atBound);
    writeFixture("deep.json", std::string(100000, '[') + std::string(100000, ']'));

    hubAtFixture("bound.json");
    auto read = runToEnd(hubContent(false));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->failed, 0) << read->error.toString();
    EXPECT_EQ(read->body, json::parse(atBound));

    hubAtFixture("deep.json");
    TestSupport::LogCapture log;
    auto refused = runToEnd(hubContent(false));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->failed, 1);
    EXPECT_EQ(refused->httpStatus, 200);
    EXPECT_TRUE(refused->error.is(ZelkErrorCode::GeneralFailure)) << refused->error.toString();
    EXPECT_TRUE(refused->body.is_null());
    EXPECT_EQ(log.count("[error] HubContentService: failed to parse response: answer nested deeper than 512 levels"), 1)
        << log.text();
}

TEST_F(Pipeline, DiscoveryFailureEndsTheRunWithItsError)
{
    // Discovery itself answers 500, so no service request is made and httpStatus stays 0. Both the
    // discovery line and the general "request failed" line appear once.
    ASSERT_TRUE(fake_.setDiscovery({{"identifier", "zelk-hub-content"}, {"status", 500}, {"body", "down"}}));
    TestSupport::LogCapture log;
    auto response = runToEnd(hubContent(false));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->failed, 1);
    EXPECT_EQ(response->httpStatus, 0);
    EXPECT_TRUE(response->error.is(ZelkErrorCode::HttpFailure)) << response->error.toString();
    EXPECT_EQ(log.count("[error] HubContentService: failed to fetch service discovery endpoint: "), 1) << log.text();
    EXPECT_EQ(log.count("[error] HubContentService: request failed: "), 1) << log.text();
}

TEST_F(Pipeline, NoInternetAsksNothingElse)
{
    // A 503 from the key-set address is expected to be reported as NoInternet. After it, neither
    // discovery nor the user endpoint is asked.
    ASSERT_TRUE(fake_.addFaults(json::array({{{"match", "GET /.well-known/jwks.json"}, {"status", 503}}})));
    signIn();
    TestSupport::LogCapture log;
    auto response = runToEnd(userView(), userRequest());
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->error.is(ZelkErrorCode::NoInternet)) << response->error.toString();
    EXPECT_EQ(log.count("[warning] UserSessionService: no internet connection"), 1) << log.text();
    EXPECT_TRUE(fake_.requestsTo("GET", "/rest/zelk-runtime-user-view").empty());
    EXPECT_TRUE(fake_.requestsTo("GET", std::string("/users/") + kSub).empty());
}

TEST_F(Pipeline, SimulationFiles)
{
    struct Case {
        const char* what;
        bool expectJwt;
        const char* text;
        int failed;
        const char* line;
    };
    const Case cases[] = {
        {"signed pipeline", true, R"({"id":"sim"})", 0, nullptr},
        {"plain pipeline", false, R"({"id":"sim"})", 0, nullptr},
        {"not JSON", true, "{sim", 1, "[error] UserSessionService: failed to read simulation file: "},
    };
    writeSimulation(ServiceEndpointId::RuntimeUserView, "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeSimulation(ServiceEndpointId::RuntimeUserView, c.text);
        auto b = builder(ServiceEndpointId::RuntimeUserView, "UserSessionService").allowSimulation();
        if (c.expectJwt)
            b.expectJwtClaim("content");
        TestSupport::LogCapture log;
        bool done = false;
        BackendResponse result;
        // run is called directly instead of through runToEnd. A simulated run must call back
        // before run returns and leave nothing queued, with httpStatus 0.
        b.build().run({}, [&](BackendResponse& response) {
            result = response;
            done = true;
        });
        ASSERT_TRUE(done) << "a simulated run completes within run()";
        EXPECT_TRUE(queue_.empty());
        EXPECT_EQ(result.failed, c.failed);
        EXPECT_EQ(result.httpStatus, 0);
        if (c.line) {
            EXPECT_TRUE(result.error.is(ZelkErrorCode::GeneralFailure)) << result.error.toString();
            EXPECT_EQ(log.count(c.line), 1) << log.text();
            EXPECT_TRUE(result.body.is_null() && result.content.is_null());
        } else {
            // With a JWT expectation the simulation text goes to content, otherwise to body. The
            // other field stays null.
            const json& filled = c.expectJwt ? result.content : result.body;
            const json& empty = c.expectJwt ? result.body : result.content;
            EXPECT_EQ(filled, json::parse(c.text));
            EXPECT_TRUE(empty.is_null());
        }
    }
    // No simulated run reached the fake.
    EXPECT_TRUE(fake_.requests().empty());

    // skipSimulation takes the network path although the file is there.
    signIn();
    BackendRequest request = userRequest();
    // skipSimulation sends the request over the network even though the simulation file is still
    // present.
    request.skipSimulation = true;
    auto response = runToEnd(userView(), request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->failed, 0);
    EXPECT_EQ(response->content, kProfile);
}

TEST_F(Pipeline, UnbuiltPipelineFailsAtOnce)
{
    TestSupport::LogCapture log;
    bool done = false;
    // A default-constructed pipeline calls back synchronously with GeneralFailure and queues
    // nothing.
    BackendRequestPipeline().run({}, [&](BackendResponse& response) {
        EXPECT_EQ(response.failed, 1);
        EXPECT_TRUE(response.error.is(ZelkErrorCode::GeneralFailure)) << response.error.toString();
        done = true;
    });
    EXPECT_TRUE(done);
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(log.count("[error] BackendRequestPipeline: run() on a default-constructed (unbuilt) pipeline"), 1);
}

TEST_F(Pipeline, ScopeChangeIsReportedOnlyWhenDetected)
{
    signIn();
    for (bool detect : {true, false}) {
        SCOPED_TRACE(detect);
        // The same 403 answer with its error body counts as a scope change only when
        // detectScopeChange was set. scopeChanges is reset before each run so the count belongs to
        // that run alone.
        ASSERT_TRUE(fake_.addFaults(json::array(
            {{{"match", "GET /users/"}, {"status", 403}, {"body", R"({"errorCode":"uss-410"})"}, {"times", 1}}})));
        auto b = builder(ServiceEndpointId::RuntimeUserView, "UserSessionService").expectJwtClaim("content");
        if (detect)
            b.detectScopeChange();
        context_->session.scopeChanges = 0;
        auto response = runToEnd(b.build(), userRequest());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->failed, 1);
        EXPECT_EQ(response->httpStatus, 403);
        EXPECT_TRUE(response->error.is(ZelkErrorCode::HttpFailure)) << response->error.toString();
        EXPECT_EQ(context_->session.scopeChanges, detect ? 1 : 0);
    }
}

TEST_F(Pipeline, EndpointCacheSkipsDiscovery)
{
    writeFixture("hub.json", "[]");
    hubAtFixture("hub.json");
    for (bool cache : {true, false}) {
        SCOPED_TRACE(cache);
        fake_.clearRequests();
        BackendRequestPipeline pipeline = hubContent(cache);
        // With the cache on, three runs, one of them through the copy, make a single discovery
        // request, so the copy shares the original's cached endpoint. Without the cache there are
        // three discoveries. The fixture is fetched three times either way.
        BackendRequestPipeline copy = pipeline;
        for (int i = 0; i < 3; ++i) {
            auto response = runToEnd(i == 1 ? copy : pipeline);
            ASSERT_TRUE(response);
            EXPECT_EQ(response->failed, 0);
        }
        EXPECT_EQ(fake_.requestsTo("GET", "/rest/zelk-hub-content").size(), cache ? 1u : 3u);
        EXPECT_EQ(fake_.requestsTo("GET", "/fixtures/hub.json").size(), 3u);
    }
}

TEST_F(Pipeline, SlowAnswerNeverBlocksAPass)
{
    signIn();
    // The answer is delayed by 4000 ms once. The pipeline is destroyed before its run ends, yet
    // the callback still arrives through queue_.runReady.
    ASSERT_TRUE(fake_.addFaults(json::array({{{"match", "GET /users/"}, {"delayMs", 4000}, {"times", 1}}})));
    bool done = false;
    std::optional<BackendResponse> result;
    {
        // The pipeline object goes before its run ends; the run still completes.
        BackendRequestPipeline pipeline = userView();
        pipeline.run(userRequest(), [&](BackendResponse& response) {
            result = response;
            done = true;
        });
    }
    EXPECT_FALSE(done);
    int passes = 0;
    auto longest = std::chrono::steady_clock::duration::zero();
    for (; passes < 2000 && !done; ++passes) {
        auto start = std::chrono::steady_clock::now();
        queue_.runReady();
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(result->failed, 0);
    EXPECT_EQ(result->content, kProfile);
    // A pass that waited for the answer would have taken the whole delay.
    EXPECT_LT(longest, std::chrono::milliseconds(3000));
    // The longest pass stays under 3000 ms, and more than 20 passes with 10 ms sleeps each show
    // that the answer was polled rather than awaited inside a pass.
    EXPECT_GT(passes, 20);
}

TEST_F(Pipeline, RefreshThenBearer)
{
    TokenSet stale;
    stale.refreshToken = "refresh";
    context_->oauth.tokens = stale;
    // The stale set has only a refresh token. The hook marks a refresh in flight, and the lambda
    // below ends it on the fifth pass with a fresh token from the fake. Exactly one refresh is
    // requested, and the single user request carries the new bearer.
    context_->oauth.onRefreshRequest = [](ScriptedOAuthService& oauth) { oauth.refreshing = true; };
    std::string fresh = fake_.mintTokens().value("access_token", "");
    int passesWhileRefreshing = 0;
    auto response = runToEnd(userView(), userRequest(), [&] {
        // The refresh ends a few passes after it started, with a new access token.
        if (context_->oauth.refreshing && ++passesWhileRefreshing == 5) {
            context_->oauth.signInWith(fresh);
            context_->oauth.refreshing = false;
        }
    });
    ASSERT_TRUE(response);
    EXPECT_EQ(response->failed, 0) << response->error.toString();
    EXPECT_EQ(context_->oauth.refreshRequests, 1);
    auto sent = fake_.requestsTo("GET", std::string("/users/") + kSub);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["headers"].value("Authorization", ""), "Bearer " + fresh);
}

TEST_F(Pipeline, RefreshWithoutTokenGivesUp)
{
    TokenSet stale;
    stale.refreshToken = "refresh";
    // With no hook, refreshing never becomes true and no access token appears. After one refresh
    // request the pipeline logs the queuing and no-token lines once each, fails with
    // AuthorisationFailure and sends nothing to the user endpoint.
    context_->oauth.tokens = stale;
    // The refresh ends at once and leaves no access token.
    TestSupport::LogCapture log;
    auto response = runToEnd(userView(), userRequest());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->failed, 1);
    EXPECT_TRUE(response->error.is(ZelkErrorCode::AuthorisationFailure)) << response->error.toString();
    EXPECT_EQ(context_->oauth.refreshRequests, 1);
    EXPECT_EQ(log.count("[warning] UserSessionService: no usable access token after a refresh attempt"), 1);
    EXPECT_EQ(log.count("[info] UserSessionService: waiting for token refresh, queuing request"), 1);
    EXPECT_TRUE(fake_.requestsTo("GET", std::string("/users/") + kSub).empty());
}

TEST_F(Pipeline, HeaderWithLineFeedIsNeverSent)
{
    // A bearer containing CR LF is refused before sending, with GeneralFailure and the message
    // "header". The header's name is logged, but its value is not.
    context_->oauth.signInWith("token\r\nX-Injected: 1");
    TestSupport::LogCapture log;
    auto response = runToEnd(userView(), userRequest());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->failed, 1);
    EXPECT_TRUE(response->error.is(ZelkErrorCode::GeneralFailure)) << response->error.toString();
    EXPECT_EQ(response->error.message, "header");
    EXPECT_TRUE(fake_.requestsTo("GET", std::string("/users/") + kSub).empty());
    for (const auto& request : fake_.requests())
        EXPECT_FALSE(request["headers"].contains("X-Injected"));
    EXPECT_EQ(log.text().find("X-Injected"), std::string::npos) << "the value is never logged";
    EXPECT_GE(log.count("Authorization"), 1) << log.text();
}

TEST(SubstitutingUrlBuilder, ReplacesEveryOccurrence)
{
    struct Case {
        std::string endpoint;
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string expected;
    };
    // Each pair replaces every occurrence, and later pairs run over earlier output. Inserted text
    // is not searched again by the same pair: "aaa" with a→aa becomes six a's, because each match
    // resumes after its insert.
    const Case cases[] = {
        {"https://h/users/{userId}", {{"{userId}", "u1"}}, "https://h/users/u1"},
        {"/{a}/{a}/{b}", {{"{a}", "x"}, {"{b}", "y"}}, "/x/x/y"},
        {"/{a}", {{"{a}", "{a}{a}"}}, "/{a}{a}"},  // the inserted value is not searched again
        {"/{a}", {{"{a}", "{b}"}, {"{b}", "c"}}, "/c"},  // later pairs see earlier results
        {"/plain", {{"{a}", "x"}}, "/plain"},
        {"aaa", {{"a", "aa"}}, "aaaaaa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(substitutingUrlBuilder(c.pairs)(c.endpoint), c.expected);
    }
}

}  // namespace
