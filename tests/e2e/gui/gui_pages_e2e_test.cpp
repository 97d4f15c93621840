// The interface on the X display as the user sees it: the page stack the log reports and the
// window's pixels (ImageMagick's import), signed out and after a sign-in through the URL scheme.
// The pictures stay in the build's tests/screenshots/ for a look.

#include "GuiE2eTest.h"

namespace Tarvoline::Zelk::E2e {

namespace {

constexpr char kPageBackground[] = "31323E";
constexpr char kLowerPanel[] = "1A1B2B";
// A point of the left margin, and one of the lower panel away from the logo and the version.
constexpr int kMarginX = 5, kMarginY = 300;
constexpr int kPanelX = 441, kPanelY = 563;

std::string screenshotPath(const std::string& page)
{
    return std::string(ZELK_TEST_PROGRAM_DIR) + "/screenshots/" + page + ".png";
}

}  // namespace

class GuiPagesE2eTest : public GuiShellE2eTest {
protected:
    // Takes pictures of the window until one satisfies the check (a page may still be moving in).
    bool windowShows(const std::string& page, const std::function<bool(const std::string& png)>& check)
    {
        const std::string id = windowId(windowTree(output("xwininfo")), kWindowTitle);
        return !id.empty() &&
               within([&] { return screenshot(id, screenshotPath(page)) && check(screenshotPath(page)); }, 30);
    }
};

TEST_F(GuiPagesE2eTest, SignedOutTheLoginPageThenSignedInTheHomePage)
{
    ScopedVariable browserMode("TARVOLINE_BROWSER_MODE", "xdg-open");
    startEngine();
    startApp();
    ASSERT_TRUE(appShowsState("false")) << mainLog();
    EXPECT_NE(mainLog().find("Component completed. Initial page is HomePage.qml"), std::string::npos);
    EXPECT_TRUE(within([&] { return lastStackLine(mainLog()) == "LoginPage | LoadingPage | HomePage"; }))
        << lastStackLine(mainLog());

    EXPECT_TRUE(windowShows("LoginPage",
                            [](const std::string& png) {
                                return pixelColour(png, kMarginX, kMarginY) == kPageBackground &&
                                       pixelColour(png, kPanelX, kPanelY) == kLowerPanel &&
                                       colourCount(png, kHighlightedButton) >= 2000;
                            }))
        << "see " << screenshotPath("LoginPage");

    ASSERT_EQ(run("xdg-open", {kSignIn}).exitCode, 0);
    ASSERT_TRUE(within([&] { return mainLog().find("Received logged in change: true") != std::string::npos; }))
        << mainLog();
    const std::string log = mainLog();
    EXPECT_TRUE(within([&] { return lastStackLine(mainLog()) == "HomePage"; })) << lastStackLine(mainLog());
    EXPECT_NE(mainLog().find("Current stack: HomePage\n", log.find("Received logged in change: true")),
              std::string::npos);

    EXPECT_TRUE(windowShows("HomePage",
                            [](const std::string& png) {
                                return pixelColour(png, kPanelX, kPanelY) == kLowerPanel &&
                                       colourCount(png, kHighlightedButton) < 2000;
                            }))
        << "see " << screenshotPath("HomePage");
}

}  // namespace Tarvoline::Zelk::E2e
