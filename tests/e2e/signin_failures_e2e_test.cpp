// The sign-in's unhappy roads through the real programs: what a standard identity provider may
// answer (a refresh without a new refresh token, a user who declines, a refused code), and every
// way the tokens can go while the user is signed in. The desktop application's view, the runtime
// clients and the keyring must all agree afterwards.

#include "E2eSystem.h"

#include "ipc/UiStatePayloads.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::E2e;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

// The provider's own words in the faults below; none may reach a log.
constexpr char kProviderText[] = "the provider's own words";

// What engine-client says of a browser sign-in that came back and signed nobody in.
constexpr char kBrowserSignInFailed[] = "the browser sign-in failed: the engine refused the identity provider's "
                                        "answer or could not store the sign-in (its log names the cause)";

class SignInFailuresE2eTest : public E2eTest {
protected:
    std::string status()
    {
        ClientRun run = client({"status"});
        EXPECT_TRUE(run.ok()) << run.describe();
        return run.result.value("text", "");
    }
    // The next message of a watching client that satisfies the test (null when none came).
    static nlohmann::json nextOf(ClientProcess& watcher, const std::string& type)
    {
        for (nlohmann::json line = watcher.nextJson(); !line.is_null(); line = watcher.nextJson())
            if (line.value("type", "") == type)
                return line;
        return nullptr;
    }
    static std::vector<std::string> typesOf(const std::vector<nlohmann::json>& lines)
    {
        std::vector<std::string> types;
        for (const auto& line : lines)
            types.push_back(line.value("type", ""));
        return types;
    }
    void expectNoProviderTextLogged() { EXPECT_EQ(engine().logText().find(kProviderText), std::string::npos); }
};

size_t countOf(const std::vector<std::string>& types, const std::string& type)
{
    return static_cast<size_t>(std::count(types.begin(), types.end(), type));
}

nlohmann::json tokenFault(const char* grant, nlohmann::json fault)
{
    fault["match"] = "POST /idp/token";
    fault["grant"] = grant;
    fault["times"] = 1;
    return fault;
}

nlohmann::json invalidGrant()
{
    return {{"status", 400},
            {"body", nlohmann::json{{"error", "invalid_grant"}, {"error_description", kProviderText}}.dump()}};
}

}  // namespace

// A provider may leave the refresh token out of a refresh answer: the client keeps the one it
// holds, and the user stays signed in with the new access token.
TEST_F(SignInFailuresE2eTest, RefreshWithoutRefreshTokenKeepsTheUserSignedIn)
{
    ASSERT_TRUE(fake_->setAccessTokenLifetime(1));
    EngineProcess& engine = startEngine();
    signIn();
    ASSERT_TRUE(fake_->setAccessTokenLifetime(3600));
    ASSERT_TRUE(fake_->addFaults({tokenFault("refresh_token", {{"kind", "omit-refresh-token"}})}));
    const std::string refresh = secretsOfKind("refresh_token").at(0);
    std::this_thread::sleep_for(2100ms);

    for (int request = 0; request < 2; ++request) {
        SCOPED_TRACE(request);
        ClientRun run = client({"profile"});
        ASSERT_TRUE(run.ok()) << run.describe() << "\n" << engine.logText();
        EXPECT_EQ(run.payload()["isLoggedIn"], true);
    }
    auto issued = secretsOfKind("access_token");
    ASSERT_EQ(issued.size(), 2u) << engine.logText();
    // Both requests carried the access token of the refresh.
    auto views = fake_->requestsTo("GET", "/users/fake-user-0001");
    ASSERT_EQ(views.size(), 2u);
    for (const auto& view : views) {
        EXPECT_EQ(view["status"], 200);
        EXPECT_EQ(view["headers"].value("Authorization", ""), "Bearer " + issued[1]);
    }
    EXPECT_EQ(status(), "signed in as Fay Kebach <fay.kebach@example.com>, environment 2, internet yes");
    EXPECT_EQ(keyringSecret(), refresh);
    EXPECT_EQ(engine.logText().find("login required"), std::string::npos) << engine.logText();
}

