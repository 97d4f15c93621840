/*
 * Drives the fake backend end to end, as a child started either through FakeBackendProcess (the
 * FakeBackend fixture) or through BackgroundFake (a bare spawn). The fixture tests walk the
 * identity provider with httplib: authorize, exchange the code with a verifier, refresh and
 * revoke. They check every issued JWT against the fake's Ed25519 key with OpenSSL, steer the fake
 * through control calls (faults, hub document, lifetimes, grace) and read back its request and
 * secret logs. The start tests check the port file, the stdout line, the reason printed on
 * stopping, and that a bad argument ends it with exit 2.
 */
#include "fake-backend/FakeBackendProcess.h"
#include "test-support/ChildProcess.h"
#include "test-support/TestEnvironment.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Tarvoline::Zelk;
using ::testing::HasSubstr;
using TestSupport::FakeBackendProcess;

namespace {

const char* const kClientId = "tarvoline-activation-manager";
const char* const kRedirectUri = "net-tarvoline-activation-manager://login/";
// RFC 7636, appendix B.
const char* const kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const char* const kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Turns base64url into standard base64 and pads it to a multiple of four, because EVP_DecodeBlock
// accepts only the padded standard alphabet; an input it rejects gives empty text.
std::string base64UrlDecode(std::string text)
{
    for (char& c : text)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4)
        text += '=';
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return {};
    // EVP_DecodeBlock counts three bytes for every four characters, padding included, so the
    // padded bytes are cut. An Ed25519 signature of 86 characters is padded to 88 and decodes to
    // 66 bytes; 2 padding characters leave 64.
    size_t padding = text.size() - text.find_last_not_of('=') - 1;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

// The claims of a JWT whose EdDSA signature verifies with the PEM key; null otherwise.
nlohmann::json verifiedClaims(const std::string& token, const std::string& pem)
{
    // The PEM key is parsed first; a JWT needs a first dot and a distinct last dot, splitting
    // header, claims and signature.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    size_t second = token.rfind('.');
    size_t first = token.find('.');
    if (!key || first == std::string::npos || second == first)
        return nullptr;
    std::string input = token.substr(0, second);
    std::string signature = base64UrlDecode(token.substr(second + 1));
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Null digest and engine are what EVP_DigestVerifyInit takes for an Ed25519 key, which signs
    // in one pass over the whole header.claims text.
    bool ok = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    if (!ok)
        return nullptr;
    nlohmann::json header = nlohmann::json::parse(base64UrlDecode(token.substr(0, first)), nullptr, false);
    // The header must also name EdDSA, so a token signed right but labelled with another algorithm
    // is refused.
    if (!header.is_object() || header.value("alg", "") != "EdDSA")
        return nullptr;
    return nlohmann::json::parse(base64UrlDecode(token.substr(first + 1, second - first - 1)), nullptr, false);
}

class FakeBackend : public ::testing::Test {
protected:
    // Every fixture test starts from a fake that wrote its port; a failed start ends the test
    // here.
    void SetUp() override { ASSERT_TRUE(fake_.running()); }

    httplib::Client client() const
    {
        // A new client, so a new connection, for each request; the 20-second read leaves room for
        // answers the fake holds back.
        httplib::Client client(fake_.baseUrl());
        client.set_read_timeout(20);
        return client;
    }

    // The code of an approved authorization with the given challenge.
    std::string authorize(const std::string& challenge = kChallenge)
    {
        // Every parameter the fake checks is set to its accepted value; the test that refuses bad
        // requests changes them one at a time.
        httplib::Params query = {{"client_id", kClientId},       {"response_type", "code"},
                                 {"redirect_uri", kRedirectUri}, {"code_challenge_method", "S256"},
                                 {"code_challenge", challenge},  {"state", "xyz-1"},
                                 {"scope", "openid profile"}};
        auto result = client().Get("/idp/authorize", query, {});
        if (!result || result->status != 302)
            return {};
        std::string location = result->get_header_value("Location");
        std::string prefix = std::string(kRedirectUri) + "?code=";
        // The redirect must be the client's redirect URI with "?code=" first and end in
        // "&state=xyz-1"; the code is the text between them.
        EXPECT_EQ(location.rfind(prefix, 0), 0u) << location;
        size_t end = location.find('&', prefix.size());
        EXPECT_EQ(location.substr(end), "&state=xyz-1");
        return location.substr(prefix.size(), end - prefix.size());
    }

