// The engine link against the real engine (and the fake backend that answers its internet
// probe): first contact, launch, requests and answers, keep-alive, an engine that stops
// answering or dies, and leaving.

#include "GuiTestSupport.h"

#include "ClientPeers.h"
#include "EngineProcess.h"
#include "fake-backend/FakeBackendProcess.h"
#include "gui/GuiClient.h"
#include "gui/IPCThreadContext.h"
#include "gui/LicenseEngineConnector.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/IPCAddress.h"
#include "ipc/NNSocket.h"
#include "test-support/ChildProcess.h"
#include "test-support/LogCapture.h"

#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <optional>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// Written to settings.json in init before any engine starts.
constexpr char kSettings[] = R"({"environmentType":"production","exitPeriodKeepAlive":1})";

// Only the connect limit is shortened to 20 s; every other timing keeps its default, and tests
// lower single fields on a copy.
EngineConnectorTimings fastTimings()
{
    EngineConnectorTimings timings;
    timings.connectLimit = std::chrono::milliseconds(20000);
    return timings;
}

// One application's side of the link: the IPC thread context, the connector, the GUI client.
struct Link {
    // The initializers use context and callback, which are declared above connector and client, so
    // they are built first and destroyed last; reordering the fields would pass unconstructed
    // objects.
    explicit Link(EngineConnectorTimings timings = fastTimings(),
                  EngineLocator::Now now = std::chrono::steady_clock::now)
        : connector(std::make_shared<LicenseEngineConnector>(context, timings, std::move(now))),
          client(std::make_shared<GuiClient>(callback, *connector))
    {
    }
    // Client first, then connector, the same order the tests use when they leave by hand.
    ~Link()
    {
        client->disconnect();
        connector->disconnect();
    }
    // Returns the attempt's final result; tests that stop or kill the engine rely on it waiting
    // through the event loop.
    ErrorCode connect() { return connectToEnd(*connector, client); }
    // Connected and the engine's UI state received.
    bool connectAndWait() { return connect().ok() && waitConnected(); }
    // Each received UI state adds one entry, so a count of 2 waits for a second one after a
    // reconnect or sendConnect.
    bool waitConnected(size_t count = 1)
    {
        return eventually([&] { return callback.connected.size() >= count; });
    }

    IPCThreadContext context;
    RecordingCallback callback;
    std::shared_ptr<LicenseEngineConnector> connector;
    std::shared_ptr<GuiClient> client;
};

}  // namespace

class EngineLinkTest : public QObject {
    Q_OBJECT

private:
    // Started once for the whole test case; env is made per test.
    std::unique_ptr<FakeBackendProcess> fake;
    std::unique_ptr<TestEnvironment> env;

    // Returns null when the engine never reports running, which callers catch with QVERIFY.
    std::unique_ptr<EngineProcess> startEngine()
    {
        auto engine = std::make_unique<EngineProcess>(*env);
        if (!engine->waitUntilRunning())
            return nullptr;
        return engine;
    }
    std::string engineLog() const { return logMessages(readFileText(engineLogPath(*env))); }
    // Puts the real engine binary at the install path, which the connector launches when no engine
    // holds the lock.
    void installEngine() { installEngineProgram(*env, engineBinaryPath()); }

private slots:
    // One backend process serves every test; withoutProxies keeps it reachable directly.
    void initTestCase()
    {
        fake = std::make_unique<FakeBackendProcess>(withoutProxies());
        QVERIFY(fake->running());
    }
    void cleanupTestCase() { fake.reset(); }

    // diagsettings.json carries developerOverridesFor(*fake), so engines of this test answer their
    // internet probe against that backend.
    void init()
    {
        env = std::make_unique<TestEnvironment>();
        boost::filesystem::create_directories(engineAppFolder(*env));
        writeFileText(engineAppFolder(*env) + "/settings.json", kSettings);
        writeFileText(engineAppFolder(*env) + "/diagsettings.json", developerOverridesFor(*fake).dump());
    }
    // Kills engines launched by the connector, which no EngineProcess owns, before the temporary
    // home is removed.
    void cleanup()
    {
        killEngineLockHolders();
        env.reset();
    }

