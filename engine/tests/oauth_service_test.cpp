#include "SignInTestSupport.h"

#include "foundation/Encoding.h"
#include "foundation/Jwt.h"
#include "test-support/ChildProcess.h"

#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::SignInTest;

namespace {

class OAuthSignIn : public WithFakeIdentityProvider {
protected:
    // A signed-in service: tokens stored by a real code exchange.
    std::unique_ptr<OAuthService> signedIn()
    {
        auto service = makeService();
        tokensChanged_ = 0;
        service->setTokensChangedCallback([this] { ++tokensChanged_; });
        service->handleRedirectUri(signInRedirect(*service));
        EXPECT_EQ(tokensChanged_, 1);
        return service;
    }
    // A signed-in service with an expired access token, whose next refresh the provider takes
    // at once (rotating the refresh token) and answers only when released; the refresh's
    // transfer outlives any such wait.
    std::unique_ptr<OAuthService> signedInWithALateRefreshAnswer()
    {
        auto options = shortBounds();
        options.lateRefreshAnswerSeconds = 120;
        auto service = makeService(options);
        service->setTokensChangedCallback([this] { ++tokensChanged_; });
        service->handleRedirectUri(signInRedirect(*service));
        EXPECT_TRUE(storage_.loadTokens());
        EXPECT_TRUE(fake_.addFaults({{{"match", "POST /idp/token"},
                                      {"grant", "refresh_token"},
                                      {"hang", true},
                                      {"late", true},
                                      {"times", 1}}}));
        clock_.advance(3600);
        return service;
    }
    // Every token and code the fake issued, read from its request log and the tokens stored.
    std::vector<std::string> issuedSecrets()
    {
        std::vector<std::string> secrets;
        for (const auto& request : fake_.requests()) {
            for (const char* name : {"code", "refresh_token", "token", "code_verifier"})
                if (auto value = formValue(request, name); !value.empty())
                    secrets.push_back(value);
        }
        if (auto tokens = storage_.loadTokens())
            for (const auto& value : {tokens->accessToken, tokens->refreshToken, tokens->idToken})
                secrets.push_back(value);
        return secrets;
    }
    void expectNoSecretLogged()
    {
        std::string text = log_.text();
        for (const auto& secret : issuedSecrets())
            EXPECT_EQ(text.find(secret), std::string::npos) << "logged: " << secret.substr(0, 12) << "...";
    }
    int tokensChanged_ = 0;
};

}  // namespace

TEST_F(OAuthSignIn, AuthorizationUrlCarriesTheSevenPairsInOrder)
{
    auto service = makeService();
    ASSERT_TRUE(service->startLogin().ok());
    ASSERT_EQ(launcher_.opened.size(), 1u);
    const OAuthSessionData& session = service->loginSessions().back();
    std::string expected =
        fake_.baseUrl() +
        "/idp/authorize?client_id=tarvoline-activation-manager&response_type=code&state=" + session.state +
        "&scope=email+profile+openid+client-access-gateway+fr:idm:*&code_challenge=" + session.codeChallenge +
        "&code_challenge_method=S256&redirect_uri=net-tarvoline-activation-manager://login/";
    EXPECT_EQ(launcher_.opened[0], expected);
    EXPECT_EQ(session.state.size(), 16u);
    EXPECT_GE(session.codeVerifier.size(), 43u);
    EXPECT_LE(session.codeVerifier.size(), 128u);
    Sha256Digest digest = cryptoProvider().sha256(session.codeVerifier);
    EXPECT_EQ(session.codeChallenge, base64UrlEncode(std::string(digest.begin(), digest.end()), false));
    EXPECT_EQ(session.codeChallenge.size(), 43u);
}

