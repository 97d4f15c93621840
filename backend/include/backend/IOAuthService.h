#pragma once

#include "foundation/ErrorCode.h"
#include "foundation/Storage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// The signed-in user's OAuth tokens: browser sign-in, code exchange, refresh and access.
class IOAuthService {
public:
    virtual ~IOAuthService() = default;
    // Creates a sign-in session and opens the authorization URL in the browser.
    virtual ErrorCode startLogin() = 0;
    // Starts a background refresh when the refresh token has grown old.
    virtual void refreshIfStale() = 0;
    // Starts a background refresh when the stored access token is not valid.
    virtual void ensureValidAccessTokenAsync() = 0;
    // True while no refresh is in flight.
    virtual bool isIdle() = 0;
    // Waits for a running refresh.
    virtual bool hasValidAccessToken() = 0;
    // Ends the session at the identity provider.
    virtual ErrorCode logout(const std::string& idToken, const std::string& accessToken) = 0;
    virtual void setRefreshThreshold(int64_t seconds) = 0;
    // The query part of the browser's redirect. A failure when the redirect was exchanged and
    // brought no tokens, or tokens that could not be stored (its message names the cause; the
    // stored sign-in is then as it was); success when it signed the user in, is
    // only held (no tokens-changed callback yet), or repeats the redirect of a sign-in that has
    // already ended (ignored: nothing changes).
    virtual ErrorCode handleRedirectUri(const std::string& uri) = 0;
    virtual void setTokensChangedCallback(std::function<void()> callback) = 0;
    virtual bool hasStoredTokens() = 0;
    // False (out untouched) while a refresh is in flight; else out := the stored tokens.
    virtual bool tryGetTokens(std::optional<TokenSet>& tokens) = 0;
    // These three wait for a running refresh.
    virtual std::optional<TokenSet> getTokens() = 0;
    virtual std::optional<TokenSet> takeTokens() = 0;
    virtual void clearTokens() = 0;
    // True once after a refresh that the provider refused dropped the stored tokens.
    virtual bool takeTokensDroppedNotice() = 0;
    // False while a refresh is in flight; else out := the stored expiry information.
    virtual bool tryGetExpiryInfo(std::optional<ExpiryInfo>& info) = 0;
};

}  // namespace Tarvoline::Zelk