// Every end of a browser sign-in that brings no tokens ends the desktop application's sign-in
// (the press is answered as failed), names its cause in one line and stores nothing.
TEST_F(SignInFailuresE2eTest, EachFailedBrowserSignInEndsTheSignInAndStoresNothing)
{
    const struct {
        const char* name;
        nlohmann::json fault;
        const char* cause;
    } rows[] = {
        {"declined at the provider",
         {{"match", "GET /idp/authorize"}, {"kind", "deny"}, {"times", 1}},
         "identity provider answered access_denied"},
        {"state mismatch", {{"match", "GET /idp/authorize"}, {"kind", "wrong-state"}, {"times", 1}}, "state mismatch"},
        {"code refused", tokenFault("authorization_code", invalidGrant()),
         "token endpoint answered HTTP 400 invalid_grant"},
        {"token endpoint fails", tokenFault("authorization_code", {{"status", 503}, {"body", "{}"}}),
         "token endpoint answered HTTP 503"},
        {"no refresh token", tokenFault("authorization_code", {{"kind", "omit-refresh-token"}}),
         "token answer has no refresh_token"},
    };
    EngineProcess& engine = startEngine();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fake_->addFaults({row.fault}));
        const size_t before = browserCalls().size();
        ClientRun run = client({"signin"}, 20);
        EXPECT_EQ(run.exitCode, 1) << run.describe() << "\n" << engine.logText();
        // The press is answered as failed (loginPressedResponse false), after the browser was
        // opened: the browser sign-in failed, it did not fail to start.
        EXPECT_EQ(run.result["text"], kBrowserSignInFailed) << run.describe();
        // The browser stand-in writes its record once it has handed the redirect over.
        EXPECT_TRUE(EngineProcess::waitFor([&] { return browserCalls().size() == before + 1; }));
        EXPECT_TRUE(engine.waitForLog(std::string("Browser sign-in failed: ") + row.cause)) << engine.logText();
        EXPECT_EQ(status(), "signed out, environment 2, internet yes");
        EXPECT_FALSE(keyringSecret().has_value());
    }
    const std::string log = engine.logText();
    EXPECT_EQ(occurrences(log, "Browser sign-in failed"), static_cast<int>(std::size(rows)));
    EXPECT_EQ(log.find("Error extracting access token from JWT"), std::string::npos);
    EXPECT_EQ(log.find("The user denied access"), std::string::npos);
    expectNoProviderTextLogged();
}

// A sign-in whose access file cannot be written (here a folder stands where it goes, as any
// full disk would refuse it) fails and says so, and the keyring gets nothing: an engine started
// again finds the user signed out, as the first one says. Once the place is free, a sign-in
// holds over a restart.
TEST_F(SignInFailuresE2eTest, ASignInThatCannotBeStoredFailsAndARestartAgrees)
{
    const std::string accessFile = appFolder() + "/Data/access.txt";
    ASSERT_TRUE(boost::filesystem::create_directories(accessFile));
    EngineProcess& first = startEngine();
    ClientRun run = client({"signin"}, 20);
    EXPECT_EQ(run.exitCode, 1) << run.describe() << "\n" << first.logText();
    EXPECT_EQ(run.result["text"], kBrowserSignInFailed) << run.describe();
    EXPECT_TRUE(first.waitForLog("Browser sign-in failed: the sign-in could not be stored (Is a directory)"))
        << first.logText();
    EXPECT_EQ(status(), "signed out, environment 2, internet yes");
    EXPECT_FALSE(keyringSecret().has_value());
    EXPECT_EQ(stopEngine(), 0);

    startEngine();
    EXPECT_EQ(status(), "signed out, environment 2, internet yes");
    boost::filesystem::remove(accessFile);
    signIn();
    const std::optional<std::string> refreshToken = keyringSecret();
    ASSERT_TRUE(refreshToken.has_value());
    EXPECT_EQ(stopEngine(), 0);

    startEngine();
    EXPECT_EQ(status(), "signed in as Fay Kebach <fay.kebach@example.com>, environment 2, internet yes");
    EXPECT_EQ(keyringSecret(), refreshToken);
}