TEST_F(OAuthSignIn, CodeExchangeStoresTheTokensOnceAndARepeatFindsNoSession)
{
    auto service = makeService();
    service->setTokensChangedCallback([this] { ++tokensChanged_; });
    std::string redirect = signInRedirect(*service);
    ASSERT_NE(redirect.find("code="), std::string::npos);
    service->handleRedirectUri(redirect);
    EXPECT_EQ(tokensChanged_, 1);

    auto posts = fake_.requestsTo("POST", "/idp/token");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["status"], 200);
    EXPECT_EQ(formNames(posts[0]),
              (std::vector<std::string>{"grant_type", "client_id", "code_verifier", "redirect_uri", "code"}));
    auto tokens = storage_.loadTokens();
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->userDisplayName, "Fay Kebach");
    EXPECT_EQ(tokens->userEmail, "fay.kebach@example.com");
    EXPECT_EQ(tokens->issuedAt, clock_.now());
    EXPECT_EQ(tokens->expiresAt, clock_.now() + 3600);
    EXPECT_FALSE(tokens->refreshToken.empty());
    EXPECT_TRUE(service->loginSessions().empty());

    // The same redirect again: the session is gone, nothing is sent.
    service->handleRedirectUri(redirect);
    EXPECT_EQ(tokensChanged_, 1);
    EXPECT_EQ(fake_.requestsTo("POST", "/idp/token").size(), 1u);
    EXPECT_TRUE(log_.contains("Can't find matching OAuth session data"));
    expectNoSecretLogged();
}

TEST_F(OAuthSignIn, SecondSignInStillAcceptsTheFirstState)
{
    auto service = makeService();
    service->setTokensChangedCallback([this] { ++tokensChanged_; });
    std::string first = signInRedirect(*service);
    std::string firstVerifier = service->loginSessions()[0].codeVerifier;
    ASSERT_TRUE(service->startLogin().ok());
    ASSERT_EQ(service->loginSessions().size(), 2u);
    service->handleRedirectUri(first);
    EXPECT_EQ(tokensChanged_, 1);
    auto posts = fake_.requestsTo("POST", "/idp/token");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(formValue(posts[0], "code_verifier"), firstVerifier);
}

TEST_F(OAuthSignIn, SessionsExpireAfterTenMinutesAndAtMostTenAreKept)
{
    auto service = makeService();
    service->setTokensChangedCallback([this] { ++tokensChanged_; });
    std::string redirect = signInRedirect(*service);
    clock_.advance(OAuthService::kSessionLifetimeSeconds);
    service->handleRedirectUri(redirect);
    EXPECT_EQ(tokensChanged_, 0);
    EXPECT_TRUE(log_.contains("Can't find matching OAuth session data"));
    EXPECT_TRUE(fake_.requestsTo("POST", "/idp/token").empty());

    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(service->startLogin().ok());
    EXPECT_EQ(service->loginSessions().size(), OAuthService::kMaxSessions);
}

