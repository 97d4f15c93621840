// The suite driven through the desktop application's window as the user drives it: the pointer
// presses the buttons (xdotool on the session's X display), a host application with both
// bundles opens the window with openTAM, the update helper asks through it, and the window is
// closed as a window manager closes it.

#include "../BundleHost.h"
#include "GuiE2eTest.h"

namespace Tarvoline::Zelk::E2e {

namespace {

constexpr char kUserMenu[] = "#2D2F3B";
constexpr char kHostName[] = "WindowHost";
constexpr char kHelperTitle[] = "Window test update";
constexpr char kFinished[] = "ZelkUpdateHelper: TLE shutdown finished. Installation can proceed.";
constexpr char kCancelled[] =
    "ZelkUpdateHelper: user canceled quit of TLE clients. Installation of TAM update can't proceed.";

class GuiWindowE2eTest : public GuiShellE2eTest {
protected:
    void SetUp() override
    {
        GuiShellE2eTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The engine started by the bundle finds its files; a short keep-alive period.
        writeEngineFiles({{"exitPeriodKeepAlive", 1}});
        ASSERT_NO_FATAL_FAILURE(keepLaunchedOutput());
    }

    // A host application named WindowHost with both bundles and one object of each; the
    // bundle launches the engine.
    void startHost()
    {
        host_ = std::make_unique<TestHost>();
        host_->loadClientService();
        host_->loadRuntimeService();
        for (const std::string command : {"create", "rt_create"}) {
            const nlohmann::json created = host_->command(command + " name=" + kHostName + " version=2.0");
            ASSERT_EQ(created.value("object", nlohmann::json()), 1) << command << " " << created.dump() << "\n"
                                                                    << hostLog() << engineLog();
        }
    }
    // What the bundles logged to the host, a line each.
    std::string hostLog()
    {
        std::string text;
        for (const std::string& line : host_->logTexts())
            text += line + "\n";
        return text;
    }
    // What a host does when the user quits it.
    void quitHost()
    {
        for (const char* command : {"rt_terminate 1", "terminate 1", "release 1", "rt_release 1"})
            EXPECT_EQ(host_->command(command).value("ok", false), true) << command;
        host_->command("quit 0", 1000);
        EXPECT_EQ(host_->waitExit(), 0);
    }
    // openTAM of the host's client object, and the window it brought up.
    void openWindow()
    {
        ASSERT_EQ(host_->command("openTAM 1").value("result", -1), 0);
        ASSERT_TRUE(within([&] { return !windowId(windowTree(output("xwininfo")), kWindowTitle).empty(); }))
            << launchReport();
        ASSERT_TRUE(appShowsState("false") || appShowsState("true")) << mainLog();
    }
    std::string window() { return windowId(windowTree(output("xwininfo")), kWindowTitle); }
    bool topPageIs(const std::string& page)
    {
        return within([&] {
            const std::string stack = lastStackLine(mainLog());
            return stack == page || stack.rfind(page + " | ", 0) == 0;
        });
    }

    // A picture of the window once its page stack is at rest, two in a row are alike (what the
    // window draws may lag behind) and the colour is in it; the box of that colour.
    PixelBox settledBox(const std::string& colour)
    {
        PixelBox box, previous;
        if (!within([&] { return stackAtRest(mainLog()); }))
            return box;
        within([&] {
            const std::string png = output("window") + ".png";
            if (!screenshot(window(), png))
                return false;
            previous = box;
            box = colourBox(png, colour);
            return !box.empty() && box.width == previous.width && box.height == previous.height &&
                   box.x == previous.x && box.y == previous.y;
        });
        return box;
    }
    bool press(const std::string& colour)
    {
        const PixelBox box = settledBox(colour);
        return !box.empty() && clickInWindow(window(), box.centreX(), box.centreY(), output("xdotool"));
    }

