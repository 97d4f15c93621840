#include "engine/EngineCore.h"

#include "backend/ApplyDeveloperOverrides.h"
#include "engine/ClientManager.h"
#include "engine/EngineContext.h"
#include "engine/GuiNotifier.h"
#include "backend/OAuthService.h"
#include "foundation/Jwt.h"
#include "foundation/Logging.h"
#include "foundation/SystemInfo.h"
#include "ipc/UriLogging.h"

#include <spdlog/spdlog.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <vector>

namespace Tarvoline::Zelk {

namespace {

std::string userNameOf(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result)
        return result->pw_name;
    return std::to_string(uid);
}

std::string groupNameOf(gid_t gid)
{
    std::vector<char> buffer(16384);
    group entry{};
    group* result = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &result) == 0 && result)
        return result->gr_name;
    return std::to_string(gid);
}

// "drwxrwxrwt" for a folder with mode 1777.
std::string modeText(mode_t mode)
{
    std::string text = S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char* letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        text += (mode & (0400 >> i)) ? letters[i] : '-';
    auto special = [&](int index, mode_t bit, char withExecute, char withoutExecute) {
        if (mode & bit)
            text[index] = text[index] == 'x' ? withExecute : withoutExecute;
    };
    special(3, S_ISUID, 's', 'S');
    special(6, S_ISGID, 's', 'S');
    special(9, S_ISVTX, 't', 'T');
    return text;
}

}  // namespace

EngineCore::EngineCore(EngineContext& context, IUpdateHelperNotifier& updateHelperNotifier)
    : updateHelperNotifier_(updateHelperNotifier), context_(context)
{
    steadyNow_ = steadyNowNanoseconds;
}

EngineCore::~EngineCore()
{
    // The settings in use go back to settings.json at every orderly end. Not when the file was
    // rejected at start, nor when it was never read (a start that failed earlier): writing the
    // defaults over it would destroy the user's file.
    if (settingsLoaded_ && !context_.storage().settingsRejected())
        storeSettings();
    context_.httpTransfer().shutdown();
}

ErrorCode EngineCore::initialise()
{
    EngineSettings settings;
    std::string text;
    if (context_.storage().readSettings(text).failed()) {
        spdlog::error("Failed to load settings. Using default settings.");
    } else if (auto parsed = parseEngineSettings(text)) {
        settings = *parsed;
    } else {
        spdlog::warn("settings.json could not be parsed. Using default settings.");
        context_.storage().markSettingsRejected();
    }
    if (auto json = settings.toJson(); json && json->is_object())
        spdlog::info("Effective Dudever Aduriz settings:\n{}", json->dump(2));
    applySettings(settings);
    settingsLoaded_ = true;

    IHttpTransfer& transfer = context_.httpTransfer();
    transfer.setTlsRevocationSoftFail(engineSettings_.tlsRevocationForceSoftFail);
    ErrorCode storageResult = context_.storage().initialise(engineSettings_.environmentType);

    if (ErrorCode result = transfer.init("TarvolineLicenseEngine", engineSettings_.networkCheckOperationTimeoutSeconds);
        result.failed()) {
        spdlog::error("Failed to initialise curl. {}", result.toString());
        return result;
    }
    if (ErrorCode result = context_.cryptoProvider().initialise(); result.failed()) {
        spdlog::error("Failed to initialise crypto. {}", result.toString());
        return result;
    }
    if (StartupHook* hook = context_.startupHook())
        hook->run();
    logTemporaryFolderPermissions();

    IOAuthService& oauth = context_.oauthService();
    oauth.setRefreshThreshold(static_cast<int64_t>(engineSettings_.asyncTokenRefreshThresholdMinutes) * 60);
    checkStoredAccessToken();

    if (storageResult.failed()) {
        spdlog::error("Failed to initialise from JSON Cache. Deleting JSON Cache to recover...");
        if (ErrorCode reset = context_.storage().resetJsonCache(); reset.failed()) {
            spdlog::error("Failed to delete corrupted JSON Cache");
            return reset;
        }
    }

    oauth.setTokensChangedCallback([this] { onTokensChanged(); });
    registerProtocolHandlerCommands();
    initialiseComputerName();
    oauth.refreshIfStale();
    return {};
}

