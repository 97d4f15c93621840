// The client side of the engine's IPC against the real engine program, each test in its own
// temporary HOME.

#include "EngineFixture.h"

#include "client/EngineClientConnection.h"
#include "client/EngineLocator.h"
#include "foundation/PeriodicTask.h"
#include "ipc/IPCAddress.h"
#include "ipc/RuntimePayloads.h"
#include "ipc/Vocabulary.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

// The senderID joins the name, version and a random id, so every call yields a distinct address
// and connections within one test do not collide.
ClientIdentity identityOf(ClientType type, const std::string& name)
{
    return ClientIdentity{
        "com.tarvoline.test", makeClientIPCAddress(name + "_1.0.rt." + randomClientId(), ""), name, "1.0", type, false};
}

// Captures the locator by reference, so it must outlive the schedule; pinging stops as soon as the
// lock holder is no longer this suffix.
PingSchedule quickSchedule(EngineLocator& locator, const std::string& suffix)
{
    PingSchedule schedule;
    schedule.limit = 10s;
    schedule.engineStillThere = [&locator, suffix] { return locator.stillRunning(suffix); };
    return schedule;
}

// A running engine of the test's own and its suffix.
class EngineClientConnectionTest : public ::testing::Test {
protected:
    // The engine runs in this test's own HOME; if find sees no holder the suffix stays empty and
    // the connections below fail.
    void SetUp() override
    {
        engine = startRunningEngine(env);
        ASSERT_TRUE(engine);
        suffix = locator.find().value_or("");
    }

    TestEnvironment env;
    std::unique_ptr<EngineProcess> engine;
    EngineLocator locator;
    std::string suffix;
};

}  // namespace

TEST(EngineLocatorTest, FindsTheLockHolderAndNoticesWhenItIsGone)
{
    TestEnvironment env;
    EngineLocator locator;
    // A fresh HOME has no lock holder.
    EXPECT_FALSE(locator.find());
    auto engine = startRunningEngine(env);
    ASSERT_TRUE(engine);
    const std::string suffix = "_" + std::to_string(engine->pid());
    EXPECT_EQ(locator.find(), suffix);
    EXPECT_TRUE(locator.stillRunning(suffix));
    // "_1" is a valid pid but a different suffix, so it is not this engine.
    EXPECT_FALSE(locator.stillRunning("_1")) << "another pid is another engine";
    engine->signal(SIGKILL);
    engine->waitExit(20s);
    // Once the killed process is gone, the lock has no holder.
    EXPECT_FALSE(locator.stillRunning(suffix));
    EXPECT_FALSE(locator.find());
}

TEST(EngineLocatorTest, LaunchesTheInstalledEngineAndReportsTheLiveHolder)
{
    TestEnvironment env;
    // Links the built engine program where the launcher starts it from.
    installEngine();
    EngineLocator locator;
    std::string suffix;
    ASSERT_TRUE(locator.launchAndWait(suffix, 100ms, 20s).ok());
    EXPECT_EQ(locator.find(), suffix);
    // A second launch finds the same engine.
    std::string again;
    // The second launch finds the engine already running and reports the same holder.
    ASSERT_TRUE(locator.launchAndWait(again, 100ms, 20s).ok());
    EXPECT_EQ(again, suffix);
    // The launched engine is not this test's child, so it is stopped by pid from the suffix.
    EXPECT_TRUE(stopEngine(EngineLocator::pidOf(suffix)));
}

TEST(EngineLocatorTest, NothingInstalledIsTheLaunchersFailure)
{
    TestEnvironment env;
    EngineLocator locator;
    std::string suffix;
    // With nothing installed the launcher's own failure comes back unchanged.
    ErrorCode result = locator.launchAndWait(suffix, 100ms, 2s);
    EXPECT_TRUE(result.is(ZelkErrorCode::StartLicenseEngineFailed)) << result.toString();
}

// A launcher whose engine never takes its lock, on the test's clock: its launch waits for the
// lock a while, and each look at the lock takes a tenth of a second.
class LockNeverTaken : public ApplicationLauncher {
public:
    LockNeverTaken(std::chrono::steady_clock::time_point& now, std::chrono::milliseconds launchWait)
        : now_(now), launchWait_(launchWait)
    {
    }
    ErrorCode launchLicenseEngine(std::string& idSuffix) override
    {
        // The launch's wait moves the test clock before the locator's first look.
        now_ += launchWait_;
        idSuffix = "_4242";  // still starting: the started program's
        return {};
    }
    bool isLicenseEngineRunning(std::string& idSuffix) override
    {
        // Each look costs 100 ms of test clock, which is the only time that passes since the
        // period is 0 ms.
        now_ += 100ms;
        idSuffix.clear();
        return false;
    }

private:
    std::chrono::steady_clock::time_point& now_;
    std::chrono::milliseconds launchWait_;
};

