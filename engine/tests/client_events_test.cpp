// The engine core's client and GUI events, the client manager's timers and the runtime-client
// channel, with a settable monotonic clock and recording stand-ins.

#include "ClientPeers.h"
#include "GuiNotifierFakes.h"
#include "RecordingRuntimeHandler.h"
#include "test-support/LogCapture.h"

#include "engine/ClientConnections.h"
#include "engine/ClientIpcService.h"
#include "engine/ClientManager.h"
#include "engine/EngineContext.h"
#include "engine/EngineCore.h"
#include "engine/IRuntimeServiceHandler.h"
#include "engine/ShownText.h"
#include "engine/UIStateAccessor.h"
#include "ipc/NNSocket.h"
#include "ipc/Vocabulary.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <future>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

// Nanoseconds per second, the unit of steadyNow: 59 * kSecond + 900'000'000 below is 59.9 s.
constexpr int64_t kSecond = 1'000'000'000;

// Two clocks drive these tests. The ManualClock `clock`, moved in whole seconds by advance(),
// times the manager's exit deadline. steadyNow, in nanoseconds, times the GUI launch waits and the
// responsiveness test. Each test moves one of them by hand instead of sleeping.
class ClientEventsTest : public ::testing::Test {
protected:
    ClientEventsTest()
    {
        context = makeFakeEngineContext(clock, crypto, oauth);
        core = std::make_unique<EngineCore>(*context, updateHelper);
        core->setGuiNotifier(notifier);
        // The GUI state reads its time through this lambda, so adding to steadyNow is all it takes
        // to let a launch lapse.
        core->gui().setSteadyNow([this] { return steadyNow; });
    }

    // A manager without endpoints; its channels listen at fresh addresses.
    std::unique_ptr<ClientManager> makeManager()
    {
        // The manager shares the fixture's ManualClock and steadyNow, so clock.advance moves its
        // exit deadline and steadyNow moves its responsiveness count.
        auto manager = ClientManager::createDetached(*core, runtime, launcher, clock);
        manager->setSteadyNow([this] { return steadyNow; });
        return manager;
    }

    // A manager whose one host client came and went: its exit deadline is armed.
    std::unique_ptr<ClientManager> makeIdleManager()
    {
        auto manager = makeManager();
        ClientEntry entry;
        ConnectMessage host = connectMessage(0);
        EXPECT_TRUE(manager->registerZelkClient(host, entry).ok());
        // Removing the only client leaves nothing connected, which arms the exit deadline. Type 0
        // matches the host type that connectMessage(0) registered.
        manager->removeClientAndCheckIdle(ClientIdentity{host.senderID, 0});
        return manager;
    }

    // Each call draws a fresh address, used as both senderID and channel address, so two calls
    // make two distinct clients. value is the client type: 0 registers a host, 1 a runtime client.
    ConnectMessage connectMessage(int32_t type)
    {
        ConnectMessage message;
        message.senderID = message.IPCSocketAddress = makeClientAddress();
        message.applicationName = "Host";
        message.value = type;
        return message;
    }

    TestEnvironment env;
    ManualClock clock;
    int64_t steadyNow = 1000 * kSecond;
    CountingCryptoProvider crypto;
    ScriptedOAuthService* oauth = nullptr;
    std::unique_ptr<EngineContext> context;
    NoUpdateHelper updateHelper;
    RecordingRuntimeHandler runtime;
    ApplicationLauncher launcher;
    std::shared_ptr<RecordingGuiNotifier> notifier = std::make_shared<RecordingGuiNotifier>();
    std::unique_ptr<EngineCore> core;
};

