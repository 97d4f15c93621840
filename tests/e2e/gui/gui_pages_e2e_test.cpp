// The interface on the X display as the user sees it: the page stack the log reports and the
// window's pixels (ImageMagick's import), signed out and after a sign-in through the URL scheme,
// and the connection error page with its link, its logo and its Japanese texts. The pictures
// stay in the build's tests/screenshots/ for a look.

#include "GuiE2eTest.h"

#include <cmath>

namespace Tarvoline::Zelk::E2e {

namespace {

constexpr char kPageBackground[] = "31323E";
constexpr char kLowerPanel[] = "1A1B2B";
// A point of the left margin, and one of the lower panel away from the logo and the version.
constexpr int kMarginX = 5, kMarginY = 300;
constexpr int kPanelX = 441, kPanelY = 563;
// The logo's image in the lower panel (window coordinates).
constexpr int kLogoX = 12, kLogoY = 590 - 54 + 4, kLogoWidth = 151, kLogoHeight = 45;
// The pages' centred column.
constexpr int kColumnX = (882 - 600) / 2, kColumnWidth = 600;

// The WCAG contrast ratio of two "RRGGBB" colours.
double contrast(const std::string& first, const std::string& second)
{
    const auto luminance = [](const std::string& hex) {
        double sum = 0;
        const double weights[] = {0.2126, 0.7152, 0.0722};
        for (int channel = 0; channel < 3; ++channel) {
            const double value = std::stoi(hex.substr(2 * channel, 2), nullptr, 16) / 255.0;
            sum += weights[channel] * (value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4));
        }
        return sum;
    };
    const double a = luminance(first), b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

}  // namespace

class GuiPagesE2eTest : public GuiShellE2eTest {
protected:
    // Takes pictures of the window until one satisfies the check (a page may still be moving in).
    bool windowShows(const std::string& page, const std::function<bool(const std::string& png)>& check)
    {
        const std::string id = windowId(windowTree(output("xwininfo")), kWindowTitle);
        return !id.empty() &&
               within([&] { return screenshot(id, screenshotPath(page)) && check(screenshotPath(page)); });
    }
    // ImageMagick's convert with these arguments; its standard output.
    std::string convert(const std::vector<std::string>& arguments) { return run("convert", arguments).out; }
    std::string crop(const std::string& png, const std::string& area, const std::string& name)
    {
        const std::string path = output(name) + ".png";
        convert({png, "-crop", area, "+repage", path});
        return path;
    }
    // The share of a picture's pixels brighter than half.
    double inkShare(const std::string& png)
    {
        return std::atof(
            convert({png, "-colorspace", "gray", "-threshold", "50%", "-format", "%[fx:mean]", "info:"}).c_str());
    }

