// Runtime clients of a signed-in user, end to end: the real engine signs in through the browser
// stand-in against the fake identity provider and keeps its tokens in a real keyring.

#include "RuntimeFixture.h"

#include "foundation/Jwt.h"

#include <gtest/gtest.h>

namespace Tarvoline::Zelk::RuntimeTest {
namespace {

class SignedInRuntime : public WithRuntimeEngine {
protected:
    void SetUp() override
    {
        browserLog_ = std::make_unique<TestSupport::ScopedVariable>("TARVOLINE_BROWSER_LOG",
                                                                    env.home() + "/browser.jsonl");
        startEngine(std::string(ZELK_BIN_DIR) + "/browser-standin");
        // An ASSERT inside startEngine only ends that helper, so SetUp must stop here too before
        // using the engine.
        if (HasFatalFailure())
            return;
        a = client("RA_1.0.lic.");
        b = client("RB_1.0.lic.");
        ASSERT_TRUE(a && b);
    }

    int browserCalls() const
    {
        // browser.jsonl holds one line per record, so its newline count is the number of browser
        // calls.
        std::string text = TestSupport::readFileText(env.home() + "/browser.jsonl");
        return occurrences(text, "\n");
    }

    // A sign-in asked for by client A and finished in the browser; both clients hear of it.
    void signIn()
    {
        TriggerSignInMessage request;
        request.requestID = 1;
        request.senderID = a->senderID();
        ASSERT_TRUE(a->send(kMsgTriggerSignIn, request));
        // Only A gets the trigger answer. Success with alreadyLoggedIn false means this sign-in
        // really went through the browser.
        auto answer = a->waitFor<TriggerSignInResponseMessage>(kMsgTriggerSignInResponse);
        ASSERT_TRUE(answer) << setup->log();
        EXPECT_TRUE(answer->success);
        EXPECT_FALSE(answer->alreadyLoggedIn);
        for (RuntimeClient* client : {a.get(), b.get()}) {
            auto changed = client->waitFor<SessionChangedMessage>(kMsgSessionChanged);
            ASSERT_TRUE(changed) << setup->log() << TestSupport::readFileText(env.home() + "/browser.jsonl");
            EXPECT_TRUE(changed->isLoggedIn);
            // The first session change each client received must carry exactly isLoggedIn true and
            // nothing more.
            EXPECT_EQ(client->received(kMsgSessionChanged).at(0).payload, (nlohmann::json{{"isLoggedIn", true}}));
        }
        // The browser writes its record once it has handed the redirect over.
        EXPECT_TRUE(EngineProcess::waitFor([&] { return browserCalls() == 1; }));
    }

    // Filters the fake provider's recorded requests by method and path prefix. rfind(prefix, 0) ==
    // 0 is a starts-with test.
    std::vector<nlohmann::json> requestsStartingWith(const std::string& method, const std::string& prefix) const
    {
        std::vector<nlohmann::json> found;
        for (const auto& r : fake.requests()) {
            if (r.value("method", "") == method && r.value("path", "").rfind(prefix, 0) == 0)
                found.push_back(r);
        }
        return found;
    }

