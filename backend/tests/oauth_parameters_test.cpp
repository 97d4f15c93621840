/*
 * Table tests for the query helpers of the authorization flow: parsing a query into a map of names
 * and values, reading the redirect's parameters, building the authorization query from a request,
 * and drawing random strings. Parsing keeps values exactly as written, with no percent or plus
 * decoding, and a later duplicate name replaces an earlier one. The random checks test lengths and
 * characters, never exact output.
 */
#include "backend/OAuthParameters.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace Tarvoline::Zelk;

TEST(OAuthParameters, ParseQueryStringTable)
{
    using Pairs = std::map<std::string, std::string>;
    const struct {
        const char* text;
        Pairs pairs;
    } cases[] = {
        {"a=1&a=2", {{"a", "2"}}},
        {"a=", {{"a", ""}}},
        {"=5", {}},
        {"k=v%20w", {{"k", "v%20w"}}},
        {"x+y=1&b=c=d", {{"x+y", "1"}, {"b", "c=d"}}},
        {"?code=abc&state=XYZ", {{"code", "abc"}, {"state", "XYZ"}}},
        {"net-tarvoline-activation-manager://login/?code=abc&state=s1", {{"code", "abc"}, {"state", "s1"}}},
        // A name with "=" in the path is matched too; its value runs to the next "&".
        {"scheme://host/p=q/?code=abc&state=s", {{"p", "q/?code=abc"}, {"state", "s"}}},
        {"no pairs here", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseQueryString(c.text), c.pairs) << c.text;
}

TEST(OAuthParameters, RedirectParametersAreReadUndecoded)
{
    // The description keeps its "+" and "%20" as written.
    RedirectParameters denied = parseRedirectParameters(
        "?error=access_denied&error_description=The+user%20said+no&state=s1");
    EXPECT_EQ(denied.code, "");
    EXPECT_EQ(denied.error, "access_denied");
    EXPECT_EQ(denied.errorDescription, "The+user%20said+no");
    EXPECT_EQ(denied.state, "s1");
    // api_token is read into apiToken beside the code and the state.
    RedirectParameters granted = parseRedirectParameters("?code=c0de&state=s2&api_token=t");
    EXPECT_EQ(granted.code, "c0de");
    EXPECT_EQ(granted.state, "s2");
    EXPECT_EQ(granted.apiToken, "t");
}

TEST(OAuthParameters, BuildQueryStringTable)
{
    AuthorizationRequest full{"cid", "code", "st", "a+b", "app://login/", "chal", "S256"};
    // Copies the full request and empties one string member through a pointer to member, so each
    // row drops exactly one field.
    auto without = [&](std::string AuthorizationRequest::*field) {
        AuthorizationRequest request = full;
        request.*field = "";
        return request;
    };
    const struct {
        AuthorizationRequest request;
        const char* query;
    } cases[] = {
        {full, "?client_id=cid&response_type=code&state=st&scope=a+b&code_challenge=chal&code_challenge_method=S256&"
               "redirect_uri=app://login/"},
        {without(&AuthorizationRequest::redirectUri),
         "?client_id=cid&response_type=code&state=st&scope=a+b&code_challenge=chal&code_challenge_method=S256&"},
        {without(&AuthorizationRequest::codeChallengeMethod),
         "?client_id=cid&response_type=code&state=st&scope=a+b&redirect_uri=app://login/"},
        {without(&AuthorizationRequest::codeChallenge),
         "?client_id=cid&response_type=code&state=st&scope=a+b&redirect_uri=app://login/"},
        {AuthorizationRequest{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildQueryString(c.request), c.query);
    // An empty query leaves the URL unchanged.
    EXPECT_EQ(appendQueryString("https://idp/authorize", AuthorizationRequest{}), "https://idp/authorize");
}

TEST(OAuthParameters, RandomStringsUseTheAlphabetAndTheLength)
{
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Zero and negative lengths give an empty string.
    EXPECT_EQ(randomString(0), "");
    EXPECT_EQ(randomString(-3), "");
    std::set<char> seen;
    // The lengths add up to 4188 draws, enough for all 62 characters of the alphabet to show up.
    for (int length : {1, 16, 43, 128, 4000}) {
        std::string text = randomString(length);
        ASSERT_EQ(text.size(), static_cast<size_t>(length));
        for (char c : text) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << c;
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), alphabet.size());  // 4000 draws reach every character
    // With 62 choices in each of 16 places, two equal draws are negligibly likely.
    EXPECT_NE(randomString(16), randomString(16));
    for (int i = 0; i < 200; ++i) {
        // Across 200 draws every length must stay between 43 and 128 inclusive.
        int length = randomIntInRange(43, 128);
        ASSERT_GE(length, 43);
        ASSERT_LE(length, 128);
    }
}
