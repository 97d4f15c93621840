// The suite driven through the desktop application's window as the user drives it: the pointer
// presses the buttons (xdotool on the session's X display), a host application with both
// bundles opens the window with openTAM, the update helper asks through it, and the window is
// closed as a window manager closes it.

#include "../BundleHost.h"
#include "GuiE2eTest.h"

namespace Tarvoline::Zelk::E2e {

namespace {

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

    // A picture of the window once its page stack is at rest, two in a row are alike (what the
    // window draws may lag behind) and the colour is in it; the box of that colour.
    PixelBox settledBox(const std::string& colour)
    {
        PixelBox box, previous;
        if (!within([&] { return windowAtRest(mainLog()); }))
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
    // A press at the point the aim finds in the window (none when the target is not there),
    // once the window takes input, until the window logs the line the press makes it log. Now
    // and then on a loaded machine the window takes in no press although its page stack is at
    // rest and its picture still; the user then presses again, and so does the test: at rest
    // again, aimed again, only while the line is still missing (a slow effect is not pressed
    // twice), at most three times. Each press the window did not take is reported.
    bool pressUntilLogged(const std::string& effect, const std::function<std::optional<PixelBox>()>& aim)
    {
        const int before = occurrences(mainLog(), effect);
        const auto took = [&] { return occurrences(mainLog(), effect) > before; };
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const std::optional<PixelBox> target = within([&] { return windowAtRest(mainLog()); }) ? aim()
                                                                                                   : std::nullopt;
            if (took())
                return true;
            if (!target || !clickInWindow(window(), target->centreX(), target->centreY(), output("xdotool")))
                return false;
            if (within(took, 15))
                return true;
            std::cout << "The window took no press for \"" << effect << "\" (press " << attempt << " at "
                      << target->centreX() << "," << target->centreY() << " of a box " << target->width << "x"
                      << target->height << "+" << target->x << "+" << target->y << "; pages "
                      << lastStackLine(mainLog()) << ")" << std::endl;
        }
        return false;
    }
    // The user picture at the top right of a page's box.
    static std::optional<PixelBox> topRightOf(const PixelBox& page)
    {
        return page.empty() ? std::nullopt : std::optional<PixelBox>(PixelBox{1, 1, page.x + page.width - 27, 27});
    }
    // The button of the colour, until the window logs the line its press makes it log.
    bool press(const std::string& colour, const std::string& effect)
    {
        return pressUntilLogged(effect, [&]() -> std::optional<PixelBox> {
            const PixelBox box = settledBox(colour);
            return box.empty() ? std::nullopt : std::optional<PixelBox>(box);
        });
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
        ASSERT_TRUE(press(kHighlightedButton, "SignIn button clicked")) << mainLog();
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

constexpr char kListPanel[] = "#1F2430";
constexpr char kMenuBorder[] = "#6B6B6B";
constexpr char kMenuTitle[] = "#4E5366";

// The window's pictures in a language (en, de, ja), as the user's settings choose it.
class GuiWindowLanguageE2eTest : public GuiWindowE2eTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        GuiWindowE2eTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(useLanguage(GetParam()));
    }
    // A picture of the window once its stack and user menu are at rest, two pictures in a row
    // taken at rest are alike and it shows what is in place at rest: the window draws what its
    // log reports only later, and on a busy machine a frame of a page sliding in from the side
    // stays still for seconds.
    std::string settledPicture(const std::string& name, const std::function<bool(const std::string&)>& inPlace)
    {
        const std::string png = screenshotPath(name + "-" + GetParam());
        // The folder may not be there yet: no other test need have run before this one.
        boost::filesystem::create_directories(boost::filesystem::path(png).parent_path());
        std::string previous;
        within([&] {
            if (!windowAtRest(mainLog())) {
                previous.clear();
                return false;
            }
            const std::string next = output("settled") + ".png";
            if (!screenshot(window(), next))
                return false;
            const std::string signature =
                runCommand("convert", {next, "-format", "%#", "info:"}, next + ".signature").out;
            const bool alike = !signature.empty() && signature == previous && inPlace(next);
            previous = signature;
            if (alike)
                copyFile(next, png);
            return alike;
        });
        return png;
    }
    // Whether the box stands in the middle of the window (882 pixels wide), where a page's
    // centred column comes to rest.
    static bool centred(const PixelBox& box) { return !box.empty() && std::abs(box.centreX() - 882 / 2) <= 1; }
    // In Japanese no line of the page's text is a lone syllable with its stop: every line is
    // more than three times as wide as it is high.
    void expectNoLoneSyllable(const std::string& png, const std::string& area)
    {
        if (std::string(GetParam()) != "ja")
            return;
        const std::vector<PixelBox> lines = textRows(cropped(png, area, "texts"), kPageColour);
        EXPECT_FALSE(lines.empty()) << png;
        for (const PixelBox& line : lines)
            EXPECT_GT(line.width, 3 * line.height) << "a short line at " << line.y << " of " << png;
    }
};

// Names as long as a host may give, each wrapping in the list: of words, or of one word that
// breaks only where the line is full.
std::string longHostName(int number)
{
    return (number % 2 ? "Tarvoline%20Rirovivoza%20Vadedar%20Studio%20Edition%20with%20the%20Extended%20Instrument%20"
                         "Library%20"
                       : "TarvolineRirovivozaVadedarStudioEditionWithTheExtendedInstrumentLibrary") +
           std::to_string(number);
}

}  // namespace