    std::vector<nlohmann::json> sessionCallbacks()
    {
        std::vector<nlohmann::json> sessions;
        for (const auto& callback : host_->callbacks())
            if (callback.value("kind", "") == "session")
                sessions.push_back(callback);
        return sessions;
    }

    // "Sign In..." pressed in the window; the browser stand-in gives the redirect to xdg-open.
    void signInFromTheWindow()
    {
        ASSERT_TRUE(topPageIs("LoginPage")) << lastStackLine(mainLog());
        ASSERT_TRUE(press(kHighlightedButton));
        ASSERT_TRUE(within([&] { return mainLog().find("Received logged in change: true") != std::string::npos; }))
            << mainLog() << engineLog();
        EXPECT_NE(mainLog().find("SignIn button clicked"), std::string::npos);
        EXPECT_TRUE(within([&] { return lastStackLine(mainLog()) == "HomePage"; })) << lastStackLine(mainLog());
    }

    std::unique_ptr<Program> startHelper()
    {
        return std::make_unique<Program>(std::string(ZELK_BIN_DIR) + "/zelk-update-helper",
                                         std::vector<std::string>{"--shutdown-for-update", "--title", kHelperTitle},
                                         output("helper"));
    }

    ScopedVariable browserMode_{"TARVOLINE_BROWSER_MODE", "xdg-open"};
    std::unique_ptr<TestHost> host_;
};

}  // namespace

TEST_F(GuiWindowE2eTest, AHostOpensTheWindowWhoseSignInButtonSignsInAndTheHostHearsOfIt)
{
    ASSERT_EQ(lockHolder(kLicenseEngineBundleId), 0);
    startHost();
    EXPECT_NE(lockHolder(kLicenseEngineBundleId), 0);
    EXPECT_TRUE(host_->waitForLog("Dudever Aduriz isn't running. Launching"));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    EXPECT_TRUE(within([&] { return lastStackLine(mainLog()) == "LoginPage | LoadingPage | HomePage"; }))
        << lastStackLine(mainLog());
    ASSERT_TRUE(sessionCallbacks().empty());

    ASSERT_NO_FATAL_FAILURE(signInFromTheWindow());
    EXPECT_TRUE(keyringSecret().has_value());
    // The stand-in records its call once xdg-open has handed the redirect on.
    EXPECT_TRUE(within([&] { return browserCalls().size() == 1; })) << browserCalls().size();
    // The home page: the signed-in label (white text wider than the user picture) at the top.
    EXPECT_TRUE(within([&] {
        const std::string png = output("home") + ".png";
        const std::string top = output("home-top") + ".png";
        return screenshot(window(), png) &&
               runCommand("convert", {png, "-crop", "882x40+0+5", "+repage", top}, top).exitCode == 0 &&
               colourBox(top, "#FFFFFF").width > 100;
    }));
    ASSERT_TRUE(within([&] { return !sessionCallbacks().empty(); }));
    const auto sessions = sessionCallbacks();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].value("loggedIn", false)) << sessions[0].dump();
    quitHost();
}

TEST_F(GuiWindowE2eTest, TheShutdownPageListsTheHostAndOnceItQuitTheUpdateButtonLetsTheHelperProceed)
{
    startHost();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    const auto helper = startHelper();
    ASSERT_TRUE(topPageIs("ShutdownPage")) << lastStackLine(mainLog());
    EXPECT_TRUE(within([&] {
        return mainLog().find(std::string("- Shutting down clients: ") + kHostName + "\n") != std::string::npos;
    })) << mainLog();
    // Both buttons show while the host runs; the helper waits.
    EXPECT_FALSE(settledBox(kPlainButton).empty());
    EXPECT_TRUE(helper->running());

    quitHost();
    EXPECT_TRUE(within([&] { return mainLog().find("- Shutting down clients: \n") != std::string::npos; }))
        << mainLog();
    EXPECT_TRUE(helper->running());
    ASSERT_TRUE(press(kHighlightedButton));

    EXPECT_EQ(helper->waitExit(std::chrono::seconds(60)), 0) << helper->stdoutText() << helper->stderrText();
    EXPECT_NE(helper->stdoutText().find(kFinished), std::string::npos) << helper->stdoutText();
    EXPECT_TRUE(within([] { return lockHolder(kActivationManagerBundleId) == 0; }));
    EXPECT_TRUE(within([&] { return lockHolder(kLicenseEngineBundleId) == 0; }));
    EXPECT_NE(engineLog().find("Shutdown request done."), std::string::npos) << engineLog();
}