    httplib::Result exchange(const std::string& code, const std::string& verifier = kVerifier)
    {
        // httplib sends Params as a form-encoded body, the way a token endpoint expects it.
        return client().Post("/idp/token", httplib::Params{{"grant_type", "authorization_code"},
                                                           {"client_id", kClientId},
                                                           {"code_verifier", verifier},
                                                           {"redirect_uri", kRedirectUri},
                                                           {"code", code}});
    }

    httplib::Result refresh(const std::string& token)
    {
        return client().Post("/idp/token", httplib::Params{{"grant_type", "refresh_token"},
                                                           {"client_id", kClientId},
                                                           {"refresh_token", token}});
    }

    static void expectInvalidGrant(const httplib::Result& result)
    {
        // ASSERT inside this helper only returns from the helper; the calling test then goes on.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400);
        auto body = nlohmann::json::parse(result->body, nullptr, false);
        EXPECT_EQ(body.value("error", ""), "invalid_grant");
        EXPECT_TRUE(body.contains("error_description"));
    }

    // environment_ is declared before fake_, so it is built before the fake starts and destroyed
    // after the fake has stopped.
    TestSupport::TestEnvironment environment_;
    FakeBackendProcess fake_;
};

TEST_F(FakeBackend, CodeExchangeWithTheRfcPairGivesSignedTokens)
{
    std::string code = authorize();
    ASSERT_FALSE(code.empty());
    for (char c : code)
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)));
    auto result = exchange(code);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    auto tokens = nlohmann::json::parse(result->body);
    EXPECT_EQ(tokens["token_type"], "Bearer");
    EXPECT_EQ(tokens["expires_in"], 3600);

    // Default lifetime 3600 seconds and the default user's claims, none of them set by this test.
    std::string pem = fake_.signingPublicKeyPem();
    auto access = verifiedClaims(tokens["access_token"], pem);
    auto refreshClaims = verifiedClaims(tokens["refresh_token"], pem);
    auto id = verifiedClaims(tokens["id_token"], pem);
    ASSERT_TRUE(access.is_object());
    ASSERT_TRUE(refreshClaims.is_object());
    ASSERT_TRUE(id.is_object());
    EXPECT_EQ(access["sub"], "fake-user-0001");
    EXPECT_EQ(access["exp"].get<long>() - access["iat"].get<long>(), 3600);
    EXPECT_TRUE(refreshClaims["jti"].is_string());
    EXPECT_EQ(id["given_name"], "Fay");
    EXPECT_EQ(id["family_name"], "Kebach");
    EXPECT_EQ(id["email"], "fay.kebach@example.com");

    // Another key does not verify them.
    FakeBackendProcess other;
    // A second fake generates its own key at start, so its public key must not verify a token of
    // the first.
    EXPECT_TRUE(verifiedClaims(tokens["access_token"], other.signingPublicKeyPem()).is_null());
}

