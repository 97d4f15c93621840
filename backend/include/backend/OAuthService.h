#pragma once

#include "backend/AuthConfiguration.h"
#include "backend/HttpTimeouts.h"
#include "backend/HttpTransfer.h"
#include "backend/JwtClaims.h"
#include "backend/OAuthParameters.h"
#include "backend/IOAuthService.h"
#include "foundation/ApplicationLauncher.h"
#include "foundation/Clock.h"
#include "foundation/Crypto.h"
#include "foundation/Storage.h"
#include "ipc/UiStatePayloads.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Tarvoline::Zelk {

// Bounds of the requests someone waits on, in seconds, and how the refresh thread is started
// (a test may put a failing starter in place).
struct OAuthServiceOptions {
    int32_t tokenPostSeconds = HttpTimeouts::kTokenPost;
    // A refresh's own transfer runs this much longer than tokenPostSeconds. The provider may
    // have rotated the refresh token before its answer comes: that answer is stored when it
    // arrives in this time, and no other refresh goes out meanwhile (it would send the spent one).
    int32_t lateRefreshAnswerSeconds = HttpTimeouts::kTokenRefreshLateAnswer;
    int32_t endSessionSeconds = HttpTimeouts::kEndSession;
    int32_t revocationSeconds = HttpTimeouts::kRevocation;
    std::function<std::thread(std::function<void()>)> startThread;  // empty: std::thread
};

// One started browser sign-in.
struct OAuthSessionData {
    std::string state;
    std::string codeVerifier;
    std::string codeChallenge;
    std::string codeChallengeMethod = "S256";
    OAuthConfig config;
    int64_t createdAt = 0;  // clock seconds
};

struct PkcePair {
    std::string codeVerifier;
    std::string codeChallenge;
    std::string codeChallengeMethod;
};

// Verifier of 43 to 128 random characters, its S256 challenge (base64url of SHA-256, no fill).
PkcePair createPkcePair(CryptoProvider& crypto);

// True when the text decodes as a JWT with a non-empty payload.
bool isJwtFormat(const std::string& token);

// The user's OAuth tokens: browser sign-in with PKCE, code exchange, refresh on an owned
// thread, token access and the end of the identity provider's session.
class OAuthService : public IOAuthService {
public:
    // Sign-in sessions older than this are forgotten; at most kMaxSessions are kept.
    static constexpr int64_t kSessionLifetimeSeconds = 600;
    static constexpr std::size_t kMaxSessions = 10;

    OAuthService(Storage& storage, IHttpTransfer& httpTransfer, CryptoProvider& crypto, ApplicationLauncher& launcher,
                 Clock& clock, const JwtClaimsReader& claimsReader, IOAuthConfigProvider& configProvider,
                 IAuthConfiguration& authConfiguration, OAuthServiceOptions options = {});
    ~OAuthService() override;
    OAuthService(const OAuthService&) = delete;
    OAuthService& operator=(const OAuthService&) = delete;

    ErrorCode startLogin() override;
    void refreshIfStale() override;
    void ensureValidAccessTokenAsync() override;
    bool isIdle() override;
    bool hasValidAccessToken() override;
    ErrorCode logout(const std::string& idToken, const std::string& accessToken) override;
    void setRefreshThreshold(int64_t seconds) override;
    ErrorCode handleRedirectUri(const std::string& uri) override;
    void setTokensChangedCallback(std::function<void()> callback) override;
    bool hasStoredTokens() override;
    bool tryGetTokens(std::optional<TokenSet>& tokens) override;
    std::optional<TokenSet> getTokens() override;
    std::optional<TokenSet> takeTokens() override;
    void clearTokens() override;
    bool tryGetExpiryInfo(std::optional<ExpiryInfo>& info) override;
    bool takeTokensDroppedNotice() override;