TEST_F(OAuthSignIn, RedirectsThatCannotBeExchanged)
{
    const struct {
        const char* name;
        nlohmann::json fault;  // on the token endpoint (null: none)
        const char* authorize;  // how the identity provider's redirect goes wrong (empty: it does not)
        const char* logLine;
        const char* cause;  // the one line that names why the sign-in failed
        size_t tokenPosts;
    } cases[] = {
        {"denied", nullptr, "deny", "Error parsing token from redirect URL", "identity provider answered access_denied",
         0},
        {"state mismatch", nullptr, "wrong-state", "Can't find matching OAuth session data", "state mismatch", 0},
        {"rejected",
         {{"kind", "invalid-grant"}},
         "",
         "Error requesting access token from auth code",
         "token endpoint answered HTTP 400 invalid_grant",
         1},
        {"server error",
         {{"status", 503}, {"body", "{}"}},
         "",
         "Error requesting access token from auth code",
         "token endpoint answered HTTP 503",
         1},
        {"error answer",
         {{"kind", "error-description"}},
         "",
         "Access token error: temporarily_unavailable",
         "token endpoint answered temporarily_unavailable",
         1},
        {"expires_in as text",
         {{"kind", "expires-in-string"}},
         "",
         "Access token parse error:",
         "token answer unreadable",
         1},
        {"no refresh token",
         {{"kind", "omit-refresh-token"}},
         "",
         "Browser sign-in failed: token answer has no refresh_token",
         "token answer has no refresh_token",
         1},
        {"silent provider",
         {{"hang", true}},
         "",
         "Error requesting access token from auth code ERROR: HTTP failure: 0",
         "token endpoint not reached",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clearFaults();
        fake_.clearRequests();
        storage_.clearTokens();
        if (*c.authorize) {
            ASSERT_TRUE(fake_.addFaults({{{"match", "GET /idp/authorize"}, {"kind", c.authorize}}}));
        }
        if (!c.fault.is_null()) {
            nlohmann::json fault = c.fault;
            fault["match"] = "POST /idp/token";
            ASSERT_TRUE(fake_.addFaults({fault}));
        }
        auto service = makeService();
        int changed = 0;
        service->setTokensChangedCallback([&] { ++changed; });
        auto started = std::chrono::steady_clock::now();
        const int failuresBefore = log_.count("Browser sign-in failed");
        const int jwtLinesBefore = log_.count("Error extracting access token from JWT");
        const int causeBefore = log_.count(std::string("Browser sign-in failed: ") + c.cause);
        ErrorCode result = service->handleRedirectUri(signInRedirect(*service));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        fake_.release();
        EXPECT_TRUE(result.failed());
        EXPECT_EQ(changed, 0);
        EXPECT_FALSE(storage_.loadTokens());
        EXPECT_TRUE(log_.contains(c.logLine)) << log_.text();
        EXPECT_EQ(log_.count(std::string("Browser sign-in failed: ") + c.cause), causeBefore + 1) << log_.text();
        EXPECT_EQ(log_.count("Browser sign-in failed"), failuresBefore + 1) << log_.text();
        // A missing refresh token is named by its own line only.
        if (std::string(c.cause) == "token answer has no refresh_token") {
            EXPECT_EQ(log_.count("Error extracting access token from JWT"), jwtLinesBefore) << log_.text();
        }
        // The provider's own words stay out of the log.
        EXPECT_FALSE(log_.contains("denied access")) << log_.text();
        EXPECT_FALSE(log_.contains("try again later")) << log_.text();
        // A held request is logged by the fake only once released.
        for (int i = 0; i < 300 && fake_.requestsTo("POST", "/idp/token").size() < c.tokenPosts; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(fake_.requestsTo("POST", "/idp/token").size(), c.tokenPosts);
    }
    // The refused exchange names the token endpoint's host; no redirect carried an API token,
    // so no (empty) API token field is written.
    EXPECT_TRUE(log_.contains("Http POST status code from " + fake_.baseUrl() + ": 400")) << log_.text();
    EXPECT_FALSE(log_.contains("status code from :")) << log_.text();
    EXPECT_FALSE(log_.contains("API token:")) << log_.text();
    expectNoSecretLogged();
}

TEST_F(OAuthSignIn, RedirectBeforeTheCallbackIsSetIsOnlyHeld)
{
    auto service = makeService();
    service->handleRedirectUri(signInRedirect(*service));
    EXPECT_TRUE(fake_.requestsTo("POST", "/idp/token").empty());
    EXPECT_FALSE(storage_.loadTokens());
}

// A sign-in whose tokens cannot be stored is a failed sign-in, whichever place that stores it
// is full: the caller hears why, the keyring is left alone, and storage read afresh over the
// same files and keyring (an engine started again) finds what this run goes on with. Once
// there is room, the next sign-in holds over a restart.
TEST_F(OAuthSignIn, ASignInThatCannotBeStoredFailsAndARestartAgrees)
{
    const std::string dataFolder = storage_.dataFolderPath();
    const std::string item = "Tarvoline Rirovivoza Vadedar_dev";
    const struct {
        const char* name;
        bool earlierSignIn;
        bool dataFolderExists;
        std::string fullBelow;
    } rows[] = {
        {"the data folder cannot be made", false, false, storage_.appFolderPath()},
        {"the access file cannot be written", false, true, dataFolder},
        {"the access file of an earlier sign-in cannot be replaced", true, true, dataFolder},
    };
    auto restartedTokens = [&] {
        Storage restarted(&clock_, &fileSystem_, &secrets_, "Rirovivoza Vadedar", "");
        EXPECT_TRUE(restarted.initialise(EnvironmentType::Development).ok());
        return restarted.loadTokens();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fileSystem_.fullBelow.clear();
        storage_.clearTokens();
        fileSystem_.remove(dataFolder, true);
        std::optional<TokenSet> earlier;
        if (row.earlierSignIn) {
            signedIn();
            earlier = storage_.loadTokens();
            ASSERT_TRUE(earlier);
        }
        if (row.dataFolderExists) {
            ASSERT_TRUE(fileSystem_.createDirectories(dataFolder).ok());
        }
        auto service = makeService();
        int changed = 0;
        service->setTokensChangedCallback([&] { ++changed; });
        const int causes = log_.count("Browser sign-in failed: the sign-in could not be stored (No space left on "
                                      "device)");
        fileSystem_.fullBelow = row.fullBelow;

        ErrorCode result = service->handleRedirectUri(signInRedirect(*service));
        EXPECT_TRUE(result.failed());
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(log_.count("Browser sign-in failed: the sign-in could not be stored (No space left on device)"),
                  causes + 1)
            << log_.text();
        EXPECT_EQ(storage_.loadTokens(), earlier);
        EXPECT_EQ(secrets_.items.count(item) ? secrets_.items.at(item) : "", earlier ? earlier->refreshToken : "");

        fileSystem_.fullBelow.clear();
        std::optional<TokenSet> found = restartedTokens();
        EXPECT_EQ(found ? found->refreshToken : "", earlier ? earlier->refreshToken : "");

        // With room again a new sign-in holds, now and after a restart.
        EXPECT_TRUE(service->handleRedirectUri(signInRedirect(*service)).ok());
        EXPECT_EQ(changed, 1);
        std::optional<TokenSet> now = storage_.loadTokens();
        ASSERT_TRUE(now);
        EXPECT_NE(now->refreshToken, earlier ? earlier->refreshToken : "");
        found = restartedTokens();
        EXPECT_EQ(found ? found->refreshToken : "", now->refreshToken);
    }
    expectNoSecretLogged();
}

// A refresh on a full disk: the provider has spent the refresh token it replaced, so the renewed
// tokens are used at once and the rotated refresh token reaches the keyring, while the access
// file keeps the earlier details and the log says so. An engine started again signs in with
// the rotated token.
TEST_F(OAuthSignIn, ARefreshOnAFullDiskKeepsTheRotatedTokenForARestart)
{
    auto service = signedIn();
    auto before = storage_.loadTokens();
    ASSERT_TRUE(before);
    const std::string accessFile = storage_.dataFolderPath() + "/access.txt";
    const std::string fileBefore = TestSupport::readFileText(accessFile);
    fileSystem_.fullBelow = storage_.dataFolderPath();
    clock_.advance(3600);

    EXPECT_TRUE(service->hasValidAccessToken());
    auto renewed = service->getTokens();
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->refreshToken, before->refreshToken);
    EXPECT_EQ(secrets_.items.at("Tarvoline Rirovivoza Vadedar_dev"), renewed->refreshToken);
    EXPECT_EQ(TestSupport::readFileText(accessFile), fileBefore);
    EXPECT_TRUE(log_.contains("Storage: Could not rewrite the access file; it keeps the earlier details of this "
                              "sign-in: ERROR: No space left on device"))
        << log_.text();

    fileSystem_.fullBelow.clear();
    Storage restarted(&clock_, &fileSystem_, &secrets_, "Rirovivoza Vadedar", "");
    ASSERT_TRUE(restarted.initialise(EnvironmentType::Development).ok());
    auto found = restarted.loadTokens();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->refreshToken, renewed->refreshToken);
    EXPECT_EQ(found->userEmail, before->userEmail);
    expectNoSecretLogged();
}

