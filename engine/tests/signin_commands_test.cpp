// The engine core's sign-in, sign-out and URL-scheme commands on the real road: a real OAuth
// service and transport against the fake identity provider, xdg-open with the browser stand-in
// as $BROWSER, and the redirect coming back over this process's "redirect" socket.

#include "EngineFakes.h"

#include "backend/EndpointDiscovery.h"
#include "backend/LibCurlTransfer.h"
#include "engine/EngineContext.h"
#include "engine/EngineCore.h"
#include "engine/GuiNotifier.h"
#include "fake-backend/FakeBackendProcess.h"
#include "ipc/ProtocolHandler.h"
#include "test-support/TestEnvironment.h"

#include "../../foundation/tests/StorageTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// What the desktop application would have been sent, as short texts in order.
class EventRecorder : public IGuiNotifier {
public:
    // Appended in call order by the overrides below that call add(); the overrides that return {}
    // directly leave no trace, as no test checks them.
    std::vector<std::string> events;

    ErrorCode notifyNotificationState(const NotificationsState&) override { return {}; }
    ErrorCode launchActivationManager(const GuiLaunchOptions&) override { return {}; }
    ErrorCode launchActivationManagerForNotifications(const GuiLaunchOptions&) override { return {}; }
    ErrorCode notifyLogoutResponse(const LogoutResponseMessage& message) override
    {
        return add("logoutResponse:" + std::string(message.value ? "true" : "false"));
    }
    ErrorCode notifyLoginInProgress() override { return add("loginInProgress"); }
    ErrorCode notifyLoginStatusChanged(const LicenseEngineUIState& state) override
    {
        // Recorded as the enum's integer; the tests pair 0 with Initial, 1 with
        // LoggedInAsSingleUser and 4 with TokensExpired.
        return add("loginStatusChanged:" + std::to_string(static_cast<int>(state.coreState.loggedInState)));
    }
    ErrorCode notifyInternetStatus(const InternetStatusMessage&) override { return {}; }
    ErrorCode notifyComputerNameChanged(const ComputerName&) override { return {}; }
    ErrorCode notifyLoginPressDone() override { return add("loginPressDone"); }
    ErrorCode notifyLoginPressedResponse(const LoginPressedResponseMessage& message) override
    {
        return add("loginPressedResponse:" + std::string(message.loginPressedSuccess ? "true" : "false"));
    }
    ErrorCode notifyProtocolHandlerResponse(bool success) override
    {
        return add("protocolHandlerResponse:" + std::string(success ? "true" : "false"));
    }
    ErrorCode notifyConnectResponse(const LicenseEngineUIState&) override { return {}; }

private:
    // Each recorded notification reports success, so the core never sees a failed send.
    ErrorCode add(std::string event)
    {
        events.push_back(std::move(event));
        return {};
    }
};

class SignInCommands : public ::testing::Test, public IProtocolHandlerListener {
protected:
    SignInCommands()
    {
        // Proxy variables are cleared so libcurl reaches the local fake directly; the
        // desktop-session variables are cleared so the launch goes through $BROWSER.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                                 "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
            ::unsetenv(name);
        ::setenv("BROWSER", (std::string(ZELK_BIN_DIR) + "/browser-standin").c_str(), 1);
        ::setenv("TARVOLINE_BROWSER_PID", (std::to_string(::getpid())).c_str(), 1);
        ::setenv("TARVOLINE_BROWSER_LOG", (browserLog()).c_str(), 1);
    }

    void SetUp() override
    {
        // Stops at once if the fake did not start, since every later request goes to it.
        ASSERT_TRUE(fake_.running());
        // Points endpoint discovery at the fake; TearDown restores kDiscoveryBaseUrl.
        setDiscoveryBaseUrl(fake_.discoveryBaseUrl());
        std::string appFolder = environment_.makerFolder() + "/Rirovivoza Vadedar";
        ASSERT_EQ(std::system(("mkdir -p '" + appFolder + "'").c_str()), 0);
        // Selects the development environment and turns on the debug log for the engine.
        std::ofstream(appFolder + "/settings.json") << R"({"environmentType": "development", "enableDebugLog": true})";

        EngineContextParts parts;
        auto transfer = std::make_unique<LibCurlTransfer>();
        transfer_ = transfer.get();
        parts.httpTransfer = std::move(transfer);
        // Two-second bounds on the token, end-session and revocation requests; the held-request
        // tests rely on them to end within 5 or 6 seconds.
        parts.oauthOptions.tokenPostSeconds = 2;
        parts.oauthOptions.endSessionSeconds = 2;
        parts.oauthOptions.revocationSeconds = 2;
        // The context owns the transfer; transfer_ is kept only to switch the probe URL.
        context_ = std::make_unique<EngineContext>(clock_, std::move(parts));
        core_ = std::make_unique<EngineCore>(*context_, updateHelper_);
        core_->setGuiNotifier(recorder_);
        ASSERT_TRUE(core_->initialise().ok());
        setOnline(true);
        core_->onGuiConnected();
        // Collects each signed-in or signed-out change the core reports, in order.
        core_->setSessionChangedListener([this](bool signedIn) { sessions_.push_back(signedIn); });
        ASSERT_TRUE(receiver_.open().ok());
    }
    void TearDown() override { setDiscoveryBaseUrl(kDiscoveryBaseUrl); }