TEST_F(FakeBackend, WrongVerifierIsInvalidGrant)
{
    // This verifier differs from kVerifier only in its last character.
    expectInvalidGrant(exchange(authorize(), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXK"));
}

TEST_F(FakeBackend, CodeWorksOnce)
{
    std::string code = authorize();
    auto first = exchange(code);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // A code is spent by its first exchange, and an unknown code is refused the same way.
    expectInvalidGrant(exchange(code));
    expectInvalidGrant(exchange("unknown"));
}

TEST_F(FakeBackend, RefreshTokenWorksOnceAndRevocationEndsIt)
{
    auto tokens = nlohmann::json::parse(exchange(authorize())->body);
    auto first = refresh(tokens["refresh_token"]);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    auto rotated = nlohmann::json::parse(first->body);
    EXPECT_NE(rotated["refresh_token"], tokens["refresh_token"]);
    // Without grace, the refresh token is rotated and the old one refused at once.
    expectInvalidGrant(refresh(tokens["refresh_token"]));

    auto revoked = client().Post("/idp/revoke", httplib::Params{{"token", rotated["refresh_token"]}});
    ASSERT_TRUE(revoked);
    EXPECT_EQ(revoked->status, 200);
    expectInvalidGrant(refresh(rotated["refresh_token"]));
    // A token that is not one the fake issued, though shaped like a JWT, is refused the same way.
    expectInvalidGrant(refresh("a.b.c"));
}

// With a grace period a rotated refresh token is taken once more, never a third time, and a
// revoked one never.
TEST_F(FakeBackend, RefreshGraceTakesARotatedTokenOnce)
{
    ASSERT_TRUE(fake_.setRefreshGrace(true));
    auto tokens = nlohmann::json::parse(exchange(authorize())->body);
    auto first = refresh(tokens["refresh_token"]);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    // The second use of the same token also succeeds under grace; the third does not.
    auto again = refresh(tokens["refresh_token"]);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << again->body;
    expectInvalidGrant(refresh(tokens["refresh_token"]));

    auto rotated = nlohmann::json::parse(again->body);
    // Revocation holds even under grace: the revoked token gets no second use.
    ASSERT_EQ(client().Post("/idp/revoke", httplib::Params{{"token", rotated["refresh_token"]}})->status, 200);
    expectInvalidGrant(refresh(rotated["refresh_token"]));
}

// What a standard provider may do: a fault limited to one grant type leaves the other alone; a
// refresh answered without a refresh token leaves the given one good; a redirect may carry a
// state the client never sent.
TEST_F(FakeBackend, ProviderVariantsByGrantAndRedirect)
{
    // "grant" limits the fault to refresh requests, so the code exchange below still returns a
    // refresh token.
    ASSERT_TRUE(
        fake_.addFaults({{{"match", "POST /idp/token"}, {"grant", "refresh_token"}, {"kind", "omit-refresh-token"}}}));
    auto exchanged = exchange(authorize());
    ASSERT_TRUE(exchanged);
    ASSERT_EQ(exchanged->status, 200);
    auto tokens = nlohmann::json::parse(exchanged->body);
    ASSERT_TRUE(tokens.contains("refresh_token"));
    // Two rounds with the same token: with no new refresh token in the answer, the given one stays
    // good.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto renewed = refresh(tokens["refresh_token"]);
        ASSERT_TRUE(renewed);
        ASSERT_EQ(renewed->status, 200) << renewed->body;
        auto answer = nlohmann::json::parse(renewed->body);
        EXPECT_FALSE(answer.contains("refresh_token"));
        EXPECT_TRUE(answer.contains("access_token"));
    }
    ASSERT_TRUE(fake_.clearFaults());

    // "times": 1 limits the wrong state to this one redirect.
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /idp/authorize"}, {"kind", "wrong-state"}, {"times", 1}}}));
    httplib::Params query = {{"client_id", kClientId},       {"response_type", "code"},
                             {"redirect_uri", kRedirectUri}, {"code_challenge_method", "S256"},
                             {"code_challenge", kChallenge}, {"state", "xyz-1"}};
    auto redirected = client().Get("/idp/authorize", query, {});
    ASSERT_TRUE(redirected);
    ASSERT_EQ(redirected->status, 302);
    std::string location = redirected->get_header_value("Location");
    EXPECT_NE(location.find("?code="), std::string::npos) << location;
    // The state sent is absent from the redirect, yet a state parameter is still there.
    EXPECT_EQ(location.find("state=xyz-1"), std::string::npos) << location;
    EXPECT_NE(location.find("&state="), std::string::npos) << location;
    ASSERT_TRUE(fake_.clearFaults());

    // An aged refresh token: issued two days back, still good for one refresh.
    ASSERT_TRUE(fake_.addFaults(
        {{{"match", "POST /idp/token"}, {"grant", "authorization_code"}, {"kind", "aged-refresh-token"}}}));
    auto aged = exchange(authorize());
    ASSERT_TRUE(aged);
    ASSERT_EQ(aged->status, 200) << aged->body;
    auto agedTokens = nlohmann::json::parse(aged->body);
    const std::string pem = fake_.signingPublicKeyPem();
    auto agedClaims = verifiedClaims(agedTokens["refresh_token"], pem);
    auto accessClaims = verifiedClaims(agedTokens["access_token"], pem);
    ASSERT_TRUE(agedClaims.is_object());
    ASSERT_TRUE(accessClaims.is_object());
    // The aged refresh token is issued at least two days, 2 * 24 * 3600 seconds, before the access
    // token that came with it.
    EXPECT_LE(agedClaims["iat"].get<long>(), accessClaims["iat"].get<long>() - 2 * 24 * 3600);
    auto renewed = refresh(agedTokens["refresh_token"]);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->status, 200) << renewed->body;
}