// Long names in the shutdown list: their ink keeps clear of the scroll bar that the long list
// shows, a bullet marks the start of each name and nothing else stands in the bullets' strip; in
// Japanese the page's texts end in whole phrases.
TEST_P(GuiWindowLanguageE2eTest, TheShutdownListSetsLongNamesApartAndClearOfItsScrollBar)
{
    startHost();
    for (int number = 1; number <= 6; ++number) {
        const nlohmann::json created = host_->command("create name=" + longHostName(number) + " version=2.0");
        ASSERT_EQ(created.value("object", nlohmann::json()), number + 1) << created.dump();
    }
    ASSERT_NO_FATAL_FAILURE(openWindow());
    const auto helper = startHelper();
    ASSERT_TRUE(topPageIs("ShutdownPage")) << lastStackLine(mainLog());
    const std::string png = settledPicture("ShutdownPage-long-names", [](const std::string& picture) {
        return centred(colourBox(picture, kListPanel));
    });
    const PixelBox panel = colourBox(png, kListPanel);
    ASSERT_EQ(panel.width, 600) << png;
    const std::string list = cropped(png, geometry(panel.width, panel.height, panel.x, panel.y), "list");
    const PixelBox handle = colourBox(list, kPlainButton);
    ASSERT_FALSE(handle.empty()) << "no scroll bar in " << png;
    const std::string bright = list + ".bright.png";
    runCommand("convert", {list, "-colorspace", "gray", "-threshold", "60%", bright}, bright);
    const PixelBox ink = inkBox(bright, "#000000");
    EXPECT_LE(ink.x + ink.width, handle.x - 4) << png;
    // The bullets' strip left of the names: dots only, one for each name in sight.
    const std::vector<PixelBox> dots = textRows(cropped(list, "14x100000+15+0", "bullets"), kListPanel);
    EXPECT_GE(dots.size(), 3u) << png;
    for (const PixelBox& dot : dots)
        EXPECT_LE(dot.height, 8) << "more than a bullet at " << dot.y << " of " << png;
    expectNoLoneSyllable(png, geometry(600, panel.y - 4, panel.x, 0));
    quitHost();
}

// The minimum-version page, brought up by a host that needs a newer service: in Japanese its
// texts end in whole phrases (the first sentence ended in a lone "す。").
TEST_P(GuiWindowLanguageE2eTest, TheMinimumVersionPageEndsItsLinesInWholePhrases)
{
    startHost();
    host_->command("create name=Tarvoline%20Studio%20Edition version=2.0 level=8", 120000);
    ASSERT_TRUE(within([&] { return !window().empty(); })) << launchReport();
    ASSERT_TRUE(topPageIs("MinimumVersionPage")) << lastStackLine(mainLog());
    const std::string png = settledPicture("MinimumVersionPage", [](const std::string& picture) {
        // Its two buttons side by side.
        const PixelBox open = colourBox(picture, kHighlightedButton), dismiss = colourBox(picture, kPlainButton);
        return !open.empty() && !dismiss.empty() &&
               centred(PixelBox{dismiss.x + dismiss.width - open.x, open.height, open.x, open.y});
    });
    const PixelBox button = colourBox(png, kHighlightedButton);
    ASSERT_FALSE(button.empty()) << png;
    expectNoLoneSyllable(png, geometry(600, button.y - 4, (882 - 600) / 2, 0));
    quitHost();
}