    void onProtocolHandlerUri(const std::string& uri) override { core_->handleProtocolHandlerUri(uri); }

    std::string browserLog() const { return environment_.home() + "/browser.jsonl"; }
    std::vector<nlohmann::json> browserCalls() const
    {
        std::vector<nlohmann::json> calls;
        std::ifstream log(browserLog());
        for (std::string line; std::getline(log, line);)
            calls.push_back(nlohmann::json::parse(line));
        return calls;
    }
    void setOnline(bool online)
    {
        // Online probes the fake's key set; offline probes a local port the tests expect to fail.
        transfer_->setInternetProbeUrl(online ? fake_.baseUrl() + "/.well-known/jwks.json"
                                              : std::string("http://127.0.0.1:9/unreachable"));
        // The probe's answer is reused for 2 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
    // Runs the engine loop's share until the test holds (30 s at most: a sign-in runs through
    // the browser stand-in and the fake, which a loaded machine can keep waiting).
    bool pump(const std::function<bool()>& done)
    {
        // Each pass first delivers any redirect waiting on the socket, then runs one core tick,
        // then checks done, so a redirect is handled in the pass it arrives. Returns false at the
        // deadline; callers that only let time pass ignore the result.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            receiver_.processMessages();
            core_->tick();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Declaration order is construction order: the fake and the clock exist before the context,
    // core_ is destroyed before the context it was built from, and receiver_ is built last, with
    // this.
    TestEnvironment environment_;
    StorageTest::LogCapture log_;
    FakeBackendProcess fake_;
    // Starts at the current wall time; tests move it forward with advance() to make tokens due.
    ManualClock clock_{static_cast<int64_t>(std::time(nullptr))};
    LibCurlTransfer* transfer_ = nullptr;
    std::unique_ptr<EngineContext> context_;
    NoUpdateHelper updateHelper_;
    std::shared_ptr<EventRecorder> recorder_ = std::make_shared<EventRecorder>();
    std::unique_ptr<EngineCore> core_;
    std::vector<bool> sessions_;
    ProtocolHandlerReceiver receiver_{this};
};

// A command URI is this scheme followed by the command, as in "signin" or "login/?code=…".
const char* const kScheme = "net-tarvoline-activation-manager://";

}  // namespace

// Rows run in order against one core and one fake, each starting from the state the last left:
// "signin signed in" needs the first row's sign-in, and the loginPressed row retries the URI the
// offline row left pending.
TEST_F(SignInCommands, UrlCommandTable)
{
    using Events = std::vector<std::string>;
    // One browser sign-in as the desktop application sees it: the command acknowledged, the
    // sign-in shown in progress, the state turned to 1, then a second acknowledgement.
    const Events signedInRoad = {"protocolHandlerResponse:true", "loginInProgress", "loginStatusChanged:1",
                                 "protocolHandlerResponse:true"};
    const struct {
        const char* name;
        std::function<void()> before;  // may be empty
        std::string uri;  // empty: the desktop application presses sign-in instead
        Events events;
        LoggedInState state;
        // Whether the core still holds the URI for a later retry.
        bool pendingAfter;
        size_t tokenPosts;  // token-endpoint requests during the row
        const char* logLine;  // may be empty
    } rows[] = {
        {"signin signed out", {}, "signin", signedInRoad, LoggedInState::LoggedInAsSingleUser, false, 1, ""},
        {"signin signed in",
         {},
         "signin",
         {"protocolHandlerResponse:true"},
         LoggedInState::LoggedInAsSingleUser,
         true,
         0,
         ""},
        {"account-linking signed in",
         {},
         "account-linking",
         {"protocolHandlerResponse:true"},
         LoggedInState::LoggedInAsSingleUser,
         true,
         0,
         ""},
        {"signout",
         {},
         "signout",
         {"loginStatusChanged:0", "logoutResponse:true", "protocolHandlerResponse:true"},
         LoggedInState::Initial,
         false,
         0,
         ""},
        // A failed browser sign-in ends as a failed press does, and the "login" command says so.
        {"login with an unknown state",
         {},
         "login/?code=abc&state=unknownstate12",
         {"loginPressedResponse:false", "loginStatusChanged:0", "protocolHandlerResponse:false"},
         LoggedInState::Initial,
         false,
         0,
         "Browser sign-in failed: state mismatch"},
        {"unknown command",
         {},
         "frobnicate/x",
         {"protocolHandlerResponse:false"},
         LoggedInState::Initial,
         false,
         0,
         "No protocol handler found for URI: net-tarvoline-activation-manager://frobnicate/x"},
        {"signin offline",
         [this] { setOnline(false); },
         "signin",
         {"loginPressDone", "protocolHandlerResponse:false"},
         LoggedInState::Initial,
         true,
         0,
         ""},
        {"pending URI retried by loginPressed", [this] { setOnline(true); }, "", signedInRoad,
         LoggedInState::LoggedInAsSingleUser, false, 1,
         "Sign-in triggered with pending protocol handler URI - retrying protocol handler command"},
        {"denied at the identity provider",
         [this] {
             core_->handleProtocolHandlerUri(std::string(kScheme) + "signout");
             recorder_->events.clear();
             fake_.addFaults({{{"match", "GET /idp/authorize"}, {"kind", "deny"}}});
         },
         "signin",
         {"protocolHandlerResponse:true", "loginPressedResponse:false", "loginStatusChanged:0",
          "protocolHandlerResponse:false"},
         LoggedInState::Initial,
         false,
         0,
         "Browser sign-in failed: identity provider answered access_denied"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before)
            row.before();
        // Cleared after before() runs, so what it caused (the sign-out in the last row) is not
        // counted.
        recorder_->events.clear();
        fake_.clearRequests();
        if (row.uri.empty())
            core_->onLoginPressed();
        else
            core_->handleProtocolHandlerUri(kScheme + row.uri);
        // Waits for at least as many events as expected; the settle that follows lets extra ones
        // arrive, so the exact comparison catches them.
        EXPECT_TRUE(pump([&] { return recorder_->events.size() >= row.events.size(); }));
        // Anything late (a second answer, a stray message) shows within a short settle.
        auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        pump([&] { return std::chrono::steady_clock::now() > settle; });
        EXPECT_EQ(recorder_->events, row.events);
        EXPECT_EQ(core_->state().loggedInState, row.state);
        EXPECT_EQ(core_->signIn().pendingProtocolHandlerUri().has_value(), row.pendingAfter);
        EXPECT_EQ(fake_.requestsTo("POST", "/idp/token").size(), row.tokenPosts);
        // An empty logLine skips the log check.
        if (*row.logLine) {
            EXPECT_TRUE(log_.contains(row.logLine)) << row.logLine;
        }
    }
    EXPECT_FALSE(sessions_.empty());
    EXPECT_EQ(browserCalls().size(), 3u);
    for (const auto& call : browserCalls())
        EXPECT_EQ(call["deliveredTo"], ::getpid());
}

// The browser hands the redirect of a finished sign-in over once more (a reload, a second
// forwarder): it matches no sign-in in progress, which the log says; the signed-in user stays
// signed in and the desktop application hears of no failed sign-in.
TEST_F(SignInCommands, ReplayedRedirectOfAFinishedSignInChangesNothing)
{
    core_->handleProtocolHandlerUri(std::string(kScheme) + "signin");
    ASSERT_TRUE(pump([&] { return core_->state().loggedInState == LoggedInState::LoggedInAsSingleUser; }));
    // The stand-in writes its record once it has handed the redirect over.
    ASSERT_TRUE(pump([&] { return browserCalls().size() == 1; }));
    const std::string redirect = browserCalls()[0]["location"];
    // rfind at offset 0 is a prefix test: the redirect must be a "login/" command.
    ASSERT_EQ(redirect.rfind(std::string(kScheme) + "login/", 0), 0u) << redirect;
    auto tokens = context_->storage().loadTokens();
    ASSERT_TRUE(tokens);
    recorder_->events.clear();
    fake_.clearRequests();

    // The same redirect again; its state belongs to a sign-in that has already ended.
    core_->handleProtocolHandlerUri(redirect);
    EXPECT_TRUE(pump([&] { return !recorder_->events.empty(); }));
    auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    pump([&] { return std::chrono::steady_clock::now() > settle; });
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"protocolHandlerResponse:true"});
    EXPECT_EQ(core_->state().loggedInState, LoggedInState::LoggedInAsSingleUser);
    // The stored tokens equal those of the first sign-in, so nothing was exchanged or dropped.
    EXPECT_EQ(context_->storage().loadTokens(), tokens);
    EXPECT_TRUE(fake_.requestsTo("POST", "/idp/token").empty());
    EXPECT_EQ(log_.count("the redirect matches no sign-in in progress (its sign-in has already ended); ignored"), 1)
        << log_.text();
    EXPECT_EQ(log_.count("Browser sign-in failed"), 0) << log_.text();
}