TEST_F(OAuthSignIn, RefreshOutcomes)
{
    const struct {
        const char* name;
        nlohmann::json fault;
        bool tokensKept;
        bool renewed;
        bool rotated;  // the refresh token was replaced
        bool expiryWritten;
        const char* logLine;
    } cases[] = {
        {"renewed", nullptr, true, true, true, false, "Access token received"},
        {"rejected",
         {{"kind", "invalid-grant"}},
         false,
         false,
         false,
         true,
         "Refresh access token failed, login required."},
        {"server error",
         {{"status", 500}, {"body", "{}"}},
         true,
         false,
         false,
         false,
         "Token refresh failed without the grant being rejected - keeping the stored tokens"},
        {"silent provider",
         {{"hang", true}},
         true,
         false,
         false,
         false,
         "Token refresh failed without the grant being rejected - keeping the stored tokens"},
        // The provider lets the client keep its refresh token: a new access token, the old refresh token.
        {"no refresh token in the answer",
         {{"kind", "omit-refresh-token"}},
         true,
         true,
         false,
         false,
         "Access token received"},
        {"no access token in the answer",
         {{"status", 200}, {"body", R"({"refresh_token":"r","expires_in":60})"}},
         false,
         false,
         false,
         true,
         "Refresh access token failed, login required."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clearFaults();
        storage_.clearExpiryInfo();
        auto service = signedIn();
        auto before = storage_.loadTokens();
        ASSERT_TRUE(before);
        if (!c.fault.is_null()) {
            nlohmann::json fault = c.fault;
            fault["match"] = "POST /idp/token";
            ASSERT_TRUE(fake_.addFaults({fault}));
        }
        clock_.advance(3600);  // the access token has expired
        fake_.clearRequests();
        EXPECT_EQ(service->hasValidAccessToken(), c.renewed);  // waits for the refresh it starts
        // A held answer is released only once the refresh's transfer has given up on it too: a
        // provider that never answers.
        service->waitForRefresh();
        fake_.release();
        auto after = service->getTokens();
        EXPECT_EQ(after.has_value(), c.tokensKept);
        if (after && c.renewed) {
            EXPECT_EQ(after->refreshToken != before->refreshToken, c.rotated);
            EXPECT_EQ(after->expiresAt, clock_.now() + 3600);
            EXPECT_EQ(after->idToken.empty(), false);
        } else if (after) {
            EXPECT_EQ(*after, *before);
        }
        // A held request is logged by the fake only once released.
        auto posts = fake_.requestsTo("POST", "/idp/token");
        for (int i = 0; i < 300 && posts.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            posts = fake_.requestsTo("POST", "/idp/token");
        }
        ASSERT_GE(posts.size(), 1u);
        EXPECT_EQ(formNames(posts[0]), (std::vector<std::string>{"grant_type", "client_id", "refresh_token"}));
        auto expiry = storage_.readExpiryInfo();
        EXPECT_EQ(expiry.has_value(), c.expiryWritten);
        if (expiry) {
            EXPECT_EQ(expiry->userID, "fake-user-0001");
            EXPECT_GT(expiry->expiryTime, clock_.now());
        }
        EXPECT_TRUE(log_.contains(c.logLine));
        storage_.clearTokens();
    }
    expectNoSecretLogged();
}

// The provider rotates the refresh token and answers after the refresh's deadline. Its waiters
// fail at the deadline as before, but the transfer goes on and the late answer is stored, so the
// next request uses the rotated token and the user stays signed in. While that answer is still
// awaited no refresh sends the spent token again.
TEST_F(OAuthSignIn, RefreshAnsweredAfterItsDeadlineStoresTheRotatedTokens)
{
    auto service = signedInWithALateRefreshAnswer();
    auto before = storage_.loadTokens();
    ASSERT_TRUE(before);

    EXPECT_FALSE(service->hasValidAccessToken());  // the waiter's failure at the deadline
    EXPECT_TRUE(service->isIdle());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake_.held() == 1; }, 20000));
    EXPECT_EQ(storage_.loadTokens(), before);
    EXPECT_TRUE(log_.contains("Token refresh: no answer within its deadline of 2 s"));
    EXPECT_TRUE(log_.contains("Token refresh failed without the grant being rejected - keeping the stored tokens"));
    // The spent refresh token is not sent again while its answer may still come.
    service->ensureValidAccessTokenAsync();
    service->refreshIfStale();
    EXPECT_TRUE(service->isIdle());
    EXPECT_TRUE(log_.contains("Token refresh not started: the answer to the previous refresh is still awaited"));

    ASSERT_TRUE(fake_.release());
    service->waitForRefresh();  // the refresh thread ends once the late answer is stored
    EXPECT_TRUE(log_.contains("Token refresh: late answer stored")) << log_.text();
    auto renewed = storage_.loadTokens();
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->refreshToken, before->refreshToken);
    EXPECT_EQ(renewed->expiresAt, clock_.now() + 3600);
    EXPECT_TRUE(service->hasValidAccessToken());  // no new refresh needed

    // The next refresh sends the rotated token, which the provider takes.
    clock_.advance(3600);
    fake_.clearRequests();
    EXPECT_TRUE(service->hasValidAccessToken());
    auto posts = fake_.requestsTo("POST", "/idp/token");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["status"], 200);
    EXPECT_EQ(formValue(posts[0], "refresh_token"), renewed->refreshToken);
    EXPECT_TRUE(storage_.loadTokens());
    EXPECT_FALSE(log_.contains("login required"));
    expectNoSecretLogged();
}

