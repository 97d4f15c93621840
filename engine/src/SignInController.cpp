/*
 * Keeps the engine's signed-in state and the UI state in step with the tokens held by the OAuth
 * service, and drives sign-in, sign-out and redirect URI commands. Changes pass through
 * updateLoggedInState and onTokensCleared, which write EngineState, the UI state, the session
 * listener and, when connected, the desktop application. Work that needs the OAuth service to be
 * idle, or an internet check to be answered, is posted to the deferred task queue. A redirect URI
 * stays pending from its arrival until a command or a token change clears it, so a later sign-in
 * press can route it again.
 */
#include "engine/SignInController.h"

#include "backend/AuthConfiguration.h"
#include "backend/OAuthService.h"
#include "engine/EngineState.h"
#include "engine/GuiNotifier.h"
#include "engine/InternetCheck.h"
#include "engine/RedirectUriCommandRouter.h"
#include "engine/UIStateAccessor.h"
#include "foundation/DeferredTaskQueue.h"
#include "foundation/Jwt.h"
#include "foundation/LogRecord.h"
#include "ipc/UriLogging.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

// The revocation request of the identity provider, waited for on the calling thread.
HttpResponse revokeToken(IOAuthConfigProvider& provider, IHttpTransfer& transport, const std::string& token,
                         int32_t timeoutSeconds)
{
    // A failed configuration lookup returns its error without sending any request.
    OAuthConfig config;
    if (ErrorCode result = provider.getOAuthConfig(transport, config); result.failed())
        return HttpResponse{result, "", 0};
    HttpParameters form = {{"token", token}, {"client_id", config.clientId}};
    // get() blocks the calling thread until the post ends or its timeout passes.
    return transport.postAsync(config.revocationEndpoint, form, {}, timeoutSeconds).get();
}

}  // namespace

SignInController::SignInController(EngineState& state, UIStateAccessor& uiState,
                                   const std::shared_ptr<IGuiNotifier>& guiNotifier, DeferredTaskQueue& deferredTasks,
                                   RedirectUriCommandRouter& uriRouter, IInternetCheck& internet,
                                   SignInServices services)
    : state_(state),
      uiState_(uiState),
      guiNotifier_(guiNotifier),
      deferredTasks_(deferredTasks),
      uriRouter_(uriRouter),
      internet_(internet),
      services_(services)
{
}

// Only clears tokens whose refresh token is not in JWT format; the signed-in state is not touched
// here. A failed read, or no stored tokens, leaves everything as it is.
void SignInController::checkStoredAccessToken()
{
    IOAuthService& oauth = services_.oauth;
    std::optional<TokenSet> tokens;
    if (!oauth.tryGetTokens(tokens)) {
        spdlog::error("Failed to read stored access token on initialisation");
        return;
    }
    if (!tokens)
        return;
    if (!isJwtFormat(tokens->refreshToken)) {
        spdlog::warn("1.1 Format refresh token detecting -- resetting");
        oauth.clearTokens();
    }
}

// When the tokens cannot be read now, the same update is posted to run once the OAuth service is
// idle. Stored tokens mean signed in as a single user. Nothing is written when state, name and
// email already match, so the listener hears only of real changes.
void SignInController::updateLoggedInState()
{
    IOAuthService& oauth = services_.oauth;
    std::optional<TokenSet> tokens;
    if (!oauth.tryGetTokens(tokens)) {
        deferredTasks_.post([&oauth] { return oauth.isIdle(); }, [this] { updateLoggedInState(); });
        return;
    }
    if (!tokens) {
        if (!isSignedOutAs(LoggedInState::Initial))
            onTokensCleared(LoggedInState::Initial);
        return;
    }
    const LoggedInState next = LoggedInState::LoggedInAsSingleUser;
    if (next == state_.loggedInState && tokens->userDisplayName == state_.userName &&
        tokens->userEmail == state_.userEmail)
        return;
    spdlog::info("Logged in state changed: {} -> {}", loggedInStateName(state_.loggedInState), loggedInStateName(next));
    state_.loggedInState = next;
    state_.userName = tokens->userDisplayName;
    state_.userEmail = tokens->userEmail;
    uiState_.setLoggedInState(next, UserLoginInfo{tokens->userDisplayName, tokens->userEmail});
    if (sessionChangedListener_)
        sessionChangedListener_(true);
}

bool SignInController::isSignedOutAs(LoggedInState state) const
{
    return state_.loggedInState == state && state_.userName.empty() && state_.userEmail.empty();
}

// Only the log line depends on a change. State, UI state, listener and a connected application are
// updated on every call, for example from resetAccessToken when tokens were held but the state was
// already Initial.
void SignInController::onTokensCleared(LoggedInState next)
{
    if (!isSignedOutAs(next))
        spdlog::info("Logged in state changed: {} -> {}", loggedInStateName(state_.loggedInState),
                     loggedInStateName(next));
    state_.loggedInState = next;
    state_.userName.clear();
    state_.userEmail.clear();
    uiState_.setLoggedInState(next, UserLoginInfo{});
    if (sessionChangedListener_)
        sessionChangedListener_(false);
    if (state_.guiConnected && guiNotifier_)
        guiNotifier_->notifyLoginStatusChanged(uiState_.uiState());
}