TEST_F(SignInCommands, SignOutEndsTheProviderSessionAndRevokesAndLogsNoSecret)
{
    core_->handleProtocolHandlerUri(std::string(kScheme) + "signin");
    ASSERT_TRUE(pump([&] { return core_->state().loggedInState == LoggedInState::LoggedInAsSingleUser; }));
    auto tokens = context_->oauthService().getTokens();
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->userDisplayName, "Fay Kebach");

    recorder_->events.clear();
    core_->onLogoutPressed(false);
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"loginStatusChanged:0", "logoutResponse:true"}));
    EXPECT_FALSE(context_->oauthService().getTokens());
    auto ends = fake_.requestsTo("GET", "/idp/logout");
    ASSERT_EQ(ends.size(), 1u);
    // The provider session is ended with the ID token as hint and the access token as bearer.
    EXPECT_EQ(ends[0]["target"], "/idp/logout?id_token_hint=" + tokens->idToken);
    EXPECT_EQ(ends[0]["headers"]["Authorization"], "Bearer " + tokens->accessToken);
    auto revocations = fake_.requestsTo("POST", "/idp/revoke");
    ASSERT_EQ(revocations.size(), 1u);
    // The refresh token is revoked in a form body naming the client.
    EXPECT_EQ(revocations[0]["body"], "token=" + tokens->refreshToken + "&client_id=tarvoline-activation-manager");

    // Signed out with nothing stored: no request, still an answer.
    recorder_->events.clear();
    // Nothing is stored now: only the answer goes out, and the logout requests stay at one.
    core_->onLogoutPressed(true);
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"logoutResponse:true"}));
    EXPECT_EQ(fake_.requestsTo("GET", "/idp/logout").size(), 1u);

    // The log shows none of the codes, verifiers and tokens the fake saw.
    std::string text = log_.text();
    for (const auto& request : fake_.requests()) {
        std::string body = request["body"];
        for (const char* name : {"code=", "code_verifier=", "refresh_token=", "token="}) {
            // A match counts only at the start of the body or after '&'. In
            // "grant_type=x&refresh_token=R", "token=" is found after '_' and skipped, while
            // "refresh_token=" at offset 13 gives the value "R", read up to the next '&' or the
            // end.
            for (size_t at = body.find(name); at != std::string::npos; at = body.find(name, at + 1)) {
                if (at > 0 && body[at - 1] != '&')
                    continue;
                size_t start = at + std::strlen(name), end = body.find('&', start);
                std::string value = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
                EXPECT_EQ(text.find(value), std::string::npos) << name;
            }
        }
    }
    for (const auto& value : {tokens->accessToken, tokens->refreshToken, tokens->idToken})
        EXPECT_EQ(text.find(value), std::string::npos);
    // The redirect is logged, so with the scan above this shows its code value is kept out of the
    // line.
    EXPECT_TRUE(log_.contains("Received URI redirect: ?code=")) << log_.text();
}

