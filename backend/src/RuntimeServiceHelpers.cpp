/*
 * Builds HTTP headers for runtime requests from the OAuth service's token state, and helps
 * schedule work around token refresh. authorizationHeaders gives a bearer token, expired-session
 * headers or nothing. It answers Retry while the tokens cannot be read or while a refresh it
 * started is running. Callers keep refreshAttempted across the retries of one request.
 */
#include "backend/RuntimeServiceHelpers.h"

#include "backend/BackendContext.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <optional>

namespace Tarvoline::Zelk::RuntimeServiceHelpers {

// The first expired token starts one async refresh and returns Retry. If the token is still
// expired on a later retry, the result is Unavailable instead of a second refresh.
AuthHeaderStatus authorizationHeaders(IBackendContext& context, bool& refreshAttempted, HttpParameters& headers)
{
    // Cleared first so a Retry or Unavailable result never carries headers from an earlier call.
    headers.clear();
    IOAuthService& oauth = context.oauthService();
    std::optional<TokenSet> tokens;
    if (!oauth.tryGetTokens(tokens)) {
        spdlog::info("Token refresh in flight, queuing request until it has finished");
        return AuthHeaderStatus::Retry;
    }
    if (tokens) {
        if (tokens->accessTokenUsableAt(context.clock().now())) {
            spdlog::info("Access token is valid");
            headers = bearerHeader(tokens->accessToken);
            return AuthHeaderStatus::Ready;
        }
        if (refreshAttempted)
            return AuthHeaderStatus::Unavailable;
        spdlog::info("Access token is invalid/expired, triggering async token refresh");
        oauth.ensureValidAccessTokenAsync();
        refreshAttempted = true;
        return AuthHeaderStatus::Retry;
    }
    std::optional<ExpiryInfo> expiry;
    if (!oauth.tryGetExpiryInfo(expiry))
        return AuthHeaderStatus::Retry;
    if (expiry) {
        spdlog::info("No access token available, but expired refresh token info present");
        headers = expiredSessionHeaders(*expiry);
        return AuthHeaderStatus::Ready;
    }
    // This is Ready with empty headers, so the request goes out unauthenticated.
    spdlog::info("No authentication information available");
    return AuthHeaderStatus::Ready;
}

void runWhenTokenRefreshIdle(DeferredTaskQueue& queue, IBackendContext& context, std::function<void()> action)
{
    if (context.oauthService().isIdle()) {
        action();
        return;
    }
    // The predicate captures context by reference, so the context must outlive the queued task.
    queue.post([&context] { return context.oauthService().isIdle(); }, std::move(action));
}

bool isScopeChangeResponse(const HttpResponse& response)
{
    if (response.httpStatus != 403)
        return false;
    // A body that is not JSON, or not an object, counts as no scope change rather than an error.
    try {
        nlohmann::json body = nlohmann::json::parse(response.body);
        if (!body.is_object())
            return false;
        auto code = body.find("errorCode");
        return code != body.end() && *code == "uss-410";
    } catch (const std::exception& e) {
        spdlog::debug("RuntimeServiceHelpers: Could not parse 403 error response: {}", e.what());
        return false;
    }
}

HttpParameters bearerHeader(const std::string& accessToken) { return {{"Authorization", "Bearer " + accessToken}}; }

HttpParameters expiredSessionHeaders(const ExpiryInfo& info)
{
    return {{"Tarvoline-ID", info.userID}, {"Tarvoline-Exp", std::to_string(info.expiryTime)}};
}

}  // namespace Tarvoline::Zelk::RuntimeServiceHelpers
