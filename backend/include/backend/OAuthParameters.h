#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Tarvoline::Zelk {

// Parameter names of the authorization request, the redirect and the token endpoint.
namespace OAuthParameter {
constexpr const char* kClientId = "client_id";
constexpr const char* kClientSecret = "client_secret";
constexpr const char* kResponseType = "response_type";
constexpr const char* kState = "state";
constexpr const char* kScope = "scope";
constexpr const char* kCodeChallenge = "code_challenge";
constexpr const char* kCodeChallengeMethod = "code_challenge_method";
constexpr const char* kCode = "code";
constexpr const char* kApiToken = "api_token";
constexpr const char* kRedirectUri = "redirect_uri";
constexpr const char* kQuerySeparator = "?";
constexpr const char* kAccessToken = "access_token";
constexpr const char* kTokenType = "token_type";
constexpr const char* kRefreshToken = "refresh_token";
constexpr const char* kExpiresIn = "expires_in";
constexpr const char* kError = "error";
constexpr const char* kErrorDescription = "error_description";
constexpr const char* kAuthorizationCode = "code";
constexpr const char* kGrantType = "grant_type";
constexpr const char* kAuthorizationCodeGrant = "authorization_code";
}  // namespace OAuthParameter

// The values of the authorization query.
struct AuthorizationRequest {
    std::string clientId;
    std::string responseType;
    std::string state;
    std::string scope;
    std::string redirectUri;
    std::string codeChallenge;
    std::string codeChallengeMethod;
};

// What a redirect address carries; each empty when absent.
struct RedirectParameters {
    std::string state;
    std::string code;
    std::string error;
    std::string errorDescription;
    std::string apiToken;
};

// `count` characters of 0-9, A-Z, a-z from the kernel's random source (getrandom), each
// uniformly distributed. Empty for a count of 0 or less.
std::string randomString(int count);
// A number uniformly distributed in [low, high] from the same source.
int randomIntInRange(int low, int high);

// Every name=value pair of the text (a whole address may be passed); a later name replaces an
// earlier one. Nothing is percent-decoded.
std::map<std::string, std::string> parseQueryString(const std::string& text);
RedirectParameters parseRedirectParameters(const std::string& uri);
// "?" and the set values in the order client_id, response_type, state, scope, code_challenge,
// code_challenge_method (both or neither), redirect_uri; values as they stand.
std::string buildQueryString(const AuthorizationRequest& request);
std::string appendQueryString(const std::string& address, const AuthorizationRequest& request);

}  // namespace Tarvoline::Zelk