TEST_F(SignInCommands, HeldRevocationEndsTheSignOutWithinTheBound)
{
    core_->handleProtocolHandlerUri(std::string(kScheme) + "signin");
    ASSERT_TRUE(pump([&] { return core_->state().loggedInState == LoggedInState::LoggedInAsSingleUser; }));
    // The fake holds the revocation without answering; release() later lets it go.
    ASSERT_TRUE(fake_.addFaults({{{"match", "POST /idp/revoke"}, {"hang", true}}}));
    recorder_->events.clear();
    auto started = std::chrono::steady_clock::now();
    core_->onLogoutPressed(true);
    // Returns within 5 s despite the held request, under the 2 s bounds set in SetUp.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    fake_.release();
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"loginStatusChanged:0", "logoutResponse:true"}));
    EXPECT_TRUE(log_.contains("Revoking the refresh token did not succeed"));
    // The tokens are dropped even though the revocation failed.
    EXPECT_FALSE(context_->oauthService().getTokens());
}

TEST_F(SignInCommands, ScopeChangeExpiresTheSession)
{
    core_->handleProtocolHandlerUri(std::string(kScheme) + "signin");
    ASSERT_TRUE(pump([&] { return core_->state().loggedInState == LoggedInState::LoggedInAsSingleUser; }));
    recorder_->events.clear();
    sessions_.clear();
    core_->onOAuthScopeChanged();
    // Called twice: each call notifies the desktop application and the session listener, hence two
    // events and two false entries.
    core_->onOAuthScopeChanged();
    core_->tick();
    EXPECT_EQ(core_->state().loggedInState, LoggedInState::TokensExpired);
    EXPECT_FALSE(context_->oauthService().getTokens());
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"loginStatusChanged:4", "loginStatusChanged:4"}));
    EXPECT_EQ(sessions_, (std::vector<bool>{false, false}));
    EXPECT_TRUE(log_.contains("Session tokens expired due to insufficient privileges (OAuth scope changed)"));
}

