// The real engine and an installer's update helper over the engine's update-helper endpoint,
// with real processes holding the module; each run in its own temporary HOME.

#include "EngineProcess.h"

#include "test-support/ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/filesystem.hpp>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

std::string helperAddress(const EngineProcess& engine)
{
    return "ipc://" + engine.socketPath("zelk.update.helper");
}

std::string envelope(const std::string& address, const std::string& type, const nlohmann::json& payload)
{
    nlohmann::json message = {{"header", {{"IPCSocketAddress", address}, {"destinationID", address}, {"messageType", type}}}};
    if (!payload.is_null())
        message["payload"] = payload;
    return message.dump();
}

std::string request(const EngineProcess& engine, const std::string& module, bool shutdownClients)
{
    return envelope(helperAddress(engine), "requestShutdownForInstallation",
                    {{"title", "Update"}, {"module", module}, {"shutdownZelkClients", shutdownClients}});
}

// What the peer prints for an answer of this type.
std::string answerLine(const EngineProcess& engine, const std::string& type)
{
    return "received " + envelope(helperAddress(engine), type, nullptr) + "\\0";
}

void startEngine(const TestEnvironment& env, std::unique_ptr<EngineProcess>& engine)
{
    boost::filesystem::create_directories(engineAppFolder(env));
    ASSERT_TRUE(writeFileText(engineAppFolder(env) + "/settings.json", "{\"exitPeriodKeepAlive\": 1}"));
    engine = std::make_unique<EngineProcess>(env);
    ASSERT_TRUE(engine->waitUntilRunning()) << engine->logText();
}

// The lines the peer prints after "sent", up to its "end".
std::vector<std::string> answers(ChildProcess& peer)
{
    std::vector<std::string> lines;
    EXPECT_EQ(peer.readLine(20000), "sent");
    for (std::string line = peer.readLine(40000); !line.empty() && line != "end"; line = peer.readLine(40000))
        lines.push_back(line);
    return lines;
}

// A copy of the fixture module under a name of this test's own, loaded by a holder process.
class Holder {
public:
    explicit Holder(const std::string& module) : process_(testProgram("module_loader"), {module})
    {
        EXPECT_EQ(process_.readLine(), "loaded");
    }
    void exit()
    {
        process_.kill(SIGKILL);
        process_.wait();
    }

private:
    ChildProcess process_;
};

std::string ownModuleCopy(const TestEnvironment& env, const std::string& name)
{
    std::string path = env.home() + "/" + name;
    boost::filesystem::copy_file(testProgram("libZelkFixtureModule.so"), path);
    return path;
}

// An engine, a holder of a module of the test's own and a pending request for that module.
class HeldModuleTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    TestEnvironment env;
    std::unique_ptr<EngineProcess> engine;
    std::string module;
    std::unique_ptr<Holder> holder;
    std::unique_ptr<ChildProcess> peer;

    void start()
    {
        startEngine(env, engine);
        if (!engine)
            return;
        module = ownModuleCopy(env, "held-module.so");
        holder = std::make_unique<Holder>(module);
        peer = std::make_unique<ChildProcess>(
            testProgram("update_helper_peer"),
            std::vector<std::string>{helperAddress(*engine), request(*engine, module, false)});
        ASSERT_TRUE(engine->waitForLog("Module is locked by other processes\n")) << engine->logText();
    }
};

}  // namespace

TEST(UpdateHelperProcessTest, FreeModuleIsDoneOnTheNextPassAndTheEngineKeepsRunning)
{
    TestEnvironment env;
    std::unique_ptr<EngineProcess> engine;
    startEngine(env, engine);
    std::string module = env.home() + "/nobody-holds.so";
    ChildProcess peer(testProgram("update_helper_peer"), {helperAddress(*engine), request(*engine, module, false)});
    EXPECT_EQ(answers(peer), std::vector<std::string>{answerLine(*engine, "shutdownForInstallationDone")});
    std::string missing;
    EXPECT_TRUE(inOrder(engine->logText(),
                        {"shutdown request received\n", "Shutdown request for TAM update\n",
                         "Checking module for update: " + module + "\n", "Module is free\n",
                         "Shutdown request done.\n"},
                        &missing))
        << missing << "\n" << engine->logText();
    EXPECT_EQ(engine->logText().find("Launching TAM"), std::string::npos);
    EXPECT_EQ(engine->waitExit(1500ms), -1) << "the engine ended";
    engine->signal(SIGTERM);
    EXPECT_EQ(engine->waitExit(20s), 0);
    EXPECT_EQ(engine->logText().find("Cancelling the pending shutdown request"), std::string::npos);
}