    void aRunningEngineIsUsedAndSendsItsUIState()
    {
        auto engine = startEngine();
        QVERIFY(engine);
        LogCapture log;
        Link link;
        QVERIFY(link.connectAndWait());
        QCOMPARE(log.count("Dudever Aduriz is running"), 1);
        QCOMPARE(log.count("isn't running"), 0);
        // The connector's id suffix comes from the running engine's pid, showing it talks to that
        // process.
        QCOMPARE(link.connector->engineIdSuffix(), processIdSuffix(engine->pid()));
        QCOMPARE(link.callback.connected[0].coreState.environmentType, 2);
        QVERIFY(eventually([&] { return !link.callback.pages.empty(); }));
        QCOMPARE(link.callback.lastPage(), static_cast<int>(NotificationPageKind::None));
        QVERIFY(engine->waitForLog("GUI connected, sending UI State data"));
    }

    void noEngineRunningLaunchesOneAndTalksToIt()
    {
        installEngine();
        LogCapture log;
        Link link;
        QVERIFY(link.connectAndWait());
        QCOMPARE(log.count("Dudever Aduriz isn't running. Launching"), 1);
        // The launched engine is found through the instance lock it holds, since the test has no
        // handle on it.
        const int holder = engineLockHolder();
        QVERIFY(holder > 0);
        QCOMPARE(link.connector->engineIdSuffix(), processIdSuffix(holder));
    }

    void minimumVersionWarningOfAHostAndItsDismissal()
    {
        auto engine = startEngine();
        QVERIFY(engine);
        Link link;
        QVERIFY(link.connectAndWait());

        // A second client of the engine acting as a host application named "Host"; its own address
        // is what it sends.
        ServiceClient host(engine->pid(), makeClientAddress());
        QVERIFY(host.connect(0, "Host"));
        QVERIFY(host.request("showMinimumVersionWarning", *StringValueMessage::toJson({host.address})));
        QVERIFY(eventually(
            [&] { return link.callback.lastPage() == static_cast<int>(NotificationPageKind::MinimumVersion); }));
        // The whole UI state names the host that asked.
        QVERIFY(link.connector->sendConnect().ok());
        QVERIFY(link.waitConnected(2));
        QCOMPARE(link.callback.connected[1].coreState.clientAppName, std::string("Host"));

        // Counted so the dismissal's page can be checked without waiting on the engine.
        const size_t pagesBefore = link.callback.pages.size();
        QVERIFY(link.client->dismissNotificationPage(static_cast<int>(NotificationPageKind::MinimumVersion)).ok());
        // Decided at once, before any new message of the engine.
        QCOMPARE(link.callback.pages.size(), pagesBefore + 1);
        QCOMPARE(link.callback.lastPage(), static_cast<int>(NotificationPageKind::None));
        QVERIFY(engine->waitForLog("Dismissed minimum version warning"));
    }

    void computerNameRequestsComeBackFromTheEngine()
    {
        auto engine = startEngine();
        QVERIFY(engine);
        Link link;
        QVERIFY(link.connectAndWait());
        const ComputerName systemName = link.callback.connected[0].coreState.currentComputerName;

        // The ';' comes back as ',', and the name is flagged as overridden.
        QVERIFY(link.client->setComputerName("Studio;Mac").ok());
        QVERIFY(eventually([&] { return link.callback.computerNames.size() == 1; }));
        QCOMPARE(link.callback.computerNames[0].value, std::string("Studio,Mac"));
        QVERIFY(link.callback.computerNames[0].isOverridden);

        // An empty name drops the override: the engine answers with the system name seen at
        // connect time.
        QVERIFY(link.client->setComputerName("").ok());
        QVERIFY(eventually([&] { return link.callback.computerNames.size() == 2; }));
        QCOMPARE(link.callback.computerNames[1].value, systemName.value);
        QVERIFY(!link.callback.computerNames[1].value.empty());
        QVERIFY(!link.callback.computerNames[1].isOverridden);
        QCOMPARE(link.client->cachedState()->coreState.currentComputerName.value, systemName.value);
    }