// A late answer never overwrites what happened meanwhile: after a sign-out (the tokens taken)
// it is dropped and nothing is stored.
TEST_F(OAuthSignIn, LateRefreshAnswerAfterASignOutIsDropped)
{
    auto service = signedInWithALateRefreshAnswer();
    EXPECT_FALSE(service->hasValidAccessToken());
    EXPECT_TRUE(service->takeTokens());  // the sign-out does not wait for the late answer
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake_.held() == 1; }, 20000));
    ASSERT_TRUE(fake_.release());
    service->waitForRefresh();
    EXPECT_TRUE(log_.contains("Token refresh: late answer dropped, the stored tokens changed meanwhile"))
        << log_.text();
    EXPECT_FALSE(storage_.loadTokens());
    EXPECT_FALSE(log_.contains("Token refresh: late answer stored"));
}

TEST_F(OAuthSignIn, RefreshDueByTheAgeOfTheRefreshToken)
{
    nlohmann::json minted = fake_.mintTokens();
    TokenSet tokens;
    tokens.accessToken = minted["access_token"];
    tokens.refreshToken = minted["refresh_token"];
    tokens.idToken = minted["id_token"];
    tokens.expiresAt = clock_.now() + 3600;
    ASSERT_TRUE(storage_.storeTokens(tokens).ok());
    int64_t issued = decodeJwt(tokens.refreshToken)->payload["iat"].get<int64_t>();
    const struct {
        int64_t age;
        int64_t threshold;
        bool due;
    } cases[] = {{299, 300, false}, {300, 300, true}, {299, 0, false},       {300, 120, true},
                 {300, 301, false}, {301, 301, true}, {86399, 86400, false}, {86400, 86400, true}};
    for (const auto& c : cases) {
        clock_.set(issued + c.age);
        EXPECT_EQ(OAuthService::isRefreshDue(storage_, clock_, c.threshold), c.due) << c.age << " " << c.threshold;
    }
    tokens.refreshToken = "not-a-jwt";
    ASSERT_TRUE(storage_.storeTokens(tokens).ok());
    clock_.set(issued + 1000000);
    EXPECT_FALSE(OAuthService::isRefreshDue(storage_, clock_, 300));
}