TEST_F(GuiWindowE2eTest, CancelledFromTheWindowTheHelperExitsOneAndTheWindowGoesBack)
{
    startHost();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    const auto helper = startHelper();
    ASSERT_TRUE(topPageIs("ShutdownPage")) << lastStackLine(mainLog());
    ASSERT_TRUE(press(kPlainButton));

    EXPECT_EQ(helper->waitExit(std::chrono::seconds(60)), 1) << helper->stdoutText() << helper->stderrText();
    EXPECT_NE(helper->stdoutText().find(kCancelled), std::string::npos) << helper->stdoutText();
    EXPECT_EQ(helper->stdoutText().find(kFinished), std::string::npos);
    EXPECT_NE(mainLog().find("cancel installation"), std::string::npos);
    // Signed out, the sign-in page shows again.
    EXPECT_TRUE(topPageIs("LoginPage")) << mainLog();
    // The window, the host and the engine go on.
    EXPECT_NE(lockHolder(kActivationManagerBundleId), 0);
    EXPECT_EQ(host_->command("openTAM 1").value("result", -1), 0);
    quitHost();
}

TEST_F(GuiWindowE2eTest, SignedOutFromTheUserMenuAndTheWindowClosedTheEngineEndsByItself)
{
    startHost();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(signInFromTheWindow());
    ASSERT_TRUE(keyringSecret().has_value());

    // The user picture at the top right opens the menu; its last item signs out, once confirmed.
    const PixelBox home = settledBox("#31323E");
    ASSERT_FALSE(home.empty());
    ASSERT_TRUE(clickInWindow(window(), home.x + home.width - 27, 27, output("xdotool")));
    const PixelBox menu = settledBox(kUserMenu);
    ASSERT_FALSE(menu.empty());
    ASSERT_TRUE(clickInWindow(window(), menu.centreX(), menu.y + menu.height - 14, output("xdotool")));
    ASSERT_TRUE(topPageIs("LogoutPage")) << lastStackLine(mainLog());
    ASSERT_TRUE(press(kHighlightedButton));

    EXPECT_TRUE(within([&] { return mainLog().find("Received logged in change: false") != std::string::npos; }))
        << mainLog();
    EXPECT_TRUE(topPageIs("LoginPage")) << lastStackLine(mainLog());
    EXPECT_TRUE(within([] { return !keyringSecret().has_value(); }));
    EXPECT_TRUE(within([&] {
        const auto sessions = sessionCallbacks();
        return sessions.size() == 2 && !sessions[1].value("loggedIn", true);
    }));

    // Closed as a window manager closes it: the application quits; with the host gone too, the
    // engine ends after its keep-alive period.
    ASSERT_TRUE(closeWindow(window(), ZELK_BIN_DIR, output("window-close")));
    EXPECT_TRUE(within([] { return lockHolder(kActivationManagerBundleId) == 0; }));
    EXPECT_NE(lockHolder(kLicenseEngineBundleId), 0);
    quitHost();
    EXPECT_TRUE(within([] { return lockHolder(kLicenseEngineBundleId) == 0; }));
    EXPECT_NE(engineLog().find("No clients or GUI connected - will exit in 1s"), std::string::npos) << engineLog();
}

}  // namespace Tarvoline::Zelk::E2e