// openGui records a launch that does not wait. It stays pending for 60 s of steady time, and while
// it is pending the core may not exit.
TEST_F(ClientEventsTest, GuiLaunchPendingLapsesAfterSixtySecondsAndNotAfterAFailedLaunch)
{
    core->openGui();
    ASSERT_EQ(notifier->launches.size(), 1u);
    EXPECT_TRUE(notifier->launches[0].fromLicenseEngine);
    EXPECT_FALSE(notifier->launches[0].wait);
    EXPECT_TRUE(core->gui().guiLaunchPending());
    EXPECT_FALSE(core->mayExit());
    // At 59 s the launch is still pending; the next second reaches 60 s and ends it, so the bound
    // is met exactly.
    steadyNow += 59 * kSecond;
    EXPECT_TRUE(core->gui().guiLaunchPending());
    steadyNow += 1 * kSecond;
    EXPECT_FALSE(core->gui().guiLaunchPending());
    EXPECT_TRUE(core->mayExit());

    // A launch that reports an error leaves nothing pending, so mayExit is not held back by it.
    notifier->launchResult = makeZelkError(ZelkErrorCode::StartActivationManagerFailed);
    core->openGui();
    EXPECT_FALSE(core->gui().guiLaunchPending());

    notifier->launchResult = {};
    core->openGui();
    EXPECT_TRUE(core->gui().guiLaunchPending());
    // A GUI that goes away also ends a pending launch.
    core->onGuiDisconnected();
    EXPECT_FALSE(core->gui().guiLaunchPending());
}

// A minimum-version warning for a known client launches the GUI and waits for it, once per pending
// launch. Once the GUI is connected, the warning reaches it as notification state instead of as a
// launch.
TEST_F(ClientEventsTest, NotificationLaunchIsNotRepeatedWhileTheGuiIsAwaited)
{
    ClientEntry entry;
    entry.senderID = "s";
    entry.applicationName = "Big Host";
    core->onClientAdded(entry);
    // A senderID that no added client has gets this error and launches nothing.
    EXPECT_TRUE(core->showMinimumVersionWarning("unknown").is(ZelkErrorCode::StartActivationManagerFailed));
    EXPECT_TRUE(core->showMinimumVersionWarning("s").ok());
    // The first launch is still awaited, so this second call launches nothing and the count stays
    // at 1.
    EXPECT_TRUE(core->showMinimumVersionWarning("s").ok());
    ASSERT_EQ(notifier->launchesAndWaits.size(), 1u);
    EXPECT_TRUE(notifier->launchesAndWaits[0].showMinVersionWarning);
    EXPECT_TRUE(notifier->launchesAndWaits[0].fromLicenseEngine);
    EXPECT_EQ(core->uiState().uiState().coreState.clientAppName, "Big Host");
    // After 60 s the awaited launch has lapsed, so this call launches a second time.
    steadyNow += 60 * kSecond;
    core->showMinimumVersionWarning("s");
    EXPECT_EQ(notifier->launchesAndWaits.size(), 2u);

    core->onGuiConnected();
    core->showMinimumVersionWarning("s");
    ASSERT_EQ(notifier->notificationStates.size(), 1u);
    EXPECT_TRUE(notifier->notificationStates[0].showMinimumVersionWarning);
    // The connected application learns the name with the notifications; the stored state keeps none.
    EXPECT_EQ(notifier->notificationStates[0].clientAppName, std::optional<std::string>("Big Host"));
    EXPECT_FALSE(core->uiState().uiState().notificationsState.clientAppName);
    // When the GUI disconnects, the warning flag is cleared from the stored notification state.
    core->onGuiDisconnected();
    EXPECT_FALSE(core->uiState().uiState().notificationsState.showMinimumVersionWarning);
}

