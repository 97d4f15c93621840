/*
 * Checks three RuntimeServiceHelpers functions against a ScriptedContext whose
 * ScriptedOAuthService fields script the token state. authorizationHeaders fills a request's
 * headers and answers Ready, Retry or Unavailable. runWhenTokenRefreshIdle either runs work at
 * once or parks it on a DeferredTaskQueue while a refresh is in flight. isScopeChangeResponse
 * picks out the scope-change 403. The table-driven tests reuse one context across their rows, so
 * each row resets the scripted service itself, and log lines are captured at trace level so any
 * extra line fails the comparison.
 */
#include "backend/RuntimeServiceHelpers.h"

#include "PipelineTestSupport.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::PipelineTest;

namespace {

class AuthHeaders : public ::testing::Test {
protected:
    TestSupport::TestEnvironment environment_;
    // Declared before context_ because members are built in declaration order, and context_ is
    // constructed with this clock.
    SystemClock clock_;
    ScriptedContext context_{clock_, std::make_unique<LibCurlTransfer>()};
};

TEST_F(AuthHeaders, Cases)
{
    // One row: the scripted OAuth state and the refreshAttempted flag passed in, then what must
    // come out: the status, the exact header set, the refreshes started, the flag afterwards and
    // the single log line.
    struct Case {
        const char* what;
        bool refreshing;
        std::optional<std::string> accessToken;  // no value: no tokens stored
        std::optional<ExpiryInfo> expiry;
        // Passed by reference and set once a refresh is started, so a later call that still finds
        // no usable token answers Unavailable instead of refreshing again.
        bool refreshAttempted;
        AuthHeaderStatus status;
        // Compared with the whole map, so a leftover entry fails the row.
        HttpParameters headers;
        int refreshRequests;
        bool refreshAttemptedAfter;
        const char* line;  // nullptr: no line
    };
    // Worked rows: an empty access token with the flag clear starts one refresh and answers Retry,
    // and with the flag set answers Unavailable and logs nothing. With no tokens, stored expiry
    // info goes out as two headers, the time printed signed ("-42"). With nothing stored the
    // answer is still Ready, with no headers.
    const Case cases[] = {
        {"refresh in flight",
         true,
         std::string("a"),
         std::nullopt,
         false,
         AuthHeaderStatus::Retry,
         {},
         0,
         false,
         "[info] Token refresh in flight, queuing request until it has finished"},
        {"bearer",
         false,
         std::string("acc"),
         std::nullopt,
         false,
         AuthHeaderStatus::Ready,
         {{"Authorization", "Bearer acc"}},
         0,
         false,
         "[info] Access token is valid"},
        {"bearer after a refresh",
         false,
         std::string("acc"),
         std::nullopt,
         true,
         AuthHeaderStatus::Ready,
         {{"Authorization", "Bearer acc"}},
         0,
         true,
         "[info] Access token is valid"},
        {"empty access token starts a refresh",
         false,
         std::string(),
         std::nullopt,
         false,
         AuthHeaderStatus::Retry,
         {},
         1,
         true,
         "[info] Access token is invalid/expired, triggering async token refresh"},
        {"empty access token after the refresh",
         false,
         std::string(),
         std::nullopt,
         true,
         AuthHeaderStatus::Unavailable,
         {},
         0,
         true,
         nullptr},
        {"expired session",
         false,
         std::nullopt,
         ExpiryInfo{"user-7", 1700000000},
         false,
         AuthHeaderStatus::Ready,
         {{"Tarvoline-ID", "user-7"}, {"Tarvoline-Exp", "1700000000"}},
         0,
         false,
         "[info] No access token available, but expired refresh token info present"},
        {"expired session, negative time",
         false,
         std::nullopt,
         ExpiryInfo{"u", -42},
         false,
         AuthHeaderStatus::Ready,
         {{"Tarvoline-ID", "u"}, {"Tarvoline-Exp", "-42"}},
         0,
         false,
         "[info] No access token available, but expired refresh token info present"},
        {"nothing stored",
         false,
         std::nullopt,
         std::nullopt,
         false,
         AuthHeaderStatus::Ready,
         {},
         0,
         false,
         "[info] No authentication information available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's context is shared by all rows, so refreshing, the request count and the
        // tokens are reset first; otherwise a row would inherit the previous row's sign-in.
        ScriptedOAuthService& oauth = context_.oauth;
        oauth.refreshing = c.refreshing;
        oauth.refreshRequests = 0;
        oauth.tokens.reset();
        if (c.accessToken)
            oauth.signInWith(*c.accessToken);
        // Assigned even when empty, clearing the previous row's expiry.
        oauth.expiry = c.expiry;
        bool refreshAttempted = c.refreshAttempted;
        // Starts with an entry no case expects, so each row also proves the headers are replaced,
        // not added to, including the rows that leave them empty.
        HttpParameters headers = {{"Stale", "header"}};
        // Scoped to the iteration, so each row sees only its own lines.
        TestSupport::LogCapture log(spdlog::level::trace);
        EXPECT_EQ(RuntimeServiceHelpers::authorizationHeaders(context_, refreshAttempted, headers), c.status);
        EXPECT_EQ(headers, c.headers);
        EXPECT_EQ(oauth.refreshRequests, c.refreshRequests);
        EXPECT_EQ(refreshAttempted, c.refreshAttemptedAfter);
        if (c.line)
            EXPECT_EQ(log.text(), std::string(c.line) + "\n");
        else
            EXPECT_EQ(log.text(), "");
    }
}

TEST_F(AuthHeaders, StaleAccessTokenIsRefreshedInsteadOfSent)
{
    ScriptedOAuthService& oauth = context_.oauth;
    oauth.signInWith("acc");
    oauth.tokens->expiresAt = clock_.now();  // reaching the expiry time counts as stale
    bool refreshAttempted = false;
    HttpParameters headers;
    {
        TestSupport::LogCapture log(spdlog::level::trace);
        EXPECT_EQ(RuntimeServiceHelpers::authorizationHeaders(context_, refreshAttempted, headers),
                  AuthHeaderStatus::Retry);
        EXPECT_EQ(log.text(), "[info] Access token is invalid/expired, triggering async token refresh\n");
    }
    // One refresh started and the flag left set; the flag is what turns the next call into
    // Unavailable.
    EXPECT_EQ(oauth.refreshRequests, 1);
    EXPECT_TRUE(headers.empty());
    // The refresh did not help: the request gives up rather than send the stale token.
    EXPECT_EQ(RuntimeServiceHelpers::authorizationHeaders(context_, refreshAttempted, headers),
              AuthHeaderStatus::Unavailable);
    EXPECT_TRUE(headers.empty());
    // It did help: the new token goes out.
    oauth.tokens->accessToken = "fresh";
    // Scripts a refresh that worked: a new token valid for another hour.
    oauth.tokens->expiresAt = clock_.now() + 3600;
    EXPECT_EQ(RuntimeServiceHelpers::authorizationHeaders(context_, refreshAttempted, headers),
              AuthHeaderStatus::Ready);
    EXPECT_EQ(headers, (HttpParameters{{"Authorization", "Bearer fresh"}}));
    // Still one: with a valid token no second refresh starts, even with the flag set.
    EXPECT_EQ(oauth.refreshRequests, 1);
}

TEST_F(AuthHeaders, ExpiryReadDuringANewRefreshRetriesSilently)
{
    // The refresh begins between the token read and the expiry read.
    struct RacingService : ScriptedOAuthService {
        // Reports a successful read with no tokens and marks a refresh as begun, as if it started
        // right after the read.
        bool tryGetTokens(std::optional<TokenSet>& out) override
        {
            out.reset();
            refreshing = true;
            return true;
        }
    } racing;
    struct Context : ScriptedContext {
        using ScriptedContext::ScriptedContext;
        // Routes authorizationHeaders to the racing service in place of the fixture's scripted
        // one.
        IOAuthService& oauthService() override { return *service; }
        IOAuthService* service = nullptr;
    } context(clock_, std::make_unique<LibCurlTransfer>());
    context.service = &racing;
    bool refreshAttempted = false;
    HttpParameters headers;
    TestSupport::LogCapture log(spdlog::level::trace);
    EXPECT_EQ(RuntimeServiceHelpers::authorizationHeaders(context, refreshAttempted, headers), AuthHeaderStatus::Retry);
    // Retry with no log line at all: neither the refresh-in-flight nor the no-authentication
    // message is written.
    EXPECT_EQ(log.text(), "");
}

TEST_F(AuthHeaders, RunWhenTokenRefreshIdle)
{
    DeferredTaskQueue queue;
    int runs = 0;
    // With no refresh running the work runs synchronously and nothing is queued.
    RuntimeServiceHelpers::runWhenTokenRefreshIdle(queue, context_, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(queue.empty());

    context_.oauth.refreshing = true;
    RuntimeServiceHelpers::runWhenTokenRefreshIdle(queue, context_, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    // The work sits on the queue; runReady leaves it there while refreshing stays true.
    queue.runReady();
    EXPECT_EQ(runs, 1);
    context_.oauth.refreshing = false;
    queue.runReady();
    // Once refreshing is false, runReady runs it exactly once and drains the queue.
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(queue.empty());
}

TEST(ScopeChange, Recognised)
{
    struct Case {
        int status;
        const char* body;
        bool expected;
        bool debugLine;
    };
    // Only a 403 whose body is a JSON object with errorCode equal to the string "uss-410" counts;
    // extra fields are allowed, a numeric code, an array or another key are not. A 403 body that
    // fails to parse (text, empty, a trailing comment) gives false with one debug line; other
    // statuses are rejected without parsing, so the 200 "not json" row logs nothing.
    const Case cases[] = {
        {403, R"({"errorCode":"uss-410"})", true, false},
        {403, R"({"errorCode":"uss-410","message":"scope"})", true, false},
        {403, R"({"errorCode":"uss-411"})", false, false},
        {403, R"({"errorCode":410})", false, false},
        {403, R"(["uss-410"])", false, false},
        {403, R"({"code":"uss-410"})", false, false},
        {403, "not json", false, true},
        {403, "", false, true},
        {403, R"({"errorCode":"uss-410"} // comment)", false, true},
        {401, R"({"errorCode":"uss-410"})", false, false},
        {200, "not json", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        TestSupport::LogCapture log(spdlog::level::trace);
        EXPECT_EQ(RuntimeServiceHelpers::isScopeChangeResponse(HttpResponse{ErrorCode(), c.body, c.status}),
                  c.expected);
        EXPECT_EQ(log.count("[debug] RuntimeServiceHelpers: Could not parse 403 error response: "), c.debugLine ? 1 : 0)
            << log.text();
    }
}

}  // namespace