    // Reads a token-endpoint answer; `now` stands in for a missing "issued_at". A refresh
    // passes the refresh token it holds, which an answer without "refresh_token" keeps; the
    // code exchange passes none, and such an answer is refused. `problem` receives why an
    // answer was refused, in words fit for the log.
    std::optional<TokenSet> parseTokenResponse(int64_t now, const std::string& body,
                                               const std::string* keptRefreshToken = nullptr,
                                               std::string* problem = nullptr);
    static bool isRefreshDue(Storage& storage, const Clock& clock, int64_t thresholdSeconds);
    const std::vector<OAuthSessionData>& loginSessions() const { return loginSessions_; }
    // Joins the refresh thread: after a refresh's deadline it still waits for a late answer
    // (tests).
    void waitForRefresh();

    struct RefreshAnswer;

private:
    OAuthSessionData& createLoginSession();
    ErrorCode buildLoginUrl(OAuthSessionData& session, std::string& url);
    void dropStaleSessions();
    // `cause` receives why no tokens came of the redirect, in words fit for the log; `ignored`
    // is set for a redirect of a sign-in that has already ended (no sign-in failed).
    std::optional<TokenSet> exchangeAuthorizationCode(ErrorCode& result, std::string& cause, bool& ignored);
    std::optional<std::string> requestTokenWithAuthorizationCode(const OAuthSessionData& session,
                                                                 const RedirectParameters& parameters,
                                                                 ErrorCode& result, std::string& cause);
    std::optional<UserLoginInfo> readIdTokenUser(const std::string& idToken) const;
    // Reads a token answer (as parseTokenResponse) and stores its tokens. The renewal of a
    // refresh is used whatever its store does; a new sign-in that cannot be stored yields
    // nothing, with the store's failure in `result`.
    std::optional<TokenSet> storeTokenResponse(const std::string& body, ErrorCode& result,
                                               const std::string* keptRefreshToken = nullptr,
                                               std::string* problem = nullptr);
    bool refreshTokenMarkedInvalid() const;
    bool accessTokenMarkedInvalid() const;
    bool isStoredAccessTokenValid();
    OAuthConfig currentConfig(ErrorCode* result = nullptr);
    void startAsyncRefresh();
    void runAsyncRefresh();
    std::optional<TokenSet> refreshTokens(ErrorCode& result);
    std::optional<std::string> requestTokenWithRefreshToken(const std::string& refreshToken, ErrorCode& result,
                                                            bool& rejected);
    // After the deadline of a refresh: waits for its transfer to end and stores a late answer
    // over the tokens the refresh started from (never over newer ones).
    void storeLateRefreshAnswer(RefreshAnswer& pending);
    // Called with the lock held: true (and says so) while a refresh's late answer is awaited.
    bool lateRefreshAnswerAwaited();
    void waitWhileRefreshing(std::unique_lock<std::mutex>& lock);

    Storage& storage_;
    IHttpTransfer& httpTransfer_;
    IAuthConfiguration& authConfiguration_;
    CryptoProvider& crypto_;
    ApplicationLauncher& launcher_;
    Clock& clock_;
    const JwtClaimsReader& claimsReader_;
    IOAuthConfigProvider& configProvider_;
    OAuthServiceOptions options_;
    std::function<void()> tokensChangedCallback_;
    std::vector<OAuthSessionData> loginSessions_;
    std::vector<std::string> finishedStates_;  // of the last kMaxSessions sessions a redirect used
    std::optional<std::string> lastRedirectUri_;
    std::atomic<bool> refreshInFlight_{false};
    std::atomic<bool> tokensDropped_{false};
    std::mutex stateMutex_;
    std::condition_variable refreshFinished_;
    std::thread refreshThread_;
    // The answer the refresh thread waits for, until its deadline and, when lateAnswerAwaited_,
    // after it; both guarded by stateMutex_, like stopping_ (set by the destructor).
    std::shared_ptr<RefreshAnswer> refreshAnswer_;
    bool lateAnswerAwaited_ = false;
    bool stopping_ = false;
    std::atomic<int64_t> refreshThresholdSeconds_{86400};
};

}  // namespace Tarvoline::Zelk