// A sign-in pressed while the engine is offline is answered at once and says so.
TEST_F(SignInFailuresE2eTest, ASignInPressedOfflineSaysSo)
{
    ASSERT_TRUE(fake_->addFaults({{{"match", "GET /.well-known/jwks.json"}, {"status", 503}}}));
    EngineProcess& engine = startEngine();
    ClientRun run = client({"signin"}, 20);
    EXPECT_EQ(run.exitCode, 1) << run.describe() << "\n" << engine.logText();
    EXPECT_EQ(run.result["text"], "no internet connection: the engine did not start the sign-in") << run.describe();
    EXPECT_TRUE(browserCalls().empty());

    ClientRun runtime = client({"signin", "--runtime"}, 20);
    EXPECT_EQ(runtime.exitCode, 1) << runtime.describe();
    EXPECT_EQ(runtime.result["text"], "the engine did not start the sign-in: " +
                                          runtime.payload().value("error", std::string("no cause given")))
        << runtime.describe();
    EXPECT_FALSE(runtime.payload().value("error", std::string()).empty()) << runtime.describe();
}

// A sign-in waits for the user in the browser; when the engine dies meanwhile, the wait ends at
// once and says the engine has gone, on the desktop application's road and on a host's.
TEST_F(SignInFailuresE2eTest, ASignInWhoseEngineDiesEndsAsTheEngineGone)
{
    ScopedVariable userAway("TARVOLINE_BROWSER_MODE", "ignore");
    const std::vector<std::string> roads[] = {{"signin"}, {"signin", "--runtime"}};
    for (const auto& road : roads) {
        SCOPED_TRACE(::testing::PrintToString(road));
        const size_t browsed = browserCalls().size();
        EngineProcess& engine = startEngine();
        std::vector<std::string> arguments = {"--timeout", "600"};
        arguments.insert(arguments.end(), road.begin(), road.end());
        auto waiting = startClient(arguments);
        ASSERT_TRUE(EngineProcess::waitFor([&] { return browserCalls().size() > browsed; }, 60s)) << engine.logText();
        engine.signal(SIGKILL);
        engine.waitExit(20s);
        const nlohmann::json heard = waiting->nextJson(60000);
        if (!heard.is_object())
            waiting->stop();
        EXPECT_EQ(heard.is_object() ? heard.value("text", "") : "", "the engine ended before it answered") << heard;
        EXPECT_EQ(waiting->wait(), 3);
    }
}

// A host application's sign-in that the user declines: it has its answer (the browser was
// opened) and no runtime client hears of a changed session.
TEST_F(SignInFailuresE2eTest, DeclinedRuntimeSignInChangesNoSession)
{
    EngineProcess& engine = startEngine();
    auto bystander = startClient({"--app", "Bystander", "watch", "60"});
    ASSERT_TRUE(bystander->nextJson().contains("watching")) << engine.logText();
    ASSERT_TRUE(fake_->addFaults({{{"match", "GET /idp/authorize"}, {"kind", "deny"}, {"times", 1}}}));

    // The trigger is answered (the browser opened); the sign-in it waits for never comes.
    ClientRun run = client({"signin", "--runtime"}, 6);
    EXPECT_EQ(run.result["text"], "not signed in within 6 s") << run.describe();
    EXPECT_TRUE(engine.waitForLog("Browser sign-in failed: identity provider answered access_denied"))
        << engine.logText();
    EXPECT_EQ(countOf(run.otherTypes(), "sessionChanged"), 0u) << run.describe();

    bystander->stop();
    std::vector<nlohmann::json> seen = bystander->rest();
    EXPECT_EQ(countOf(typesOf(seen), "sessionChanged"), 0u) << nlohmann::json(seen).dump();
    EXPECT_FALSE(keyringSecret().has_value());
}

// A declined sign-in ends the longer keep-alive of the browser sign-in: the engine that nobody
// holds any more ends after its usual period, not after the one for a user in the browser.
TEST_F(SignInFailuresE2eTest, ADeclinedSignInEndsTheLongerKeepAlive)
{
    writeEngineFiles({{"exitPeriodKeepAlive", 1}});
    EngineProcess& engine = startEngine();
    // The redirect comes back only after the host client has gone, so the engine waits the longer
    // period first.
    ASSERT_TRUE(
        fake_->addFaults({{{"match", "GET /idp/authorize"}, {"kind", "deny"}, {"delayMs", 4000}, {"times", 1}}}));
    ClientRun run = client({"signin", "--runtime"}, 2);
    // It gives up at its limit, whether or not the engine's answer to the trigger came within it
    // (on a loaded machine it may not): the log below shows that the sign-in began.
    EXPECT_EQ(run.exitCode, 4) << run.describe();
    EXPECT_TRUE(run.result["text"] == "not signed in within 2 s" ||
                run.result["text"] == "no triggerSignInResponse in time")
        << run.describe();
    EXPECT_EQ(engine.waitExit(30s), 0) << engine.logText();
    std::string missing;
    EXPECT_TRUE(
        inOrder(engine.logText(),
                {"No clients or GUI connected - will exit in 300s\n",
                 "Browser sign-in failed: identity provider answered access_denied\n",
                 "No clients or GUI connected - will exit in 1s\n", "Last Client or GUI exited - terminating\n"},
                &missing))
        << missing << "\n"
        << engine.logText();
}

