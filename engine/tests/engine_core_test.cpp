/*
 * Tests EngineCore on a fake context: internet reports and the GUI messages they cause, network
 * checks and sign-in updates that wait as deferred tasks until a tick finds them ready, the
 * keep-alive and exit rules, and the start sequence in initialise, including dropping old-format
 * refresh tokens and stopping at a transport or crypto failure. The fixture builds one context and
 * core with a recording GUI notifier; tests that need a clean state build a fresh EngineCore on
 * the same context. UIStateAccessor is also checked on its own.
 */
#include "engine/EngineContext.h"
#include "engine/EngineCore.h"

#include "GuiNotifierFakes.h"
#include "test-support/LogCapture.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

class EngineCoreTest : public ::testing::Test {
protected:
    EngineCoreTest()
    {
        // makeFakeEngineContext fills in the transfer and oauth pointers, through which the tests
        // script the fakes the context uses.
        context = makeFakeEngineContext(clock, crypto, oauth, &transfer);
        core = std::make_unique<EngineCore>(*context, updateHelper);
        core->setGuiNotifier(notifier);
    }

    TestEnvironment env;
    ManualClock clock;
    CountingCryptoProvider crypto;
    FakeHttpTransfer* transfer = nullptr;
    ScriptedOAuthService* oauth = nullptr;
    std::unique_ptr<EngineContext> context;
    NoUpdateHelper updateHelper;
    std::shared_ptr<RecordingGuiNotifier> notifier = std::make_shared<RecordingGuiNotifier>();
    // Declared last, so it is destroyed first, while the context and update helper it was built on
    // still exist.
    std::unique_ptr<EngineCore> core;
};

}  // namespace

TEST_F(EngineCoreTest, InternetReportsReachTheGuiOnlyWhenTheStateChanges)
{
    // Each row feeds the reports in order and lists the messages the GUI gets; two true reports
    // send one message and leave the state Unknown, while a third true sends a second and makes it
    // Online.
    const struct {
        std::vector<bool> reports;
        std::vector<bool> sent;
        InternetState finalState;
    } cases[] = {
        {{true, true, true}, {true, true}, InternetState::Online},
        {{true, false}, {true, false}, InternetState::Offline},
        {{false, false, true}, {false, true}, InternetState::Online},
        {{true, true}, {true}, InternetState::Unknown},
    };
    for (const auto& c : cases) {
        // A fresh core per row, so the reports of one row do not carry into the next.
        EngineCore fresh(*context, updateHelper);
        auto recorder = std::make_shared<RecordingGuiNotifier>();
        fresh.setGuiNotifier(recorder);
        for (bool online : c.reports)
            fresh.setInternetAvailable(online);
        EXPECT_EQ(recorder->internetStatus, c.sent);
        EXPECT_EQ(fresh.internetState(), c.finalState);
    }
}

TEST_F(EngineCoreTest, NetworkCheckContinuesInTheFirstTickAfterTheAnswer)
{
    std::promise<bool> answer;
    // The promise stays with the test, which decides when the check gets its answer.
    transfer->internetAnswer = answer.get_future().share();
    std::vector<bool> results;
    core->runAfterNetworkCheck([&](bool online) { results.push_back(online); });

    core->tick();
    core->tick();
    // Ticks before the answer leave the check waiting as the one deferred task.
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(core->deferredTasks().size(), 1u);

    answer.set_value(false);
    // One tick after the answer runs the callback, marks the UI offline, tells the GUI once and
    // clears the task.
    core->tick();
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_FALSE(core->uiState().uiState().coreState.hasInternet);
    EXPECT_EQ(notifier->internetStatus, std::vector<bool>{false});
    EXPECT_TRUE(core->deferredTasks().empty());
}

TEST_F(EngineCoreTest, KeepAlivePeriodAndExitAgreement)
{
    // With default settings the keep-alive period is 10 seconds; a connected GUI or any registered
    // client blocks exit.
    EXPECT_EQ(core->keepAlivePeriodSeconds(), 10);
    EXPECT_TRUE(core->mayExit());
    core->onGuiConnected();
    EXPECT_FALSE(core->mayExit());
    core->onGuiDisconnected();
    core->onClientAdded(ClientEntry{nullptr, "app", "sender-1", "Host", "1.0"});
    EXPECT_FALSE(core->mayExit());
    // Clients are removed by their sender id, the third field of ClientEntry.
    core->onClientRemoved("sender-1");
    EXPECT_TRUE(core->mayExit());
}

