#pragma once

#include "foundation/ErrorCode.h"
#include "ipc/UiStatePayloads.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

class DeferredTaskQueue;
class IGuiNotifier;
class IHttpTransfer;
class IInternetCheck;
class IOAuthConfigProvider;
class IOAuthService;
class RedirectUriCommandRouter;
class UIStateAccessor;
struct EngineState;

// The services of the sign-in, all longer-lived than the controller.
struct SignInServices {
    IOAuthService& oauth;
    IHttpTransfer& http;
    IOAuthConfigProvider& oauthConfig;  // the revocation endpoint
    int32_t revocationSeconds;  // how long a sign-out waits for the revocation's answer
};

// The user's session: sign-in through the browser, sign-out (ending the identity provider's
// session and revoking the refresh token), the URL-scheme commands that drive both, and the
// signed-in state the engine core shows. Runs on the engine thread, and waits for the OAuth
// service and the network only through the deferred tasks it is given.
//
// The signed-in state, name and e-mail are the engine state's; this controller is what changes
// them (and the UI state's copy). The GUI link may be empty; every notice is skipped then.
// Everything handed to the constructor outlives the controller. Each URL-scheme command answers the desktop application exactly once
// (protocolHandlerResponse). A URI that arrives before the user signed in is kept, and retried
// when the user presses sign-in, until a sign-in succeeds.
class SignInController {
public:
    SignInController(EngineState& state, UIStateAccessor& uiState, const std::shared_ptr<IGuiNotifier>& guiNotifier,
                     DeferredTaskQueue& deferredTasks, RedirectUriCommandRouter& uriRouter, IInternetCheck& internet,
                     SignInServices services);
    SignInController(const SignInController&) = delete;
    SignInController& operator=(const SignInController&) = delete;

    // At start: a stored token of the old format is dropped, so the user signs in again.
    void checkStoredAccessToken();
    // Reads the tokens and sets the signed-in state from them; when the OAuth service is busy,
    // again once it is idle.
    void updateLoggedInState();
    // The OAuth service stored or cleared tokens.
    void onTokensChanged();

    void registerProtocolHandlerCommands();
    void handleProtocolHandlerUri(const std::string& uri);
    void retryPendingProtocolHandlerUri();
    const std::optional<std::string>& pendingProtocolHandlerUri() const { return pendingProtocolHandlerUri_; }

    void onLoginPressed();
    // After the network check: opens the browser's sign-in; `done` hears how that went.
    void startSignInTask(std::function<void(const ErrorCode&)> done);
    // The local tokens go whatever the identity provider answers.
    void onLogoutPressed(bool clearAll);
    // True from the browser's sign-in until its redirect came back (the engine stays longer).
    bool browserLoginStarted() const { return browserLoginStarted_; }

    // The desktop application connected: stale tokens are refreshed, then the state is checked.
    void refreshTokensOnGuiConnect();
    // The backend rejected the tokens' scope: the session ends once the OAuth service is idle.
    void onOAuthScopeChanged();
    // A refresh the provider refused dropped the tokens on the refresh thread.
    void onTokensDropped();
    void setSessionChangedListener(std::function<void(bool)> listener)
    {
        sessionChangedListener_ = std::move(listener);
    }

private:
    void continueSignIn(bool online, const std::function<void(const ErrorCode&)>& done);
    // Every road that drops the tokens (a refresh the provider refused, a changed scope,
    // sign-out) ends here: state, UI state, the runtime clients' sessionChanged and the
    // desktop application's loginStatusChanged all say signed out; the change is logged once.
    void onTokensCleared(LoggedInState state);
    bool isSignedOutAs(LoggedInState state) const;
    // A browser sign-in whose redirect brought no tokens: the desktop application learns that
    // the sign-in is over.
    void onBrowserSignInFailed();
    void resetAccessToken();
    // True when there were tokens to end.
    bool endIdentityProviderSession();
    void revokeRefreshToken(const std::string& refreshToken);
    void verifySignInAfterRefresh();
    void expireSessionTokens();
    void onSignInCommand(const std::vector<std::string>& segments);
    void onSignOutCommand(const std::vector<std::string>& segments);
    void onLoginCommand(const std::vector<std::string>& segments);
    void onAccountLinkingCommand(const std::vector<std::string>& segments);
    void notifyProtocolHandlerResponse(bool success);

    EngineState& state_;
    UIStateAccessor& uiState_;
    const std::shared_ptr<IGuiNotifier>& guiNotifier_;
    DeferredTaskQueue& deferredTasks_;
    RedirectUriCommandRouter& uriRouter_;
    IInternetCheck& internet_;
    SignInServices services_;
    bool browserLoginStarted_ = false;
    // From the desktop application's connect until its check after the refresh has run.
    bool signInCheckPending_ = false;
    std::optional<std::string> pendingProtocolHandlerUri_;
    std::function<void(bool)> sessionChangedListener_;
};

}  // namespace Tarvoline::Zelk