// The client that asked for the sign-in may leave before the browser opens (the network check
// before it can take long on a slow network or a busy machine): the engine then armed its usual
// short period, and the browser that opens afterwards still gives the user the longer one.
TEST_F(SignInFailuresE2eTest, ABrowserOpenedAfterTheLastClientLeftStillGetsTheLongerKeepAlive)
{
    // The check's own limit far away: the test holds the probe for as long as it needs.
    writeEngineFiles({{"exitPeriodKeepAlive", 1}, {"networkCheckOperationTimeoutSeconds", 120}});
    EngineProcess& engine = startEngine();
    ASSERT_TRUE(
        fake_->addFaults({{{"match", "GET /.well-known/jwks.json"}, {"hang", true}, {"times", 1}},
                          {{"match", "GET /idp/authorize"}, {"kind", "deny"}, {"delayMs", 4000}, {"times", 1}}}));
    auto asker = startClient({"signin", "--runtime"});
    ASSERT_TRUE(waitUntil([&] { return fake_->held() == 1; }, 60000)) << engine.logText();
    asker->stop();
    asker->wait();
    ASSERT_TRUE(engine.waitForLog("No clients or GUI connected - will exit in 1s")) << engine.logText();
    ASSERT_TRUE(fake_->release());

    EXPECT_EQ(engine.waitExit(60s), 0) << engine.logText();
    std::string missing;
    EXPECT_TRUE(
        inOrder(engine.logText(),
                {"No clients or GUI connected - will exit in 1s\n", "Opening login URL ",
                 "No clients or GUI connected - will exit in 300s\n",
                 "Browser sign-in failed: identity provider answered access_denied\n",
                 "No clients or GUI connected - will exit in 1s\n", "Last Client or GUI exited - terminating\n"},
                &missing))
        << missing << "\n"
        << engine.logText();
}

