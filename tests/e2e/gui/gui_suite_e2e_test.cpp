// The desktop application among the other programs of the suite: beside a host application
// with both bundles when the engine dies under them, and started by the URL-scheme handler
// through xdg-open when nothing of the suite runs yet.

#include "../BundleHost.h"
#include "GuiE2eTest.h"

#include <algorithm>
#include <csignal>
#include <thread>

namespace Tarvoline::Zelk::E2e {

namespace {

constexpr char kVersionAnswer[] = R"({"minor":{"version":"1.0.1","more-info-link":"L"}})";

class GuiSuiteE2eTest : public GuiShellE2eTest {
protected:
    void TearDown() override
    {
        if (fake_)
            fake_->release();
        GuiShellE2eTest::TearDown();
    }

    std::string runtimeLog() const
    {
        std::string text;
        for (const std::string& file :
             filesContaining(env_.dataHome() + "/Tarvoline/Tarvoline Runtime/Logs", "requestID"))
            text += readFileText(file);
        return text;
    }

    // A new object of the host's bundle ("create" or "rt_create"); its number as text, or "".
    static std::string create(TestHost& host, const std::string& command)
    {
        const nlohmann::json created = host.command(command, 60000);
        const nlohmann::json object = created.value("object", nlohmann::json());
        EXPECT_TRUE(object.is_number()) << command << " " << created.dump();
        return object.is_number() ? object.dump() : std::string();
    }

