// The desktop application as the user's desktop runs it: installed with scripts/install
// --link into the test's HOME, started from its entry, by xdg-open for the URL scheme and by
// the engine, on an X display of its own (tools/gui-session), against the real engine and the
// fake backend.

#include "GuiE2eTest.h"

#include <regex>

namespace Tarvoline::Zelk::E2e {

namespace {

std::string collapseBlanks(const std::string& text) { return std::regex_replace(text, std::regex("\\s+"), " "); }

}  // namespace

TEST_F(GuiShellE2eTest, HelpListsTheSixOptionsInOrderAndAnUnknownOneFails)
{
    const CommandResult help = run(installedApplication(env_), {"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    const std::string text = collapseBlanks(help.out);
    size_t last = 0;
    for (const char* line :
         {"-r, --redirect <redirectUri> Redirect URI", "--nointernet Open the 'no internet' page",
          "--wait Wait on startup for debugger attach", "--fromlicenseengine Was launched from dudever aduriz",
          "--shutdownrequest zelkupdatehelper tries update-installation and all needs to be quit",
          "--minversionwarning Shows the warning about minimum ZELK version, needing ZELK update"}) {
        SCOPED_TRACE(line);
        const size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << help.out;
        EXPECT_GT(at, last);
        last = at;
    }

    const CommandResult unknown = run(installedApplication(env_), {"--bogus"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("Unknown option 'bogus'."), std::string::npos) << unknown.err;
}

TEST_F(GuiShellE2eTest, ASecondInstanceSaysSoAndTheLockOutlivesNoKilledInstance)
{
    startEngine();
    Program& first = startApp();
    ASSERT_TRUE(appShowsState("false")) << mainLog();
    EXPECT_EQ(lockHolder(kActivationManagerBundleId), first.pid());

    Program second(installedApplication(env_), {}, output("second"));
    EXPECT_EQ(second.waitExit(std::chrono::seconds(60)), 1);
    EXPECT_EQ(second.stderrText(), "There's another instance of this application running. Exiting\n");
    // Log lines carry the thread id; the main thread's is the process id.
    const std::string mark = "] [" + std::to_string(second.pid()) + "] ";
    EXPECT_TRUE(filesContaining(logFolder(), mark).empty());
    EXPECT_EQ(logText(logFolder(), kCallbackLog), "");

    first.kill(SIGKILL);
    first.waitExit(std::chrono::seconds(10));
    Program& third = startApp();
    EXPECT_TRUE(within([&] { return lockHolder(kActivationManagerBundleId) == third.pid(); }));
    EXPECT_TRUE(third.running());
}

// The engine dies under a window that has just connected, and the window is quit once it has
// connected again. Its process still ends its runtime connections (the bundle's first contact,
// which may ping a dead engine to the bundle's bounds, held here until the test lets it go), but
// with the window gone nothing of it stands in the way: a new start at once opens its window and
// connects, and the old process then ends by itself.
TEST_F(GuiShellE2eTest, AWindowQuitAfterItsEngineDiedLeavesNothingInTheWayOfANewStart)
{
    const std::string bundle = env_.sharedDataDir() + "/Tarvoline/Tarvoline Runtime/tarvoline-runtime-access.so";
    boost::filesystem::remove(bundle);
    boost::filesystem::create_symlink(ZELK_HELD_RUNTIME_BUNDLE, bundle);
    const std::string released = env_.home() + "/runtime-released";
    ScopedVariable releaseFile("ZELK_HELD_RUNTIME_RELEASE_FILE", released);

    EngineProcess& engine = startEngine();
    Program& first = startApp();
    const std::string firstMark = "] [" + std::to_string(first.pid()) + "] ";
    const auto connections = [&](const std::string& mark) {
        return occurrences(mainLog(), mark + "======== Mediator: licenseEngineConnected finished.");
    };
    ASSERT_TRUE(within([&] { return connections(firstMark) == 1; })) << mainLog();
    engine.signal(SIGKILL);
    ASSERT_EQ(engine.waitExit(std::chrono::seconds(10)), 128 + SIGKILL);
    // Lost, it ends its runtime connection and connects again, to an engine it launches.
    ASSERT_TRUE(within([&] { return connections(firstMark) == 2; })) << mainLog();

    first.kill(SIGTERM);
    ASSERT_TRUE(within([&] { return window().empty(); }));
    ASSERT_TRUE(first.running());
    Program& second = startApp();
    const std::string secondMark = "] [" + std::to_string(second.pid()) + "] ";
    EXPECT_TRUE(within([&] { return connections(secondMark) == 1; })) << second.stderrText() << launchReport();
    EXPECT_TRUE(within([&] { return !window().empty(); })) << launchReport();
    EXPECT_EQ(lockHolder(kActivationManagerBundleId), second.pid());
    EXPECT_TRUE(first.running());

    ASSERT_TRUE(writeFileText(released, ""));
    EXPECT_TRUE(endedCleanly(first, std::chrono::seconds(60)));
    EXPECT_TRUE(second.running());
    EXPECT_EQ(lockHolder(kActivationManagerBundleId), second.pid());
}

TEST_F(GuiShellE2eTest, TheWindowCarriesItsTitleIconAndMinimumSize)
{
    startEngine();
    startApp();
    ASSERT_TRUE(appShowsState("false")) << mainLog();
    std::string id;
    ASSERT_TRUE(within([&] { return !(id = windowId(windowTree(output("xwininfo")), kWindowTitle)).empty(); }));
    const CommandResult hints = run("xprop", {"-id", id, "WM_NORMAL_HINTS"});
    EXPECT_NE(hints.out.find("program specified minimum size: 882 by 590"), std::string::npos) << hints.out;
    const CommandResult icon = run("xprop", {"-id", id, "_NET_WM_ICON"});
    EXPECT_NE(icon.out.find("_NET_WM_ICON(CARDINAL) ="), std::string::npos) << icon.out << icon.err;
    const CommandResult name = run("xprop", {"-id", id, "WM_NAME"});
    EXPECT_NE(name.out.find("\"Tarvoline Rirovivoza Vadedar\""), std::string::npos) << name.out;
}

TEST_F(GuiShellE2eTest, SignInThroughTheUrlSchemeAndXdgOpen)
{
    ScopedVariable browserMode("TARVOLINE_BROWSER_MODE", "xdg-open");
    startEngine();
    startApp();
    ASSERT_TRUE(appShowsState("false")) << mainLog();

    const CommandResult opened = run("xdg-open", {kSignIn});
    EXPECT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_TRUE(appShowsState("true")) << mainLog() << callbackLog() << engineLog();
    EXPECT_NE(callbackLog().find("Another TAM instance is running, sending URI and exiting"), std::string::npos);
    EXPECT_NE(engineLog().find("Received protocol handler URI: uri=" + kSignIn), std::string::npos);

    // The browser handed the return address to the desktop, which started a second instance.
    // It records the call once xdg-open has returned, which may be after the sign-in.
    std::vector<nlohmann::json> calls;
    EXPECT_TRUE(within([&] { return !(calls = browserCalls()).empty(); }));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value("xdgOpenExit", -1), 0) << calls[0].dump();
    EXPECT_EQ(occurrences(callbackLog(), "Another TAM instance is running, sending URI and exiting"), 2);
    EXPECT_FALSE(secretsOfKind("code").empty());
    // TearDown checks every file of the Logs folder for the fake's codes and tokens.
}

TEST_F(GuiShellE2eTest, AHeadlessPassShowsNoWindowAndFreesTheLock)
{
    startEngine();
    Program& app = startApp({"--redirect", kAccountLinking});
    bool windowSeen = false;
    while (app.running()) {
        windowSeen = windowSeen || !windowId(windowTree(output("xwininfo")), kWindowTitle).empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(app.waitExit(std::chrono::seconds(1)), 0);
    EXPECT_FALSE(windowSeen);
    const std::string log = callbackLog();
    const size_t done = log.find("Headless execution completed successfully. Exiting.");
    ASSERT_NE(done, std::string::npos) << log;
    // Only the shutdown follows it.
    EXPECT_EQ(log.find("Current stack", done), std::string::npos);
    EXPECT_NE(engineLog().find("Received protocol handler URI: uri=" + kAccountLinking), std::string::npos);
    EXPECT_EQ(lockHolder(kActivationManagerBundleId), 0);
    EXPECT_TRUE(mainLog().empty());
}

// An address handed to the application (as xdg-open does) with a record of its own after a line
// break: the callback log and the engine's log each show it inside one escaped record.
TEST_F(GuiShellE2eTest, AForwardedAddressForgesNoRecordInTheCallbackLog)
{
    startEngine();
    const std::string forged = "[2001-01-01 00:00:00 +00:00] [error] FORGED";
    Program& app = startApp({"--redirect", kAccountLinking + "/x\n" + forged});
    EXPECT_TRUE(endedCleanly(app, std::chrono::seconds(60)));
    const std::string escaped = kAccountLinking + "/x\\n" + forged;
    ASSERT_TRUE(within([&] { return engineLog().find("uri=" + escaped) != std::string::npos; })) << engineLog();
    EXPECT_NE(callbackLog().find("Sending Uri: " + escaped), std::string::npos) << callbackLog();
    for (const std::string& log : {callbackLog(), engineLog()})
        EXPECT_EQ(log.find("\n[2001"), std::string::npos) << log;
}

TEST_F(GuiShellE2eTest, AnOfflineHeadlessSignInShowsTheNoInternetPageAndRunsOn)
{
    ASSERT_TRUE(fake_->addFaults(nlohmann::json::array({{{"match", "GET /.well-known/jwks.json"}, {"status", 503}}})));
    startEngine();
    Program& app = startApp({"--redirect", kSignIn});
    ASSERT_TRUE(within([&] {
        return callbackLog().find(
                   "No internet connection detected after transitioning from headless, showing no internet page") !=
               std::string::npos;
    })) << callbackLog();
    EXPECT_TRUE(within([&] { return !windowId(windowTree(output("xwininfo")), kWindowTitle).empty(); }));
    EXPECT_TRUE(within([&] { return callbackLog().find("pushing page: NoInternetPage.qml") != std::string::npos; }))
        << callbackLog();
    EXPECT_TRUE(app.running());
    EXPECT_EQ(callbackLog().find("Headless execution completed"), std::string::npos);
}

TEST_F(GuiShellE2eTest, TheEngineLaunchesTheInstalledApplication)
{
    startEngine();
    GuiLaunchOptions options;
    options.fromLicenseEngine = true;
    ASSERT_TRUE(ApplicationLauncher().launchActivationManager(options).ok());
    int pid = 0;
    ASSERT_TRUE(within([&] { return (pid = lockHolder(kActivationManagerBundleId)) != 0; }));
    std::string commandLine = readFileText("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    EXPECT_EQ(commandLine, installedApplication(env_) + " --fromlicenseengine ");
    EXPECT_TRUE(within([&] { return engineLog().find("GUI connected, sending UI State data") != std::string::npos; }))
        << engineLog();
}

TEST_F(GuiShellE2eTest, TheEntriesAreValidAndTheHandlerIsTheSchemesDefault)
{
    for (const char* entry : {kMenuEntry, kUrlHandlerEntry}) {
        SCOPED_TRACE(entry);
        const CommandResult valid = run("desktop-file-validate", {env_.dataHome() + "/applications/" + entry});
        EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
        EXPECT_EQ(valid.out + valid.err, "");
    }
    const CommandResult query = run("xdg-mime",
                                    {"query", "default", "x-scheme-handler/net-tarvoline-activation-manager"});
    EXPECT_EQ(query.exitCode, 0);
    EXPECT_EQ(query.out, std::string(kUrlHandlerEntry) + "\n");
    // The engine finds the program through the menu entry.
    const auto command = findDesktopEntry(kActivationManagerBundleId);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->program, installedApplication(env_));
    EXPECT_TRUE(command->arguments.empty());

    // A second install changes nothing.
    const std::string before = readFileText(env_.dataHome() + "/applications/" + kUrlHandlerEntry);
    EXPECT_EQ(installPrograms(env_, ZELK_SOURCE_DIR, ZELK_BIN_DIR).exitCode, 0);
    EXPECT_EQ(readFileText(env_.dataHome() + "/applications/" + kUrlHandlerEntry), before);
}

}  // namespace Tarvoline::Zelk::E2e