// However the tokens go while the user is signed in, the connected desktop application, every
// runtime client and the next connect all say signed out, and the log tells the change once.
TEST_F(SignInFailuresE2eTest, EveryRoadThatDropsTheTokensSignsOutEveryView)
{
    const struct {
        const char* name;
        std::function<void()> prepare;  // before the sign-in
        std::function<void()> arm;  // after the sign-in, before the views connect
        std::function<void()> drop;  // after the views connected
        LoggedInState state;
    } rows[] = {
        {"on-demand refresh refused",
         [this] { ASSERT_TRUE(fake_->setAccessTokenLifetime(1)); },
         {},
         [this] {
             ASSERT_TRUE(fake_->setAccessTokenLifetime(3600));
             ASSERT_TRUE(fake_->addFaults({tokenFault("refresh_token", invalidGrant())}));
             std::this_thread::sleep_for(2100ms);
             ClientRun run = client({"profile"});
             EXPECT_EQ(run.payload()["isLoggedIn"], false) << run.describe();
         },
         LoggedInState::Initial},
        {"early refresh refused",
         [this] {
             ASSERT_TRUE(fake_->setAccessTokenLifetime(1));
             ASSERT_TRUE(fake_->addFaults({tokenFault("authorization_code", {{"kind", "aged-refresh-token"}})}));
         },
         [this] {
             ASSERT_TRUE(fake_->setAccessTokenLifetime(3600));
             ASSERT_TRUE(fake_->addFaults({tokenFault("refresh_token", invalidGrant())}));
             std::this_thread::sleep_for(2100ms);
         },
         {},  // the desktop application's connect refreshes the aged refresh token of a stale access token
         LoggedInState::Initial},
        {"scope changed",
         {},
         {},
         [this] {
             ASSERT_TRUE(fake_->addFaults(
                 {{{"match", "GET /users/"}, {"status", 403}, {"body", R"({"errorCode":"uss-410"})"}, {"times", 1}}}));
             client({"profile"});
         },
         LoggedInState::TokensExpired},
        {"sign-out",
         {},
         {},
         [this] {
             ASSERT_TRUE(client({"open-url", "net-tarvoline-activation-manager://signout"}).ok());
         },
         LoggedInState::Initial},
    };
    EngineProcess& engine = startEngine();
    int changes = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.prepare)
            row.prepare();
        signIn();
        if (row.arm)
            row.arm();
        auto runtime = startClient({"--app", "Bystander", "watch", "60"});
        ASSERT_TRUE(runtime->nextJson().contains("watching")) << engine.logText();
        auto gui = startClient({"watch-gui", "60"});
        nlohmann::json connected = gui->nextJson();
        ASSERT_EQ(connected.value("type", ""), "connectResponse") << connected.dump() << engine.logText();

        if (row.drop)
            row.drop();

        nlohmann::json view = nextOf(*gui, "loginStatusChanged");
        ASSERT_FALSE(view.is_null()) << engine.logText();
        auto state = LicenseEngineUIState::fromJson(view["payload"]);
        ASSERT_TRUE(state) << view.dump();
        EXPECT_EQ(state->coreState.loggedInState, row.state);
        EXPECT_EQ(state->coreState.userLoginInfo.username, "");
        EXPECT_EQ(state->coreState.userLoginInfo.email, "");
        nlohmann::json session = nextOf(*runtime, "sessionChanged");
        EXPECT_EQ(session, (nlohmann::json{{"type", "sessionChanged"}, {"payload", {{"isLoggedIn", false}}}}))
            << engine.logText();

        gui->stop();
        gui->rest();
        runtime->stop();
        runtime->rest();
        // The next connect is told the same.
        ClientRun next = client({"status"});
        ASSERT_TRUE(next.ok()) << next.describe();
        EXPECT_NE(next.payload()["coreState"]["loggedInState"], static_cast<int>(LoggedInState::LoggedInAsSingleUser));
        EXPECT_EQ(next.result["text"], "signed out, environment 2, internet yes");
        EXPECT_FALSE(keyringSecret().has_value());
        ++changes;
        EXPECT_EQ(occurrences(engine.logText(), "Logged in state changed: Logged In -> "), changes);
        ASSERT_TRUE(fake_->clearFaults());
    }
    EXPECT_EQ(engine.logText().find("Initial -> Initial"), std::string::npos);
    expectNoProviderTextLogged();
}

// A profile request that fails at the backend is no sign-out: the answer is a failure and still
// says the user is signed in, and nobody is told of a changed session.
TEST_F(SignInFailuresE2eTest, AProfileThatFailsAtTheBackendStillSaysSignedIn)
{
    const struct {
        const char* name;
        nlohmann::json fault;
        const char* cause;
    } rows[] = {
        {"HTTP 500", {{"status", 500}, {"body", "{}"}}, "HTTP 500"},
        {"wrongly signed", {{"signed", "wrong-key"}}, "signature"},
        {"expired", {{"signed", "expired"}}, "token expired"},
    };
    EngineProcess& engine = startEngine();
    signIn();
    auto runtime = startClient({"--app", "Bystander", "watch", "60"});
    ASSERT_TRUE(runtime->nextJson().contains("watching")) << engine.logText();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        nlohmann::json fault = row.fault;
        fault["match"] = "GET /users/";
        fault["times"] = 1;
        ASSERT_TRUE(fake_->addFaults({fault}));
        ClientRun run = client({"profile"});
        EXPECT_EQ(run.payload()["success"], false) << run.describe();
        EXPECT_EQ(run.payload()["isLoggedIn"], true) << run.describe();
        EXPECT_EQ(run.payload().value("error", ""), row.cause) << run.describe();
        ASSERT_TRUE(fake_->clearFaults());
    }
    ClientRun good = client({"profile"});
    EXPECT_EQ(good.payload()["success"], true) << good.describe();
    EXPECT_EQ(status().rfind("signed in as ", 0), 0u);
    runtime->stop();
    for (nlohmann::json line = runtime->nextJson(); !line.is_null(); line = runtime->nextJson())
        EXPECT_NE(line.value("type", ""), "sessionChanged") << line.dump();
}