    void keepAlivePingsGoOnAfterConnecting()
    {
        auto engine = startEngine();
        QVERIFY(engine);
        EngineConnectorTimings timings = fastTimings();
        // A 1 s keep-alive lets three pings arrive well within eventually's wait.
        timings.keepAlive = std::chrono::milliseconds(1000);
        Link link(timings);
        QVERIFY(link.connectAndWait());
        const std::string line = "ping received: from " + makeGuiServiceAddress(processIdSuffix(engine->pid()));
        // Counted after connecting, so pings sent while connecting do not count toward the three.
        const int afterConnect = occurrences(engineLog(), line);
        QVERIFY(eventually([&] { return occurrences(engineLog(), line) >= afterConnect + 3; }));
    }

    void anEngineThatNeverAnswersFailsWithTheRunningFlagSetAndKeepsNoConnection()
    {
        auto engine = startEngine();
        QVERIFY(engine);
        // A stopped engine still holds its lock and endpoint but answers nothing, so the 1.5 s
        // limit runs out while it counts as running.
        engine->signal(SIGSTOP);
        EngineConnectorTimings timings = fastTimings();
        timings.connectLimit = std::chrono::milliseconds(1500);
        LogCapture log;
        Link link(timings);
        const ErrorCode result = link.connect();
        QVERIFY(result.is(ZelkErrorCode::LicenseEngineConnectionFailed));
        QCOMPARE(log.count("Error connecting to Dudever Aduriz. Process running: true. "), 1);
        // Exactly one error line, so no second attempt logged an error.
        QCOMPARE(log.count("Error connecting"), 1);
        engine->signal(SIGCONT);

        // The engine, answering again, never hears the failed attempt's pings (its connection
        // would hold the engine's one place for a desktop application), and another one
        // (engine-client here) gets that place.
        ChildProcess status(std::string(ZELK_BIN_DIR) + "/engine-client",
                            {"--engine-pid", std::to_string(engine->pid()), "--timeout", "60", "status"});
        // Waits up to 90 s for engine-client's reply, beyond its own 60 s timeout.
        const std::string said = status.readLine(90000);
        QCOMPARE(status.wait(), 0);
        QVERIFY2(said.rfind("status: ", 0) == 0, said.c_str());
        const std::string pings = "ping received: from " + makeGuiServiceAddress(processIdSuffix(engine->pid()));
        // The engine must not log pings from the failed attempt's GUI address within 2 s of
        // resuming.
        QVERIFY2(!engine->waitForLog(pings, std::chrono::seconds(2)), engineLog().c_str());
    }

