// Sign-in, restart and sign-out through the real programs: the engine opens the sign-in address
// with xdg-open, the browser stand-in plays the user at the fake identity provider and hands
// the redirect back to the engine; the refresh token lives in the session's keyring.

#include "E2eSystem.h"

#include "foundation/Crypto.h"
#include "foundation/Encoding.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::E2e;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

// A query or form parameter of a logged request (values here need no decoding).
std::string parameter(const std::string& text, const std::string& name)
{
    size_t start = text.find('?') == std::string::npos ? 0 : text.find('?') + 1;
    while (start < text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, name.size() + 1, name + "=") == 0)
            return text.substr(start + name.size() + 1, end - start - name.size() - 1);
        start = end + 1;
    }
    return {};
}

class SignInE2eTest : public E2eTest {
protected:
    // Every file of the test's HOME but the fake's own folders.
    std::vector<std::string> homeFilesContaining(const std::string& needle)
    {
        std::vector<std::string> found;
        for (const auto& file : filesContaining(env_.home(), needle))
            if (file.rfind(env_.home() + "/fake-", 0) != 0)
                found.push_back(file);
        return found;
    }
    std::string status()
    {
        ClientRun run = client({"status"});
        EXPECT_TRUE(run.ok()) << run.describe();
        return run.result.value("text", "");
    }
    // The token endpoint's requests of one grant type, oldest first.
    std::vector<nlohmann::json> tokenGrants(const std::string& grantType)
    {
        std::vector<nlohmann::json> grants;
        for (const auto& request : fake_->requestsTo("POST", "/idp/token"))
            if (parameter(request.value("body", ""), "grant_type") == grantType)
                grants.push_back(request);
        return grants;
    }
    // Tokens of the fake that a process must never write to disk.
    void expectNoTokenOnDisk()
    {
        for (const char* kind : {"access_token", "refresh_token"})
            for (const auto& token : secretsOfKind(kind))
                EXPECT_EQ(homeFilesContaining(token), std::vector<std::string>{}) << kind << " on disk";
    }
};

// How the sign-in is asked for: the desktop application's sign-in button, or the URL-scheme
// command "signin" (as the desktop application forwards it from the system).
class SignInRouteTest : public SignInE2eTest, public ::testing::WithParamInterface<std::string> { };

}  // namespace

TEST_P(SignInRouteTest, SignsInWithPkceCheckedByTheFake)
{
    EngineProcess& engine = startEngine();
    EXPECT_EQ(status(), "signed out, environment 2, internet yes");

    if (GetParam() == "desktop-application") {
        signIn();
    } else {
        ClientRun run = client({"open-url", "net-tarvoline-activation-manager://signin"});
        ASSERT_TRUE(run.ok()) << run.describe();
        ASSERT_TRUE(EngineProcess::waitFor([&] { return status().rfind("signed in", 0) == 0; }))
            << readFileText(env_.home() + "/browser.jsonl") << engine.logText();
    }
    EXPECT_EQ(status(), "signed in as Fay Kebach <fay.kebach@example.com>, environment 2, internet yes");

    // The browser stand-in followed the address the engine opened and delivered the redirect
    // (it writes its record last).
    EngineProcess::waitFor([&] { return !browserCalls().empty(); });
    auto calls = browserCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["status"], 302);
    EXPECT_EQ(calls[0]["deliveredTo"], engine.pid());

    // PKCE as the fake saw it: an S256 challenge at the authorization endpoint and the verifier
    // that hashes to it at the token endpoint.
    auto authorize = fake_->requestsTo("GET", "/idp/authorize");
    auto tokens = fake_->requestsTo("POST", "/idp/token");
    ASSERT_EQ(authorize.size(), 1u);
    ASSERT_EQ(tokens.size(), 1u);
    const std::string target = authorize[0]["target"];
    EXPECT_EQ(parameter(target, "code_challenge_method"), "S256");
    const std::string body = tokens[0]["body"];
    EXPECT_EQ(parameter(body, "grant_type"), "authorization_code");
    const std::string verifier = parameter(body, "code_verifier");
    EXPECT_GE(verifier.size(), 43u);
    EXPECT_LE(verifier.size(), 128u);
    Sha256Digest digest = cryptoProvider().sha256(verifier);
    EXPECT_EQ(parameter(target, "code_challenge"),
              base64UrlEncode(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()), false));
    EXPECT_EQ(tokens[0]["status"], 200);

    // The refresh token went to the keyring, no token to a file.
    auto refresh = secretsOfKind("refresh_token");
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(keyringSecret(), refresh[0]);
    expectNoTokenOnDisk();
}

INSTANTIATE_TEST_SUITE_P(Routes, SignInRouteTest, ::testing::Values("desktop-application", "url-scheme"),
                         [](const auto& info) {
                             return info.param == "url-scheme" ? "UrlScheme" : "DesktopApplication";
                         });