// A callback given to afterGuiLaunchWait runs at once when nothing is awaited. Otherwise it runs
// exactly once, when the GUI connects or 5 s after the launch, whichever comes first.
TEST_F(ClientEventsTest, TheLaunchWaitEndsOnceAtTheConnectOrAtItsDeadline)
{
    const struct {
        const char* name;
        bool connects;
    } cases[] = {{"connect", true}, {"deadline", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpTransfer* transfer = nullptr;
        // Each case gets its own context and core, with the transfer's online check already
        // answered true, so neither case sees state left by the other.
        std::unique_ptr<EngineContext> own = makeFakeEngineContext(clock, crypto, oauth, &transfer);
        std::promise<bool> online;
        online.set_value(true);
        transfer->internetAnswer = online.get_future().share();
        EngineCore fresh(*own, updateHelper);
        auto recorder = std::make_shared<RecordingGuiNotifier>();
        fresh.setGuiNotifier(recorder);
        int64_t now = 0;
        // Steady time for this case only, starting at 0.
        fresh.gui().setSteadyNow([&now] { return now; });
        ClientEntry entry;
        entry.senderID = "s";
        fresh.onClientAdded(entry);

        int answered = 0;
        fresh.afterGuiLaunchWait([&answered] { ++answered; });
        EXPECT_EQ(answered, 1) << "nothing awaited: at once";
        ASSERT_TRUE(fresh.showMinimumVersionWarning("s").ok());
        ASSERT_TRUE(fresh.gui().guiLaunchWaitPending());
        fresh.afterGuiLaunchWait([&answered] { ++answered; });
        // At 4 s the wait has not ended; the deadline case then adds 1 s, so the wait ends at 5 s.
        now += 4 * kSecond;
        fresh.tick();
        EXPECT_EQ(answered, 1) << "still awaited";
        if (c.connects)
            fresh.onGuiConnected();
        else
            now += 1 * kSecond;
        fresh.tick();
        EXPECT_EQ(answered, 2);
        EXPECT_FALSE(fresh.gui().guiLaunchWaitPending());
        // Neither a much later tick nor a second connect runs the callback again, and no second
        // launch was made.
        now += 10 * kSecond;
        fresh.tick();
        fresh.onGuiConnected();
        EXPECT_EQ(answered, 2) << "ended once";
        EXPECT_EQ(recorder->launchesAndWaits.size(), 1u);
    }
}

// Kinds 0, 1 and 2 each clear one warning flag. Kind 0 also clears the shutdown request's process
// list and sets shutdownZelkClients. The unknown kind 7 changes nothing and logs nothing.
TEST_F(ClientEventsTest, DismissalsByKind)
{
    const struct {
        int32_t kind;
        const char* line;
    } cases[] = {{0, "Dismissed shutdown warning"},
                 {1, "Dismissed minimum version warning"},
                 {2, "Dismissed no internet warning"},
                 {7, nullptr}};
    for (const auto& c : cases) {
        NotificationsState all;
        // Every case starts from all warnings on, so the one flag a kind clears stands out against
        // the others.
        all.nointernetwarning = all.showMinimumVersionWarning = all.shutdownWarning = true;
        all.shutdownRequest.title = "Update";
        all.shutdownRequest.processes = {"Host"};
        // Set to false so that kind 0 turning it back on can be seen.
        all.shutdownRequest.shutdownZelkClients = false;
        core->uiState().setNotificationsState(all);
        LogCapture log{spdlog::level::debug};
        core->dismissNotification(c.kind);
        const NotificationsState& now = core->uiState().uiState().notificationsState;
        EXPECT_EQ(now.shutdownWarning, c.kind != 0) << c.kind;
        EXPECT_EQ(now.showMinimumVersionWarning, c.kind != 1) << c.kind;
        EXPECT_EQ(now.nointernetwarning, c.kind != 2) << c.kind;
        EXPECT_EQ(now.shutdownRequest.processes.empty(), c.kind == 0) << c.kind;
        EXPECT_EQ(now.shutdownRequest.shutdownZelkClients, c.kind == 0) << c.kind;
        if (c.line)
            EXPECT_NE(log.text().find(c.line), std::string::npos) << c.kind;
        else
            EXPECT_EQ(log.text(), "") << c.kind;
    }
    // None of the dismissals sent anything to the notifier.
    EXPECT_TRUE(notifier->notificationStates.empty());
}

// Signing in as B after A replaces the user in the core state. The connect response built when the
// GUI connects names B.
TEST_F(ClientEventsTest, SignInAsAnotherUserShowsTheNewUserInTheNextConnectResponse)
{
    oauth->tokens = TokenSet{};
    oauth->tokens->userDisplayName = "A";
    oauth->tokens->userEmail = "a@example.com";
    core->signIn().updateLoggedInState();
    oauth->tokens->userDisplayName = "B";
    oauth->tokens->userEmail = "b@example.com";
    core->signIn().updateLoggedInState();
    core->onGuiConnected();
    ASSERT_EQ(notifier->connectResponses.size(), 1u);
    EXPECT_EQ(notifier->connectResponses[0].coreState.userLoginInfo.username, "B");
    EXPECT_EQ(notifier->connectResponses[0].coreState.userLoginInfo.email, "b@example.com");
}

// Changing only the user, while the logged-in state stays the same, stores the new user but writes
// no log line.
TEST(UIStateAccessorUserTest, SameStateStoresANewUserWithoutALogLine)
{
    UIStateAccessor accessor;
    accessor.setLoggedInState(LoggedInState::LoggedInAsSingleUser, UserLoginInfo{"A", "a"});
    LogCapture log{spdlog::level::debug};
    accessor.setLoggedInState(LoggedInState::LoggedInAsSingleUser, UserLoginInfo{"B", "b"});
    EXPECT_EQ(accessor.uiState().coreState.userLoginInfo.username, "B");
    EXPECT_EQ(log.text(), "");
}

// What peers supply for the window to show, the user from the identity provider and the
// application a minimum-version warning names, is kept valid UTF-8 and within its bound, cut to
// whole characters; a cut is logged when the text enters, not again while it stays.
TEST(UIStateAccessorUserTest, PeerTextsAreKeptWithinTheirBoundAndACutIsLoggedOnce)
{
    // The euro sign is three bytes, and whole euros are appended until the text passes the bound,
    // so the bound falls inside or right after a character. With a bound of 100, the cut keeps 100
    // / 3 * 3 = 99 bytes, which is 33 whole euros.
    const std::string euro = "\xe2\x82\xac";
    std::string euros;
    while (euros.size() <= kMaxShownNameBytes)
        euros += euro;
    // The invalid byte in the last case is replaced by a three-byte sequence. That replacement
    // does not count as a cut, so nothing is logged for it.
    const struct {
        const char* name;
        std::string text;
        std::string shown;
        bool cut;
    } cases[] = {
        {"short", "Host", "Host", false},
        {"at the bound", std::string(kMaxShownNameBytes, 'a'), std::string(kMaxShownNameBytes, 'a'), false},
        {"a byte over", std::string(kMaxShownNameBytes + 1, 'a'), std::string(kMaxShownNameBytes, 'a'), true},
        {"the bound inside a character", euros, euros.substr(0, kMaxShownNameBytes / 3 * 3), true},
        {"not UTF-8", std::string("a\xff") + "b", std::string("a\xef\xbf\xbd") + "b", false},
    };
    const std::string appLine = "Shortened the application name of the minimum-version warning for the GUI";
    const std::string userLine = "Shortened the signed-in user's name and email address for the GUI";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UIStateAccessor accessor;
        LogCapture log;
        // The same text is set twice, so each log line is counted once for the text entering, not
        // once per call.
        for (int round = 0; round < 2; ++round) {
            accessor.setClientAppName(c.text);
            accessor.setLoggedInState(LoggedInState::LoggedInAsSingleUser, UserLoginInfo{c.text, c.text});
        }
        const CoreState& core = accessor.uiState().coreState;
        EXPECT_EQ(core.clientAppName, c.shown);
        EXPECT_EQ(core.userLoginInfo.username, c.shown);
        EXPECT_EQ(core.userLoginInfo.email, c.shown);
        EXPECT_EQ(log.count(appLine), c.cut ? 1 : 0) << log.text();
        EXPECT_EQ(log.count(userLine), c.cut ? 1 : 0) << log.text();
        // A text that is cut to the name already shown says nothing more; another cut one does.
        accessor.setClientAppName(c.text + "!");
        EXPECT_EQ(log.count(appLine), c.cut ? 1 : 0) << log.text();
        // A different over-long name is cut to a different shown name, so exactly one more line is
        // logged.
        accessor.setClientAppName(std::string(kMaxShownNameBytes, 'b') + "!");
        EXPECT_EQ(log.count(appLine), c.cut ? 2 : 1) << log.text();
    }
}