    void aForeignListenerThatNeverAnswersEndsInTheErrorAfterFewLines()
    {
        // The lock holder is no engine; something else listens at its GUI address and never
        // reads what it is sent.
        ChildProcess holder(testProgramPath("lock_holder"), {"LicenseEngine"});
        // Waits for the line showing the lock is taken before the link looks for an engine.
        QVERIFY(holder.readLine().rfind("holding ", 0) == 0);
        // Listens at the address an engine with the holder's pid would use, so the connector finds
        // a listener that never answers.
        NNSocket listener(NNSocketProtocol::Pair, makeGuiServiceAddress(processIdSuffix(holder.pid())));
        QVERIFY(listener.open().ok());
        QVERIFY(listener.listen().ok());
        EngineConnectorTimings timings = fastTimings();
        timings.connectLimit = std::chrono::milliseconds(4000);
        timings.silenceReport = std::chrono::milliseconds(1000);
        LogCapture log;
        Link link(timings);
        const ErrorCode result = link.connect();
        QVERIFY(result.is(ZelkErrorCode::LicenseEngineConnectionFailed));
        QCOMPARE(log.count("[error] Error connecting to Dudever Aduriz. Process running: true. "), 1);
        // One line for the first ping, then one per report period instead of one per ping.
        QCOMPARE(log.count("Sending ping to ZELK service"), 1);
        const int reports = log.count("[info] No answer from Dudever Aduriz after ");
        // With a 4000 ms limit and a 1000 ms report period, at most 4 reports fit; at least one
        // must show.
        QVERIFY2(reports >= 1 && reports <= 4, log.text().c_str());
        // A failed attempt leaves no connection behind.
        QVERIFY(!link.connector->isConnected());
    }

    void aSilentPeerOfTheEnginesEndpointHoldsTheLinkUpOnlyAFewSeconds()
    {
        // A process that connects where the application does and never says a word; its socket
        // dials again whenever its connection ends.
        auto engine = startEngine();
        QVERIFY(engine);
        ChildProcess silent(testProgramPath("ipc_peer"),
                            {"pair-client", "--address", makeClientAddress("silent."), "--dial",
                             makeGuiServiceAddress(processIdSuffix(engine->pid())), "--connections", "1", "--seconds",
                             "300"});
        // Waits until the silent peer has dialled before the link connects, so it is there first.
        QCOMPARE(silent.readLine(30000), std::string("CONNECTED 1"));
        LogCapture log;
        Link link;
        QVERIFY2(link.connectAndWait(), (log.text() + engineLog()).c_str());
        QCOMPARE(log.count("Error connecting"), 0);
        // The engine ends the silent peer's connection, which then no longer holds the link up.
        QVERIFY(engine->waitForLog("Ending a connection of process " + std::to_string(silent.pid()) +
                                   " to the GUI endpoint"));
        // A request after that still gets its answer, so the link is live.
        QVERIFY(link.client->setComputerName("Beside").ok());
        QVERIFY(eventually([&] { return !link.callback.computerNames.empty(); }));
    }

    void anEngineKilledWhileBeingPingedIsLaunchedAgain()
    {
        installEngine();
        auto engine = startEngine();
        QVERIFY(engine);
        engine->signal(SIGSTOP);
        LogCapture log;
        Link link;
        // The kill can fire only because the connect below keeps the event loop running while it
        // pings the stopped engine.
        QTimer::singleShot(500, [&] { engine->signal(SIGKILL); });
        QVERIFY(link.connectAndWait());
        // A connection that succeeded in the end logs no error.
        QCOMPARE(log.count("Error connecting"), 0);
        QCOMPARE(log.count("[info] Dudever Aduriz ended before it answered; looking for it again"), 1);
        QCOMPARE(log.count("Dudever Aduriz isn't running. Launching"), 1);
        // The relaunched engine from the install path now holds the lock under a new pid.
        const int holder = engineLockHolder();
        QVERIFY(holder > 0);
        QVERIFY(holder != engine->pid());
        QCOMPARE(link.connector->engineIdSuffix(), processIdSuffix(holder));
    }