TEST_F(FakeBackend, EveryCodeVerifierAndTokenIsReportedOnceInOrder)
{
    std::string code = authorize();
    auto tokens = nlohmann::json::parse(exchange(code)->body);
    auto rotated = nlohmann::json::parse(refresh(tokens["refresh_token"])->body);
    // Tokens issued within one second may be equal (same claims, deterministic signature):
    // each value is reported once, where it first appeared.
    nlohmann::json expected = nlohmann::json::array();
    // Keeps the first entry for each value; a later equal token is dropped, matching what the fake
    // reports.
    std::set<std::string> seen;
    for (const auto& entry : nlohmann::json{
             {{"kind", "code"}, {"value", code}},
             {{"kind", "code_verifier"}, {"value", kVerifier}},
             {{"kind", "access_token"}, {"value", tokens["access_token"]}},
             {{"kind", "refresh_token"}, {"value", tokens["refresh_token"]}},
             {{"kind", "id_token"}, {"value", tokens["id_token"]}},
             {{"kind", "access_token"}, {"value", rotated["access_token"]}},
             {{"kind", "refresh_token"}, {"value", rotated["refresh_token"]}},
             {{"kind", "id_token"}, {"value", rotated["id_token"]}},
         }) {
        if (seen.insert(entry["value"].get<std::string>()).second)
            expected.push_back(entry);
    }
    EXPECT_EQ(fake_.secrets(), expected);
    // The same list in the fake's folder, one JSON line each.
    nlohmann::json lines = nlohmann::json::array();
    // The fake also appends each secret to DIR/secrets.jsonl, one JSON object per line, in the
    // same order.
    std::istringstream file(TestSupport::readFileText(fake_.dir() + "/secrets.jsonl"));
    for (std::string line; std::getline(file, line);)
        lines.push_back(nlohmann::json::parse(line));
    EXPECT_EQ(lines, expected);
}