    static int request(TestHost& host, const std::string& line) { return host.command(line).value("result", -99); }
};

}  // namespace

TEST_F(GuiSuiteE2eTest, AnEngineKilledUnderTheApplicationAndAHostIsNoticedByBothAndLaunchedAgain)
{
    ASSERT_TRUE(fake_->addFaults({{{"match", "GET /version/held"}, {"hang", true}},
                                  {{"match", "GET /version/again"}, {"status", 200}, {"body", kVersionAnswer}}}));
    EngineProcess& engine = startEngine();
    startApp();
    ASSERT_TRUE(appShowsState("false")) << mainLog();
    TestHost host;
    host.loadClientService();
    host.loadRuntimeService();
    const std::string client = create(host, "create");
    const std::string runtime = create(host, "rt_create");
    ASSERT_FALSE(client.empty() || runtime.empty());
    ASSERT_EQ(request(host, "rt_version " + runtime + " LINUX 1.0.0 held"), 0);
    ASSERT_TRUE(waitUntil([&] { return fake_->held() == 1; }, 20000)) << engineLog();
    ASSERT_TRUE(within([&] { return occurrences(engineLog(), "GUI connected, sending UI State data") == 1; }))
        << engineLog();

    engine.signal(SIGKILL);
    ASSERT_EQ(engine.waitExit(std::chrono::seconds(10)), 128 + SIGKILL);

    // The host: its request in flight fails.
    const auto failed = host.waitForCallbacks(1, 20000);
    ASSERT_EQ(failed.size(), 1u) << runtimeLog();
    EXPECT_EQ(failed[0].value("kind", ""), "version");
    EXPECT_EQ(failed[0].value("maintenance", "x"), "");
    EXPECT_NE(runtimeLog().find("The engine has gone: "), std::string::npos) << runtimeLog();

    // The application: it sees the link gone and launches a new engine, to which it connects.
    EXPECT_TRUE(within([&] {
        return mainLog().find("Connection to Dudever Aduriz lost; connecting again") != std::string::npos;
    })) << mainLog();
    EXPECT_NE(mainLog().find("Mediator: connection to the dudever aduriz lost"), std::string::npos);
    int relaunched = 0;
    EXPECT_TRUE(within([&] {
        relaunched = lockHolder(kLicenseEngineBundleId);
        return relaunched != 0 && relaunched != engine.pid();
    }));
    // The new engine's log (an engine starts its log afresh) tells that the application pings it.
    EXPECT_TRUE(within([&] {
        const std::string log = engineLog();
        return log.find("GUI connected, sending UI State data") != std::string::npos &&
               log.find("ping received: from ipc:///tmp/zelk.gui.service_" + std::to_string(relaunched)) !=
                   std::string::npos;
    })) << engineLog();
    EXPECT_EQ(mainLog().find("Connecting to Dudever Aduriz again failed"), std::string::npos) << mainLog();

    // The host's old objects stay without an engine: a request fails instead of waiting for
    // ever, and the old client object answers at once.
    ASSERT_EQ(request(host, "rt_profile " + runtime), 0);
    const auto second = host.waitForCallbacks(2, 30000);
    ASSERT_EQ(second.size(), 2u) << runtimeLog();
    EXPECT_EQ(second[1].value("kind", ""), "profile");
    EXPECT_FALSE(second[1].value("loggedIn", true));
    EXPECT_TRUE(host.command("openTAM " + client, 20000).is_object());

    // Its next objects reach the new engine and are answered.
    const size_t logsBefore = host.logTexts().size();
    const std::string newClient = create(host, "create");
    const std::string newRuntime = create(host, "rt_create");
    ASSERT_FALSE(newClient.empty() || newRuntime.empty());
    const std::vector<std::string> texts = host.logTexts();
    EXPECT_EQ(std::count(texts.begin() + static_cast<long>(logsBefore), texts.end(), "Dudever Aduriz is running"), 1);
    ASSERT_EQ(request(host, "rt_version " + newRuntime + " LINUX 1.0.0 again"), 0);
    const auto answered = host.waitForCallbacks(3, 30000);
    ASSERT_EQ(answered.size(), 3u) << runtimeLog();
    EXPECT_EQ(answered[2].value("maintenance", ""), "1.0.1") << answered[2].dump();
    EXPECT_EQ(lockHolder(kLicenseEngineBundleId), relaunched);
    EXPECT_EQ(request(host, "rt_terminate " + newRuntime), 0);
    EXPECT_EQ(request(host, "terminate " + newClient), 0);
    EXPECT_EQ(request(host, "rt_terminate " + runtime), 0);
    EXPECT_EQ(request(host, "terminate " + client), 0);
}

TEST_F(GuiSuiteE2eTest, TheUrlSchemeHandlerStartsTheApplicationSignedOutAndTheSignInEndsWithoutAWindow)
{
    writeEngineFiles();
    ASSERT_FALSE(keyringSecret().has_value());
    ASSERT_EQ(lockHolder(kLicenseEngineBundleId), 0);

    // A link clicked in a browser: nothing of the suite runs yet.
    Program opener("xdg-open", {kSignIn}, output("xdg-open"));
    bool windowSeen = false;
    while (opener.running()) {
        windowSeen = windowSeen || !windowId(windowTree(output("xwininfo")), kWindowTitle).empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(opener.waitExit(std::chrono::seconds(1)), 0) << opener.stderrText();
    EXPECT_FALSE(windowSeen);

    const std::string log = callbackLog();
    std::string missing;
    EXPECT_TRUE(inOrder(log,
                        {"Dudever Aduriz isn't running. Launching", "Sending Uri: " + kSignIn,
                         "Waiting for protocol handler response (initial instance)",
                         "signal protocol handler response received: true",
                         "Headless execution completed successfully. Exiting."},
                        &missing))
        << missing << "\n"
        << log;
    EXPECT_TRUE(mainLog().empty());
    EXPECT_NE(engineLog().find("Received protocol handler URI: uri=" + kSignIn), std::string::npos) << engineLog();
    EXPECT_EQ(lockHolder(kActivationManagerBundleId), 0);
    // The engine the application started waits for the browser, which completes the sign-in.
    EXPECT_TRUE(within([] { return keyringSecret().has_value(); })) << engineLog();
    // The browser stand-in writes its record after it handed the answer over: on a busy
    // machine the sign-in may end first.
    EXPECT_TRUE(within([this] { return browserCalls().size() == 1; })) << browserCalls().size();
    // Gone before the browser came back (on a busy machine the browser may be first), the
    // application left the engine waiting for it longer than its usual keep-alive.
    ASSERT_TRUE(within([&] { return engineLog().find("GUI disconnected") != std::string::npos; })) << engineLog();
    const std::string engine = engineLog();
    const size_t guiGone = engine.find("GUI disconnected");
    const size_t signedIn = engine.find("Logged in state changed: Initial -> Logged In");
    if (signedIn == std::string::npos || guiGone < signedIn) {
        EXPECT_NE(engine.find("No clients or GUI connected - will exit in 300s", guiGone), std::string::npos) << engine;
    }
}

}  // namespace Tarvoline::Zelk::E2e