TEST_F(EngineCoreTest, LoggedInStateWaitsForARunningRefreshAndTellsListeners)
{
    std::vector<bool> sessionChanges;
    core->setSessionChangedListener([&](bool signedIn) { sessionChanges.push_back(signedIn); });
    TokenSet tokens;
    tokens.refreshToken = "r";
    tokens.userDisplayName = "Ada";
    tokens.userEmail = "ada@example.com";
    oauth->tokens = tokens;
    // While a refresh runs, the update is put off as a deferred task and the state stays Initial.
    oauth->refreshing = true;

    core->signIn().updateLoggedInState();
    EXPECT_EQ(core->state().loggedInState, LoggedInState::Initial);
    EXPECT_EQ(core->deferredTasks().size(), 1u);
    core->tick();
    EXPECT_TRUE(sessionChanges.empty());

    oauth->refreshing = false;
    core->tick();
    EXPECT_EQ(core->state().loggedInState, LoggedInState::LoggedInAsSingleUser);
    EXPECT_EQ(core->state().userName, "Ada");
    EXPECT_EQ(core->uiState().uiState().coreState.userLoginInfo.email, "ada@example.com");
    EXPECT_EQ(sessionChanges, std::vector<bool>{true});

    // The same tokens again: nothing to tell.
    core->signIn().updateLoggedInState();
    EXPECT_EQ(sessionChanges, std::vector<bool>{true});

    // Signed out while the GUI is connected: the GUI hears of it.
    core->onGuiConnected();
    oauth->tokens.reset();
    core->signIn().updateLoggedInState();
    EXPECT_EQ(core->state().loggedInState, LoggedInState::Initial);
    EXPECT_EQ(sessionChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(notifier->loginStatusChanged, 1);
}

// Going offline keeps the no-internet warning and going online clears it; clearing a shutdown
// request drops the warning and leaves shutdownZelkClients true even though the request set it
// false.
TEST(UIStateAccessorTest, InternetAndLoggedInStateChanges)
{
    UIStateAccessor accessor;
    NotificationsState notifications;
    notifications.nointernetwarning = true;
    accessor.setNotificationsState(notifications);
    accessor.setHasInternet(false);
    EXPECT_TRUE(accessor.uiState().notificationsState.nointernetwarning);
    accessor.setHasInternet(true);
    EXPECT_TRUE(accessor.uiState().coreState.hasInternet);
    EXPECT_FALSE(accessor.uiState().notificationsState.nointernetwarning);

    accessor.setLoggedInState(LoggedInState::LoggedInAsSingleUser, UserLoginInfo{"Ada", "a@x"});
    // Same state, another user: the user follows.
    accessor.setLoggedInState(LoggedInState::LoggedInAsSingleUser, UserLoginInfo{"Bob", "b@x"});
    EXPECT_EQ(accessor.uiState().coreState.userLoginInfo.username, "Bob");

    ShutdownRequest request;
    request.title = "Update";
    request.shutdownZelkClients = false;
    accessor.setShutdownRequest(request);
    EXPECT_TRUE(accessor.uiState().notificationsState.shutdownWarning);
    accessor.clearShutdownRequest();
    EXPECT_FALSE(accessor.uiState().notificationsState.shutdownWarning);
    EXPECT_TRUE(accessor.uiState().notificationsState.shutdownRequest.shutdownZelkClients);
}

TEST_F(EngineCoreTest, TokensChangedTellsTheGuiTheLoggedInStateWhateverItIs)
{
    ASSERT_TRUE(core->initialise().ok());
    // initialise must have hooked a callback into the OAuth fake; the test fires it by hand.
    ASSERT_TRUE(oauth->tokensChanged);
    core->onGuiConnected();
    TokenSet tokens;
    tokens.refreshToken = "r";
    tokens.userDisplayName = "Ada";
    // A change to signed out is told by the state change itself, and again at the end.
    const struct {
        bool stored;
        LoggedInState state;
        int statusMessages;
    } cases[] = {
        {true, LoggedInState::LoggedInAsSingleUser, 1},
        {false, LoggedInState::Initial, 2},
        {false, LoggedInState::Initial, 1},
    };
    // Rows run in order on one core: the second turns a signed-in user out, the third repeats the
    // signed-out state; each pass counts one login-in-progress message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        oauth->tokens = c.stored ? std::optional<TokenSet>(tokens) : std::nullopt;
        const int inProgress = notifier->loginInProgress;
        const int changed = notifier->loginStatusChanged;
        oauth->tokensChanged();
        EXPECT_EQ(core->state().loggedInState, c.state);
        EXPECT_EQ(notifier->loginInProgress, inProgress + 1);
        EXPECT_EQ(notifier->loginStatusChanged, changed + c.statusMessages);
        EXPECT_EQ(notifier->lastLoginStatus.coreState.loggedInState, c.state);
    }
}