// First case: after 100 looks the clock reads 10 s, which meets the deadline. Second: 2 s of
// launch plus 80 looks reaches 10 s. Third: the 12 s launch already passes the deadline, so one
// look ends it at 12.1 s.
TEST(EngineLocatorTest, TheStartIsBoundedFromTheLaunchItself)
{
    const struct {
        const char* name;
        std::chrono::milliseconds launchWait;
        std::chrono::milliseconds givenUpAfter;
    } cases[] = {
        {"a launch that returns at once", 0ms, 10s},
        {"a launch that waits for the lock", 2s, 10s},
        {"a launch that outlasts the bound: one look", 12s, 12100ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::chrono::steady_clock::time_point now{};
        LockNeverTaken launcher(now, c.launchWait);
        EngineLocator locator(launcher, [&now] { return now; });
        std::string suffix;
        const auto launched = now;
        ErrorCode result = locator.launchAndWait(suffix, 0ms, 10s);
        EXPECT_TRUE(result.is(ZelkErrorCode::StartLicenseEngineFailed)) << result.toString();
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(now - launched).count(), c.givenUpAfter.count())
            << "milliseconds from the launch";
    }
}

TEST(EngineLocatorTest, PidOfReadsOnlyAWholeSuffix)
{
    const struct {
        const char* suffix;
        long pid;
    } cases[] = {{"_1234", 1234}, {"", 0}, {"_", 0}, {"1234", 0}, {"_12x", 0}, {"_-5", 0}, {"_0", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        EXPECT_EQ(EngineLocator::pidOf(c.suffix), c.pid);
    }
}

TEST_F(EngineClientConnectionTest, ConnectsAsEachClientTypeAndExchangesARequest)
{
    // One connection per client type, each disconnected before the next.
    for (ClientType type : {ClientType::ZelkClient, ClientType::RuntimeClient}) {
        SCOPED_TRACE(static_cast<int>(type));
        EngineClientConnection connection(identityOf(type, "Test Host"), suffix);
        ASSERT_TRUE(connection.openService(5s).ok());
        ASSERT_TRUE(connection.pingUntilAnswered(quickSchedule(locator, suffix)).ok());
        ConnectResponseMessage response;
        ASSERT_TRUE(connection.connect(&response).ok());
        EXPECT_TRUE(response.connectionSuccesful);
        EXPECT_TRUE(connection.connected());
        if (type == ClientType::RuntimeClient) {
            GetUsageLoggingConsentMessage request;
            request.senderID = connection.identity().senderID;
            // The engine echoes the request id, which is how the answer is matched below.
            request.requestID = 7;
            ASSERT_TRUE(
                connection.send(kMsgGetUsageLoggingConsent, *GetUsageLoggingConsentMessage::toJson(request)).ok());
            auto answer = connection.channel().waitFor(ClientChannel::ofType(kMsgGetUsageLoggingConsentResponse),
                                                       std::chrono::steady_clock::now() + 20s);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->payload.value(kKeyRequestID, 0), 7);
        }
        connection.disconnect();
        EXPECT_FALSE(connection.connected());
        // After disconnect the connection refuses to send without touching the channel.
        EXPECT_EQ(connection.send(kMsgOpenTAM, nullptr).value(), 13);
    }
    // One connect per client type, so two lines in the engine's log.
    EXPECT_EQ(occurrences(engine->logText(), "Client connected: com.tarvoline.test ["), 2) << engine->logText();
}