TEST_F(FakeBackend, MintedTokensRefresh)
{
    // A control call issues tokens without any authorize or exchange, yet the refresh token works
    // like one from the sign-in flow.
    auto tokens = fake_.mintTokens();
    ASSERT_TRUE(tokens.is_object());
    auto result = refresh(tokens["refresh_token"]);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

TEST_F(FakeBackend, TokenLifetimeChangesForTokensIssuedLater)
{
    EXPECT_EQ(fake_.mintTokens()["expires_in"], 3600);
    ASSERT_TRUE(fake_.setAccessTokenLifetime(5));
    auto tokens = fake_.mintTokens();
    EXPECT_EQ(tokens["expires_in"], 5);
    auto refreshed = refresh(tokens["refresh_token"]);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(nlohmann::json::parse(refreshed->body)["expires_in"], 5);
    // Each body lacks a non-negative integer "seconds" or is not JSON; it is sent with a bare
    // client because call() would turn the 400 into false, and the lifetime must stay at 5.
    for (const char* body : {"{}", R"({"seconds": -1})", R"({"seconds": "5"})", "not json"}) {
        SCOPED_TRACE(body);
        httplib::Client control(fake_.baseUrl());
        auto answer = control.Post("/_fake/token-lifetime", body, "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
    }
    EXPECT_EQ(fake_.mintTokens()["expires_in"], 5);
}

TEST_F(FakeBackend, AuthorizeRefusesBadRequestsWithoutRedirect)
{
    const std::pair<const char*, const char*> changes[] = {
        {"client_id", "someone-else"},      {"response_type", "token"}, {"redirect_uri", "https://evil.example/"},
        {"code_challenge_method", "plain"}, {"code_challenge", ""},
    };
    for (const auto& [name, value] : changes) {
        SCOPED_TRACE(name);
        httplib::Params query = {{"client_id", kClientId},       {"response_type", "code"},
                                 {"redirect_uri", kRedirectUri}, {"code_challenge_method", "S256"},
                                 {"code_challenge", kChallenge}, {"state", "s"}};
        // httplib::Params is a multimap: erase then emplace replaces the single value instead of
        // adding a second one.
        query.erase(name);
        query.emplace(name, value);
        auto result = client().Get("/idp/authorize", query, {});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400);
        EXPECT_FALSE(result->has_header("Location"));
    }
}

TEST_F(FakeBackend, DiscoveryAndDocuments)
{
    struct Case {
        std::string identifier;
        std::string href;  // "" : 404
    };
    std::string base = fake_.baseUrl();
    const Case cases[] = {
        {"oidc-issuer", base + "/idp"},
        {"zelk-redirect-uri-after-login", kRedirectUri},
        {"zelk-hub-content",
         base + "/hub/{company}/{app}/{derivate}/{version}/{language}/{license}/{uuid}?since={lastUpdate}"},
        {"zelk-hub-asset-base-url", base + "/fixtures/"},
        {"zelk-runtime-user-view", base + "/users/{userId}"},
        {"zelk-create-download-ticket", base + "/tickets/download"},
        {"zelk-link-with-partner", base + "/link/partner"},
        {"zelk-client-version-check", base + "/version/{guid}/{platform}/{installedVersion}"},
        {"zelk-unknown", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        auto result = client().Get(("/rest/" + c.identifier).c_str(), {{"Host", "disc-staging.localhost"}});
        ASSERT_TRUE(result);
        if (c.href.empty()) {
            EXPECT_EQ(result->status, 404);
        } else {
            EXPECT_EQ(nlohmann::json::parse(result->body)["href"], c.href);
        }
    }
    auto document = nlohmann::json::parse(client().Get("/idp/.well-known/openid-configuration")->body);
    EXPECT_EQ(document["issuer"], base + "/idp");
    // The token endpoint in the configuration document is a relative path, not a full URL.
    EXPECT_EQ(document["token_endpoint"], "/token");
    auto keys = nlohmann::json::parse(client().Get("/.well-known/jwks.json")->body);
    EXPECT_EQ(keys["keys"][0]["crv"], "Ed25519");
}

TEST_F(FakeBackend, RequestsAreLoggedToFileAndRoute)
{
    client().Post("/rest/x?y=1", "payload", "text/plain");
    auto requests = fake_.requests();
    // The fake does not log control requests, so the GET /_fake/requests made by requests() adds
    // nothing.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["target"], "/rest/x?y=1");
    EXPECT_EQ(requests[0]["path"], "/rest/x");
    EXPECT_EQ(requests[0]["body"], "payload");
    // A request to an unknown route is logged too, with the 404 it got.
    EXPECT_EQ(requests[0]["status"], 404);
    std::string file = TestSupport::readFileText(fake_.dir() + "/requests.jsonl");
    // The first line of DIR/requests.jsonl is the same entry as the one the control route returns.
    EXPECT_EQ(nlohmann::json::parse(file.substr(0, file.find('\n'))), requests[0]);
}

TEST_F(FakeBackend, FaultsAnswerTheGivenTimesThenRoutingResumes)
{
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /.well-known"}, {"status", 503}, {"body", "busy"}, {"times", 2}}}));
    for (int i = 0; i < 2; ++i) {
        auto result = client().Get("/.well-known/jwks.json");
        EXPECT_EQ(result->status, 503);
        EXPECT_EQ(result->body, "busy");
    }
    EXPECT_EQ(client().Get("/.well-known/jwks.json")->status, 200);
    // The match names the method, so a POST to the same path is routed normally and gets 404.
    EXPECT_EQ(client().Post("/.well-known/jwks.json", "", "text/plain")->status, 404);
}

TEST_F(FakeBackend, FixturesAreServedFromTheFolder)
{
    // The folder is fresh, so the fixtures folder must not exist yet.
    ASSERT_EQ(::mkdir((fake_.dir() + "/fixtures").c_str(), 0700), 0);
    ASSERT_TRUE(TestSupport::writeFileText(fake_.dir() + "/fixtures/a.json", "{\"a\":1}"));
    auto result = client().Get("/fixtures/a.json");
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "{\"a\":1}");
    // Leaving the fixtures folder, plainly or percent-encoded, gets 404 instead of DIR/port.
    EXPECT_EQ(client().Get("/fixtures/../port")->status, 404);
    EXPECT_EQ(client().Get("/fixtures/%2E%2E/port")->status, 404);
}

TEST_F(FakeBackend, HubDocumentIsWhatTheTestSet)
{
    // Before a document is set, any hub path gets 404.
    EXPECT_EQ(client().Get("/hub/a/b?since=0")->status, 404);
    nlohmann::json document = {{"tiles", {{{"image", "a.png"}}}}};
    ASSERT_TRUE(fake_.setHubDocument(document));
    auto result = client().Get("/hub/a/b/c/1/en/trial/X?since=5");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(nlohmann::json::parse(result->body), document);
    // The fault matches by prefix, so GET /hub/a is caught even though it is shorter than the
    // routed paths.
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /hub/"}, {"status", 304}, {"body", ""}, {"times", 1}}}));
    EXPECT_EQ(client().Get("/hub/a")->status, 304);
}

TEST_F(FakeBackend, ShortBodyAnnouncesMoreThanItSends)
{
    ASSERT_EQ(::mkdir((fake_.dir() + "/fixtures").c_str(), 0700), 0);
    ASSERT_TRUE(TestSupport::writeFileText(fake_.dir() + "/fixtures/big.png", std::string(10000, 'x')));
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /fixtures/big.png"}, {"kind", "short-body"}, {"times", 1}}}));
    // A content receiver collects the bytes that did arrive; the Result is false because the
    // connection ends early.
    httplib::Client raw("127.0.0.1", fake_.port());
    raw.set_read_timeout(20);
    std::string received;
    auto cut = raw.Get("/fixtures/big.png", [&](const char* data, size_t length) {
        received.append(data, length);
        return true;
    });
    EXPECT_FALSE(cut);  // the connection ended before the announced length
    // Half of the 10000 announced bytes, 5000, arrive before the drop.
    EXPECT_EQ(received, std::string(5000, 'x'));
    auto whole = client().Get("/fixtures/big.png");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body.size(), 10000u);
}

