/*
 * Recording fakes for the engine's injected interfaces, which a test builds, hands to the code
 * under test and then inspects through their public counters and fields. The HTTP transfer answers
 * every get, post and download at once with an HttpFailure and returns a test-set future for the
 * internet check. The crypto provider counts its lifecycle calls, and the GUI notifier counts or
 * records three kinds of notification. The scripted OAuth service keeps its tokens, expiry and
 * refresh flag in public fields, so a test changes its state between calls of the code under test.
 */
#pragma once

// Recording stand-ins for the engine's injected interfaces.

#include "backend/HttpTransfer.h"
#include "engine/GuiNotifier.h"
#include "foundation/Crypto.h"
#include "ipc/UiStatePayloads.h"

#include <future>
#include <optional>
#include <utility>
#include <memory>
#include <vector>

namespace Tarvoline::Zelk::TestSupport {

// Every get, post and download returns a future whose promise was already fulfilled, so a caller
// that waits on it returns at once and nothing touches the network.
class FakeHttpTransfer : public IHttpTransfer {
public:
    // Both init overloads count here, so a test cannot tell which one was called.
    int initCalls = 0;
    // Shared, so a test can count after the transfer is gone.
    std::shared_ptr<int> shutdownCalls = std::make_shared<int>(0);
    // Returned unchanged by checkInternetConnection. A default-constructed shared_future is not
    // valid, so a test assigns one, for example from a promise, before the code under test waits
    // on the answer.
    std::shared_future<bool> internetAnswer;

    ErrorCode init(const std::string&) override
    {
        ++initCalls;
        return {};
    }
    ErrorCode init(const std::string&, int32_t) override
    {
        ++initCalls;
        return {};
    }
    ErrorCode shutdown() override
    {
        ++*shutdownCalls;
        return {};
    }
    // Both get overloads and both post overloads share failedResponse, so no request can succeed
    // through this fake.
    std::future<HttpResponse> getAsync(const std::string&) override { return failedResponse(); }
    std::future<HttpResponse> getAsync(const std::string&, const HttpParameters&, const HttpParameters&) override
    {
        return failedResponse();
    }
    std::future<HttpDownloadResponse> downloadAsync(const std::string&) override
    {
        std::promise<HttpDownloadResponse> p;
        // The download fails with HttpFailure, and its other two fields are left empty and 0.
        p.set_value(HttpDownloadResponse{makeZelkError(ZelkErrorCode::HttpFailure), {}, 0});
        return p.get_future();
    }
    std::future<HttpResponse> postAsync(const std::string&, const HttpParameters&, const HttpParameters&) override
    {
        return failedResponse();
    }
    std::shared_future<bool> checkInternetConnection() override { return internetAnswer; }
    void setTlsRevocationSoftFail(bool) override {}
    // Returns the text unchanged, so any address the code under test builds holds the raw values.
    std::string urlEncode(const std::string& text) override { return text; }
    std::future<HttpResponse> getAsync(const std::string&, const HttpParameters&, const HttpParameters&,
                                       int32_t) override
    {
        return failedResponse();
    }
    std::future<HttpResponse> postAsync(const std::string&, const HttpParameters&, const HttpParameters&,
                                        int32_t) override
    {
        return failedResponse();
    }

private:
    // The value is set before get_future is called, so the returned future is ready: HttpFailure,
    // an empty body and 0 as the third field.
    static std::future<HttpResponse> failedResponse()
    {
        std::promise<HttpResponse> p;
        p.set_value(HttpResponse{makeZelkError(ZelkErrorCode::HttpFailure), "", 0});
        return p.get_future();
    }
};

// Counts initialise and shutdown separately, and both always succeed. sha256 returns a
// value-initialised digest, so every input hashes to the same value.
class CountingCryptoProvider : public CryptoProvider {
public:
    int initialiseCalls = 0;
    int shutdownCalls = 0;
    ErrorCode initialise() override
    {
        ++initialiseCalls;
        return {};
    }
    ErrorCode shutdown() override
    {
        ++shutdownCalls;
        return {};
    }
    Sha256Digest sha256(const std::string&) override { return {}; }
};

// Only the login-in-progress, login-status and internet-status notifications leave a trace. Every
// other method succeeds with a default ErrorCode.
class RecordingGuiNotifier : public IGuiNotifier {
public:
    std::vector<bool> internetStatus;
    int loginInProgress = 0;
    int loginStatusChanged = 0;