// While signInCheckPending_ is set, verifySignInAfterRefresh runs the update itself.
void SignInController::onTokensDropped()
{
    // A check after the desktop application's connect is due, and tells it with its warning.
    if (!signInCheckPending_)
        updateLoggedInState();
}

// The notifier is called without testing guiConnected, unlike in onTokensCleared.
void SignInController::onTokensChanged()
{
    if (pendingProtocolHandlerUri_) {
        spdlog::info("Clearing pending protocol handler URI after successful login");
        pendingProtocolHandlerUri_.reset();
    }
    updateLoggedInState();
    if (IGuiNotifier* gui = guiNotifier_.get()) {
        gui->notifyLoginInProgress();
        // The desktop application learns of the sign-in from the UI state, whatever it says.
        gui->notifyLoginStatusChanged(uiState_.uiState());
    }
}

// The URI is stored before routing, so commands find it pending. The signout and login commands
// clear it, and signin leaves it until a token change. An unknown command clears it after a
// failure response.
void SignInController::handleProtocolHandlerUri(const std::string& uri)
{
    spdlog::info("handle Protocol Handler URI ({})", redactUriForLog(uri));
    pendingProtocolHandlerUri_ = uri;
    if (uriRouter_.handleUri(uri))
        return;
    spdlog::warn("No protocol handler found for URI: {}", redactUriForLog(uri));
    notifyProtocolHandlerResponse(false);
    pendingProtocolHandlerUri_.reset();
}

void SignInController::registerProtocolHandlerCommands()
{
    RedirectUriCommandRouter& router = uriRouter_;
    router.registerCommand("signin", [this](const auto& segments) { onSignInCommand(segments); });
    router.registerCommand("signout", [this](const auto& segments) { onSignOutCommand(segments); });
    router.registerCommand("login", [this](const auto& segments) { onLoginCommand(segments); });
    router.registerCommand("account-linking", [this](const auto& segments) { onAccountLinkingCommand(segments); });
}

void SignInController::retryPendingProtocolHandlerUri()
{
    if (!pendingProtocolHandlerUri_)
        return;
    // Copied because the login and signout handlers reset pendingProtocolHandlerUri_ while
    // handleUri still uses the string it was given.
    std::string uri = *pendingProtocolHandlerUri_;
    spdlog::info("Retrying pending protocol handler URI: {}", redactUriForLog(uri));
    if (!uriRouter_.handleUri(uri)) {
        spdlog::warn("Failed to retry protocol handler URI: {}", redactUriForLog(uri));
        pendingProtocolHandlerUri_.reset();
    }
}

void SignInController::notifyProtocolHandlerResponse(bool success)
{
    if (IGuiNotifier* gui = guiNotifier_.get())
        gui->notifyProtocolHandlerResponse(success);
}

// When already signed in, the command reports success at once, with no network check and no
// browser.
void SignInController::onSignInCommand(const std::vector<std::string>&)
{
    if (state_.loggedInState == LoggedInState::LoggedInAsSingleUser) {
        notifyProtocolHandlerResponse(true);
        return;
    }
    startSignInTask([this](const ErrorCode& result) { notifyProtocolHandlerResponse(result.ok()); });
}

void SignInController::onSignOutCommand(const std::vector<std::string>&)
{
    onLogoutPressed(true);
    pendingProtocolHandlerUri_.reset();
    notifyProtocolHandlerResponse(true);
}

void SignInController::onLoginCommand(const std::vector<std::string>& segments)
{
    std::string redirect = segments.empty() ? std::string() : segments.back();
    const ErrorCode exchanged = services_.oauth.handleRedirectUri(redirect);
    // The browser sign-in is over whatever the exchange returned.
    browserLoginStarted_ = false;
    pendingProtocolHandlerUri_.reset();
    if (exchanged.failed())
        onBrowserSignInFailed();
    notifyProtocolHandlerResponse(exchanged.ok());
}

void SignInController::onBrowserSignInFailed()
{
    // As for a press that could not open the browser: the sign-in is over, the state unchanged.
    IGuiNotifier* gui = guiNotifier_.get();
    if (!gui)
        return;
    gui->notifyLoginPressedResponse(LoginPressedResponseMessage{false});
    gui->notifyLoginStatusChanged(uiState_.uiState());
}

void SignInController::onAccountLinkingCommand(const std::vector<std::string>&)
{
    if (sessionChangedListener_)
        sessionChangedListener_(state_.loggedInState == LoggedInState::LoggedInAsSingleUser);
    notifyProtocolHandlerResponse(true);
}