// A ';' in the chosen name is stored and sent as ','. An empty name drops the override, and the
// core then shows whatever name the notifier received last.
TEST_F(ClientEventsTest, ComputerNameOverrideAndReset)
{
    core->setComputerName("a;b");
    ASSERT_EQ(notifier->computerNames.size(), 1u);
    EXPECT_EQ(notifier->computerNames[0].value, "a,b");
    EXPECT_TRUE(notifier->computerNames[0].isOverridden);
    EXPECT_EQ(core->settings().overriddenHumanReadableComputerName, "a,b");
    core->setComputerName("");
    EXPECT_FALSE(notifier->computerNames[1].isOverridden);
    EXPECT_EQ(core->settings().overriddenHumanReadableComputerName, "");
    EXPECT_EQ(core->uiState().uiState().coreState.currentComputerName.value, notifier->computerNames[1].value);
}

// With argument 2, a silent client is dropped 120 s after the count started: at 119.9 s both
// clients stay, and at 120.0 s both go. The calls are 60 s apart because a 120 s gap between calls
// is taken for sleep, as the next test shows.
TEST_F(ClientEventsTest, SilentClientsAreDroppedAtExactlyTheTimeout)
{
    auto manager = makeManager();
    ClientEntry entry;
    ConnectMessage host = connectMessage(0);
    ConnectMessage rt = connectMessage(1);
    ASSERT_TRUE(manager->registerZelkClient(host, entry).ok());
    // Telling the core about the host sets clientsConnected, so its clearing can be checked once
    // the clients are dropped.
    core->onClientAdded(entry);
    ASSERT_TRUE(manager->registerRuntimeClient(rt, entry).ok());
    manager->checkResponsiveness(2);  // the first test only starts the count
    steadyNow += 60 * kSecond;
    manager->checkResponsiveness(2);
    steadyNow += 59 * kSecond + 900'000'000;
    LogCapture log{spdlog::level::debug};
    manager->checkResponsiveness(2);
    EXPECT_EQ(manager->zelkClientCount(), 1u);
    EXPECT_EQ(manager->runtimeClientCount(), 1u);
    steadyNow += 100'000'000;
    manager->checkResponsiveness(2);
    EXPECT_EQ(manager->zelkClientCount(), 0u);
    EXPECT_EQ(manager->runtimeClientCount(), 0u);
    // The runtime handler is told of only the runtime client's removal.
    EXPECT_EQ(runtime.removed, std::vector<std::string>{rt.senderID});
    EXPECT_FALSE(core->state().clientsConnected);
    // The host is dropped first, then the runtime client, and only then does the empty engine
    // announce its exit.
    EXPECT_TRUE(inOrder(log.text(), {"Client " + host.senderID + " not responding, so forcing disconnect",
                                     "Runtime client " + rt.senderID + " not responding, so forcing disconnect",
                                     "No clients or GUI connected - will exit in 10s"}))
        << log.text();
}