TEST_F(FakeBackend, MidiRemoteScriptsProductIsSignedOnceSet)
{
    EXPECT_EQ(client().Get("/midi-remote-scripts")->status, 404);
    nlohmann::json product = {{"productId", "p-1"},
                              {"name", "MIDI Remote Scripts"},
                              {"downloadChoices", nlohmann::json::array()}};
    ASSERT_TRUE(fake_.setMidiRemoteScriptsProduct(product));
    auto result = client().Get("/midi-remote-scripts");
    ASSERT_EQ(result->status, 200);
    auto claims = verifiedClaims(nlohmann::json::parse(result->body)["jwt"], fake_.signingPublicKeyPem());
    ASSERT_TRUE(claims.is_object());
    EXPECT_EQ(claims["content"], product);
    // Both GETs are logged, the 404 before the product was set and the signed 200 after.
    EXPECT_EQ(fake_.requestsTo("GET", "/midi-remote-scripts").size(), 2u);
}

TEST_F(FakeBackend, HangEndsOnRelease)
{
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /held"}, {"hang", true}, {"status", 202}, {"body", "late"}}}));
    auto held = std::async(std::launch::async, [this] { return client().Get("/held"); });
    // Still pending after 200 ms shows the fake is holding the request.
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    ASSERT_TRUE(fake_.release());
    auto result = held.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 202);
    EXPECT_EQ(result->body, "late");
}