    void anotherEngineTakingOverWhileBeingPingedIsUsed()
    {
        // No engine at the install path: the link can only succeed with the newcomer.
        auto first = startEngine();
        QVERIFY(first);
        first->signal(SIGSTOP);
        std::unique_ptr<EngineProcess> second;
        bool secondRunning = false;
        LogCapture log;
        Link link;
        QTimer::singleShot(500, [&] {
            first->signal(SIGKILL);
            // Waits for the first engine's exit so its lock is free before the second starts.
            first->waitExit(std::chrono::seconds(10));
            // started by someone else (a host's bundle) meanwhile
            second = std::make_unique<EngineProcess>(*env);
            // Its log file was rotated by the first one's: the lock tells when it runs.
            secondRunning = EngineProcess::waitFor([&] { return engineLockHolder() == second->pid(); });
        });
        QVERIFY2(link.connectAndWait(), log.text().c_str());
        QVERIFY(secondRunning);
        QCOMPARE(link.connector->engineIdSuffix(), processIdSuffix(second->pid()));
        QCOMPARE(log.count("Error connecting"), 0);
        QCOMPARE(log.count("Dudever Aduriz ended before it answered; looking for it again"), 1);
        // Counted twice: once for the first engine and once for the second found on the second
        // search.
        QCOMPARE(log.count("Dudever Aduriz is running"), 2);
        QVERIFY(second->waitForLog("GUI connected, sending UI State data"));
    }

    void anEngineKilledAfterConnectingIsReplacedAndTheLinkWorksAgain()
    {
        installEngine();
        auto engine = startEngine();
        QVERIFY(engine);
        LogCapture log;
        Link link;
        QVERIFY(link.connectAndWait());

        engine->signal(SIGKILL);
        // Up to 30 s for the lost connection to be noticed and a new engine launched and reached.
        QVERIFY(eventually([&] { return link.callback.reconnects.size() == 1; }, 30000));
        QCOMPARE(link.callback.connectionLost, 1);
        QVERIFY2(link.callback.reconnects[0].ok(), link.callback.reconnects[0].toString().c_str());
        QVERIFY(link.waitConnected(2));
        // Finished once the new engine's UI state is here, not when "connect" went out.
        const std::vector<std::string> reports = {"connected", "lost", "connected", "reconnected"};
        // The reconnected report comes only after the second connected, that is, after the new UI
        // state arrived.
        QCOMPARE(link.callback.linkReports, reports);
        const int holder = engineLockHolder();
        QVERIFY(holder > 0 && holder != engine->pid());
        QCOMPARE(link.connector->engineIdSuffix(), processIdSuffix(holder));

        QVERIFY(link.client->setComputerName("After").ok());
        QVERIFY(eventually([&] { return !link.callback.computerNames.empty(); }));
        QCOMPARE(link.callback.computerNames.back().value, std::string("After"));
        // Still one loss: the request after reconnecting caused no new drop.
        QCOMPARE(link.callback.connectionLost, 1);
    }

    void anEngineThatNeverTakesItsLockFailsWithinTheBound()
    {
        // Installs a program at the engine path that never takes the engine's lock, so a launch is
        // never seen to start.
        installEngineProgram(*env, testProgramPath("silent_sleeper"));
        EngineConnectorTimings timings = fastTimings();
        timings.launchBound = std::chrono::milliseconds(1000);
        LogCapture log;
        Link link(timings);
        const ErrorCode result = link.connect();
        QVERIFY(result.is(ZelkErrorCode::StartLicenseEngineFailed));
        QCOMPARE(log.count("Dudever Aduriz did not start within 1 s"), 1);
        const std::string pidText = readFileText(env->home() + "/silent_sleeper.pid");
        // Ends the sleeper through its pid file so it does not outlive the test.
        if (!pidText.empty())
            ::kill(std::stoi(pidText), SIGKILL);
    }