void EngineCore::applySettings(const EngineSettings& settings)
{
    engineSettings_ = settings;

    std::string diagText;
    if (context_.storage().readDiagSettings(diagText).ok()) {
        if (auto diag = parseDiagSettings(diagText))
            diagSettings_ = *diag;
    }
    // A developer build may point the engine at a local stand-in of the backend; this runs
    // before any request goes out.
    applyDeveloperOverrides(loadDeveloperOverrides(context_.storage()),
                            dynamic_cast<LibCurlTransfer*>(&context_.httpTransfer()), context_.authConfiguration());
    if (engineSettings_.enableDebugLog)
        enableDebugLogLevel();
    if (engineSettings_.environmentType != EnvironmentType::Production)
        spdlog::info("Setting up environment: {}", environmentTypeToString(engineSettings_.environmentType));
    context_.authConfiguration().setEnvironment(engineSettings_.environmentType);
    uiState_.setEnvironmentType(static_cast<int32_t>(engineSettings_.environmentType));
    if (diagSettings_.waitForDebuggerTLE) {
        spdlog::info("Waiting for debugger...");
        waitForDebugger();
        spdlog::info("Waiting for debugger...DONE");
    }
}

void EngineCore::storeSettings()
{
    if (auto json = engineSettings_.toJson(); json && json->is_object())
        context_.storage().storeSettings(json->dump());
}

int32_t EngineCore::keepAlivePeriodSeconds() const
{
    return browserLoginStarted_ ? engineSettings_.keepAliveAfterBrowserLoginSeconds
                                : engineSettings_.exitPeriodKeepAlive;
}

void EngineCore::logTemporaryFolderPermissions()
{
    const char* path = "/tmp";
    struct stat info {};
    if (::lstat(path, &info) != 0) {
        spdlog::error("File permission for /tmp could not be read.");
        return;
    }
    spdlog::info("File permissions for /tmp\n{} {} {} {}", modeText(info.st_mode), userNameOf(info.st_uid),
                 groupNameOf(info.st_gid), path);
}