TEST_F(SignInCommands, GuiConnectAfterARejectedRefreshTokenResetsToInitial)
{
    core_->handleProtocolHandlerUri(std::string(kScheme) + "signin");
    ASSERT_TRUE(pump([&] { return core_->state().loggedInState == LoggedInState::LoggedInAsSingleUser; }));
    // The refresh token is due and the provider rejects it.
    ASSERT_TRUE(fake_.addFaults({{{"match", "POST /idp/token"}, {"kind", "invalid-grant"}}}));
    // 86400 + 3600 = 90000 s on, which the fake takes as the refresh token being due.
    clock_.advance(86400 + 3600);
    recorder_->events.clear();
    core_->signIn().refreshTokensOnGuiConnect();
    // Right after the call the internet state reads Unknown.
    EXPECT_EQ(core_->internetState(), InternetState::Unknown);
    ASSERT_TRUE(pump([&] { return !recorder_->events.empty(); }));
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"loginStatusChanged:0"}));
    EXPECT_EQ(core_->state().loggedInState, LoggedInState::Initial);
    EXPECT_TRUE(log_.contains("Invalid refresh token detected -- resetting to Initial state to force sign in"));
    // The expiry info stays stored although the state is Initial.
    EXPECT_TRUE(context_->storage().readExpiryInfo());
}