// A URI left pending by a signin command is routed again instead of starting a separate sign-in.
void SignInController::onLoginPressed()
{
    if (pendingProtocolHandlerUri_) {
        spdlog::info("Sign-in triggered with pending protocol handler URI - retrying protocol handler command");
        retryPendingProtocolHandlerUri();
        return;
    }
    startSignInTask({});
}

void SignInController::startSignInTask(std::function<void(const ErrorCode&)> done)
{
    internet_.runAfterNetworkCheck([this, done = std::move(done)](bool online) { continueSignIn(online, done); });
}

// Offline, the press ends and done gets NoInternet. A failed startLogin gets a negative press
// response. Only a successful start sets browserLoginStarted_, and done, when given, runs on every
// path.
void SignInController::continueSignIn(bool online, const std::function<void(const ErrorCode&)>& done)
{
    if (!online) {
        if (IGuiNotifier* gui = guiNotifier_.get())
            gui->notifyLoginPressDone();
        if (done)
            done(makeZelkError(ZelkErrorCode::NoInternet));
        return;
    }
    ErrorCode result = services_.oauth.startLogin();
    if (result.failed()) {
        if (IGuiNotifier* gui = guiNotifier_.get())
            gui->notifyLoginPressedResponse(LoginPressedResponseMessage{false});
        logRecord(spdlog::level::err, "{}", result);
        if (done)
            done(result);
        return;
    }
    browserLoginStarted_ = true;
    if (done)
        done(result);
}

void SignInController::onLogoutPressed(bool) { resetAccessToken(); }

void SignInController::resetAccessToken()
{
    spdlog::info("Resetting access token");
    // endIdentityProviderSession always runs, as the left operand. The state is cleared when it
    // found tokens or when the state is not already signed out. The logout response is sent either
    // way, with value true.
    const bool hadSession = endIdentityProviderSession() || !isSignedOutAs(LoggedInState::Initial);
    if (hadSession)
        onTokensCleared(LoggedInState::Initial);
    if (IGuiNotifier* gui = guiNotifier_.get()) {
        LogoutResponseMessage message;
        message.uiState = uiState_.uiState();
        message.value = true;
        gui->notifyLogoutResponse(message);
    }
}

// takeTokens removes the tokens first. Logout runs only with an access token and revocation only
// with a refresh token, both waited for here. Returns whether any tokens were held.
bool SignInController::endIdentityProviderSession()
{
    IOAuthService& oauth = services_.oauth;
    std::optional<TokenSet> tokens = oauth.takeTokens();
    if (!tokens)
        return false;
    if (!tokens->accessToken.empty()) {
        spdlog::info("Logging out at the identity provider");
        oauth.logout(tokens->idToken, tokens->accessToken);
    }
    if (!tokens->refreshToken.empty())
        revokeRefreshToken(tokens->refreshToken);
    return true;
}

void SignInController::revokeRefreshToken(const std::string& refreshToken)
{
    HttpResponse answer = revokeToken(services_.oauthConfig, services_.http, refreshToken, services_.revocationSeconds);
    if (answer.result.failed())
        logRecord(spdlog::level::warn, "Revoking the refresh token did not succeed: {}", answer.result);
}

// Drops the stored internet state and refreshes stale tokens. signInCheckPending_ holds off
// onTokensDropped until the service is idle and verifySignInAfterRefresh runs.
void SignInController::refreshTokensOnGuiConnect()
{
    internet_.forgetInternetState();
    IOAuthService& oauth = services_.oauth;
    oauth.refreshIfStale();
    signInCheckPending_ = true;
    deferredTasks_.post([&oauth] { return oauth.isIdle(); }, [this] { verifySignInAfterRefresh(); });
}

void SignInController::verifySignInAfterRefresh()
{
    signInCheckPending_ = false;
    // A state that says signed in, with no stored tokens left after the refresh, is reset to
    // Initial, which forces a new sign-in.
    if (state_.loggedInState == LoggedInState::LoggedInAsSingleUser && !services_.oauth.hasStoredTokens()) {
        spdlog::warn("Invalid refresh token detected -- resetting to Initial state to force sign in");
        onTokensCleared(LoggedInState::Initial);
    } else {
        updateLoggedInState();
    }
    // The deferred queue polls the future with a zero wait and applies the result only once it is
    // ready; each lambda holds its own copy of the shared_future.
    std::shared_future<bool> answer = services_.http.checkInternetConnection();
    deferredTasks_.post([answer] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                        [this, answer] { internet_.applyInternetCheckResult(answer.get()); });
}

// Unlike a logout, this ends in TokensExpired and makes no identity provider call.
void SignInController::expireSessionTokens()
{
    services_.oauth.clearTokens();
    onTokensCleared(LoggedInState::TokensExpired);
}

void SignInController::onOAuthScopeChanged()
{
    spdlog::warn("Session tokens expired due to insufficient privileges (OAuth scope changed) - user must perform "
                 "full re-login");
    IOAuthService& oauth = services_.oauth;
    deferredTasks_.post([&oauth] { return oauth.isIdle(); }, [this] { expireSessionTokens(); });
}

}  // namespace Tarvoline::Zelk