TEST_F(ClientEventsTest, SleepOfTheTimeoutSkipsTheTestAndNoTimeoutNeverDrops)
{
    auto manager = makeManager();
    ClientEntry entry;
    ASSERT_TRUE(manager->registerZelkClient(connectMessage(0), entry).ok());
    manager->checkResponsiveness(2);
    // A 120 s gap since the last test is treated as a wake from sleep. The test is skipped and the
    // client is kept.
    steadyNow += 120 * kSecond;
    {
        LogCapture log{spdlog::level::debug};
        manager->checkResponsiveness(2);
        EXPECT_EQ(log.text(), "[info] Dudever aduriz woken up - skipping client responsiveness test\n");
        EXPECT_EQ(manager->zelkClientCount(), 1u);
    }
    steadyNow += 1000 * kSecond;
    LogCapture log{spdlog::level::debug};
    // With argument 0 there is no test at all, so even after 1000 s nothing is logged or dropped.
    for (int i = 0; i < 3; ++i)
        manager->checkResponsiveness(0);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(manager->zelkClientCount(), 1u);
}

// Neither a ping from an unknown address nor a GUI ping disarms the deadline. The ping at 8 s
// moves the 10 s deadline to 18 s: at 18 s it has not passed, and one second later it has.
TEST_F(ClientEventsTest, StrayPingPushesAnArmedDeadlineBackWithoutDisarming)
{
    auto manager = makeIdleManager();
    EXPECT_FALSE(manager->shouldExit());
    clock.advance(8);
    manager->onClientPing("ipc:///tmp/nobody");
    manager->onGuiPing();
    clock.advance(10);
    EXPECT_FALSE(manager->shouldExit());
    clock.advance(1);
    EXPECT_TRUE(manager->shouldExit());
}