// However the tokens go (a refused on-demand refresh, a refused early refresh, a changed scope,
// sign-out), the desktop application, the runtime clients and the next connect all hear that
// the user is signed out, and the change is logged once, from the state it left.
TEST_F(SignInCommands, EveryRoadThatDropsTheTokensSignsOutEveryView)
{
    const struct {
        const char* name;
        std::function<void()> drop;
        LoggedInState state;
    } rows[] = {
        {"on-demand refresh refused",
         [this] {
             ASSERT_TRUE(fake_.addFaults({{{"match", "POST /idp/token"}, {"kind", "invalid-grant"}}}));
             // An hour on, the access token is due, so this refresh posts to the token endpoint
             // and is refused.
             clock_.advance(3600);
             context_->oauthService().ensureValidAccessTokenAsync();
         },
         LoggedInState::Initial},
        {"early refresh refused",
         [this] {
             ASSERT_TRUE(fake_.addFaults({{{"match", "POST /idp/token"}, {"kind", "invalid-grant"}}}));
             // A day and a minute on, refreshIfStale refreshes early and is refused.
             clock_.advance(86400 + 60);
             context_->oauthService().refreshIfStale();
         },
         LoggedInState::Initial},
        {"scope changed", [this] { core_->onOAuthScopeChanged(); }, LoggedInState::TokensExpired},
        {"sign-out", [this] { core_->onLogoutPressed(true); }, LoggedInState::Initial},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's faults, whose invalid-grant answer would otherwise refuse this
        // row's sign-in.
        fake_.clearFaults();
        core_->handleProtocolHandlerUri(std::string(kScheme) + "signin");
        ASSERT_TRUE(pump([&] { return core_->state().loggedInState == LoggedInState::LoggedInAsSingleUser; }));
        recorder_->events.clear();
        sessions_.clear();
        const std::string change = "Logged in state changed: Logged In -> " + loggedInStateName(row.state);
        // Counted before the drop, so exactly one new line is required.
        const int changesBefore = log_.count(change);
        row.drop();
        ASSERT_TRUE(pump([&] { return !sessions_.empty(); }));
        // Waits until the OAuth service is idle and no deferred task is left; the tick after it
        // sends any notification queued behind them.
        pump([&] { return context_->oauthService().isIdle() && core_->deferredTasks().empty(); });
        core_->tick();
        EXPECT_EQ(sessions_, std::vector<bool>{false});
        ASSERT_FALSE(recorder_->events.empty());
        EXPECT_EQ(recorder_->events[0], "loginStatusChanged:" + std::to_string(static_cast<int>(row.state)));
        EXPECT_EQ(core_->state().loggedInState, row.state);
        EXPECT_EQ(core_->uiState().uiState().coreState.loggedInState, row.state);
        // The UI state drops the user's name and email too.
        EXPECT_EQ(core_->uiState().uiState().coreState.userLoginInfo.username, "");
        EXPECT_EQ(core_->uiState().uiState().coreState.userLoginInfo.email, "");
        EXPECT_FALSE(context_->oauthService().getTokens());
        EXPECT_EQ(log_.count(change), changesBefore + 1);
        // The desktop application connecting again is told that the user is signed out.
        core_->onGuiConnected();
        pump([&] { return core_->deferredTasks().empty(); });
        EXPECT_NE(core_->state().loggedInState, LoggedInState::LoggedInAsSingleUser);
        EXPECT_EQ(std::count(sessions_.begin(), sessions_.end(), true), 0);
    }
    // Across all rows, no sign-out logs a change from Initial to itself.
    EXPECT_EQ(log_.count("Logged in state changed: Initial -> Initial"), 0);
}

TEST_F(SignInCommands, EngineContextDestroyedDuringAHeldRefreshEndsWithinTheBound)
{
    core_->handleProtocolHandlerUri(std::string(kScheme) + "signin");
    ASSERT_TRUE(pump([&] { return core_->state().loggedInState == LoggedInState::LoggedInAsSingleUser; }));
    ASSERT_TRUE(fake_.addFaults({{{"match", "POST /idp/token"}, {"hang", true}}}));
    clock_.advance(3600);
    context_->oauthService().ensureValidAccessTokenAsync();
    // The token post is held by the fake, so the refresh is still in flight.
    ASSERT_FALSE(context_->oauthService().isIdle());
    auto started = std::chrono::steady_clock::now();
    // Core before context; both go within 6 s despite the held request, which release() frees only
    // afterwards.
    core_.reset();
    context_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    fake_.release();
}

// While the user is in the browser the idle engine waits the longer keep-alive period: from a
// sign-in that opened the browser until the "login" command comes back, never after an offline
// press.
TEST_F(SignInCommands, BrowserSignInHoldsTheLongerKeepAliveUntilTheLoginCommand)
{
    // Offline, the press is answered with loginPressDone alone: no browser, the 10 s keep-alive
    // stays.
    setOnline(false);
    core_->onLoginPressed();
    EXPECT_TRUE(pump([&] { return !recorder_->events.empty(); }));
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"loginPressDone"});
    EXPECT_FALSE(core_->signIn().browserLoginStarted());
    EXPECT_EQ(core_->keepAlivePeriodSeconds(), 10);

    // A user who closes the browser: the sign-in page opens, nothing comes back.
    ::setenv("TARVOLINE_BROWSER_MODE", "ignore", 1);
    setOnline(true);
    core_->onLoginPressed();
    EXPECT_TRUE(pump([&] { return core_->signIn().browserLoginStarted(); }));
    // 300 s while a browser sign-in is in progress.
    EXPECT_EQ(core_->keepAlivePeriodSeconds(), 300);
    EXPECT_TRUE(pump([&] { return browserCalls().size() == 1; }));

    // Even a login command whose state matches no sign-in ends the browser sign-in, dropping the
    // keep-alive back to 10 s.
    core_->handleProtocolHandlerUri(std::string(kScheme) + "login/?code=abc&state=unknownstate12");
    EXPECT_FALSE(core_->signIn().browserLoginStarted());
    EXPECT_EQ(core_->keepAlivePeriodSeconds(), 10);
    EXPECT_EQ(core_->state().loggedInState, LoggedInState::Initial);
}