TEST_F(SignInE2eTest, RestartKeepsTheUserSignedInThroughTheKeyring)
{
    startEngine();
    signIn();
    ASSERT_EQ(stopEngine(), 0) << engine().logText();
    expectNoTokenOnDisk();
    ASSERT_TRUE(keyringSecret().has_value());

    EngineProcess& again = startEngine();
    EXPECT_EQ(status(), "signed in as Fay Kebach <fay.kebach@example.com>, environment 2, internet yes")
        << again.logText();
    // The first request that needs an access token gets one from the refresh token in the
    // keyring: no second browser sign-in; the rotated refresh token is kept there.
    ClientRun profile = client({"profile"});
    ASSERT_TRUE(profile.ok()) << profile.describe() << "\n" << again.logText();
    EXPECT_EQ(browserCalls().size(), 1u);
    EXPECT_EQ(fake_->requestsTo("GET", "/idp/authorize").size(), 1u);
    auto grants = tokenGrants("refresh_token");
    ASSERT_EQ(grants.size(), 1u) << again.logText();
    EXPECT_EQ(grants[0]["status"], 200);
    auto refresh = secretsOfKind("refresh_token");
    ASSERT_EQ(refresh.size(), 2u);
    EXPECT_EQ(parameter(grants[0]["body"], "refresh_token"), refresh[0]);
    EXPECT_EQ(keyringSecret(), refresh[1]);
    expectNoTokenOnDisk();
}

TEST_F(SignInE2eTest, StaleAccessTokenIsRefreshedBeforeARequestNeedsIt)
{
    // The sign-in's access token lives one second (whole seconds on both sides), the refreshed
    // one an hour.
    ASSERT_TRUE(fake_->setAccessTokenLifetime(1));
    EngineProcess& engine = startEngine();
    signIn();
    ASSERT_TRUE(fake_->setAccessTokenLifetime(3600));
    ASSERT_TRUE(tokenGrants("refresh_token").empty());
    const std::string first = secretsOfKind("access_token").at(0);
    std::this_thread::sleep_for(2100ms);

    ClientRun run = client({"profile"});
    ASSERT_TRUE(run.ok()) << run.describe() << "\n" << engine.logText();
    EXPECT_EQ(
        run.result["text"],
        "Fay Kebach <fay.kebach@example.com>, id fake-user-0001, 1 linked account(s) [fake-provider fake-linked-0001]");

    auto grants = tokenGrants("refresh_token");
    ASSERT_FALSE(grants.empty()) << engine.logText();
    EXPECT_EQ(grants[0]["status"], 200);
    // The profile was read with a token of the refresh, not with the stale one.
    auto views = fake_->requestsTo("GET", "/users/fake-user-0001");
    ASSERT_FALSE(views.empty());
    EXPECT_EQ(views.back()["status"], 200);
    const std::string bearer = views.back()["headers"].value("Authorization", "");
    auto issued = secretsOfKind("access_token");
    ASSERT_GE(issued.size(), 2u);
    EXPECT_NE(bearer, "Bearer " + first);
    EXPECT_NE(std::find(issued.begin() + 1, issued.end(), bearer.substr(std::string("Bearer ").size())), issued.end())
        << "the profile request carried no refreshed token";
    // Still the same user, still signed in; the keyring holds the rotated refresh token.
    EXPECT_EQ(status(), "signed in as Fay Kebach <fay.kebach@example.com>, environment 2, internet yes");
    EXPECT_EQ(keyringSecret(), secretsOfKind("refresh_token").back());
    expectNoTokenOnDisk();
}

TEST_F(SignInE2eTest, SignOutRevokesTheRefreshTokenAtTheFake)
{
    EngineProcess& engine = startEngine();
    signIn();
    const std::string refresh = secretsOfKind("refresh_token").at(0);

    ClientRun run = client({"signout"});
    ASSERT_TRUE(run.ok()) << run.describe() << "\n" << engine.logText();
    EXPECT_EQ(run.result["text"], "signed out");

    auto revocations = fake_->requestsTo("POST", "/idp/revoke");
    ASSERT_EQ(revocations.size(), 1u) << engine.logText();
    EXPECT_EQ(parameter(revocations[0]["body"], "token"), refresh);
    // The fake no longer takes it, and the keyring no longer holds it.
    httplib::Client idp(fake_->baseUrl());
    auto answer = idp.Post("/idp/token",
                           "grant_type=refresh_token&client_id=tarvoline-activation-manager&refresh_token=" + refresh,
                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_FALSE(keyringSecret().has_value());
    EXPECT_EQ(status(), "signed out, environment 2, internet yes");

    // Still signed out after a restart.
    ASSERT_EQ(stopEngine(), 0) << engine.logText();
    startEngine();
    EXPECT_EQ(status(), "signed out, environment 2, internet yes");
}