// The loop tests for its exit, then asks how long it may sleep: a deadline that passed in
// between (the clock's second turned over) must wake it at once, not be dropped as a timer.
TEST_F(ClientEventsTest, ADeadlinePassedSinceTheLastExitTestIsDueAtOnce)
{
    auto manager = makeIdleManager();
    EXPECT_FALSE(manager->shouldExit());
    ASSERT_TRUE(manager->untilNextTimer(0));
    // Before the deadline, the time left is a positive wait.
    EXPECT_GT(*manager->untilNextTimer(0), std::chrono::nanoseconds(0));

    clock.advance(11);
    ASSERT_TRUE(manager->untilNextTimer(0)) << "passed, and no exit test has seen it";
    EXPECT_EQ(*manager->untilNextTimer(0), std::chrono::nanoseconds(0));
    EXPECT_TRUE(manager->shouldExit());
    // Once shouldExit has reported the deadline, untilNextTimer no longer returns it.
    EXPECT_FALSE(manager->untilNextTimer(0)) << "seen by the exit test: no longer a timer";

    // After an exit was reported, a ping re-arms the deadline, and 11 s later it is due at once
    // again.
    manager->onGuiPing();
    EXPECT_FALSE(manager->shouldExit()) << "a stray ping pushes the deadline back";
    clock.advance(11);
    ASSERT_TRUE(manager->untilNextTimer(0));
    EXPECT_EQ(*manager->untilNextTimer(0), std::chrono::nanoseconds(0));
}

// Once a socket close has stalled, every later close keeps its descriptors for the life of the
// process: an idle engine ends after a short grace (a stray ping still pushes it back), and one
// that has a client connected goes on for as long as it has.
TEST_F(ClientEventsTest, AfterAStalledSocketCloseAnIdleEngineEndsSoon)
{
    // The stall flag is switched off again in the destructor, so tests that run after this one see
    // normal closes.
    struct StalledCloses {
        StalledCloses() { setSocketClosesStalledForTesting(true); }
        ~StalledCloses() { setSocketClosesStalledForTesting(false); }
    } stalled;
    LogCapture log{spdlog::level::debug};

    auto busy = makeManager();
    ClientEntry entry;
    ASSERT_TRUE(busy->registerZelkClient(connectMessage(0), entry).ok());
    // A manager that still has a client goes on even an hour later, stalled closes or not.
    clock.advance(3600);
    EXPECT_FALSE(busy->shouldExit());

    auto manager = makeIdleManager();
    EXPECT_FALSE(manager->shouldExit());
    // The grace is 2 s. The ping at 2 s moves the deadline to 4 s: at 4 s the engine stays, and at
    // 5 s it ends.
    clock.advance(2);
    manager->onClientPing("ipc:///tmp/nobody");
    clock.advance(2);
    EXPECT_FALSE(manager->shouldExit());
    clock.advance(1);
    EXPECT_TRUE(manager->shouldExit());
    EXPECT_TRUE(inOrder(log.text(), {"A socket close never finished in the IPC library: this engine ends once "
                                     "nothing is connected, so that the next client starts a fresh one",
                                     "No clients or GUI connected - will exit in 2s"}))
        << log.text();
}