// A late hold routes the refresh first: while its answer is held, the refresh token it spent is
// already refused; the answer, once released, carries the rotated one.
TEST_F(FakeBackend, LateHoldRotatesTheRefreshTokenBeforeItsAnswerGoesOut)
{
    auto tokens = nlohmann::json::parse(exchange(authorize())->body);
    ASSERT_TRUE(fake_.addFaults(
        {{{"match", "POST /idp/token"}, {"grant", "refresh_token"}, {"hang", true}, {"late", true}, {"times", 1}}}));
    const std::string spent = tokens["refresh_token"];
    auto held = std::async(std::launch::async, [this, spent] { return refresh(spent); });
    // Waits until the fake reports one held request, which means the refresh has been routed and
    // its token spent.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake_.held() == 1; }, 20000));
    expectInvalidGrant(refresh(spent));
    ASSERT_TRUE(fake_.release());
    auto answer = held.get();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    auto rotated = nlohmann::json::parse(answer->body);
    EXPECT_NE(rotated["refresh_token"], tokens["refresh_token"]);
    auto next = refresh(rotated["refresh_token"]);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200) << next->body;
}

TEST_F(FakeBackend, HangEndsOnSigterm)
{
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /held"}, {"hang", true}}}));
    auto held = std::async(std::launch::async, [this] { return client().Get("/held"); });
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    auto start = std::chrono::steady_clock::now();
    int status = fake_.stop();
    // A held request must not stop the fake from ending promptly, with exit 0.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Only waits for the held client to finish; its result is not checked.
    held.get();
}