// The user menu's left border runs from the top of its title row to its last item: no 8-pixel
// tick.
TEST_P(GuiWindowLanguageE2eTest, TheUserMenuHasItsLeftBorderAlongItsWholeHeight)
{
    startHost();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_TRUE(topPageIs("LoginPage")) << lastStackLine(mainLog());
    ASSERT_TRUE(pressUntilLogged("User menu shown", [&] { return topRightOf(settledBox(kPageColour)); })) << mainLog();
    ASSERT_FALSE(settledBox(kUserMenu).empty());
    const std::string png = settledPicture("UserMenu", [](const std::string& picture) {
        return !colourBox(picture, kUserMenu).empty();
    });
    const PixelBox title = colourBox(png, kMenuTitle);
    const PixelBox items = colourBox(png, kUserMenu);
    ASSERT_FALSE(title.empty() || items.empty()) << png;
    // The menu with a margin of the page around it (the box of a colour is found against the
    // picture's corner).
    const int top = title.y - 3, height = items.y + items.height - title.y;
    const std::string menu = cropped(png, geometry(items.width + 6, height + 6, items.x - 3, top), "menu");
    const PixelBox border = colourBox(menu, kMenuBorder);
    EXPECT_EQ(border.width, 1) << menu;
    EXPECT_EQ(border.x, 2) << menu;
    EXPECT_EQ(border.y, 3) << menu;
    EXPECT_GE(border.height, height - 1) << menu;
    quitHost();
}

INSTANTIATE_TEST_SUITE_P(Languages, GuiWindowLanguageE2eTest, ::testing::Values("en", "de", "ja"),
                         [](const auto& info) { return std::string(info.param); });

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
    ASSERT_TRUE(press(kHighlightedButton, "Quit requested")) << mainLog();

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
    ASSERT_TRUE(press(kPlainButton, "cancel installation")) << mainLog();

    EXPECT_EQ(helper->waitExit(std::chrono::seconds(60)), 1) << helper->stdoutText() << helper->stderrText();
    EXPECT_NE(helper->stdoutText().find(kCancelled), std::string::npos) << helper->stdoutText();
    EXPECT_EQ(helper->stdoutText().find(kFinished), std::string::npos);
    EXPECT_NE(mainLog().find("cancel installation"), std::string::npos);
    // Signed out, the sign-in page shows again.
    EXPECT_TRUE(topPageIs("LoginPage")) << mainLog();
    // The window, the host and the engine go on: the application that another openTAM starts
    // finds the window there and ends. Until it has, it could take the window's place once the
    // window goes (as at the test's end).
    EXPECT_NE(lockHolder(kActivationManagerBundleId), 0);
    const auto secondStarts = [&] {
        return occurrences(readFileText(launchedOutputBase() + ".err"),
                           "There's another instance of this application running. Exiting\n");
    };
    const int starts = secondStarts();
    EXPECT_EQ(host_->command("openTAM 1").value("result", -1), 0);
    EXPECT_TRUE(within([&] { return secondStarts() > starts; })) << launchReport();
    quitHost();
}

TEST_F(GuiWindowE2eTest, SignedOutFromTheUserMenuAndTheWindowClosedTheEngineEndsByItself)
{
    startHost();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(signInFromTheWindow());
    ASSERT_TRUE(keyringSecret().has_value());

    // The user picture at the top right opens the menu; its last item signs out, once confirmed.
    ASSERT_TRUE(pressUntilLogged("User menu shown", [&] { return topRightOf(settledBox("#31323E")); })) << mainLog();
    ASSERT_TRUE(pressUntilLogged("] signout", [&]() -> std::optional<PixelBox> {
        const PixelBox menu = settledBox(kUserMenu);
        return menu.empty() ? std::nullopt
                            : std::optional<PixelBox>(PixelBox{1, 1, menu.centreX(), menu.y + menu.height - 14});
    })) << mainLog();
    ASSERT_TRUE(topPageIs("LogoutPage")) << lastStackLine(mainLog());
    ASSERT_TRUE(press(kHighlightedButton, "SignOut confirmation button clicked")) << mainLog();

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