    // With the engine not installed the window shows the connection error page; its picture
    // once the page has moved in (the highlighted "Quit" and the plain report button drawn).
    std::string connectionErrorPage(const std::string& picture)
    {
        boost::filesystem::remove(env_.sharedDataDir() + "/Tarvoline/Rirovivoza Vadedar/Tarvoline Dudever Aduriz");
        const size_t logged = mainLog().size();
        startApp();
        EXPECT_TRUE(within([&] {
            return mainLog().find("Current stack: TLEConnectionErrorPage | LoadingPage | HomePage", logged) !=
                   std::string::npos;
        })) << mainLog();
        // Settled: the buttons centred in the window and the support line, which the page writes
        // once it is active, between them.
        EXPECT_TRUE(windowShows(picture,
                                [&](const std::string& png) {
                                    const PixelBox quit = colourBox(png, kHighlightedButton);
                                    const PixelBox report = colourBox(png, kPlainButton);
                                    return std::abs(quit.centreX() - 441) <= 1 &&
                                           std::abs(report.centreX() - 441) <= 1 && report.y > quit.y + quit.height &&
                                           !inkBox(supportLine(png), std::string("#") + kPageBackground).empty();
                                }))
            << "see " << screenshotPath(picture);
        return screenshotPath(picture);
    }
    // The band between the "Quit" button and the report button, clear of their smoothed edges.
    std::string supportLine(const std::string& png)
    {
        const PixelBox quit = colourBox(png, kHighlightedButton);
        const PixelBox report = colourBox(png, kPlainButton);
        return crop(png,
                    geometry(kColumnWidth, report.y - quit.y - quit.height - 8, kColumnX, quit.y + quit.height + 4),
                    "support-line");
    }
    // The texts above the "Quit" button: the header and the explanation.
    std::string textsAboveTheButton(const std::string& png, const std::string& name)
    {
        const PixelBox quit = colourBox(png, kHighlightedButton);
        return crop(png, geometry(kColumnWidth, quit.y - 10, kColumnX, 0), name);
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

// The support line between the two buttons: its link is underlined in a colour of at least 4.5:1
// against the page (the rich text's own blue was 1.5:1); the logo's ink stays inside its image.
TEST_F(GuiPagesE2eTest, TheConnectionErrorPageShowsAReadableSupportLinkAndTheWholeLogo)
{
    const std::string png = connectionErrorPage("TLEConnectionErrorPage");
    const PixelBox quit = colourBox(png, kHighlightedButton);
    const PixelBox report = colourBox(png, kPlainButton);
    ASSERT_FALSE(quit.empty());
    ASSERT_GT(report.y, quit.y + quit.height);
    const std::string line = supportLine(png);
    EXPECT_EQ(colourCount(png, "#0000FF"), 0);
    // The underline: the only unbroken run of bright pixels at least 40 long on that line (the
    // letters' gaps break the text's runs; the old blue link had none).
    const std::string underline = output("underline") + ".png";
    convert({line, "-colorspace", "gray", "-threshold", "60%", "-morphology", "Erode", "Rectangle:40x1", underline});
    const PixelBox run = inkBox(underline, "#000000");
    ASSERT_FALSE(run.empty()) << "no underline in " << line;
    EXPECT_LE(run.height, 2) << line;
    const std::string linkColour = pixelColour(line, run.x + run.width / 2, run.y);
    const std::string background = pixelColour(line, 2, 2);
    EXPECT_EQ(background, kPageBackground);
    EXPECT_GE(contrast(linkColour, background), 4.5) << linkColour << " on " << background;

    const std::string logo = crop(png, geometry(kLogoWidth, kLogoHeight, kLogoX, kLogoY), "logo");
    const PixelBox ink = inkBox(logo, std::string("#") + kLowerPanel);
    EXPECT_GT(ink.width, kLogoWidth / 2) << logo;
    EXPECT_LE(ink.x + ink.width, kLogoWidth - 3) << "the logo runs to the edge of its image: " << logo;
}

// In Japanese the texts are drawn with real glyphs: the same page on a system without any font
// of the session's (only the program's own Work Sans, which has no Japanese) draws missing-glyph
// boxes, and the real characters hold far more ink than those boxes.
TEST_F(GuiPagesE2eTest, TheJapanesePageShowsJapaneseGlyphs)
{
    ScopedVariable language("LANGUAGE", "ja");
    ScopedVariable lang("LANG", "ja_JP.UTF-8");
    ScopedVariable all("LC_ALL", nullptr);
    const std::string png = connectionErrorPage("TLEConnectionErrorPage-ja");
    const double glyphs = inkShare(textsAboveTheButton(png, "texts-ja"));

    apps_.back()->kill(SIGTERM);
    ASSERT_TRUE(endedCleanly(*apps_.back(), std::chrono::seconds(60)));
    const std::string config = env_.home() + "/fonts-none.conf";
    writeFileText(config, "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                          "<fontconfig><cachedir>" +
                              env_.home() + "/fontconfig-cache</cachedir></fontconfig>\n");
    ScopedVariable fonts("FONTCONFIG_FILE", config.c_str());
    const std::string missing = connectionErrorPage("TLEConnectionErrorPage-ja-no-font");
    const double boxes = inkShare(textsAboveTheButton(missing, "texts-ja-no-font"));
    EXPECT_GT(glyphs, 1.25 * boxes) << "ink " << glyphs << " against " << boxes << " with missing glyphs; see " << png
                                    << " and " << missing;
}

// A page's header in a language, and the lines it takes in the pages' column.
struct HeaderCase {
    const char* language;
    const char* page;
    size_t lines;
};

void PrintTo(const HeaderCase& header, std::ostream* out) { *out << header.language << " " << header.page; }

class GuiHeaderE2eTest : public GuiPagesE2eTest, public ::testing::WithParamInterface<HeaderCase> { };

// The header takes the lines its words need and no more (the German no-internet header took a
// third), in Japanese broken only between phrases; no line of a Japanese page is a lone syllable
// with its stop. The pictures stay in tests/screenshots/.
TEST_P(GuiHeaderE2eTest, TheHeaderTakesTheLinesItNeeds)
{
    const HeaderCase header = GetParam();
    ASSERT_NO_FATAL_FAILURE(useLanguage(header.language));
    const std::string page = header.page;
    // The no-internet page follows an offline sign-in started from outside, which the
    // application begins headless, writing its callback log.
    const bool offline = page == "NoInternetPage";
    if (offline) {
        ASSERT_TRUE(
            fake_->addFaults(nlohmann::json::array({{{"match", "GET /.well-known/jwks.json"}, {"status", 503}}})));
    }
    startEngine();
    startApp(offline ? std::vector<std::string>{"--redirect", kSignIn} : std::vector<std::string>{});
    const auto log = [&] { return offline ? callbackLog() : mainLog(); };
    ASSERT_TRUE(within([&] { return lastStackLine(log()).rfind(page + " | ", 0) == 0 && stackAtRest(log()); }))
        << log();
    const std::string picture = page + "-" + header.language;
    std::vector<PixelBox> lines;
    // The texts above the highlighted button; the header's lines are the tall ones on top.
    const auto headerLines = [&] {
        size_t count = 0;
        while (count < lines.size() && lines[count].height >= 18)
            ++count;
        return count;
    };
    EXPECT_TRUE(windowShows(picture,
                            [&](const std::string& png) {
                                if (colourBox(png, kHighlightedButton).empty())
                                    return false;
                                lines = textRows(textsAboveTheButton(png, "texts"), kPageColour);
                                return headerLines() == header.lines;
                            }))
        << headerLines() << " header lines; see " << screenshotPath(picture);
    if (std::string(header.language) != "ja")
        return;
    for (const PixelBox& line : lines)
        EXPECT_GT(line.width, 3 * line.height) << "a short line at " << line.y << "; see " << screenshotPath(picture);
}

INSTANTIATE_TEST_SUITE_P(Languages, GuiHeaderE2eTest,
                         ::testing::Values(HeaderCase{"en", "LoginPage", 2}, HeaderCase{"de", "LoginPage", 2},
                                           HeaderCase{"ja", "LoginPage", 3}, HeaderCase{"en", "NoInternetPage", 1},
                                           HeaderCase{"de", "NoInternetPage", 2},
                                           HeaderCase{"ja", "NoInternetPage", 2}),
                         [](const auto& info) { return std::string(info.param.language) + "_" + info.param.page; });

}  // namespace Tarvoline::Zelk::E2e