// The provider rotates the refresh token on use. An engine killed after the provider rotated
// and before the answer arrived still holds the old one: the user stays signed in only where
// the provider takes a rotated token once more (a grace period), and is signed out otherwise.
TEST_F(SignInFailuresE2eTest, ARefreshWhoseAnswerIsLostSignsOutOnlyWithoutTheProvidersGrace)
{
    const struct {
        const char* name;
        bool grace;
    } rows[] = {{"with grace", true}, {"without grace", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fake_->setRefreshGrace(row.grace));
        ASSERT_TRUE(fake_->setAccessTokenLifetime(1));
        EngineProcess& engine = startEngine();
        signIn();
        ASSERT_TRUE(fake_->setAccessTokenLifetime(3600));
        std::this_thread::sleep_for(2100ms);
        // The refresh reaches the provider, which holds its answer; the engine dies meanwhile.
        ASSERT_TRUE(fake_->addFaults({tokenFault("refresh_token", {{"hang", true}})}));
        auto asking = startClient({"profile"});
        ASSERT_TRUE(EngineProcess::waitFor([&] { return fake_->held() == 1; }, 20s)) << engine.logText();
        engine.signal(SIGKILL);
        engine.waitExit(10s);
        ASSERT_TRUE(fake_->release());  // the provider rotates and answers nobody
        asking.reset();
        ASSERT_TRUE(fake_->clearFaults());

        startEngine();
        ClientRun run = client({"profile"});
        EXPECT_EQ(run.payload()["isLoggedIn"], row.grace) << run.describe() << engine.logText();
        EXPECT_EQ(keyringSecret().has_value(), row.grace);
        if (row.grace) {
            EXPECT_TRUE(client({"signout"}).ok());
        }
        EXPECT_EQ(stopEngine(), 0);
    }
}

// The sign-out pressed in the desktop application: its own answer, every runtime client and the
// next connect say signed out, and the log tells the change once.
TEST_F(SignInFailuresE2eTest, ASignOutPressedInTheDesktopApplicationSignsOutEveryView)
{
    EngineProcess& engine = startEngine();
    signIn();
    auto runtime = startClient({"--app", "Bystander", "watch", "60"});
    ASSERT_TRUE(runtime->nextJson().contains("watching")) << engine.logText();

    ClientRun press = client({"signout"});
    ASSERT_TRUE(press.ok()) << press.describe() << engine.logText();
    auto answer = LogoutResponseMessage::fromJson(press.payload());
    ASSERT_TRUE(answer) << press.describe();
    EXPECT_TRUE(answer->value);
    EXPECT_EQ(answer->uiState.coreState.loggedInState, LoggedInState::Initial);
    EXPECT_EQ(answer->uiState.coreState.userLoginInfo.username, "");
    EXPECT_EQ(answer->uiState.coreState.userLoginInfo.email, "");
    EXPECT_EQ(nextOf(*runtime, "sessionChanged"),
              (nlohmann::json{{"type", "sessionChanged"}, {"payload", {{"isLoggedIn", false}}}}))
        << engine.logText();
    runtime->stop();
    runtime->rest();

    EXPECT_EQ(status(), "signed out, environment 2, internet yes");
    EXPECT_FALSE(keyringSecret().has_value());
    EXPECT_EQ(occurrences(engine.logText(), "Logged in state changed: Logged In -> Initial"), 1);
}

// Several URL-scheme addresses forwarded at the same moment (the browser stand-in and a second
// desktop-application instance): the engine takes one forwarder at a time and logs every one.
TEST_F(SignInFailuresE2eTest, AddressesForwardedAtTheSameMomentAllReachTheEngine)
{
    constexpr int kForwarders = 6;
    EngineProcess& engine = startEngine();
    std::vector<std::unique_ptr<ClientProcess>> forwarders;
    for (int i = 0; i < kForwarders; ++i)
        forwarders.push_back(
            startClient({"open-url", "net-tarvoline-activation-manager://account-linking/" + std::to_string(i)}));
    for (auto& forwarder : forwarders)
        EXPECT_EQ(forwarder->wait(), 0);
    for (int i = 0; i < kForwarders; ++i) {
        SCOPED_TRACE(i);
        const std::string line =
            "Received protocol handler URI: uri=net-tarvoline-activation-manager://account-linking/" +
            std::to_string(i);
        EXPECT_TRUE(engine.waitForLog(line, 5s)) << engine.logText();
    }
}