TEST_F(OAuthSignIn, ParseTokenResponseTable)
{
    auto service = makeService();
    nlohmann::json minted = fake_.mintTokens();
    const int64_t now = 1'800'000'000;
    auto with = [&](std::function<void(nlohmann::json&)> change) {
        nlohmann::json answer = minted;
        change(answer);
        return answer.dump();
    };
    const struct {
        const char* name;
        std::string body;
        bool tokens;
        int64_t issuedAt;
        const char* user;
    } cases[] = {
        {"plain", minted.dump(), true, now, "Fay Kebach"},
        {"issued_at", with([](auto& a) { a["issued_at"] = 1'700'000'000; }), true, 1'700'000'000, "Fay Kebach"},
        {"no id_token", with([](auto& a) { a.erase("id_token"); }), true, now, ""},
        {"error", R"({"error":"invalid_request","error_description":"bad"})", false, 0, ""},
        {"expires_in text", with([](auto& a) { a["expires_in"] = "3600"; }), false, 0, ""},
        // Numbers beyond 32 bits are refused, not cut to fit (a double out of range has no int).
        {"expires_in beyond 32 bits", with([](auto& a) { a["expires_in"] = 3.6e26; }), false, 0, ""},
        {"expires_in wraps", with([](auto& a) { a["expires_in"] = 4294970896u; }), false, 0, ""},
        {"issued_at beyond 32 bits", with([](auto& a) { a["issued_at"] = -1e300; }), false, 0, ""},
        {"no refresh token", with([](auto& a) { a.erase("refresh_token"); }), false, 0, ""},
        {"not JSON", "<html>", false, 0, ""},
        {"array", "[1]", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tokens = service->parseTokenResponse(now, c.body);
        ASSERT_EQ(tokens.has_value(), c.tokens);
        if (!tokens)
            continue;
        EXPECT_EQ(tokens->issuedAt, c.issuedAt);
        EXPECT_EQ(tokens->expiresAt, c.issuedAt + minted["expires_in"].get<int64_t>());
        EXPECT_EQ(tokens->userDisplayName, c.user);
        EXPECT_EQ(tokens->accessToken, minted["access_token"]);
    }
    // The provider's description is its own text: the log names the error code only.
    EXPECT_TRUE(log_.contains("Access token error: invalid_request"));
    EXPECT_FALSE(log_.contains("invalid_request: bad"));
    EXPECT_TRUE(log_.contains("Access token parse error:"));
}

// An answer that is not JSON is logged by where it broke, never by the bytes around: those may be
// a live token.
TEST_F(OAuthSignIn, TokenAnswerThatIsNotJsonKeepsItsTokensOutOfTheLog)
{
    auto service = makeService();
    nlohmann::json minted = fake_.mintTokens();
    const std::string access = minted["access_token"];
    const std::string refresh = minted["refresh_token"];
    const std::string whole = minted.dump();
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"cut inside the access token", whole.substr(0, whole.find(access) + access.size() / 2)},
        {"bad byte after the refresh token", R"({"refresh_token":")" + refresh + "\xff\"," + whole.substr(1)},
        {"text after the object", whole + " trailing " + access},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(service->parseTokenResponse(1'800'000'000, c.body));
    }
    const std::string text = log_.text();
    EXPECT_NE(text.find("Access token parse error: [json.exception.parse_error.101] parse error at line 1, column "),
              std::string::npos)
        << text;
    for (const std::string& token : {access, refresh}) {
        // Any stretch of a token's signature part would do; its first dozen characters suffice.
        const std::string signature = token.substr(token.rfind('.') + 1, 12);
        EXPECT_EQ(text.find(signature), std::string::npos) << text;
        EXPECT_EQ(text.find(token.substr(0, 40)), std::string::npos) << text;
    }
}

TEST_F(OAuthSignIn, LogoutSendsTheHintAndTheBearerOnly)
{
    auto service = signedIn();
    auto tokens = storage_.loadTokens();
    ASSERT_TRUE(service->logout(tokens->idToken, tokens->accessToken).ok());
    auto gets = fake_.requestsTo("GET", "/idp/logout");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0]["target"], "/idp/logout?id_token_hint=" + tokens->idToken);
    EXPECT_EQ(gets[0]["headers"]["Authorization"], "Bearer " + tokens->accessToken);
}