// nng can report a connection's end before it hands over a request that came on it: a connect
// the client's request socket sent again while the engine was busy, handled after the client
// has left. It registers no client: nothing would ever disconnect one.
TEST_F(ClientEventsTest, AConnectHandledAfterItsConnectionEndedRegistersNoClient)
{
    LogCapture log;
    auto manager = makeManager();
    ClientIpcService service(*manager, *core, runtime);
    service.start();
    IPCSocket& endpoint = service.endpointSocket();

    MessageCollector replies;
    const std::string own = makeClientAddress();
    IPCSocket client(&replies, own, IPCSocketRole::RequestClient);
    ASSERT_TRUE(client.open().ok());
    ASSERT_TRUE(client.dial(service.address()).ok());
    // With a 300 ms receive timeout, the unanswered connect fails quickly instead of blocking the
    // test.
    client.setReceiveTimeout(300);
    // Unanswered: the service handles nothing until told to.
    EXPECT_TRUE(client.sendRequest(kMsgConnect, service.address(), connectPayload(own, 0)).failed());
    // The endpoint's wakeup descriptor turning readable shows that the connect has reached the
    // engine, so the request is queued before the client leaves.
    pollfd waiting{endpoint.wakeupFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10000), 1);

    // The count of ended pipes is taken before the close, so the wait below sees this client's end
    // and not an earlier one.
    const uint64_t endedBefore = endpoint.endedPipeCount();
    ASSERT_TRUE(client.close().ok());
    ASSERT_TRUE(waitUntil([&] { return endpoint.endedPipeCount() > endedBefore; }));
    // The ended pipe is handled before the queued messages, which is the order nng can report them
    // in. The connect is then processed after its connection is gone.
    service.handleRemovedPipes();
    endpoint.clearWakeup();
    service.processIncomingMessages();

    EXPECT_EQ(manager->zelkClientCount(), 0u);
    EXPECT_EQ(log.count("Client connected: "), 0u) << log.text();
    EXPECT_EQ(log.count("Not registering client " + own + ": its connection has ended already"), 1u) << log.text();
}

// Registering the same connect again keeps the first connection object and still counts one
// client.
TEST_F(ClientEventsTest, RepeatedRegistrationKeepsTheChannel)
{
    auto manager = makeManager();
    ConnectMessage host = connectMessage(0);
    ClientEntry first, second;
    ASSERT_TRUE(manager->registerZelkClient(host, first).ok());
    ASSERT_TRUE(manager->registerZelkClient(host, second).ok());
    EXPECT_EQ(first.connection, second.connection);
    EXPECT_EQ(manager->zelkClientCount(), 1u);
}

// A runtime channel listens at the connect message's address, and every request it receives is
// passed to the runtime handler under the channel's own senderID.
TEST_F(ClientEventsTest, RuntimeChannelHandsRequestsOverAndAnswersTheConnectAddress)
{
    ConnectMessage message = connectMessage(1);
    RuntimeClientConnection channel(runtime, message);
    ASSERT_TRUE(channel.open().ok());
    PairPeer client(makeClientAddress("later."), message.IPCSocketAddress);
    ASSERT_TRUE(client.dialed);

    // A request naming another client's senderID is still this channel's request.
    DownloadHubContentMessage hub;
    hub.senderID = "someone-else";
    hub.requestID = 7;
    GetUserProfileInfoMessage profile;
    profile.senderID = message.senderID;
    profile.requestID = 8;
    nlohmann::json noSender = *GetUserProfileInfoMessage::toJson(profile);
    noSender.erase("senderID");
    client.send(kMsgDownloadHubContent, *DownloadHubContentMessage::toJson(hub));
    client.send(kMsgGetUserProfileInfo, noSender);
    client.send(kMsgGetUserProfileInfo, *GetUserProfileInfoMessage::toJson(profile));
    client.send("somethingElse");
    // The wait ends at the first profile request handed over. By then the hub request, sent
    // earlier on the channel, has been handed over too.
    ASSERT_TRUE(EngineProcess::waitFor(
        [&] {
            channel.processIncomingMessages();
            return runtime.profileRequests.size() == 1;
        },
        10s));
    ASSERT_EQ(runtime.hubRequests.size(), 1u);
    EXPECT_EQ(runtime.hubRequests[0].requestID, 7);
    // The hub request's foreign senderID was replaced with the channel's own.
    EXPECT_EQ(runtime.hubRequests[0].senderID, message.senderID);
    EXPECT_EQ(runtime.profileRequests[0].senderID, message.senderID);
    EXPECT_EQ(runtime.profileRequests[0].requestID, 8);

    SessionChangedMessage changed;
    ASSERT_TRUE(channel.send(changed).ok());
    const IPCMessageData* received = client.waitFor(kMsgSessionChanged);
    ASSERT_TRUE(received);
    // Messages the channel sends are addressed to the address the client gave in its connect.
    EXPECT_EQ(received->destinationID, message.IPCSocketAddress);
}

}  // namespace