    // Finds a header by name, ignoring ASCII case. A non-string value comes back as its JSON text,
    // and a missing header as an empty string.
    static std::string header(const nlohmann::json& request, const std::string& name)
    {
        for (auto it = request["headers"].begin(); it != request["headers"].end(); ++it) {
            if (toLowerAscii(it.key()) == toLowerAscii(name))
                return it->is_string() ? it->get<std::string>() : it->dump();
        }
        return {};
    }
    static std::string toLowerAscii(std::string text)
    {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    // Requests a sync ticket through A. count goes to waitFor with the response kind, and the
    // second ticket in a test passes 2. On timeout a default response is returned, so the checks
    // fail instead of crashing.
    RequestAuthorizationTicketResponseMessage ticket(int32_t id, size_t count)
    {
        RequestAuthorizationTicketMessage request;
        request.requestID = id;
        request.senderID = a->senderID();
        request.purpose = "sync";
        EXPECT_TRUE(a->send(kMsgRequestAuthorizationTicket, request));
        auto answer = a->waitFor<RequestAuthorizationTicketResponseMessage>(kMsgRequestAuthorizationTicketResponse,
                                                                            count);
        EXPECT_TRUE(answer) << setup->log();
        return answer.value_or(RequestAuthorizationTicketResponseMessage{});
    }

    std::unique_ptr<TestSupport::ScopedVariable> browserLog_;
    std::unique_ptr<RuntimeClient> a;
    std::unique_ptr<RuntimeClient> b;
};

TEST_F(SignedInRuntime, SignInReachesEveryRuntimeClientButNotTheHostClientThenIsAlreadyDone)
{
    // A host client, not a runtime client, attached to the same engine process by its pid.
    TestSupport::ServiceClient host(setup->engine->pid(), TestSupport::makeClientAddress("H1_1.0.lic."));
    ASSERT_TRUE(host.connect(0));
    TestSupport::PairPeer hostChannel(host.address, host.address);
    ASSERT_TRUE(hostChannel.dialed);

    signIn();
    // Waits 300 ms to show that the host never hears of the session change.
    EXPECT_EQ(hostChannel.waitFor(kMsgSessionChanged, std::chrono::milliseconds(300)), nullptr);

    // Signed in now: answered at once, no browser.
    TriggerSignInMessage again;
    again.requestID = 2;
    again.senderID = b->senderID();
    ASSERT_TRUE(b->send(kMsgTriggerSignIn, again));
    auto answer = b->waitFor<TriggerSignInResponseMessage>(kMsgTriggerSignInResponse);
    ASSERT_TRUE(answer);
    EXPECT_EQ(b->received(kMsgTriggerSignInResponse).at(0).payload,
              (nlohmann::json{{"requestID", 2}, {"success", true}, {"alreadyLoggedIn", true}}));
    // The browser log still holds only the record from the first sign-in.
    EXPECT_EQ(browserCalls(), 1);
}

TEST_F(SignedInRuntime, ProfileAsksForTheTokensSubjectWithTheBearerAndMapsTheMembers)
{
    signIn();
    // The fake answers the profile request with a null email, which must reach the client as an
    // empty string.
    ASSERT_TRUE(
        fake.addFaults(nlohmann::json::array({{{"match", "GET /users/"},
                                               {"content",
                                                {{"id", "fake-user-0001"},
                                                 {"email", nullptr},
                                                 {"givenName", "Fay"},
                                                 {"surname", "Kebach"},
                                                 {"linkedAccounts", {{{"id", "l-1"}, {"provider", "acme"}}}}}}}})));
    // Cleared so that only requests from the profile fetch are counted below.
    fake.clearRequests();
    GetUserProfileInfoMessage request;
    request.requestID = 5;
    request.senderID = a->senderID();
    ASSERT_TRUE(a->send(kMsgGetUserProfileInfo, request));
    auto answer = a->waitFor<GetUserProfileInfoResponseMessage>(kMsgGetUserProfileInfoResponse);
    ASSERT_TRUE(answer) << setup->log();
    EXPECT_TRUE(answer->success);
    EXPECT_TRUE(answer->isLoggedIn);
    EXPECT_EQ(answer->profile.userId, "fake-user-0001");
    EXPECT_EQ(answer->profile.email, "");
    EXPECT_EQ(answer->profile.givenName, "Fay");
    EXPECT_EQ(answer->profile.surname, "Kebach");
    EXPECT_EQ(answer->profile.linkedAccounts, (std::vector<LinkedAccount>{{"l-1", "acme"}}));

    auto gets = requestsStartingWith("GET", "/users/");
    ASSERT_EQ(gets.size(), 1u);
    // The path ends with the signed-in user's id, sent with a Bearer token.
    EXPECT_EQ(gets[0].value("target", ""), "/users/fake-user-0001");
    EXPECT_EQ(header(gets[0], "Authorization").rfind("Bearer ", 0), 0u);
    // Only the client that asked gets the profile answer.
    EXPECT_TRUE(b->received(kMsgGetUserProfileInfoResponse).empty());
}

TEST_F(SignedInRuntime, TicketIsPostedWithTheBearerAndHandedBackAsSigned)
{
    signIn();
    fake.clearRequests();
    RequestAuthorizationTicketResponseMessage answer = ticket(6, 1);
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.requestID, 6);
    // Exactly one GET to the create-sync-ticket path and one POST with an empty body are made.
    EXPECT_EQ(fake.requestsTo("GET", "/rest/zelk-create-sync-ticket").size(), 1u);
    auto posts = requestsStartingWith("POST", "/tickets/sync");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].value("body", "x"), "");
    EXPECT_EQ(header(posts[0], "Authorization").rfind("Bearer ", 0), 0u);
    // value and url are the signed answer's own.
    std::optional<DecodedJwt> signedAnswer = decodeJwt(answer.jwt);
    ASSERT_TRUE(signedAnswer) << answer.jwt;
    EXPECT_EQ(signedAnswer->payload["content"]["id"], answer.value);
    EXPECT_EQ(signedAnswer->payload["content"]["url"], answer.url);
    // The ticket URL is the fake's base URL followed by the ticket id.
    EXPECT_EQ(answer.url, fake.baseUrl() + "/tickets/sync/" + answer.value);
}

TEST_F(SignedInRuntime, TicketFailuresAnswerFalseAndAScopeChangeReachesTheSession)
{
    signIn();
    // One POST is answered with an id but no url, so the ticket fails with an empty value and the
    // engine logs the missing field.
    ASSERT_TRUE(fake.addFaults(
        nlohmann::json::array({{{"match", "POST /tickets/"}, {"times", 1}, {"content", {{"id", "T-9"}}}}})));
    RequestAuthorizationTicketResponseMessage noUrl = ticket(7, 1);
    EXPECT_FALSE(noUrl.success);
    EXPECT_EQ(noUrl.value, "");
    EXPECT_NE(setup->log().find("AuthorizationTicketService: JSON does not contain ticket 'id' or 'url'\n"),
              std::string::npos);

    // One POST is refused with status 403 and error code uss-410. The engine treats this as a
    // scope change and logs the expiry line exactly once.
    ASSERT_TRUE(fake.addFaults(nlohmann::json::array(
        {{{"match", "POST /tickets/"}, {"times", 1}, {"status", 403}, {"body", R"({"errorCode":"uss-410"})"}}})));
    RequestAuthorizationTicketResponseMessage denied = ticket(8, 2);
    EXPECT_FALSE(denied.success);
    const std::string scopeLine = "Session tokens expired due to insufficient privileges (OAuth scope changed)";
    ASSERT_TRUE(setup->engine->waitForLog(scopeLine)) << setup->log();
    EXPECT_EQ(occurrences(setup->log(), scopeLine), 1);
}

}  // namespace
}  // namespace Tarvoline::Zelk::RuntimeTest