TEST_F(HeldModuleTest, IsDoneOnlyAfterItsHolderExited)
{
    // The request stays pending while the module is held: several checks pass meanwhile.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(engine->logText().find("Shutdown request done."), std::string::npos);
    holder->exit();
    EXPECT_EQ(answers(*peer), std::vector<std::string>{answerLine(*engine, "shutdownForInstallationDone")});
    std::string missing;
    EXPECT_TRUE(inOrder(engine->logText(),
                        {"Module is locked by other processes\n", "No processes are locking '" + module + "' anymore\n",
                         "Shutdown request done.\n"},
                        &missing))
        << missing << "\n" << engine->logText();
    engine->signal(SIGTERM);
    EXPECT_EQ(engine->waitExit(20s), 0);
}

TEST_F(HeldModuleTest, SignalWhileItIsPendingAnswersCancelledBeforeTheSocketCloses)
{
    engine->signal(SIGTERM);
    EXPECT_EQ(answers(*peer), std::vector<std::string>{answerLine(*engine, "shutdownForInstallationCancelled")});
    EXPECT_EQ(engine->waitExit(20s), 0);
    std::string missing;
    EXPECT_TRUE(inOrder(engine->logText(),
                        {"Received signal SIGTERM - terminating\n",
                         "Cancelling the pending shutdown request: the engine is stopping\n",
                         "========== Dudever Aduriz terminating\n", "Terminating Update Helper Socket\n"},
                        &missing))
        << missing << "\n" << engine->logText();
}

TEST(UpdateHelperProcessTest, UnreadableOrUnknownRequestsGetAWarningAndNoAnswer)
{
    TestEnvironment env;
    std::unique_ptr<EngineProcess> engine;
    startEngine(env, engine);
    const std::string address = helperAddress(*engine);
    const struct {
        std::string message;
        std::string warning;
    } cases[] = {
        {envelope(address, "requestShutdownForInstallation", {{"title", "T"}, {"shutdownZelkClients", false}}),
         "Dropped a shutdown request without title, module and shutdownZelkClients\n"},
        {envelope(address, "requestShutdownForInstallation", {{"title", "T"}, {"module", 7}, {"shutdownZelkClients", false}}),
         "Dropped a shutdown request without title, module and shutdownZelkClients\n"},
        {envelope(address, "RequestShutdownForInstallation",
                  {{"title", "T"}, {"module", "/x.so"}, {"shutdownZelkClients", false}}),
         "Unknown message type RequestShutdownForInstallation\n"},
        {"not json at all", ""},
    };
    size_t warnings = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ChildProcess peer(testProgram("update_helper_peer"), {address, c.message, "--wait-ms", "1000"});
        EXPECT_TRUE(answers(peer).empty());
        EXPECT_EQ(peer.wait(), 0);
        if (!c.warning.empty()) {
            std::string log = engine->logText();
            size_t count = 0;
            for (size_t at = log.find(c.warning); at != std::string::npos; at = log.find(c.warning, at + 1))
                ++count;
            EXPECT_GE(count, 1u) << log;
            ++warnings;
        }
    }
    std::string log = engine->logText();
    EXPECT_EQ(log.find("Shutdown request for TAM update"), std::string::npos) << log;
    EXPECT_TRUE(engine->waitExit(10ms) == -1);
    engine->signal(SIGTERM);
    EXPECT_EQ(engine->waitExit(20s), 0);
    EXPECT_EQ(warnings, 3u);
}