// A refresh token of the older format (not a JWT with a payload) is dropped at start, so the
// user counts as signed out; one that is a JWT stays.
TEST_F(EngineCoreTest, RefreshTokenOfTheOlderFormatIsDiscardedAtStart)
{
    // Rows are named by the kind of token; only the row named JWT is kept.
    const struct {
        const char* name;
        std::string refreshToken;
        bool kept;
    } cases[] = {
        {"opaque text", "d41d8cd98f00b204e9800998ecf8427e", false},
        {"JWT with an empty payload", "e30.e30.c2ln", false},
        {"not base64url", "e30.*.c2ln", false},
        {"JWT", "e30.eyJzdWIiOiJ1In0.c2ln", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TokenSet stored;
        stored.refreshToken = c.refreshToken;
        stored.userDisplayName = "Fay";
        oauth->tokens = stored;
        // The capture starts before the core is built so the warning logged during initialise is
        // caught.
        LogCapture log{spdlog::level::debug};
        EngineCore fresh(*context, updateHelper);
        ASSERT_TRUE(fresh.initialise().ok());
        // A dropped token is erased from the OAuth store, not just ignored.
        EXPECT_EQ(oauth->tokens.has_value(), c.kept);
        EXPECT_EQ(fresh.state().loggedInState, c.kept ? LoggedInState::LoggedInAsSingleUser : LoggedInState::Initial);
        EXPECT_EQ(log.text().find("[warning] 1.1 Format refresh token detecting -- resetting") != std::string::npos,
                  !c.kept)
            << log.text();
    }
}

// The transport and crypto steps of the start: a failure is logged with its text and returned,
// and the steps after it do not run (no command registered, crypto left alone after curl).
TEST_F(EngineCoreTest, TransportOrCryptoFailureStopsTheStartWithItsError)
{
    // A transport error built from generic error code 2 and a crypto error from the engine's own
    // codes, so each row expects a distinct value.
    const ErrorCode curlFailure(std::error_code(2, std::generic_category()), "curl", "");
    const ErrorCode cryptoFailure = makeZelkError(ZelkErrorCode::GeneralFailure, "crypto");
    const struct {
        const char* name;
        ErrorCode transport;
        ErrorCode crypto;
        ErrorCode expected;
        std::string line;
        int cryptoInitialisations;
    } cases[] = {
        {"transport", curlFailure, {}, curlFailure, "[error] Failed to initialise curl. " + curlFailure.toString(), 0},
        {"crypto",
         {},
         cryptoFailure,
         cryptoFailure,
         "[error] Failed to initialise crypto. " + cryptoFailure.toString(),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's fakes are shared by both rows, so each field and the crypto call count are
        // reset per row.
        transfer->initResult = c.transport;
        crypto.initialiseResult = c.crypto;
        crypto.initialiseCalls = 0;
        LogCapture log{spdlog::level::debug};
        EngineCore fresh(*context, updateHelper);
        ErrorCode result = fresh.initialise();
        EXPECT_EQ(result.code, c.expected.code);
        EXPECT_EQ(result.message, c.expected.message);
        EXPECT_NE(log.text().find(c.line + "\n"), std::string::npos) << log.text();
        // Crypto is initialised only after transport succeeds: zero calls when curl fails, one
        // when crypto itself fails.
        EXPECT_EQ(crypto.initialiseCalls, c.cryptoInitialisations);
        EXPECT_EQ(log.text().find("File permissions for /tmp"), std::string::npos) << log.text();
        // Neither the permissions step nor the command registration ran, so the signin URI is not
        // handled.
        EXPECT_FALSE(fresh.uriRouter().handleUri("net-tarvoline-activation-manager://signin"));
    }
}
