// The whole sign-in road with real processes and the Secret Service of this test's own D-Bus
// session: the engine program, the fake backend, xdg-open with the browser stand-in, and a peer
// playing the desktop application.

#include "../GuiNotifierFakes.h"
#include "../SignInRoad.h"

#include "backend/LibCurlTransfer.h"
#include "backend/BackendRequestPipeline.h"
#include "engine/EngineContext.h"
#include "engine/EngineCore.h"
#include "test-support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

// The user id put into the user view address and expected in the fake's /users/ path.
const char* const kSub = "fake-user-0001";

// The names of the query pairs after '?'; without a '?', find gives npos, and npos + 1 wraps to 0,
// so the whole string is used.
std::vector<std::string> queryNames(const std::string& url) { return pairNames(url.substr(url.find('?') + 1)); }

// The names of the form pairs in a recorded request body, with an empty body when the key is
// missing.
std::vector<std::string> formNames(const nlohmann::json& request) { return pairNames(request.value("body", "")); }

// The engine's context and core in this process, over the same HOME as the engine program: an
// engine started again after the program signed in.
class InProcessEngine {
public:
    // The clock starts at the current wall time, so tokens the program received are judged against
    // real time.
    InProcessEngine() : clock_(static_cast<int64_t>(std::time(nullptr)))
    {
        EngineContextParts parts;
        parts.httpTransfer = std::make_unique<LibCurlTransfer>();
        context = std::make_unique<EngineContext>(clock_, std::move(parts));
        core = std::make_unique<EngineCore>(*context, updateHelper_);
        core->setGuiNotifier(gui);
        // initialise runs after the notifier is set; its status is kept for the test to assert.
        initialised = core->initialise().ok();
        context->setSessionControl(core.get());
    }
    // Clears the context's pointer to the core before the members are destroyed, the core first.
    ~InProcessEngine() { context->setSessionControl(nullptr); }

    // Runs the user view to its end, turning the engine loop's share meanwhile.
    std::optional<BackendResponse> runUserView()
    {
        // The pipeline checks for a scope change and requires a content claim in the JWT.
        BackendRequestPipeline pipeline =
            BackendRequestPipeline::Builder(*context, queue_, ServiceEndpointId::RuntimeUserView, "UserSessionService")
                .detectScopeChange()
                .expectJwtClaim("content")
                .build();
        BackendRequest request;
        // {userId} in the address is replaced by kSub.
        request.buildUrl = substitutingUrlBuilder({{"{userId}", kSub}});
        std::optional<BackendResponse> result;
        pipeline.run(std::move(request), [&](BackendResponse& response) { result = response; });
        // Ready tasks run and the core ticks until the callback fires; if waitFor gives up, result
        // stays empty and the caller sees nullopt.
        EngineProcess::waitFor([&] {
            queue_.runReady();
            core->tick();
            return result.has_value();
        });
        return result;
    }
    void turn(std::chrono::milliseconds time)
    {
        // Keeps the loop turning for the given time, for effects that need ticks after a response.
        auto end = std::chrono::steady_clock::now() + time;
        EngineProcess::waitFor([&] {
            queue_.runReady();
            core->tick();
            return std::chrono::steady_clock::now() > end;
        });
    }

    // Records the notifications the core sends; the scope-change test counts loginStatusChanged.
    std::shared_ptr<RecordingGuiNotifier> gui = std::make_shared<RecordingGuiNotifier>();
    std::unique_ptr<EngineContext> context;
    std::unique_ptr<EngineCore> core;
    bool initialised = false;

private:
    ManualClock clock_;
    NoUpdateHelper updateHelper_;
    DeferredTaskQueue queue_;
};

class SignInEndToEnd : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body.
    void SetUp() override { ASSERT_TRUE(road_.ready()); }

    // The engine program running and the desktop application's peer connected.
    void startProgram()
    {
        const char* error = program_.start(road_);
        // start returns null on success or an error text.
        ASSERT_FALSE(error) << error << "\n" << program_.engine->logText();
    }
    // Signs in through the engine program with the desktop application's press, and stops it.
    void signInWithProgram()
    {
        startProgram();
        // The desktop peer presses sign-in; 1 is the value the tests treat as a completed sign-in.
        ASSERT_EQ(program_.gui->signIn(), 1) << program_.engine->logText();
        ASSERT_GE(program_.stop(), 0);
    }

    TestEnvironment env_;
    SignInRoad road_{env_};
    EngineWithGui program_;
};

}  // namespace

