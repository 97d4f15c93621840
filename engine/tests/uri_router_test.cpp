/*
 * Tests the redirect-URI router in two stages: splitUriSegments cuts a URI into path segments, and
 * handleUri dispatches on the first segment to a handler registered under that exact name, passing
 * it every segment. Each table case pairs an input with its expected split, result, handler input
 * and log text, captured at debug level. Handlers copy their segments into a local, so an
 * unhandled URI leaves it empty.
 */
#include "engine/RedirectUriCommandRouter.h"

#include "EngineFakes.h"
#include "test-support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;
using Tarvoline::Zelk::TestSupport::LogCapture;
using Segments = std::vector<std::string>;

TEST(UriRouterTest, SplitsSegments)
{
    // Splitting starts after the first ':', treats any run of '/' as one separator, keeps '?' and
    // '#' inside a segment, and yields nothing when there is no colon.
    const struct {
        std::string uri;
        Segments segments;
    } cases[] = {
        {"x://signin", {"signin"}},
        {"x://login/?code=a&state=b", {"login", "?code=a&state=b"}},
        {"x:/signin/", {"signin"}},
        {"x:a//b", {"a", "b"}},
        {"x://", {}},
        {"signin", {}},
        {"x://SIGNIN", {"SIGNIN"}},
        {"x://login?code=a", {"login?code=a"}},
        {"x:////", {}},
        {"x:", {}},
        {"x://a//b///c/", {"a", "b", "c"}},
        {"x://a#frag/b", {"a#frag", "b"}},
        {"net-tarvoline-activation-manager://account-linking/1/2", {"account-linking", "1", "2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RedirectUriCommandRouter::splitUriSegments(c.uri), c.segments) << c.uri;
}

TEST(UriRouterTest, DispatchesByExactCommandName)
{
    // received stays empty when no handler runs; logLine shows the value after "code=" masked as
    // "***".
    const struct {
        std::string uri;
        bool handled;
        Segments received;
        std::string logLine;
    } cases[] = {
        {"x://signin", true, {"signin"}, "[info] Handling redirect URI command: signin\n"},
        {"x://login/?code=a&state=b",
         true,
         {"login", "?code=a&state=b"},
         "[info] Handling redirect URI command: login\n"},
        {"x:/signin/", true, {"signin"}, "[info] Handling redirect URI command: signin\n"},
        {"x:a//b", false, {}, "[info] Handling redirect URI command: a\n[debug] No handler found for command: a\n"},
        {"x://", false, {}, "[warning] Empty URI segments for: x://\n"},
        {"signin", false, {}, "[warning] Empty URI segments for: signin\n"},
        {"x://SIGNIN",
         false,
         {},
         "[info] Handling redirect URI command: SIGNIN\n[debug] No handler found for command: SIGNIN\n"},
        {"x://login?code=a",
         false,
         {},
         "[info] Handling redirect URI command: login?code=***\n"
         "[debug] No handler found for command: login?code=***\n"},
    };
    for (const auto& c : cases) {
        // A fresh capture and router per case keep each case's log text and registrations apart.
        LogCapture log{spdlog::level::debug};
        RedirectUriCommandRouter router;
        Segments received;
        router.registerCommand("signin", [&](const Segments& s) { received = s; });
        router.registerCommand("login", [&](const Segments& s) { received = s; });
        // Names match case-sensitively: "SIGNIN" finds no handler, and "login?code=a" is not
        // "login".
        EXPECT_EQ(router.handleUri(c.uri), c.handled) << c.uri;
        EXPECT_EQ(received, c.received) << c.uri;
        EXPECT_EQ(log.text(), c.logLine) << c.uri;
    }
}

TEST(UriRouterTest, SecondRegistrationReplacesTheFirst)
{
    RedirectUriCommandRouter router;
    int first = 0, second = 0;
    router.registerCommand("signout", [&](const Segments&) { ++first; });
    router.registerCommand("signout", [&](const Segments&) { ++second; });
    // Both lambdas share one name, so only the later one runs.
    EXPECT_TRUE(router.handleUri("x://signout"));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(UriRouterTest, CodeInAnUnhandledFirstSegmentNeverReachesTheLog)
{
    LogCapture log{spdlog::level::debug};
    RedirectUriCommandRouter router;
    router.handleUri("x://login?code=SECRETCODE&state=SECRETSTATE");
    // Neither the code nor the state value may appear, even though the first segment is logged.
    EXPECT_EQ(log.text().find("SECRET"), std::string::npos) << log.text();
}
