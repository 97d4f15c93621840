// The engine loop sleeps until there is work: a message, a timer that is due, a waiting task
// whose readiness turns true. The engine runs in the test's process on its own thread.

#include "ClientPeers.h"
#include "EngineFakes.h"
#include "EngineProcess.h"
#include "RecordingRuntimeHandler.h"

#include "engine/EngineContext.h"
#include "engine/EngineCore.h"
#include "engine/LicenseEngine.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

// How long a test waits for what should come at once; only a fault runs into it.
constexpr auto kPatience = 30s;

class EngineLoopTest : public ::testing::Test {
protected:
    // Writes the settings, builds the engine on the given clock and starts it (not its loop).
    void startEngine(Clock& clock, const std::string& settings = R"({"environmentType":"production"})")
    {
        boost::filesystem::create_directories(engineAppFolder(env));
        writeFileText(engineAppFolder(env) + "/settings.json", settings);
        context = makeFakeEngineContext(clock, crypto, oauth);
        engine = std::make_unique<LicenseEngine>(*context, [](EngineContext&) {
            return std::make_unique<RecordingRuntimeHandler>();
        });
        ASSERT_TRUE(engine->start().ok());
    }

    // Runs the loop on a thread of its own; the future turns ready when it returns.
    void runLoop()
    {
        loopEnded = std::async(std::launch::async, [this] { engine->run(); });
    }

    void TearDown() override
    {
        if (loopEnded.valid()) {
            engine->requestStop();
            loopEnded.wait();
        }
        if (engine)
            engine->terminate();
    }

    TestEnvironment env;
    CountingCryptoProvider crypto;
    ScriptedOAuthService* oauth = nullptr;
    std::unique_ptr<EngineContext> context;
    std::unique_ptr<LicenseEngine> engine;
    std::future<void> loopEnded;
};

}  // namespace

// Nobody has registered, so the engine has no timer but its once-a-minute look, and its clock
// stands still: every answer can only come from the loop waking on the request itself.
TEST_F(EngineLoopTest, ARequestWakesTheLoopThatWouldSleepTowardsItsTimer)
{
    ManualClock clock;
    ASSERT_NO_FATAL_FAILURE(startEngine(clock));
    runLoop();
    ServiceClient client(::getpid(), makeClientAddress());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto pong = client.request("ping");
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->messageType, "pingRsp");
    }
    const LicenseEngine::LoopWakeups wakeups = engine->loopWakeups();
    EXPECT_EQ(wakeups.byTimer, 0u);
    // The first ping may meet the loop's first pass; each later one found the loop asleep.
    EXPECT_GE(wakeups.byWork, 2u);
}

// A host client comes and goes; with nothing else happening the keep-alive deadline alone ends
// the loop.
TEST_F(EngineLoopTest, TheKeepAliveTimerEndsAnIdleLoopWithoutAnyTraffic)
{
    SystemClock clock;
    ASSERT_NO_FATAL_FAILURE(startEngine(clock, R"({"environmentType":"production","exitPeriodKeepAlive":1})"));
    runLoop();
    {
        ServiceClient client(::getpid(), makeClientAddress());
        ASSERT_TRUE(client.connect(static_cast<int32_t>(ClientType::ZelkClient)));
    }
    ASSERT_EQ(loopEnded.wait_for(kPatience), std::future_status::ready);
    EXPECT_GE(engine->loopWakeups().byTimer, 1u);
}

// A waiting task has no signal of its own: the loop still looks at it until it is ready, and
// runs it on the loop's thread.
TEST_F(EngineLoopTest, AWaitingTaskRunsOnceItsReadinessTurnsTrue)
{
    ManualClock clock;
    ASSERT_NO_FATAL_FAILURE(startEngine(clock));
    std::atomic<bool> ready{false};
    std::promise<std::thread::id> ranOn;
    engine->engineCore()->deferredTasks().post([&ready] { return ready.load(); },
                                               [&ranOn] { ranOn.set_value(std::this_thread::get_id()); });
    runLoop();
    auto ran = ranOn.get_future();
    EXPECT_EQ(ran.wait_for(200ms), std::future_status::timeout);
    ready.store(true);
    ASSERT_EQ(ran.wait_for(kPatience), std::future_status::ready);
    EXPECT_NE(ran.get(), std::this_thread::get_id());
}

// A stop asked for from another thread wakes a loop that sleeps with nothing to do.
TEST_F(EngineLoopTest, AStopWakesASleepingLoop)
{
    ManualClock clock;
    ASSERT_NO_FATAL_FAILURE(startEngine(clock));
    runLoop();
    ServiceClient client(::getpid(), makeClientAddress());
    ASSERT_TRUE(client.request("ping"));  // the loop has run and sleeps again
    engine->requestStop();
    ASSERT_EQ(loopEnded.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(engine->loopWakeups().byTimer, 0u);
}
