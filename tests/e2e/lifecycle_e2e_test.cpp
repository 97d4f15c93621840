// The engine program's life as its users see it: start, clients coming and going, the idle
// exit, a second instance, an installer's update helper.

#include "E2eSystem.h"

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::E2e;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

TEST_F(E2eTest, StartsAnswersAndEndsOnceItsLastClientHasGone)
{
    // A keep-alive period of 1 is what makes the engine announce "will exit in 1s" in the log
    // checked below, so the idle exit comes quickly.
    writeEngineFiles({{"exitPeriodKeepAlive", 1}});
    EngineProcess& engine = startEngine();

    ClientRun ping = client({"ping"});
    ASSERT_TRUE(ping.ok()) << ping.describe();
    // The answer names the engine's pid, so a ping that reached any other engine process fails
    // here.
    EXPECT_EQ(ping.result["text"], "pingRsp from engine " + std::to_string(engine.pid()));
    // A ping is no connection: an engine that no client has connected to keeps running.
    EXPECT_EQ(engine.waitExit(2500ms), -1) << engine.logText();

    // "watch 1" connects as a real client and prints two lines: first the id it is watching under,
    // then {"watched":0}; the id is what the engine's disconnect line must name.
    ClientRun watch = client({"watch", "1"});
    ASSERT_EQ(watch.exitCode, 0) << watch.describe();
    ASSERT_EQ(watch.lines.size(), 2u) << watch.describe();
    EXPECT_EQ(nlohmann::json::parse(watch.lines[1]), (nlohmann::json{{"watched", 0}}));
    const std::string id = nlohmann::json::parse(watch.lines[0]).value("watching", "");

    // With its only connected client gone and a 1 s period, the engine ends by itself; 20 s is
    // only the margin, and the exit code must be 0.
    EXPECT_EQ(engine.waitExit(20s), 0) << engine.logText();
    std::string missing;
    // inOrder passes only if each line appears after the one before it; on failure it writes the
    // first one it could not find into missing.
    EXPECT_TRUE(inOrder(engine.logText(),
                        {"Running - waiting for clients and Gui app\n", "Client disconnect received: " + id + "\n",
                         "No clients or GUI connected - will exit in 1s\n", "Last Client or GUI exited - terminating\n",
                         "========== Dudever Aduriz terminating\n"},
                        &missing))
        << missing << "\n"
        << engine.logText();
    // Its endpoints are gone with it.
    for (const char* name : {"zelk.service", "zelk.gui.service", "zelk.update.helper", "redirect"})
        EXPECT_FALSE(boost::filesystem::exists(engine.socketPath(name))) << name;

    // Exit code 3 is the client's answer when no engine can be reached, as in
    // ClientWithoutARunningEngineFailsClearly.
    ClientRun late = client({"ping"}, 2);
    EXPECT_EQ(late.exitCode, 3) << late.describe();
}

TEST_F(E2eTest, SecondInstanceIsRefusedAndTheFirstKeepsServing)
{
    EngineProcess& first = startEngine();
    // Built directly in the same environment, this second engine meets the first one's instance
    // lock and must exit with 1 and exactly this stderr line.
    EngineProcess second(env_);
    EXPECT_EQ(second.waitExit(20s), 1);
    EXPECT_EQ(second.stderrText(), "There's another instance of this application running. Exiting\n");
    EXPECT_TRUE(first.running());
    ClientRun ping = client({"ping"});
    EXPECT_TRUE(ping.ok()) << ping.describe();
    // The client finds the engine through its instance lock, as the bundles do.
    ChildProcess found(engineClientPath(), {"--json", "ping"});
    // Parsed without exceptions: a line that is not JSON gives a discarded value rather than
    // throwing.
    auto line = nlohmann::json::parse(found.readLine(20000), nullptr, false);
    EXPECT_EQ(found.wait(), 0);
    EXPECT_EQ(line.value("text", ""), "pingRsp from engine " + std::to_string(first.pid()));
}

TEST_F(E2eTest, UpdateHelperRequestForAFreeModuleIsAnswered)
{
    EngineProcess& engine = startEngine();
    // A file no process has loaded, so the engine's check reports the module as free.
    const std::string module = env_.home() + "/nobody-holds-this.so";
    ASSERT_TRUE(writeFileText(module, "not loaded anywhere"));
    ClientRun run = client({"free-module", module, "Suite update"});
    ASSERT_TRUE(run.ok()) << run.describe() << "\n" << engine.logText();
    EXPECT_EQ(run.result["answer"]["type"], "shutdownForInstallationDone");
    std::string missing;
    EXPECT_TRUE(inOrder(engine.logText(),
                        {"shutdown request received\n", "Checking module for update: " + module + "\n",
                         "Module is free\n", "Shutdown request done.\n"},
                        &missing))
        << missing << "\n"
        << engine.logText();
    // Freeing a module for an installer answers the helper but leaves the engine serving.
    EXPECT_TRUE(engine.running());
}

TEST_F(E2eTest, ClientWithoutARunningEngineFailsClearly)
{
    // No engine was started in this HOME.
    ChildProcess run(engineClientPath(), {"profile"});
    // An empty line means the client printed nothing before it ended; exit 3 marks no engine, and
    // exit 2 marks an unknown command.
    EXPECT_EQ(run.readLine(20000), "");
    EXPECT_EQ(run.wait(), 3);
    ClientRun bad = client({"no-such-command"});
    EXPECT_EQ(bad.exitCode, 2);
}