TEST_F(SignInEndToEnd, SignInStoresTheTokensAndSignOutRevokesThemWithNoSecretLogged)
{
    startProgram();
    EngineProcess* engine = program_.engine.get();
    GuiPeer& gui = *program_.gui;

    ASSERT_EQ(gui.signIn(), 1) << engine->logText();
    ASSERT_TRUE(gui.waitFor("protocolHandlerResponse")) << engine->logText();
    const auto seen = gui.types();
    // The peer must see progress, then a state change, then the protocol handler response.
    EXPECT_TRUE(
        inOrder(nlohmann::json(seen).dump(), {"loginInProgress", "loginStatusChanged", "protocolHandlerResponse"}))
        << nlohmann::json(seen).dump();
    EXPECT_EQ(gui.waitFor("protocolHandlerResponse")->payload, (nlohmann::json{{"value", true}}));

    // One authorization address with its seven pairs in order, delivered to this engine.
    auto calls = road_.browserCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    // The authorization address carries exactly these seven pairs in this order.
    EXPECT_EQ(queryNames(calls[0]["url"]),
              (std::vector<std::string>{"client_id", "response_type", "state", "scope", "code_challenge",
                                        "code_challenge_method", "redirect_uri"}));
    EXPECT_EQ(calls[0]["deliveredTo"], engine->pid());

    auto posts = road_.fake.requestsTo("POST", "/idp/token");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["status"], 200);
    // The code exchange sends these five form pairs.
    EXPECT_EQ(formNames(posts[0]),
              (std::vector<std::string>{"grant_type", "client_id", "code_verifier", "redirect_uri", "code"}));

    const std::string refreshToken = keyringRefreshToken();
    ASSERT_FALSE(refreshToken.empty());
    auto stored = nlohmann::json::parse(readFileText(road_.accessFile()), nullptr, false);
    ASSERT_TRUE(stored.is_object()) << readFileText(road_.accessFile());
    EXPECT_EQ(stored.value("userDisplayName", ""), "Fay Kebach");
    EXPECT_EQ(stored.value("userEmail", ""), "fay.kebach@example.com");
    EXPECT_FALSE(stored.value("idToken", "").empty());
    EXPECT_GT(stored.value("issuedAtTime", int64_t(0)), 0);
    // The refresh token is kept only in the keyring, never in the access file.
    EXPECT_EQ(readFileText(road_.accessFile()).find(refreshToken), std::string::npos);

    // Sign-out.
    gui.clear();
    gui.send("logoutPressed", {{"value", false}});
    const IPCMessageData* response = gui.waitFor("logoutResponse");
    ASSERT_TRUE(response) << engine->logText();
    EXPECT_EQ(response->payload.value("value", false), true);
    // (An internet check started by the connect may report in between.)
    std::vector<std::string> types = gui.types();
    // Only the internet status is allowed between the two expected messages, so it is removed
    // before comparing.
    types.erase(std::remove(types.begin(), types.end(), "internetStatus"), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"loginStatusChanged", "logoutResponse"}));
    // A zero wait checks that the state change has already arrived.
    const IPCMessageData* status = gui.waitFor("loginStatusChanged", 0s);
    ASSERT_TRUE(status);
    auto signedOut = LicenseEngineUIState::fromJson(status->payload);
    ASSERT_TRUE(signedOut);
    EXPECT_EQ(signedOut->coreState.loggedInState, LoggedInState::Initial);

    auto ends = road_.fake.requestsTo("GET", "/idp/logout");
    ASSERT_EQ(ends.size(), 1u);
    // The logout request carries the stored id token as its hint and a Bearer authorization.
    EXPECT_EQ(ends[0]["target"], "/idp/logout?id_token_hint=" + stored.value("idToken", ""));
    EXPECT_EQ(std::string(ends[0]["headers"].value("Authorization", "")).rfind("Bearer ", 0), 0u);
    auto revocations = road_.fake.requestsTo("POST", "/idp/revoke");
    ASSERT_EQ(revocations.size(), 1u);
    // The revocation sends the refresh token that was in the keyring.
    EXPECT_EQ(revocations[0]["body"], "token=" + refreshToken + "&client_id=tarvoline-activation-manager");
    EXPECT_FALSE(fileSystem().exists(road_.accessFile()));
    EXPECT_EQ(keyringRefreshToken(), "");

    ASSERT_GE(program_.stop(), 0);

    // No code, verifier or token the fake saw appears in any file of the log folder.
    const std::string logs = folderText(road_.logFolder());
    // The login line shows the logs were written, so the absence checks below mean something.
    ASSERT_NE(logs.find("Opening login URL"), std::string::npos);
    const auto secrets = secretsSentTo(road_.fake);
    EXPECT_GE(secrets.size(), 5u);
    for (const auto& secret : secrets)
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret.substr(0, 12);
}