    ErrorCode notifyNotificationState(const NotificationsState&) override { return {}; }
    ErrorCode launchActivationManager(const GuiLaunchOptions&) override { return {}; }
    ErrorCode launchActivationManagerAndWait(const GuiLaunchOptions&, const bool&) override { return {}; }
    ErrorCode notifyLogoutResponse(const LogoutResponseMessage&) override { return {}; }
    ErrorCode notifyLoginInProgress() override
    {
        ++loginInProgress;
        return {};
    }
    ErrorCode notifyLoginStatusChanged(const LicenseEngineUIState&) override
    {
        ++loginStatusChanged;
        return {};
    }
    ErrorCode notifyInternetStatus(const InternetStatusMessage& message) override
    {
        // One entry per notification, in call order, so a test can check the sequence of connected
        // and disconnected reports.
        internetStatus.push_back(message.internetConnected);
        return {};
    }
    ErrorCode notifyComputerNameChanged(const ComputerName&) override { return {}; }
    ErrorCode notifyLoginPressDone() override { return {}; }
    ErrorCode notifyLoginPressedResponse(const LoginPressedResponseMessage&) override { return {}; }
    ErrorCode notifyProtocolHandlerResponse(bool) override { return {}; }
    ErrorCode notifyConnectResponse(const LicenseEngineUIState&) override { return {}; }
};

}  // namespace Tarvoline::Zelk::TestSupport

#include "engine/IOAuthService.h"

namespace Tarvoline::Zelk::TestSupport {

// An OAuth service whose stored tokens, expiry information and refresh state the test sets.
// While `refreshing` is set a refresh is in flight: the try-readers answer false and the service
// is not idle.
class ScriptedOAuthService : public IOAuthService {
public:
    // Both hasValidAccessToken and hasStoredTokens check only that a set is present, so any stored
    // set counts as valid whatever its contents or expiry.
    std::optional<TokenSet> tokens;
    std::optional<ExpiryInfo> expiry;
    bool refreshing = false;
    int refreshRequests = 0;
    // What a refresh request does besides being counted; by default nothing.
    std::function<void(ScriptedOAuthService&)> onRefreshRequest;

    ErrorCode startLogin() override { return {}; }
    void refreshIfStale() override {}
    // The request is counted first, and then the hook runs synchronously inside the call. A hook
    // that sets `refreshing` makes the refresh look in flight to later calls; without a hook the
    // state stays as it is.
    void ensureValidAccessTokenAsync() override
    {
        ++refreshRequests;
        if (onRefreshRequest)
            onRefreshRequest(*this);
    }
    bool isIdle() override { return !refreshing; }
    bool hasValidAccessToken() override { return tokens.has_value(); }
    ErrorCode logout(const std::string&, const std::string&) override { return {}; }
    void setRefreshThreshold(int64_t) override {}
    void handleRedirectUri(const std::string&) override {}
    void setTokensChangedCallback(std::function<void()>) override {}
    bool hasStoredTokens() override { return tokens.has_value(); }
    // While refreshing, this returns false and leaves `out` unchanged. Otherwise it copies the
    // stored set, which may be empty, and reports success.
    bool tryGetTokens(std::optional<TokenSet>& out) override
    {
        if (refreshing)
            return false;
        out = tokens;
        return true;
    }
    std::optional<TokenSet> getTokens() override { return tokens; }
    // Moves the set out and leaves none behind, so hasStoredTokens and getTokens see nothing
    // afterwards.
    std::optional<TokenSet> takeTokens() override { return std::exchange(tokens, std::nullopt); }
    void clearTokens() override { tokens.reset(); }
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
        // Replaces the whole set: the access token comes from the argument, the refresh token is
        // the fixed "refresh", and every other field is default.
        TokenSet set;
        set.accessToken = accessToken;
        set.refreshToken = "refresh";
        tokens = set;
    }
};

}  // namespace Tarvoline::Zelk::TestSupport