    // The bound is read on the link's clock from the launch: with the clock short of it, the
    // start is still waited for after twice the bound has passed in the event loop's timers,
    // and given up once the clock reaches it.
    void theLaunchBoundIsCountedOnTheClockFromTheLaunch()
    {
        installEngineProgram(*env, testProgramPath("silent_sleeper"));
        EngineConnectorTimings timings = fastTimings();
        timings.launchBound = std::chrono::milliseconds(1000);
        // The clock starts at the epoch and moves only when the test adds to it.
        std::chrono::steady_clock::time_point now{};
        LogCapture log;
        Link link(timings, [&now] { return now; });
        std::optional<ErrorCode> result;
        // start returns at once and reports the attempt's end through the callback.
        QVERIFY(link.connector->start(link.client, [&](const ErrorCode& ended) { result = ended; }).ok());
        QVERIFY(eventually([&] { return log.count("Dudever Aduriz isn't running. Launching") == 1; }));
        // 999 ms is short of the 1000 ms bound, so 2 s of real waiting must end nothing; adding 1
        // ms reaches the bound and the attempt fails.
        now += std::chrono::milliseconds(999);
        QTest::qWait(2000);
        QVERIFY(!result);
        now += std::chrono::milliseconds(1);
        QVERIFY(eventually([&] { return result.has_value(); }));
        QVERIFY2(result->is(ZelkErrorCode::StartLicenseEngineFailed), result->toString().c_str());
        QCOMPARE(log.count("Dudever Aduriz did not start within 1 s"), 1);
        const std::string pidText = readFileText(env->home() + "/silent_sleeper.pid");
        if (!pidText.empty())
            ::kill(std::stoi(pidText), SIGKILL);
    }

    void disconnectEndsTheLinkAndTheContextServesASecondOne()
    {
        installEngine();
        auto engine = startEngine();
        QVERIFY(engine);
        // Created outside the block, so the same context serves both connectors.
        IPCThreadContext context;
        RecordingCallback callback;
        {
            auto connector = std::make_shared<LicenseEngineConnector>(context, fastTimings());
            auto client = std::make_shared<GuiClient>(callback, *connector);
            QVERIFY(connectToEnd(*connector, client).ok());
            QVERIFY(eventually([&] { return callback.connected.size() == 1; }));
            QVERIFY(client->disconnect().ok());
            connector->disconnect();
        }
        // With its only connector gone, the context's IPC thread has stopped.
        QVERIFY(!context.isThreadRunning());
        QVERIFY(engine->waitForLog("Gui disconnect received"));
        QVERIFY(engine->waitForLog("GUI disconnected"));

        // A new connector on the same context starts the thread again and connects.
        auto connector = std::make_shared<LicenseEngineConnector>(context, fastTimings());
        auto client = std::make_shared<GuiClient>(callback, *connector);
        QVERIFY(connectToEnd(*connector, client).ok());
        QVERIFY(eventually([&] { return callback.connected.size() == 2; }));
        client->disconnect();
        connector->disconnect();
    }

    void disconnectDuringTheConnectLoopCancelsItAndANestedConnectIsRefused()
    {
        auto engine = startEngine();
        QVERIFY(engine);
        engine->signal(SIGSTOP);
        EngineConnectorTimings timings;  // the program's own 60 s limit
        Link link(timings);
        std::optional<ErrorCode> nested;
        // Fires while the outer connect is still pinging the stopped engine; connect may run only
        // one attempt at a time.
        QTimer::singleShot(200, [&] { nested = link.connect(); });
        // Disconnecting during the connect loop makes the outer connect return with a
        // cancellation.
        QTimer::singleShot(600, [&] {
            link.client->disconnect();
            link.connector->disconnect();
        });
        const ErrorCode result = link.connect();
        QVERIFY(result.is(ZelkErrorCode::LicenseEngineConnectionFailed));
        QCOMPARE(result.message, std::string("connection attempt cancelled"));
        QVERIFY(nested);
        QVERIFY(nested->is(ZelkErrorCode::GeneralFailure));
        QCOMPARE(nested->message, std::string("connection attempt already running"));
        // Cancelling left no IPC thread and no worker.
        QVERIFY(!link.context.isThreadRunning());
        QVERIFY(link.context.worker() == nullptr);
        // With no worker, a send fails with IpcFailure.
        QVERIFY(link.connector->sendLoginPressed().is(ZelkErrorCode::IpcFailure));
        engine->signal(SIGCONT);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(EngineLinkTest)
#include "engine_link_qtest.moc"