TEST_F(OAuthSignIn, ThreadThatCannotStartLeavesTheServiceIdle)
{
    auto options = shortBounds();
    options.startThread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto service = makeService(options);
    service->setTokensChangedCallback([this] { ++tokensChanged_; });
    service->handleRedirectUri(signInRedirect(*service));
    clock_.advance(3600);
    EXPECT_FALSE(service->hasValidAccessToken());  // returns: no refresh is waited for
    EXPECT_TRUE(service->isIdle());
    EXPECT_TRUE(service->getTokens());
    EXPECT_TRUE(log_.contains("the token refresh thread could not be started"));
}

TEST_F(OAuthSignIn, ReadersSkipOrWaitWhileARefreshRuns)
{
    auto service = signedIn();
    ASSERT_TRUE(fake_.addFaults({{{"match", "POST /idp/token"}, {"delayMs", 1000}}}));
    clock_.advance(3600);
    service->ensureValidAccessTokenAsync();
    service->ensureValidAccessTokenAsync();
    EXPECT_FALSE(service->isIdle());
    std::optional<TokenSet> tokens;
    EXPECT_FALSE(service->tryGetTokens(tokens));
    EXPECT_TRUE(service->hasStoredTokens());
    std::optional<ExpiryInfo> info;
    EXPECT_FALSE(service->tryGetExpiryInfo(info));
    EXPECT_TRUE(service->getTokens());  // waits for the refresh
    EXPECT_TRUE(service->isIdle());
    EXPECT_EQ(fake_.requestsTo("POST", "/idp/token").size(), 2u);  // exchange + one refresh
}

TEST_F(OAuthSignIn, ServiceDestroyedDuringAHeldRefreshWaitsWithinTheBound)
{
    auto service = signedIn();
    ASSERT_TRUE(fake_.addFaults({{{"match", "POST /idp/token"}, {"hang", true}}}));
    clock_.advance(3600);
    service->ensureValidAccessTokenAsync();
    auto started = std::chrono::steady_clock::now();
    service.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    EXPECT_TRUE(storage_.loadTokens());
}
