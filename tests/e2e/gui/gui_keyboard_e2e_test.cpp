// The window driven from the keyboard as its user drives it (xdotool on the session's X display):
// every Tab changes the picture and rings the control it reached, and that control is the one
// the next key presses; Return, keypad Enter and Escape act as the buttons do, and the support
// link opens from the keyboard. The pictures stay in the build's tests/screenshots/ for a look.

#include "GuiE2eTest.h"

#include <cstdlib>

namespace Tarvoline::Zelk::E2e {

namespace {

// The colour of the focus ring.
constexpr char kFocusRing[] = "#40ACFF";
constexpr char kInputField[] = "#29323B";
// The user picture at the top right of the sign-in and home pages (window coordinates).
const PixelBox kUserPicture{30, 30, 882 - 12 - 30, 12};

// Whether the ring's box lies around the control's box: 2 pixels apart and 2 wide, give or take
// the smoothing of a round ring's edge.
bool rings(const PixelBox& ring, const PixelBox& control)
{
    const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    return !ring.empty() && !control.empty() && near(ring.x, control.x - 4) && near(ring.y, control.y - 4) &&
           near(ring.x + ring.width, control.x + control.width + 4) &&
           near(ring.y + ring.height, control.y + control.height + 4);
}

// Whether the box lies inside the other.
bool inside(const PixelBox& box, const PixelBox& outer)
{
    return !box.empty() && box.x >= outer.x && box.y >= outer.y && box.x + box.width <= outer.x + outer.width &&
           box.y + box.height <= outer.y + outer.height;
}

std::string describe(const PixelBox& box)
{
    return std::to_string(box.width) + "x" + std::to_string(box.height) + "+" + std::to_string(box.x) + "+" +
           std::to_string(box.y);
}

// What a step must draw: whether a picture of the window shows it.
using Drawn = std::function<bool(const std::string& picture)>;

// The picture shows the ring around the control's box.
Drawn ringAround(const PixelBox& control)
{
    return [control](const std::string& picture) { return rings(colourBox(picture, kFocusRing), control); };
}
// The picture shows the ring around the box of the colour.
Drawn ringAroundColour(const std::string& colour)
{
    return [colour](const std::string& picture) {
        return rings(colourBox(picture, kFocusRing), colourBox(picture, colour));
    };
}
// The picture shows the user menu with the ring on one of its items.
bool ringInMenu(const std::string& picture)
{
    return inside(colourBox(picture, kFocusRing), colourBox(picture, kUserMenu));
}
// The picture shows the user menu with no item chosen.
bool menuWithNothingChosen(const std::string& picture)
{
    return !colourBox(picture, kUserMenu).empty() && colourBox(picture, kFocusRing).empty();
}
// The picture shows neither the user menu nor a ring: a page with nothing chosen.
bool pageWithNothingChosen(const std::string& picture)
{
    return colourBox(picture, kUserMenu).empty() && colourBox(picture, kFocusRing).empty();
}
// The picture shows the sign-in page where it comes to rest: "Sign In..." in the middle of the
// window (882 pixels wide), not on its way in from the side.
bool signInPageInPlace(const std::string& picture)
{
    const PixelBox button = colourBox(picture, kHighlightedButton);
    return pageWithNothingChosen(picture) && !button.empty() && std::abs(button.centreX() - 882 / 2) <= 1;
}

}  // namespace

class GuiKeyboardE2eTest : public GuiShellE2eTest {
protected:
    // The window's picture (kept as tests/screenshots/keyboard-<test>-<name>.png) once its page
    // stack and user menu are at rest, two pictures in a row taken at rest are alike, and it shows
    // what the step must draw; "" (a failure) when it never did. The log's lines at rest come
    // before the window has drawn what they report, and a busy machine may draw nothing for many
    // seconds: a frame between two states (the focus already in the user menu, the menu not yet
    // drawn) stays still as long, so only what the step must draw tells that it is done.
    std::string settledPicture(const std::string& name, const Drawn& drawn = nullptr)
    {
        const std::string path = screenshotPath(
            std::string("keyboard-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name);
        std::string previous;
        const bool settled = within([&] {
            if (!windowAtRest(mainLog())) {
                previous.clear();
                return false;
            }
            if (!screenshot(window(), path))
                return false;
            const std::string signature = pixelSignature(path);
            const bool alike = signature == previous;
            previous = signature;
            return alike && (!drawn || drawn(path));
        });
        EXPECT_TRUE(settled) << "the window never showed at rest what \"" << name
                             << "\" must show; the last picture: " << path << "\n"
                             << mainLog();
        return settled ? path : std::string();
    }
    // The keys pressed, then the picture once it shows what they must draw.
    std::string afterKeys(const std::vector<std::string>& keys, const std::string& name, const Drawn& drawn)
    {
        EXPECT_TRUE(pressKeys(window(), keys, output("keys")));
        return settledPicture(name, drawn);
    }
    bool logShows(const std::string& line)
    {
        return within([&] { return mainLog().find(line) != std::string::npos; });
    }
    // Engine and application up, signed out: the sign-in page, at rest with nothing chosen (a
    // press aimed by this picture finds the button where it is drawn).
    std::string signInPage()
    {
        startEngine();
        startApp();
        EXPECT_TRUE(appShowsState("false")) << mainLog();
        EXPECT_TRUE(topPageIs("LoginPage")) << lastStackLine(mainLog());
        const std::string picture = settledPicture("LoginPage", signInPageInPlace);
        EXPECT_TRUE(colourBox(picture, kFocusRing).empty()) << picture;
        return picture;
    }
    // The key pressed opens the page, which comes at rest with nothing chosen (the user menu it
    // was opened from gone); its picture.
    std::string pageOpenedBy(const std::string& key, const std::string& page)
    {
        EXPECT_TRUE(pressKeys(window(), {key}, output("keys")));
        EXPECT_TRUE(topPageIs(page)) << lastStackLine(mainLog());
        const std::string picture = settledPicture(page, pageWithNothingChosen);
        EXPECT_TRUE(colourBox(picture, kFocusRing).empty()) << "a control chosen in " << picture;
        return picture;
    }
    // Tab to the user picture of the sign-in or home page (nothing chosen yet), which is ringed;
    // Return opens the menu, with no item chosen.
    std::string openUserMenu(const std::string& name)
    {
        const std::string picture = afterKeys({"Tab"}, name + "-picture", ringAround(kUserPicture));
        EXPECT_TRUE(rings(colourBox(picture, kFocusRing), kUserPicture))
            << describe(colourBox(picture, kFocusRing)) << " " << picture;
        const std::string menu = afterKeys({"Return"}, name, menuWithNothingChosen);
        EXPECT_FALSE(colourBox(menu, kUserMenu).empty()) << menu;
        EXPECT_TRUE(colourBox(menu, kFocusRing).empty()) << "an item chosen in " << menu;
        return menu;
    }
};

TEST_F(GuiKeyboardE2eTest, TabRingsTheControlsOfTheSignInPageTheUserMenuTheSettingsAndTheReportPage)
{
    const std::string start = signInPage();
    ASSERT_FALSE(start.empty());

    // The sign-in page: the user picture, then "Sign In...", then the picture again.
    const std::string picture = afterKeys({"Tab"}, "LoginPage-picture", ringAround(kUserPicture));
    EXPECT_TRUE(rings(colourBox(picture, kFocusRing), kUserPicture))
        << describe(colourBox(picture, kFocusRing)) << " " << picture;
    const std::string signIn = afterKeys({"Tab"}, "LoginPage-sign-in", ringAroundColour(kHighlightedButton));
    EXPECT_TRUE(rings(colourBox(signIn, kFocusRing), colourBox(signIn, kHighlightedButton)))
        << describe(colourBox(signIn, kFocusRing)) << " around " << describe(colourBox(signIn, kHighlightedButton))
        << " " << signIn;
    const std::string back = afterKeys({"shift+Tab"}, "LoginPage-back", ringAround(kUserPicture));
    EXPECT_TRUE(rings(colourBox(back, kFocusRing), kUserPicture)) << back;

    // The user menu from the keyboard, with no item chosen; Tab rings its first item, inside its
    // row.
    const std::string menu = afterKeys({"Return"}, "menu", menuWithNothingChosen);
    EXPECT_FALSE(colourBox(menu, kUserMenu).empty()) << menu;
    EXPECT_TRUE(colourBox(menu, kFocusRing).empty()) << "an item chosen in " << menu;
    const std::string settingsItem = afterKeys({"Tab"}, "menu-settings", ringInMenu);
    const PixelBox menuBox = colourBox(settingsItem, kUserMenu);
    const PixelBox settingsRing = colourBox(settingsItem, kFocusRing);
    EXPECT_TRUE(inside(settingsRing, menuBox)) << describe(settingsRing) << " in " << describe(menuBox);
    EXPECT_GE(settingsRing.width, menuBox.width - 8) << settingsItem;

    // The settings page: nothing chosen, then the name field; Return applies a typed name.
    const std::string settings = pageOpenedBy("Return", "SettingsPage");
    ASSERT_FALSE(settings.empty());
    const std::string field = afterKeys({"Tab"}, "SettingsPage-field", ringAroundColour(kInputField));
    EXPECT_TRUE(rings(colourBox(field, kFocusRing), colourBox(field, kInputField)))
        << describe(colourBox(field, kFocusRing)) << " around " << describe(colourBox(field, kInputField)) << " "
        << field;
    ASSERT_TRUE(typeText(window(), "Keyboard Studio", output("type")));
    ASSERT_TRUE(pressKeys(window(), {"Return"}, output("keys")));
    EXPECT_TRUE(logShows("Applying computer name: Keyboard Studio")) << mainLog();
    // Reset, the copy button, "Close"; Return closes the page.
    ASSERT_TRUE(pressKeys(window(), {"Tab", "Tab", "Tab", "Return"}, output("keys")));
    EXPECT_TRUE(logShows("Received close settings page request")) << mainLog();
    ASSERT_TRUE(topPageIs("LoginPage")) << lastStackLine(mainLog());

    // The menu again: "Settings" had the focus when it closed, yet it opens with nothing chosen,
    // and Space presses nothing.
    const std::string again = settledPicture("LoginPage-again", pageWithNothingChosen);
    EXPECT_TRUE(colourBox(again, kFocusRing).empty()) << again;
    const std::string menuAgain = openUserMenu("menu-again");
    const size_t logged = mainLog().size();
    ASSERT_TRUE(pressKeys(window(), {"space"}, output("keys")));
    // Down twice: "Create Diagnostic Report", ringed below where "Settings" was; keypad Enter
    // creates the report.
    const std::string reportItem = afterKeys({"Down", "Down"}, "menu-report", [&](const std::string& picture) {
        return ringInMenu(picture) && colourBox(picture, kFocusRing).y > settingsRing.y + settingsRing.height;
    });
    EXPECT_EQ(mainLog().find("Received open settings page request", logged), std::string::npos);
    const PixelBox reportRing = colourBox(reportItem, kFocusRing);
    EXPECT_TRUE(inside(reportRing, colourBox(reportItem, kUserMenu))) << reportItem;
    EXPECT_GT(reportRing.y, settingsRing.y + settingsRing.height) << reportItem;
    const std::string report = pageOpenedBy("KP_Enter", "DiagnosticReportSuccessPage");
    ASSERT_FALSE(report.empty());
    EXPECT_NE(mainLog().find("create diagnostic report"), std::string::npos);

    // The report page: "Dismiss" at the left, "Show File Location" at the right; keypad Enter
    // dismisses it.
    const std::string dismiss =
        afterKeys({"Tab"}, "DiagnosticReportSuccessPage-dismiss", [](const std::string& picture) {
            const PixelBox ring = colourBox(picture, kFocusRing);
            return !ring.empty() && ring.centreX() < colourBox(picture, kPlainButton).centreX();
        });
    const PixelBox buttons = colourBox(dismiss, kPlainButton);
    const PixelBox dismissRing = colourBox(dismiss, kFocusRing);
    EXPECT_NEAR(dismissRing.x, buttons.x - 4, 2) << dismiss;
    EXPECT_LT(dismissRing.centreX(), buttons.centreX()) << dismiss;
    const std::string location =
        afterKeys({"Tab"}, "DiagnosticReportSuccessPage-location", [](const std::string& picture) {
            const PixelBox ring = colourBox(picture, kFocusRing);
            return !ring.empty() && ring.centreX() > colourBox(picture, kPlainButton).centreX();
        });
    const PixelBox locationRing = colourBox(location, kFocusRing);
    EXPECT_NEAR(locationRing.x + locationRing.width, buttons.x + buttons.width + 4, 2) << location;
    EXPECT_GT(locationRing.centreX(), buttons.centreX()) << location;
    ASSERT_TRUE(pressKeys(window(), {"shift+Tab", "KP_Enter"}, output("keys")));
    EXPECT_TRUE(topPageIs("LoginPage")) << lastStackLine(mainLog());
}

TEST_F(GuiKeyboardE2eTest, ReturnSignsInAndEscapeCancelsTheSignOut)
{
    const std::string start = signInPage();
    ASSERT_FALSE(start.empty());
    ASSERT_TRUE(pressKeys(window(), {"Tab", "Tab", "Return"}, output("keys")));
    EXPECT_TRUE(logShows("SignIn button clicked")) << mainLog();
    ASSERT_TRUE(logShows("Received logged in change: true")) << mainLog() << engineLog();
    const size_t signedIn = mainLog().find("Received logged in change: true");
    ASSERT_TRUE(within([&] { return lastStackLine(mainLog()) == "HomePage"; })) << lastStackLine(mainLog());

    // Escape closes the menu and gives the focus back to the user picture, drawn focused; Return
    // opens the menu again.
    const std::string home = settledPicture("HomePage", pageWithNothingChosen);
    EXPECT_TRUE(colourBox(home, kFocusRing).empty()) << home;
    openUserMenu("menu-signed-in");
    const std::string closed = afterKeys({"Escape"}, "menu-closed", [](const std::string& picture) {
        return colourBox(picture, kUserMenu).empty() && rings(colourBox(picture, kFocusRing), kUserPicture);
    });
    EXPECT_TRUE(colourBox(closed, kUserMenu).empty()) << closed;
    EXPECT_TRUE(rings(colourBox(closed, kFocusRing), kUserPicture))
        << describe(colourBox(closed, kFocusRing)) << " " << closed;
    const std::string menu = afterKeys({"Return"}, "menu-reopened", menuWithNothingChosen);
    EXPECT_TRUE(colourBox(menu, kFocusRing).empty()) << "an item chosen in " << menu;

    // Up chooses the menu's last item, "Sign Out"; Return asks for the confirmation.
    const std::string signOutItem = afterKeys({"Up"}, "menu-sign-out", ringInMenu);
    EXPECT_TRUE(inside(colourBox(signOutItem, kFocusRing), colourBox(signOutItem, kUserMenu))) << signOutItem;

    // The confirmation: nothing chosen, then "Sign Out"; Escape cancels even so.
    const std::string confirmation = pageOpenedBy("Return", "LogoutPage");
    ASSERT_FALSE(confirmation.empty());
    const std::string signOut = afterKeys({"Tab"}, "LogoutPage-sign-out", ringAroundColour(kHighlightedButton));
    EXPECT_TRUE(rings(colourBox(signOut, kFocusRing), colourBox(signOut, kHighlightedButton)))
        << describe(colourBox(signOut, kFocusRing)) << " " << signOut;
    const std::string cancel = afterKeys({"Tab"}, "LogoutPage-cancel", ringAroundColour(kPlainButton));
    EXPECT_TRUE(rings(colourBox(cancel, kFocusRing), colourBox(cancel, kPlainButton)))
        << describe(colourBox(cancel, kFocusRing)) << " " << cancel;
    ASSERT_TRUE(pressKeys(window(), {"shift+Tab", "Escape"}, output("keys")));
    EXPECT_TRUE(logShows("SignOut abort button clicked")) << mainLog();
    EXPECT_TRUE(within([&] { return lastStackLine(mainLog()) == "HomePage"; })) << lastStackLine(mainLog());
    EXPECT_EQ(mainLog().find("SignOut confirmation button clicked"), std::string::npos);
    EXPECT_EQ(mainLog().find("Received logged in change: false", signedIn), std::string::npos);
    EXPECT_TRUE(keyringSecret().has_value());
}

// The informer's colour.
constexpr char kInformer[] = "#FAD990";

// Offline, "Sign In..." pressed again and again, by a click and by Return in turn: each time the
// informer shows with its arrow at the button's lower edge, under the button at 1/1.618 of its
// width, once the page has settled. The answer comes while the page still shows the hint that
// signing in shows ("If you do not see the sign-in form..."), which lifts the centred column;
// when the hint goes the button moves down, and the bubble with it.
class GuiInformerE2eTest : public GuiKeyboardE2eTest, public ::testing::WithParamInterface<const char*> {
protected:
    // What became of a press of "Sign In...": the picture of the window with the informer at
    // rest, or none when the bubble closed by itself (after its 5 s) before it was caught at rest.
    struct Caught {
        std::string picture;
        bool closedFirst = false;
    };

    // Presses "Sign In..." (at `button`, or with Return once Tab has ringed it) and catches the
    // informer at rest: the window's stack and menu at rest and the bubble in its exact colour
    // (drawn only at the end of its fade) at the same place in two pictures in a row, the second
    // with the button in its own colour again (a window that draws late may still show it lit by
    // the pointer of the click, which has left it). Each look takes two programs, so that a
    // loaded machine still catches the bubble within its 5 s.
    Caught pressAndCatch(bool byClick, const PixelBox& button, const std::string& name)
    {
        Caught caught;
        const size_t presses = signInPresses();
        if (byClick) {
            EXPECT_TRUE(clickInWindow(window(), button.centreX(), button.centreY(), output("xdotool")));
        } else {
            // Tab until the button is ringed (from nothing chosen, or from the user picture).
            std::string ringed = settledPicture(name + "-before");
            for (int tab = 0; tab < 3 && !rings(colourBox(ringed, kFocusRing), button); ++tab) {
                const PixelBox before = colourBox(ringed, kFocusRing);
                ringed = afterKeys({"Tab"}, name + "-tab", [&](const std::string& picture) {
                    const PixelBox ring = colourBox(picture, kFocusRing);
                    return !ring.empty() && (ring.x != before.x || ring.y != before.y);
                });
            }
            EXPECT_TRUE(rings(colourBox(ringed, kFocusRing), button)) << ringed;
            EXPECT_TRUE(pressKeys(window(), {"Return"}, output("keys")));
        }
        EXPECT_TRUE(within([&] { return signInPresses() == presses + 1; })) << mainLog();
        const std::string path = screenshotPath(std::string("informer-") + GetParam() + "-" + name);
        PixelBox previous;
        bool seen = false;
        within([&] {
            if (!windowAtRest(mainLog()) || !screenshot(window(), path)) {
                previous = {};
                return false;
            }
            const PixelBox bubble = colourBox(path, kInformer);
            if (bubble.empty()) {
                caught.closedFirst = seen;
                previous = {};
                return seen;
            }
            seen = true;
            const bool alike = bubble.x == previous.x && bubble.y == previous.y && bubble.width == previous.width &&
                               bubble.height == previous.height && !colourBox(path, kHighlightedButton).empty();
            previous = bubble;
            if (alike)
                caught.picture = path;
            return alike;
        });
        return caught;
    }
    // How many times the log says the sign-in button was pressed.
    size_t signInPresses()
    {
        const std::string log = mainLog();
        size_t count = 0;
        for (size_t at = log.find("SignIn button clicked"); at != std::string::npos;
             at = log.find("SignIn button clicked", at + 1))
            ++count;
        return count;
    }
    // Waits until the informer has gone from the window.
    bool informerGone()
    {
        return within([&] {
            const std::string closed = output("closed") + ".png";
            return screenshot(window(), closed) && colourBox(closed, kInformer).empty();
        });
    }
};

TEST_P(GuiInformerE2eTest, TheNoInternetInformerShowsUnderTheSignInButtonOnceThePageSettled)
{
    ASSERT_TRUE(fake_->addFaults(nlohmann::json::array({{{"match", "GET /.well-known/jwks.json"}, {"status", 503}}})));
    ASSERT_NO_FATAL_FAILURE(useLanguage(GetParam()));
    const std::string start = signInPage();
    ASSERT_FALSE(start.empty());
    const PixelBox button = colourBox(start, kHighlightedButton);
    ASSERT_FALSE(button.empty()) << start;

    for (int round = 1; round <= 4; ++round) {
        const bool byClick = round % 2 == 1;
        SCOPED_TRACE(std::string("sign-in ") + std::to_string(round) + (byClick ? " by a click" : " by Return"));
        // A bubble that closed by itself before it was caught at rest is asked for again.
        Caught caught;
        for (int attempt = 1; attempt <= 5 && caught.picture.empty(); ++attempt) {
            ASSERT_TRUE(informerGone());
            caught = pressAndCatch(byClick, button, "round-" + std::to_string(round) + "-" + std::to_string(attempt));
            ASSERT_TRUE(!caught.picture.empty() || caught.closedFirst) << "no informer\n" << mainLog();
        }
        const std::string& shown = caught.picture;
        ASSERT_FALSE(shown.empty()) << "the informer closed before it was ever at rest";
        const PixelBox bubble = colourBox(shown, kInformer);
        const PixelBox settledButton = colourBox(shown, kHighlightedButton);
        // The button is where it was before the press (the page has settled), wholly in sight.
        EXPECT_EQ(settledButton.y, button.y) << shown;
        EXPECT_EQ(settledButton.height, button.height) << shown;
        // The arrow's tip stands at the button's lower edge (its smoothed point a pixel or two
        // below), never inside the button.
        const int lowerEdge = button.y + button.height;
        EXPECT_GE(bubble.y, lowerEdge) << describe(bubble) << " under " << describe(button) << " in " << shown;
        EXPECT_LE(bubble.y, lowerEdge + 3) << describe(bubble) << " under " << describe(button) << " in " << shown;
        // The arrow's tip: the bubble's colour in its top rows stands at 1/1.618 of the button.
        const PixelBox tip = colourBox(cropped(shown, geometry(882, 4, 0, bubble.y), "tip"), kInformer);
        EXPECT_NEAR(tip.centreX(), button.x + button.width / 1.618, 3) << describe(tip) << " in " << shown;

        ASSERT_TRUE(pressKeys(window(), {"Escape"}, output("keys")));
    }
    EXPECT_TRUE(informerGone());
    EXPECT_EQ(mainLog().find("Received logged in change: true"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Languages, GuiInformerE2eTest, ::testing::Values("en", "de", "ja"),
                         [](const auto& info) { return std::string(info.param); });

// With the engine not installed: "Quit", the support link (on its line between the buttons,
// ringed around its own words) and "Create Diagnostic Report"; Return opens the link.
TEST_F(GuiKeyboardE2eTest, TabReachesTheSupportLinkOfTheConnectionErrorPageAndReturnOpensIt)
{
    boost::filesystem::remove(env_.sharedDataDir() + "/Tarvoline/Rirovivoza Vadedar/Tarvoline Dudever Aduriz");
    startApp();
    ASSERT_TRUE(topPageIs("TLEConnectionErrorPage")) << mainLog();
    const std::string page = settledPicture("TLEConnectionErrorPage", pageWithNothingChosen);
    ASSERT_FALSE(page.empty());
    EXPECT_TRUE(colourBox(page, kFocusRing).empty()) << page;

    const std::string quit = afterKeys({"Tab"}, "TLEConnectionErrorPage-quit", ringAroundColour(kHighlightedButton));
    const PixelBox quitButton = colourBox(quit, kHighlightedButton);
    EXPECT_TRUE(rings(colourBox(quit, kFocusRing), quitButton)) << describe(colourBox(quit, kFocusRing)) << " " << quit;

    const std::string link = afterKeys({"Tab"}, "TLEConnectionErrorPage-link", [&](const std::string& picture) {
        const PixelBox ring = colourBox(picture, kFocusRing);
        return !ring.empty() && ring.y > quitButton.y + quitButton.height;
    });
    const PixelBox reportButton = colourBox(link, kPlainButton);
    const PixelBox linkRing = colourBox(link, kFocusRing);
    EXPECT_GT(linkRing.y, quitButton.y + quitButton.height) << link;
    EXPECT_LT(linkRing.y + linkRing.height, reportButton.y) << link;
    // Around the link's words, not the whole line.
    EXPECT_LT(linkRing.width, 300) << link;

    const std::string report = afterKeys({"Tab"}, "TLEConnectionErrorPage-report", ringAroundColour(kPlainButton));
    EXPECT_TRUE(rings(colourBox(report, kFocusRing), reportButton))
        << describe(colourBox(report, kFocusRing)) << " " << report;

    ASSERT_TRUE(pressKeys(window(), {"shift+Tab", "Return"}, output("keys")));
    EXPECT_TRUE(logShows("Opening URL: https://www.tarvoline.com")) << mainLog();
    // The system's browser (here the stand-in, through xdg-open) was handed the address. The
    // stand-in opens no address outside this machine, and xdg-open then hands it over once more
    // in its next way to open it: one call or two, each with the address.
    std::vector<nlohmann::json> calls;
    EXPECT_TRUE(within([&] { return !(calls = browserCalls()).empty(); })) << mainLog();
    EXPECT_LE(calls.size(), 2u) << nlohmann::json(calls).dump();
    for (const nlohmann::json& call : calls)
        EXPECT_EQ(call.value("url", ""), "https://www.tarvoline.com") << call.dump();
    EXPECT_EQ(mainLog().find("create diagnostic report"), std::string::npos);
}

}  // namespace Tarvoline::Zelk::E2e
