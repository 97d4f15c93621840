/*
 * Holds the engine's settings and state and joins the sign-in, GUI and update parts, which share
 * references to engineState_, uiState_, guiNotifier_ and deferredTasks_. initialise reads
 * settings, then brings up the HTTP transfer, crypto, stored tokens, storage recovery and OAuth
 * callbacks in a fixed order, and the destructor writes the settings back. tick runs callbacks and
 * ready deferred tasks, mayExit advances the update flow and tells whether ending is allowed, and
 * untilNextTimer gives the next wake-up. Client and GUI arrivals and departures update
 * engineState_; most other methods forward a GUI command to one part.
 */
#include "engine/EngineCore.h"

#include "backend/ApplyDeveloperOverrides.h"
#include "engine/ClientManager.h"
#include "engine/EngineContext.h"
#include "engine/GuiNotifier.h"
#include "backend/OAuthService.h"
#include "foundation/LogRecord.h"
#include "foundation/Logging.h"
#include "foundation/LoopWakeup.h"
#include "foundation/SystemInfo.h"

#include <spdlog/spdlog.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <vector>

namespace Tarvoline::Zelk {

namespace {

// A failed or empty lookup, including a 16 KiB buffer that proves too small, yields the numeric
// uid instead. groupNameOf falls back to the numeric gid in the same way.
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
    // The mask walks from owner read (0400) down to others execute (0400 >> 8, which is 01).
    for (int i = 0; i < 9; ++i)
        text += (mode & (0400 >> i)) ? letters[i] : '-';
    // The special bits overwrite the execute slots at indexes 3, 6 and 9: lowercase when execute
    // is also set, uppercase otherwise. For example, mode 1777 puts 't' last.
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

// updates_ receives gui_ as well as the shared state, and signIn_ receives this core and the
// services taken from the context.
EngineCore::EngineCore(EngineContext& context, IUpdateHelperNotifier& updateHelperNotifier)
    : context_(context),
      signIn_(engineState_, uiState_, guiNotifier_, deferredTasks_, uriRouter_, *this,
              SignInServices{context.oauthService(), context.httpTransfer(), context.authConfiguration(),
                             context.oauthOptions().revocationSeconds}),
      gui_(engineState_, uiState_, guiNotifier_, deferredTasks_, diagSettings_),
      updates_(engineState_, uiState_, gui_, updateHelperNotifier)
{
}

EngineCore::~EngineCore()
{
    // The settings in use go back to settings.json at every orderly end. Not when the file was
    // rejected at start, nor when it was never read (a start that failed earlier): writing the
    // defaults over it would destroy the user's file.
    if (settingsLoaded_ && !context_.storage().settingsRejected())
        storeSettings();
    // The transfer shuts down after the settings are written.
    context_.httpTransfer().shutdown();
}

ErrorCode EngineCore::initialise()
{
    EngineSettings settings;
    // A read failure keeps the defaults without marking them rejected, so the destructor later
    // writes those defaults. A parse failure marks the file rejected, and the file is then never
    // overwritten.
    if (Result<std::string> text = context_.storage().readSettings(); !text.ok()) {
        spdlog::error("Failed to load settings. Using default settings.");
    } else if (auto parsed = parseEngineSettings(text.value())) {
        settings = *parsed;
    } else {
        spdlog::warn("settings.json could not be parsed. Using default settings.");
        context_.storage().markSettingsRejected();
    }
    if (auto json = settings.toJson(); json && json->is_object()) {
        // Indented JSON: the library escapes the controls inside its strings.
        const KeepLogLineBreaks lines;
        spdlog::info("Effective Dudever Aduriz settings:\n{}", json->dump(2));
    }
    applySettings(settings);
    // From here on the destructor stores settings, even if a later step of initialise fails and
    // returns early.
    settingsLoaded_ = true;

    IHttpTransfer& transfer = context_.httpTransfer();
    transfer.setTlsRevocationSoftFail(engineSettings_.tlsRevocationForceSoftFail);
    // A storage failure is held until after the token check, where it triggers the cache reset.
    ErrorCode storageResult = context_.storage().initialise(engineSettings_.environmentType);

    if (ErrorCode result = transfer.init("TarvolineLicenseEngine", engineSettings_.networkCheckOperationTimeoutSeconds);
        result.failed()) {
        logRecord(spdlog::level::err, "Failed to initialise curl. {}", result);
        return result;
    }
    if (ErrorCode result = context_.cryptoProvider().initialise(); result.failed()) {
        logRecord(spdlog::level::err, "Failed to initialise crypto. {}", result);
        return result;
    }
    if (StartupHook* hook = context_.startupHook())
        hook->run();
    logTemporaryFolderPermissions();

    IOAuthService& oauth = context_.oauthService();
    // The setting is in minutes and the service takes seconds; for example, 5 becomes 300.
    oauth.setRefreshThreshold(static_cast<int64_t>(engineSettings_.asyncTokenRefreshThresholdMinutes) * 60);
    signIn_.checkStoredAccessToken();

    if (storageResult.failed()) {
        spdlog::error("Failed to initialise from JSON Cache. Deleting JSON Cache to recover...");
        if (ErrorCode reset = context_.storage().resetJsonCache(); reset.failed()) {
            spdlog::error("Failed to delete corrupted JSON Cache");
            return reset;
        }
    }

    // The tokens callback is installed only after the stored token has been checked.
    oauth.setTokensChangedCallback([this] { signIn_.onTokensChanged(); });
    signIn_.registerProtocolHandlerCommands();
    initialiseComputerName();
    oauth.refreshIfStale();
    return {};
}

// A diag file that is missing or does not parse leaves the previous diagSettings_ in place.
void EngineCore::applySettings(const EngineSettings& settings)
{
    engineSettings_ = settings;

    if (Result<std::string> diagText = context_.storage().readDiagSettings(); diagText.ok()) {
        if (auto diag = parseDiagSettings(diagText.value()))
            diagSettings_ = *diag;
    }
    // A developer build may point the engine at a local stand-in of the backend; this runs
    // before any request goes out.
    applyDeveloperOverrides(loadDeveloperOverrides(context_.storage()),
                            dynamic_cast<LibCurlTransfer*>(&context_.httpTransfer()), context_.authConfiguration());
    // The debug log switch is used only when the context supplies one.
    if (engineSettings_.enableDebugLog && context_.debugLogSwitch())
        context_.debugLogSwitch()();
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

// Anything other than a JSON object is not written.
void EngineCore::storeSettings()
{
    if (auto json = engineSettings_.toJson(); json && json->is_object())
        context_.storage().storeSettings(json->dump());
}

int32_t EngineCore::keepAlivePeriodSeconds() const
{
    return signIn_.browserLoginStarted() ? engineSettings_.keepAliveAfterBrowserLoginSeconds
                                         : engineSettings_.exitPeriodKeepAlive;
}

// lstat does not follow a link, so a symlinked /tmp is reported as 'l'.
void EngineCore::logTemporaryFolderPermissions()
{
    const char* path = "/tmp";
    struct stat info { };
    if (::lstat(path, &info) != 0) {
        spdlog::error("File permission for /tmp could not be read.");
        return;
    }
    // The names come from the system's user database, which only an administrator writes.
    const KeepLogLineBreaks lines;
    spdlog::info("File permissions for /tmp\n{} {} {} {}", modeText(info.st_mode), userNameOf(info.st_uid),
                 groupNameOf(info.st_gid), path);
}

// A non-empty override wins and is flagged as overridden. Otherwise the system's computer name is
// used.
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
    // When ComputerName keeps a value that differs from the stored override, the stored override
    // is replaced and written out.
    if (name.isOverridden && name.value != engineSettings_.overriddenHumanReadableComputerName) {
        engineSettings_.overriddenHumanReadableComputerName = name.value;
        storeSettings();
    }
    uiState_.setComputerName(name);
    signIn_.updateLoggedInState();
}

// The deferred task runs in a later tick's runReady, once the shared future is ready. The UI flag
// is touched only when it changes, and the callback gets the result last.
void EngineCore::runAfterNetworkCheck(std::function<void(bool)> callback)
{
    std::shared_future<bool> answer = context_.httpTransfer().checkInternetConnection();
    deferredTasks_.post([answer] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                        [this, answer, callback = std::move(callback)] {
                            bool online = answer.get();
                            if (online != uiState_.uiState().coreState.hasInternet)
                                uiState_.setHasInternet(online);
                            setInternetAvailable(online);
                            if (callback)
                                callback(online);
                        });
}

// Two equal reports in a row cancel each other out. For example, Online then Online notifies once
// and resets the state to Unknown, so a third Online notifies again.
void EngineCore::setInternetAvailable(bool online)
{
    const InternetState next = online ? InternetState::Online : InternetState::Offline;
    if (internetState_ == next) {
        // A repeated report only forgets the state, so the next report reaches the GUI again.
        internetState_ = InternetState::Unknown;
        return;
    }
    internetState_ = next;
    if (guiNotifier_)
        guiNotifier_->notifyInternetStatus(InternetStatusMessage{online});
}

// The callback runs first, then the ready deferred tasks, then the dropped-tokens notice.
void EngineCore::tick(const std::function<void()>& callback)
{
    if (callback)
        callback();
    deferredTasks_.runReady();
    // A refresh the provider refused dropped the tokens on the refresh thread; whoever waited
    // for it has had its answer in the pass above, the state follows in the same pass.
    if (context_.oauthService().takeTokensDroppedNotice())
        signIn_.onTokensDropped();
}

bool EngineCore::mayExit(const std::function<void()>& shutdownDone)
{
    // The update flow advances on every call, even when the answer is no.
    updates_.advance(shutdownDone);
    // A request that only holders of its module blocked when the GUI quit waits out its grace:
    // ending now would cancel it before the module had the time to become free.
    return !updates_.graceRunning() && !gui_.guiLaunchPending() && !engineState_.clientsConnected &&
           !engineState_.guiConnected && context_.oauthService().isIdle();
}

std::optional<std::chrono::nanoseconds> EngineCore::untilNextTimer() const
{
    // Waiting tasks and a running token refresh have no signal of their own for every kind of
    // readiness: while there are any the loop looks every 10 ms.
    constexpr std::chrono::nanoseconds kPollWhileWaiting = std::chrono::milliseconds(10);
    EarliestTimer next;
    if (!deferredTasks_.empty() || !context_.oauthService().isIdle())
        next.consider(kPollWhileWaiting);
    next.consider(gui_.untilNextTimer());
    next.consider(updates_.untilNextTimer());
    return next.earliest();
}

void EngineCore::setExitRequestedCallback(std::function<void()> callback)
{
    updates_.setExitRequestedCallback(std::move(callback));
}

// Unlike runAfterNetworkCheck, this always writes the UI flag.
void EngineCore::applyInternetCheckResult(bool online)
{
    uiState_.setHasInternet(online);
    setInternetAvailable(online);
}

// Sessions are keyed by senderID, so a repeat from the same sender replaces its session.
void EngineCore::onClientAdded(const ClientEntry& entry)
{
    spdlog::info("Client added: {} [{}]", entry.clientAppID, entry.senderID);
    engineState_.clientsConnected = true;
    engineState_.clientSessions[entry.senderID] = entry;
    updates_.onClientsChanged();
}

void EngineCore::onClientRemoved(const std::string& senderID)
{
    spdlog::info("Removing client {}", senderID);
    auto it = engineState_.clientSessions.find(senderID);
    // An unknown sender changes no state and does not notify the update flow.
    if (it == engineState_.clientSessions.end()) {
        spdlog::warn("Can't find session for client {}", senderID);
        return;
    }
    engineState_.clientSessions.erase(it);
    engineState_.clientsConnected = !engineState_.clientSessions.empty();
    updates_.onClientsChanged();
    spdlog::info("Client successfully removed");
}

void EngineCore::openGui() { gui_.launchActivationManager(); }

ErrorCode EngineCore::showMinimumVersionWarning(const std::string& senderID)
{
    return gui_.showMinimumVersionWarning(senderID);
}

void EngineCore::afterGuiLaunchWait(std::function<void()> then) { gui_.afterGuiLaunchWait(std::move(then)); }

int32_t EngineCore::environmentType() { return static_cast<int32_t>(engineSettings_.environmentType); }

void EngineCore::setGuiNotifier(std::shared_ptr<IGuiNotifier> notifier) { guiNotifier_ = std::move(notifier); }

void EngineCore::onGuiConnected()
{
    spdlog::info("GUI connected");
    // Tokens are refreshed only when the update flow does not take the GUI connect for itself.
    if (!updates_.onGuiConnected()) {
        signIn_.refreshTokensOnGuiConnect();
    }
    // The connect response goes out before guiConnected is set.
    if (guiNotifier_)
        guiNotifier_->notifyConnectResponse(uiState_.uiState());
    engineState_.guiConnected = true;
    // Last: what waited for the launched desktop application finds it connected.
    gui_.onGuiConnected();
}

void EngineCore::onGuiDisconnected()
{
    engineState_.guiConnected = false;
    gui_.onGuiDisconnected();
    updates_.onGuiGone();
    spdlog::info("GUI disconnected");
}

// An empty name clears the override and falls back to the system's computer name. Either way the
// settings are written and the GUI is told.
void EngineCore::setComputerName(const std::string& name)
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
}

void EngineCore::dismissNotification(int32_t kind)
{
    // Only these three kinds are forwarded; any other value is ignored.
    switch (static_cast<NotificationKind>(kind)) {
    case NotificationKind::ShutdownWarning:
    case NotificationKind::MinimumVersionWarning:
    case NotificationKind::NoInternetWarning: gui_.dismissNotification(static_cast<NotificationKind>(kind)); break;
    }
}

void EngineCore::onLoginPressed() { signIn_.onLoginPressed(); }

void EngineCore::onLogoutPressed(bool clearAll) { signIn_.onLogoutPressed(clearAll); }

void EngineCore::onShutdownForInstallationCancelled() { updates_.onShutdownForInstallationCancelled(); }

void EngineCore::onOAuthScopeChanged() { signIn_.onOAuthScopeChanged(); }

void EngineCore::setSessionChangedListener(std::function<void(bool)> listener)
{
    signIn_.setSessionChangedListener(std::move(listener));
}

void EngineCore::startSignIn(std::function<void(const ErrorCode&)> done) { signIn_.startSignInTask(std::move(done)); }

void EngineCore::onShutdownForInstallationRequested(const RequestShutdownForInstallationMessage& request)
{
    updates_.onShutdownForInstallationRequested(request);
}

void EngineCore::cancelPendingShutdownRequest(const char* reason) { updates_.cancelPendingShutdownRequest(reason); }

void EngineCore::onShutdownRequesterGone() { updates_.onRequesterGone(); }

void EngineCore::handleProtocolHandlerUri(const std::string& uri) { signIn_.handleProtocolHandlerUri(uri); }

}  // namespace Tarvoline::Zelk