TEST_F(EngineClientConnectionTest, PingingAnEngineThatWasKilledEndsAsConnectionFailed)
{
    EngineClientConnection connection(identityOf(ClientType::RuntimeClient, "Gone"), suffix);
    // A short receive time-out lets the ping against the killed engine fail quickly.
    ASSERT_TRUE(connection.openService(500ms).ok());
    engine->signal(SIGKILL);
    engine->waitExit(20s);
    int attempts = 0;
    PingSchedule schedule = quickSchedule(locator, suffix);
    schedule.limit = 60s;
    schedule.beforeEachPing = [&] { ++attempts; };
    ErrorCode result = connection.pingUntilAnswered(schedule);
    EXPECT_TRUE(result.is(ZelkErrorCode::LicenseEngineConnectionFailed)) << result.toString();
    // The first failed ping is followed by the stillRunning check, which finds the engine gone, so
    // there is no second ping.
    EXPECT_EQ(attempts, 1);
    ConnectResponseMessage response;
    // connect fails against the dead engine and connected stays false.
    EXPECT_EQ(connection.connect(&response).value(), 9);
    EXPECT_FALSE(connection.connected());
}

TEST_F(EngineClientConnectionTest, KeepAlivePingsWhileTheEngineLivesAndDisconnectJoinsIt)
{
    EngineClientConnection connection(identityOf(ClientType::ZelkClient, "Kept"), suffix);
    ASSERT_TRUE(connection.openService(5s).ok());
    ASSERT_TRUE(connection.connect().ok());
    std::atomic<int> checks{0};
    // The check passes on calls 1 to 4 and fails on the 5th, ending the task on its own.
    connection.startKeepAlive(10ms, [&] { return ++checks < 5; });
    ASSERT_TRUE(EngineProcess::waitFor([&] { return checks.load() >= 5; }));
    connection.disconnect();
    const int seen = checks.load();
    std::this_thread::sleep_for(50ms);
    // disconnect joined the keep-alive thread, so the count no longer moves.
    EXPECT_EQ(checks.load(), seen) << "nothing runs after disconnect";
}

TEST(ClientChannelTest, TakesWantedMessagesOutOfOrderAndKeepsTheRest)
{
    TestEnvironment env;
    auto engine = startRunningEngine(env);
    ASSERT_TRUE(engine);
    const std::string suffix = "_" + std::to_string(engine->pid());
    // Never opened, so send is refused.
    ClientChannel closed("ipc:///tmp/none", makeGuiServiceAddress(suffix), "");
    EXPECT_EQ(closed.send(kMsgConnect).value(), 13);

    // The desktop application's endpoint answers "connect" with the UI state.
    ClientChannel gui(makeIPCAddress("client.test", currentProcessIdSuffix()), makeGuiServiceAddress(suffix),
                      makeGuiServiceAddress(suffix));
    ASSERT_TRUE(gui.open().ok());
    ASSERT_TRUE(gui.send(kMsgConnect, *GuiConnectMessage::toJson(GuiConnectMessage{})).ok());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool gaveUp = false;
    // giveUp returns true on the first miss, so waitFor returns at once rather than waiting out
    // the 20 s, and records that it was asked.
    EXPECT_FALSE(gui.waitFor(ClientChannel::ofType("noSuchMessage"), deadline, [&] { return gaveUp = true; }));
    EXPECT_TRUE(gaveUp);
    // Messages polled during the earlier wait stay queued, so the response is not lost.
    auto response = gui.waitFor(ClientChannel::ofType(kMsgConnectResponse), deadline);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->IPCSocketAddress, makeGuiServiceAddress(suffix));
    // take removed it from the queue, so a second take finds nothing.
    EXPECT_FALSE(gui.take(ClientChannel::ofType(kMsgConnectResponse))) << "taken once";
    gui.send(kMsgDisconnect);
}

TEST(PeriodicTaskTest, RunsWhileTheCheckHoldsAndEndsWithoutTheTaskWhenItFails)
{
    std::atomic<int> checks{0};
    std::atomic<int> runs{0};
    PeriodicTask task(
        1ms, [&] { ++runs; }, [&] { return ++checks <= 3; });
    ASSERT_TRUE(EngineProcess::waitFor([&] { return task.ended(); }));
    EXPECT_EQ(checks.load(), 4);
    EXPECT_EQ(runs.load(), 3);
}

TEST(PeriodicTaskTest, StopWakesAndJoinsALongWait)
{
    std::atomic<int> calls{0};
    auto task = std::make_unique<PeriodicTask>(
        std::chrono::hours(1), [&] { ++calls; }, [&] { return ++calls > 0; });
    task->stop();
    // stop joined the thread, so the loop has already finished.
    EXPECT_TRUE(task->ended());
    task.reset();
    EXPECT_EQ(calls.load(), 0);
}