void EngineCore::checkStoredAccessToken()
{
    IOAuthService& oauth = context_.oauthService();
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

ComputerName EngineCore::currentComputerName() const
{
    ComputerName name;
    const std::string& override = engineSettings_.overriddenHumanReadableComputerName;
    if (!override.empty())
        name.set(override, true);
    else
        name.set(systemInfo().computerName, false);
    return name;
}

void EngineCore::initialiseComputerName()
{
    ComputerName name = currentComputerName();
    if (name.isOverridden && name.value != engineSettings_.overriddenHumanReadableComputerName) {
        engineSettings_.overriddenHumanReadableComputerName = name.value;
        storeSettings();
    }
    uiState_.setComputerName(name);
    updateLoggedInState();
}

void EngineCore::updateLoggedInState()
{
    IOAuthService& oauth = context_.oauthService();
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
    if (next == engineState_.loggedInState && tokens->userDisplayName == engineState_.userName &&
        tokens->userEmail == engineState_.userEmail)
        return;
    spdlog::info("Logged in state changed: {} -> {}", loggedInStateName(engineState_.loggedInState),
                 loggedInStateName(next));
    engineState_.loggedInState = next;
    engineState_.userName = tokens->userDisplayName;
    engineState_.userEmail = tokens->userEmail;
    uiState_.setLoggedInState(next, UserLoginInfo{tokens->userDisplayName, tokens->userEmail});
    if (sessionChangedListener_)
        sessionChangedListener_(true);
}

bool EngineCore::isSignedOutAs(LoggedInState state) const
{
    return engineState_.loggedInState == state && engineState_.userName.empty() && engineState_.userEmail.empty();
}

void EngineCore::onTokensCleared(LoggedInState state)
{
    if (!isSignedOutAs(state))
        spdlog::info("Logged in state changed: {} -> {}", loggedInStateName(engineState_.loggedInState),
                     loggedInStateName(state));
    engineState_.loggedInState = state;
    engineState_.userName.clear();
    engineState_.userEmail.clear();
    uiState_.setLoggedInState(state, UserLoginInfo{});
    if (sessionChangedListener_)
        sessionChangedListener_(false);
    if (engineState_.guiConnected && guiNotifier_)
        guiNotifier_->notifyLoginStatusChanged(uiState_.uiState());
}

void EngineCore::onTokensChanged()
{
    if (pendingProtocolHandlerUri_) {
        spdlog::info("Clearing pending protocol handler URI after successful login");
        pendingProtocolHandlerUri_.reset();
    }
    updateLoggedInState();
    if (guiNotifier_) {
        guiNotifier_->notifyLoginInProgress();
        // The desktop application learns of the sign-in from the UI state, whatever it says.
        guiNotifier_->notifyLoginStatusChanged(uiState_.uiState());
    }
}

void EngineCore::runAfterNetworkCheck(std::function<void(bool)> callback)
{
    std::shared_future<bool> answer = context_.httpTransfer().checkInternetConnection();
    deferredTasks_.post(
        [answer] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        [this, answer, callback = std::move(callback)] {
            bool online = answer.get();
            if (online != uiState_.uiState().coreState.hasInternet)
                uiState_.setHasInternet(online);
            setInternetAvailable(online);
            if (callback)
                callback(online);
        });
}

void EngineCore::setInternetAvailable(bool online)
{
    int32_t next = online ? 1 : 2;
    if (internetState_ == next) {
        // A repeated report only forgets the state, so the next report reaches the GUI again.
        internetState_ = 0;
        return;
    }
    internetState_ = next;
    if (guiNotifier_)
        guiNotifier_->notifyInternetStatus(InternetStatusMessage{online});
}

void EngineCore::tick(const std::function<void()>& callback)
{
    if (callback)
        callback();
    deferredTasks_.runReady();
    // A refresh the provider refused dropped the tokens on the refresh thread; whoever waited
    // for it has had its answer in the pass above, the state follows in the same pass. A check
    // after the desktop application's connect is due then too, and tells it with its warning.
    if (context_.oauthService().takeTokensDroppedNotice() && !signInCheckPending_)
        updateLoggedInState();
}

bool EngineCore::mayExit(const std::function<void()>& shutdownDone)
{
    advanceShutdownRequest(shutdownDone);
    // A request that only holders of its module blocked when the GUI quit waits out its grace:
    // ending now would cancel it before the module had the time to become free.
    const bool graceRunning = shutdownRequest_.pending && shutdownRequest_.guiGoneGraceEnd.has_value();
    return !graceRunning && !guiLaunchPending() && !engineState_.clientsConnected && !engineState_.guiConnected &&
           context_.oauthService().isIdle();
}

void EngineCore::setExitRequestedCallback(std::function<void()> callback)
{
    exitRequestedCallback_ = std::move(callback);
}

// --- URL-scheme commands ---

void EngineCore::handleProtocolHandlerUri(const std::string& uri)
{
    spdlog::info("handle Protocol Handler URI ({})", redactUriForLog(uri));
    pendingProtocolHandlerUri_ = uri;
    if (uriRouter_.handleUri(uri))
        return;
    spdlog::warn("No protocol handler found for URI: {}", redactUriForLog(uri));
    notifyProtocolHandlerResponse(false);
    pendingProtocolHandlerUri_.reset();
}

void EngineCore::registerProtocolHandlerCommands()
{
    uriRouter_.registerCommand("signin", [this](const auto& segments) { onSignInCommand(segments); });
    uriRouter_.registerCommand("signout", [this](const auto& segments) { onSignOutCommand(segments); });
    uriRouter_.registerCommand("login", [this](const auto& segments) { onLoginCommand(segments); });
    uriRouter_.registerCommand("account-linking", [this](const auto& segments) { onAccountLinkingCommand(segments); });
}

void EngineCore::retryPendingProtocolHandlerUri()
{
    if (!pendingProtocolHandlerUri_)
        return;
    std::string uri = *pendingProtocolHandlerUri_;
    spdlog::info("Retrying pending protocol handler URI: {}", redactUriForLog(uri));
    if (!uriRouter_.handleUri(uri)) {
        spdlog::warn("Failed to retry protocol handler URI: {}", redactUriForLog(uri));
        pendingProtocolHandlerUri_.reset();
    }
}

void EngineCore::notifyProtocolHandlerResponse(bool success)
{
    if (guiNotifier_)
        guiNotifier_->notifyProtocolHandlerResponse(success);
}

void EngineCore::onSignInCommand(const std::vector<std::string>&)
{
    if (engineState_.loggedInState == LoggedInState::LoggedInAsSingleUser) {
        notifyProtocolHandlerResponse(true);
        return;
    }
    startSignInTask([this](const ErrorCode& result) { notifyProtocolHandlerResponse(result.ok()); });
}

void EngineCore::onSignOutCommand(const std::vector<std::string>&)
{
    const bool signedOut = onLogoutPressed(true).ok();
    if (signedOut)
        pendingProtocolHandlerUri_.reset();
    notifyProtocolHandlerResponse(signedOut);
}

void EngineCore::onLoginCommand(const std::vector<std::string>& segments)
{
    std::string redirect = segments.empty() ? std::string() : segments.back();
    const ErrorCode exchanged = context_.oauthService().handleRedirectUri(redirect);
    browserLoginStarted_ = false;
    pendingProtocolHandlerUri_.reset();
    if (exchanged.failed())
        onBrowserSignInFailed();
    notifyProtocolHandlerResponse(exchanged.ok());
}

void EngineCore::onBrowserSignInFailed()
{
    // As for a press that could not open the browser: the sign-in is over, the state unchanged.
    if (!guiNotifier_)
        return;
    guiNotifier_->notifyLoginPressedResponse(LoginPressedResponseMessage{false});
    guiNotifier_->notifyLoginStatusChanged(uiState_.uiState());
}

void EngineCore::onAccountLinkingCommand(const std::vector<std::string>&)
{
    if (sessionChangedListener_)
        sessionChangedListener_(engineState_.loggedInState == LoggedInState::LoggedInAsSingleUser);
    notifyProtocolHandlerResponse(true);
}

// --- Sign-in and sign-out ---

void EngineCore::onLoginPressed()
{
    if (pendingProtocolHandlerUri_) {
        spdlog::info("Sign-in triggered with pending protocol handler URI - retrying protocol handler command");
        retryPendingProtocolHandlerUri();
        return;
    }
    startSignInTask({});
}

void EngineCore::startSignInTask(std::function<void(const ErrorCode&)> done)
{
    runAfterNetworkCheck([this, done = std::move(done)](bool online) { continueSignIn(online, done); });
}

void EngineCore::continueSignIn(bool online, const std::function<void(const ErrorCode&)>& done)
{
    if (!online) {
        if (guiNotifier_)
            guiNotifier_->notifyLoginPressDone();
        if (done)
            done(makeZelkError(ZelkErrorCode::NoInternet));
        return;
    }
    ErrorCode result = context_.oauthService().startLogin();
    if (result.failed()) {
        if (guiNotifier_)
            guiNotifier_->notifyLoginPressedResponse(LoginPressedResponseMessage{false});
        spdlog::error("{}", result.toString());
        if (done)
            done(result);
        return;
    }
    browserLoginStarted_ = true;
    if (done)
        done(result);
}

ErrorCode EngineCore::onLogoutPressed(bool)
{
    resetAccessToken();
    return {};
}

void EngineCore::resetAccessToken()
{
    spdlog::info("Resetting access token");
    const bool hadSession = endIdentityProviderSession() || !isSignedOutAs(LoggedInState::Initial);
    if (hadSession)
        onTokensCleared(LoggedInState::Initial);
    if (guiNotifier_) {
        LogoutResponseMessage message;
        message.uiState = uiState_.uiState();
        message.value = true;
        guiNotifier_->notifyLogoutResponse(message);
    }
}

bool EngineCore::endIdentityProviderSession()
{
    IOAuthService& oauth = context_.oauthService();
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

namespace {
HttpResponse revokeToken(IOAuthConfigProvider& provider, IHttpTransfer& transport, const std::string& token,
                         int32_t timeoutSeconds)
{
    OAuthConfig config;
    if (ErrorCode result = provider.getOAuthConfig(transport, config); result.failed())
        return HttpResponse{result, "", 0};
    HttpParameters form = {{"token", token}, {"client_id", config.clientId}};
    return transport.postAsync(config.revocationEndpoint, form, {}, timeoutSeconds).get();
}
}  // namespace

void EngineCore::revokeRefreshToken(const std::string& refreshToken)
{
    HttpResponse answer = revokeToken(context_.authConfiguration(), context_.httpTransfer(), refreshToken,
                                      context_.oauthOptions().revocationSeconds);
    if (answer.result.failed())
        spdlog::warn("Revoking the refresh token did not succeed: {}", answer.result.toString());
}

ErrorCode EngineCore::refreshTokensOnGuiConnect()
{
    internetState_ = 0;
    IOAuthService& oauth = context_.oauthService();
    oauth.refreshIfStale();
    signInCheckPending_ = true;
    deferredTasks_.post([&oauth] { return oauth.isIdle(); }, [this] { verifySignInAfterRefresh(); });
    return {};
}

void EngineCore::verifySignInAfterRefresh()
{
    signInCheckPending_ = false;
    if (engineState_.loggedInState == LoggedInState::LoggedInAsSingleUser &&
        !context_.oauthService().hasStoredTokens()) {
        spdlog::warn("Invalid refresh token detected -- resetting to Initial state to force sign in");
        onTokensCleared(LoggedInState::Initial);
    } else {
        updateLoggedInState();
    }
    std::shared_future<bool> answer = context_.httpTransfer().checkInternetConnection();
    deferredTasks_.post([answer] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                        [this, answer] { applyInternetCheckResult(answer.get()); });
}

void EngineCore::applyInternetCheckResult(bool online)
{
    uiState_.setHasInternet(online);
    setInternetAvailable(online);
}

void EngineCore::expireSessionTokens()
{
    context_.oauthService().clearTokens();
    onTokensCleared(LoggedInState::TokensExpired);
}

ErrorCode EngineCore::onClientAdded(const ClientEntry& entry)
{
    spdlog::info("Client added: {} [{}]", entry.clientAppID, entry.senderID);
    engineState_.clientsConnected = true;
    engineState_.clientSessions[entry.senderID] = entry;
    if (shutdownRequest_.pending)
        refreshShutdownRequest();
    return {};
}

ErrorCode EngineCore::onClientRemoved(const std::string& senderID)
{
    spdlog::info("Removing client {}", senderID);
    auto it = engineState_.clientSessions.find(senderID);
    if (it == engineState_.clientSessions.end()) {
        spdlog::warn("Can't find session for client {}", senderID);
        return {};
    }
    engineState_.clientSessions.erase(it);
    engineState_.clientsConnected = !engineState_.clientSessions.empty();
    if (shutdownRequest_.pending)
        refreshShutdownRequest();
    spdlog::info("Client successfully removed");
    return {};
}

ErrorCode EngineCore::openGui()
{
    return launchActivationManager();
}

GuiLaunchOptions EngineCore::guiLaunchOptions() const
{
    GuiLaunchOptions options;
    options.fromLicenseEngine = true;
    options.enableQmlDebugger = diagSettings_.enableQMLDebuggerTAM;
    options.waitForQmlDebugger = diagSettings_.waitForQMLDebuggerTAM;
    return options;
}

namespace {

// How long a launched desktop application has to connect.
constexpr int64_t kGuiConnectWindowNanoseconds = 60'000'000'000;

}  // namespace

ErrorCode EngineCore::launchActivationManager()
{
    spdlog::info("Launching TAM");
    if (!guiNotifier_)
        return {};
    // A launch that failed leaves nothing to wait for.
    if (guiNotifier_->launchActivationManager(guiLaunchOptions()).ok()) {
        guiLaunchPending_ = true;
        guiLaunchTime_ = steadyNow_();
    }
    return {};
}

bool EngineCore::guiLaunchPending() const
{
    return guiLaunchPending_ && steadyNow_() - guiLaunchTime_ < kGuiConnectWindowNanoseconds;
}

void EngineCore::setSteadyNow(std::function<int64_t()> steadyNow)
{
    steadyNow_ = std::move(steadyNow);
}

ErrorCode EngineCore::showMinimumVersionWarning(const std::string& senderID)
{
    auto it = engineState_.clientSessions.find(senderID);
    if (it == engineState_.clientSessions.end())
        return makeZelkError(ZelkErrorCode::StartActivationManagerFailed);
    uiState_.setClientAppName(it->second.applicationName);
    NotificationsState notifications = uiState_.uiState().notificationsState;
    notifications.showMinimumVersionWarning = true;
    uiState_.setNotificationsState(notifications);
    return showNotifications(uiState_.uiState().notificationsState);
}

ErrorCode EngineCore::showNotifications(const NotificationsState& notifications)
{
    if (engineState_.guiConnected)
        return guiNotifier_ ? guiNotifier_->notifyNotificationState(notifications) : ErrorCode();
    if (!notifications.genericError && !notifications.nointernetwarning &&
        !notifications.showMinimumVersionWarning && !notifications.shutdownWarning)
        return {};
    // A desktop application launched for notifications a moment ago will show the UI state
    // when it connects: no second launch, no second wait.
    if (notificationLaunchTime_ && steadyNow_() - *notificationLaunchTime_ < kGuiConnectWindowNanoseconds)
        return {};
    GuiLaunchOptions options = guiLaunchOptions();
    options.showNoInternetError = notifications.nointernetwarning;
    options.showShutdownRequest = notifications.shutdownWarning;
    options.showMinVersionWarning = notifications.showMinimumVersionWarning;
    if (notifications.nointernetwarning) {
        spdlog::info("Launching TAM to show no internet error");
    } else if (notifications.showMinimumVersionWarning) {
        spdlog::info("Launching TAM to show minimum version warning");
    } else if (notifications.shutdownWarning) {
        spdlog::info("Launching TAM to show shutdown request for");
        for (const std::string& process : notifications.shutdownRequest.processes)
            spdlog::info("  {}", process);
    }
    if (!guiNotifier_)
        return makeZelkError(ZelkErrorCode::StartActivationManagerFailed);
    ErrorCode result = guiNotifier_->launchActivationManagerAndWait(options, engineState_.guiConnected);
    if (result.ok() && !engineState_.guiConnected)
        notificationLaunchTime_ = steadyNow_();
    return result;
}

int32_t EngineCore::environmentType()
{
    return static_cast<int32_t>(engineSettings_.environmentType);
}

ErrorCode EngineCore::setGuiNotifier(std::shared_ptr<IGuiNotifier> notifier)
{
    guiNotifier_ = std::move(notifier);
    return {};
}

ErrorCode EngineCore::onGuiConnected()
{
    spdlog::info("GUI connected");
    guiLaunchPending_ = false;
    notificationLaunchTime_.reset();
    if (shutdownRequest_.pending) {
        // The connect answer itself carries the request: showing it now would launch a second
        // desktop application and wait for it, since this one does not count as connected yet.
        shutdownRequest_.guiGoneGraceEnd.reset();
        rebuildShutdownRequest();
    } else if (ErrorCode result = refreshTokensOnGuiConnect(); result.failed()) {
        spdlog::error("{}", result.toString());
    }
    if (guiNotifier_)
        guiNotifier_->notifyConnectResponse(uiState_.uiState());
    engineState_.guiConnected = true;
    return {};
}

ErrorCode EngineCore::onGuiDisconnected()
{
    engineState_.guiConnected = false;
    // A desktop application that came and went is no longer awaited.
    guiLaunchPending_ = false;
    uiState_.resetNotificationsState();
    onGuiGoneWithShutdownRequest();
    spdlog::info("GUI disconnected");
    return {};
}

ErrorCode EngineCore::setComputerName(const std::string& name)
{
    ComputerName result;
    if (!name.empty()) {
        result.set(name, true);
        engineSettings_.overriddenHumanReadableComputerName = result.value;
    } else {
        result.set(systemInfo().computerName, false);
        engineSettings_.overriddenHumanReadableComputerName.clear();
    }
    uiState_.setComputerName(result);
    storeSettings();
    if (guiNotifier_)
        guiNotifier_->notifyComputerNameChanged(result);
    return {};
}

ErrorCode EngineCore::dismissNotification(int32_t kind)
{
    NotificationsState notifications = uiState_.uiState().notificationsState;
    switch (kind) {
    case 0:
        notifications.shutdownWarning = false;
        notifications.shutdownRequest.title.clear();
        notifications.shutdownRequest.processes.clear();
        notifications.shutdownRequest.shutdownZelkClients = true;
        spdlog::info("Dismissed shutdown warning");
        break;
    case 1:
        notifications.showMinimumVersionWarning = false;
        spdlog::info("Dismissed minimum version warning");
        break;
    case 2:
        notifications.nointernetwarning = false;
        spdlog::info("Dismissed no internet warning");
        break;
    default:
        break;
    }
    uiState_.setNotificationsState(notifications);
    return {};
}

void EngineCore::onOAuthScopeChanged()
{
    spdlog::warn("Session tokens expired due to insufficient privileges (OAuth scope changed) - user must perform "
                 "full re-login");
    IOAuthService& oauth = context_.oauthService();
    deferredTasks_.post([&oauth] { return oauth.isIdle(); }, [this] { expireSessionTokens(); });
}

void EngineCore::setSessionChangedListener(std::function<void(bool)> listener)
{
    sessionChangedListener_ = std::move(listener);
}

void EngineCore::startSignIn(std::function<void(const ErrorCode&)> done)
{
    startSignInTask(std::move(done));
}

}  // namespace Tarvoline::Zelk
