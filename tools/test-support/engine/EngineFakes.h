#pragma once

// Recording stand-ins for the engine's injected interfaces.

#include "backend/HttpTransfer.h"
#include "engine/ServiceListeners.h"
#include "foundation/Crypto.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <future>
#include <sstream>
#include <optional>
#include <utility>
#include <limits>
#include <memory>
#include <vector>

namespace Tarvoline::Zelk::TestSupport {

class FakeHttpTransfer : public IHttpTransfer {
public:
    int initCalls = 0;
    ErrorCode initResult;  // what init answers
    // Shared, so a test can count after the transfer is gone.
    std::shared_ptr<int> shutdownCalls = std::make_shared<int>(0);
    std::shared_future<bool> internetAnswer;

    ErrorCode init(const std::string&, int32_t) override
    {
        ++initCalls;
        return initResult;
    }
    void shutdown() override { ++*shutdownCalls; }
    // Every request fails at once, as with no backend at all.
    void request(HttpRequest, Completion completion) override
    {
        completion(HttpDownloadResponse{makeZelkError(ZelkErrorCode::HttpFailure), {}, 0});
    }
    std::shared_future<bool> checkInternetConnection() override { return internetAnswer; }
    void setTlsRevocationSoftFail(bool) override { }
};

class CountingCryptoProvider : public CryptoProvider {
public:
    int initialiseCalls = 0;
    int shutdownCalls = 0;
    ErrorCode initialiseResult;  // what initialise answers
    ErrorCode initialise() override
    {
        ++initialiseCalls;
        return initialiseResult;
    }
    void shutdown() override { ++shutdownCalls; }
    Sha256Digest sha256(const std::string&) override { return {}; }
};

// An update helper that is never told anything.
class NoUpdateHelper : public IUpdateHelperNotifier {
public:
    void notifyShutdownForInstallationCancelled() override { }
};

}  // namespace Tarvoline::Zelk::TestSupport

#include "engine/EngineContext.h"
#include "backend/IOAuthService.h"

namespace Tarvoline::Zelk::TestSupport {

// An OAuth service whose stored tokens, expiry information and refresh state the test sets.
// While `refreshing` is set a refresh is in flight: the try-readers answer false and the service
// is not idle.
class ScriptedOAuthService : public IOAuthService {
public:
    std::optional<TokenSet> tokens;
    std::optional<ExpiryInfo> expiry;
    bool refreshing = false;
    int refreshRequests = 0;
    // What a refresh request does besides being counted; by default nothing.
    std::function<void(ScriptedOAuthService&)> onRefreshRequest;
    // The engine core's tokens-changed callback, as it set it.
    std::function<void()> tokensChanged;

    ErrorCode startLogin() override { return {}; }
    void refreshIfStale() override { }
    void ensureValidAccessTokenAsync() override
    {
        ++refreshRequests;
        if (onRefreshRequest)
            onRefreshRequest(*this);
    }
    bool isIdle() override { return !refreshing; }
    bool hasValidAccessToken() override { return tokens.has_value(); }
    ErrorCode logout(const std::string&, const std::string&) override { return {}; }
    void setRefreshThreshold(int64_t) override { }
    ErrorCode handleRedirectUri(const std::string&) override { return {}; }
    void setTokensChangedCallback(std::function<void()> callback) override { tokensChanged = std::move(callback); }
    bool hasStoredTokens() override { return tokens.has_value(); }
    bool tryGetTokens(std::optional<TokenSet>& out) override
    {
        if (refreshing)
            return false;
        out = tokens;
        return true;
    }
    std::optional<TokenSet> getTokens() override { return tokens; }
    std::optional<TokenSet> takeTokens() override { return std::exchange(tokens, std::nullopt); }
    void clearTokens() override { tokens.reset(); }
    bool takeTokensDroppedNotice() override { return false; }
    bool tryGetExpiryInfo(std::optional<ExpiryInfo>& info) override
    {
        if (refreshing)
            return false;
        info = expiry;
        return true;
    }

    // Stored tokens with this access token.
    void signInWith(const std::string& accessToken)
    {
        TokenSet set;
        set.accessToken = accessToken;
        set.refreshToken = "refresh";
        set.expiresAt = std::numeric_limits<int64_t>::max();
        tokens = set;
    }
};

// An engine context on a fake transfer, the given crypto provider and a scripted OAuth
// service; the out pointers name the fakes it holds.
inline std::unique_ptr<EngineContext> makeFakeEngineContext(Clock& clock, CryptoProvider& crypto,
                                                            ScriptedOAuthService*& oauth,
                                                            FakeHttpTransfer** transfer = nullptr)
{
    EngineContextParts parts;
    auto fake = std::make_unique<FakeHttpTransfer>();
    if (transfer)
        *transfer = fake.get();
    parts.httpTransfer = std::move(fake);
    parts.cryptoProvider = &crypto;
    auto scripted = std::make_unique<ScriptedOAuthService>();
    oauth = scripted.get();
    parts.oauthService = std::move(scripted);
    return std::make_unique<EngineContext>(clock, std::move(parts));
}

}  // namespace Tarvoline::Zelk::TestSupport