TEST_F(SignInEndToEnd, AfterARestartOneRefreshGivesTheBearerAndTheRotatedTokenIsKept)
{
    signInWithProgram();
    // ASSERT in the helper returns only from the helper, so the test must stop here itself.
    if (HasFatalFailure())
        return;
    const std::string before = keyringRefreshToken();
    ASSERT_FALSE(before.empty());
    // Clearing leaves only the requests of the in-process engine to count.
    road_.fake.clearRequests();

    {
        InProcessEngine engine;
        ASSERT_TRUE(engine.initialised);
        EXPECT_EQ(engine.core->state().loggedInState, LoggedInState::LoggedInAsSingleUser);
        LogCapture log(spdlog::level::debug);
        auto response = engine.runUserView();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->failed, 0) << response->error.toString();

        auto posts = road_.fake.requestsTo("POST", "/idp/token");
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(formNames(posts[0]), (std::vector<std::string>{"grant_type", "client_id", "refresh_token"}));
        // The refresh uses the token the program stored.
        EXPECT_EQ(pairValues(posts[0]["body"], {"refresh_token"}), std::vector<std::string>{before});
        auto views = road_.fake.requestsTo("GET", std::string("/users/") + kSub);
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0]["status"], 200);
        const std::string after = keyringRefreshToken();
        EXPECT_FALSE(after.empty());
        // The rotated token replaces the old one in the keyring.
        EXPECT_NE(after, before);

        // A second run needs no refresh.
        ASSERT_TRUE(engine.runUserView());
        // The access token from the first refresh serves the second run, so there is still one
        // token request.
        EXPECT_EQ(road_.fake.requestsTo("POST", "/idp/token").size(), 1u);
        for (const auto& secret : secretsSentTo(road_.fake))
            EXPECT_EQ(log.text().find(secret), std::string::npos) << secret.substr(0, 12);
    }
}

TEST_F(SignInEndToEnd, ScopeChangeOnTheUserViewExpiresTheSession)
{
    signInWithProgram();
    if (HasFatalFailure())
        return;
    InProcessEngine engine;
    ASSERT_TRUE(engine.initialised);
    engine.core->onGuiConnected();
    ASSERT_EQ(engine.core->state().loggedInState, LoggedInState::LoggedInAsSingleUser);
    const int notifiedBefore = engine.gui->loginStatusChanged;
    // The user view is answered with 403 and the errorCode uss-410.
    ASSERT_TRUE(road_.fake.addFaults(
        nlohmann::json::array({{{"match", "GET /users/"}, {"status", 403}, {"body", R"({"errorCode":"uss-410"})"}}})));

    auto response = engine.runUserView();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->httpStatus, 403);
    // Turning 20ms at a time until the state becomes TokensExpired.
    ASSERT_TRUE(EngineProcess::waitFor([&] {
        engine.turn(20ms);
        return engine.core->state().loggedInState == LoggedInState::TokensExpired;
    }));
    // Exactly one notification for the expiry.
    EXPECT_EQ(engine.gui->loginStatusChanged, notifiedBefore + 1);
    EXPECT_FALSE(engine.context->oauthService().hasStoredTokens());
    EXPECT_EQ(keyringRefreshToken(), "");
    EXPECT_FALSE(fileSystem().exists(road_.accessFile()));
}

TEST_F(SignInEndToEnd, SignOutWithAHeldRevocationEndsAfterTheBoundAndTheEngineAnswersAtOnce)
{
    startProgram();
    EngineProcess* engine = program_.engine.get();
    GuiPeer& gui = *program_.gui;
    ASSERT_EQ(gui.signIn(), 1) << engine->logText();
    // The fake holds the revocation request without answering.
    ASSERT_TRUE(road_.fake.addFaults({{{"match", "POST /idp/revoke"}, {"hang", true}}}));

    gui.clear();
    gui.send("logoutPressed", {{"value", true}});
    // The logout response must arrive within 40s despite the held revocation.
    ASSERT_TRUE(gui.waitFor("logoutResponse", 40s)) << engine->logText();
    gui.clear();
    // A ping answered within 5s shows the engine is not blocked by the held request.
    gui.send("ping");
    EXPECT_TRUE(gui.waitFor("pingRsp", 5s));
    // The held request is let go only after the ping has been answered.
    road_.fake.release();
    EXPECT_NE(engine->logText().find("Revoking the refresh token did not succeed"), std::string::npos);
    EXPECT_FALSE(fileSystem().exists(road_.accessFile()));
    EXPECT_EQ(keyringRefreshToken(), "");
}