TEST(FakeBackendStart, ListensOnTheLoopbackAndSaysWhere)
{
    TestSupport::TestEnvironment environment;
    FakeBackendProcess fake;
    ASSERT_TRUE(fake.running());
    // The line follows the port file, which tells the caller the fake is up.
    const std::string line = "fake-backend listening on http://127.0.0.1:" + std::to_string(fake.port()) + "\n";
    // stdout is redirected to DIR/stdout.txt, and the line comes after the port file, so running()
    // may be true before the line is there.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TestSupport::readFileText(fake.dir() + "/stdout.txt") != line && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(TestSupport::readFileText(fake.dir() + "/stdout.txt"), line);
    // The public key file was written before the port file, so it is complete here.
    EXPECT_EQ(fake.signingPublicKeyPem().rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
}

// The fake started as a shell starts a background job of a script: its standard input the
// empty /dev/null, its output to files of its folder.
class BackgroundFake {
public:
    BackgroundFake(const std::string& dir, const std::vector<std::string>& extraArguments) : dir_(dir)
    {
        std::vector<std::string> arguments = {std::string(ZELK_BIN_DIR) + "/fake-backend", "--dir", dir};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::string out = dir + "/stdout.txt";
        const std::string err = dir + "/stderr.txt";
        ::mkdir(dir.c_str(), 0700);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // /dev/null gives end of input at the first read, as the input of a background job in a
        // script does.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundFake()
    {
        // SIGKILL for whatever is still running, then a reap so no zombie is left.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    BackgroundFake(const BackgroundFake&) = delete;
    BackgroundFake& operator=(const BackgroundFake&) = delete;

    // Its port once DIR/port is written, 0 when it ended first or nothing came within a minute.
    int port()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            // An absent or empty port file reads as 0 through atoi; between reads, a child that
            // has already ended makes port() give up with 0.
            if (int port = std::atoi(TestSupport::readFileText(dir_ + "/port").c_str()); port > 0)
                return port;
            if (ended(std::chrono::milliseconds(10)))
                return 0;
        }
        return 0;
    }
    // Whether it ended within the time (its exit status then in status()).
    bool ended(std::chrono::milliseconds within)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (pid_ > 0) {
            // WNOHANG reaps the child once it has ended and fills status_; pid_ -1 marks it
            // reaped, so later calls return true at once.
            if (::waitpid(pid_, &status_, WNOHANG) == pid_)
                pid_ = -1;
            else if (std::chrono::steady_clock::now() >= end)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    void signal(int number) const { ::kill(pid_, number); }
    int status() const { return status_; }
    std::string stderrText() const { return TestSupport::readFileText(dir_ + "/stderr.txt"); }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// In the background of a script (or of an interactive shell, where a read of the terminal
// would stop it) the fake must not read its input: it serves on until it is stopped.
TEST(FakeBackendStart, ABackgroundFakeServesOnAfterItsInputEnded)
{
    TestSupport::TestEnvironment environment;
    BackgroundFake fake(environment.home() + "/fake", {});
    // With /dev/null as input and no --stop-at-end-of-input, the fake must still be up to write
    // its port.
    const int port = fake.port();
    ASSERT_GT(port, 0) << fake.stderrText();
    auto answer = httplib::Client("127.0.0.1", port).Get("/.well-known/jwks.json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    fake.signal(SIGTERM);
    ASSERT_TRUE(fake.ended(std::chrono::seconds(60)));
    EXPECT_TRUE(WIFEXITED(fake.status()) && WEXITSTATUS(fake.status()) == 0) << fake.status();
    // The stop reason is the only line on stderr.
    EXPECT_EQ(fake.stderrText(), "fake-backend: stopping (SIGTERM)\n");
}

// A parent that holds a pipe to the fake asks it to end with that input.
TEST(FakeBackendStart, AFakeAskedToStopAtTheEndOfItsInputDoesSo)
{
    TestSupport::TestEnvironment environment;
    BackgroundFake fake(environment.home() + "/fake", {"--stop-at-end-of-input"});
    // Here the empty input alone must end it, with no signal sent.
    ASSERT_TRUE(fake.ended(std::chrono::seconds(60))) << fake.stderrText();
    EXPECT_TRUE(WIFEXITED(fake.status()) && WEXITSTATUS(fake.status()) == 0) << fake.status();
    EXPECT_EQ(fake.stderrText(), "fake-backend: stopping (end of input)\n");
}

// A value it cannot use, or an option it does not know, ends it at once with the usage and exit
// 2: it never listens on a port other than the one asked for, nor writes DIR/port.
TEST(FakeBackendStart, ABadArgumentEndsItBeforeItListens)
{
    const struct {
        const char* name;
        std::vector<std::string> arguments;  // after --dir DIR
        const char* problem;
    } cases[] = {
        {"a port above 65535", {"--port", "70000"}, "bad value for --port (a number from 0 to 65535): 70000"},
        {"a port of letters", {"--port", "abc"}, "bad value for --port (a number from 0 to 65535): abc"},
        {"a negative port", {"--port", "-1"}, "bad value for --port (a number from 0 to 65535): -1"},
        {"a port with a tail", {"--port", "8080x"}, "bad value for --port (a number from 0 to 65535): 8080x"},
        {"an empty port", {"--port", ""}, "bad value for --port (a number from 0 to 65535): "},
        {"a lifetime of letters",
         {"--access-token-lifetime", "soon"},
         "bad value for --access-token-lifetime (a whole number of seconds): soon"},
        {"an unknown option last", {"--port", "0", "--frobnicate"}, "unknown argument --frobnicate"},
        {"a value missing", {"--port"}, "missing value for --port"},
    };
    TestSupport::TestEnvironment environment;
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so a port file left by an earlier case cannot count.
        const std::string dir = environment.home() + "/fake-" + std::to_string(++run);
        BackgroundFake fake(dir, c.arguments);
        const int port = fake.port();
        EXPECT_EQ(port, 0) << "it listens";
        if (port != 0)
            continue;
        ASSERT_TRUE(fake.ended(std::chrono::seconds(60))) << fake.stderrText();
        EXPECT_TRUE(WIFEXITED(fake.status()) && WEXITSTATUS(fake.status()) == 2) << fake.status();
        EXPECT_EQ(fake.stderrText().rfind(std::string("fake-backend: ") + c.problem + "\nusage: fake-backend", 0), 0u)
            << fake.stderrText();
        // A bad argument ends it before any port file is written.
        EXPECT_EQ(TestSupport::readFileText(dir + "/port"), "");
    }
}

}  // namespace
