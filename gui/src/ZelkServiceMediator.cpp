/*
 * Sits between the QML window and the license engine link. It owns the account, shutdown,
 * activity, page and action objects, the engine connector with its GUI client, the runtime client
 * and the download assistant. It turns each engine callback into state changes and page signals.
 * initialiseQml builds the desktop facade for QML; initialiseEngineConnection starts the
 * connector, and only a successful first attempt starts notifications, the runtime client and the
 * redirect lookup. disconnectFromEngine marks the mediator closed and tears these down; it runs
 * from the destructor and from the window's close hook.
 */
#include "gui/ZelkServiceMediator.h"

#include "backend/ApplyDeveloperOverrides.h"
#include "backend/DeveloperOverrides.h"
#include "backend/EndpointDiscovery.h"
#include "foundation/LogRecord.h"
#include "gui/Desktop.h"
#include "gui/DesktopNotifier.h"
#include "gui/DownloadAssistantState.h"
#include "gui/GuiStorageContext.h"
#include "gui/IPCThreadContext.h"
#include "gui/PageNames.h"
#include "gui/TamRuntimeClient.h"

#include <QMetaType>
#include <QQmlEngine>

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

const char* environmentName(int32_t environment)
{
    switch (static_cast<EnvironmentType>(environment)) {
    case EnvironmentType::Development: return "development";
    case EnvironmentType::Staging: return "staging";
    case EnvironmentType::Production: return "production";
    }
    // A value outside the three known environments logs as an empty name.
    return "";
}

}  // namespace

ZelkServiceMediator::ZelkServiceMediator(QQmlEngine& qmlEngine, GuiStorageContext& storageContext,
                                         bool launchedByEngine, MediatorOptions options)
    : qmlEngine_(qmlEngine),
      storageContext_(storageContext),
      launchedByEngine_(launchedByEngine),
      options_(std::move(options)),
      account_(new AccountState(this)),
      shutdownRequest_(new ShutdownRequestModel(this)),
      activity_(new OperationActivity(options_.canQuitRestore, this)),
      pages_(new PageRequests([this] { return guiClient_.get(); }, this)),
      redirectProvider_(new RedirectProviderLookup(*account_, options_.redirectRetryPause,
                                                   options_.redirectLookupTimeoutSeconds, this))
{
    qRegisterMetaType<ErrorCode>("ErrorCode");
    qRegisterMetaType<LicenseEngineUIState>("LicenseEngineUIState");
    qRegisterMetaType<LoggedInStateQML::Enum>("LoggedInStateQML::Enum");
    ipcThreadContext_ = std::make_unique<IPCThreadContext>();
    runtimeClient_ = std::make_unique<TamRuntimeClient>();
    downloadAssistant_ = std::make_unique<DownloadAssistantState>();
    notifier_ = std::make_unique<DesktopNotifier>();
    // A launcher from the options is shared with the actions and the GUI client; otherwise a
    // default one is made.
    launcher_ = options_.launcher ? options_.launcher : std::make_shared<ApplicationLauncher>();
    // The getters read guiClient_ and downloadAssistant_ at each call. The actions therefore see
    // the client created later, and null once disconnectFromEngine has reset them.
    actions_ = new UserActions({*account_, *activity_, *shutdownRequest_, *pages_, storageContext_,
                                [this] { return guiClient_.get(); }, [this] { return downloadAssistant_.get(); },
                                launcher_, options_.reportTask, options_.reveal, [this] { disconnectFromEngine(); }},
                               this);
    // A newly available update makes the download assistant refresh, unless disconnectFromEngine
    // has already reset it.
    connect(runtimeClient_.get(), &TamRuntimeClient::updateAvailableChanged, this, [this](bool available) {
        if (available && downloadAssistant_)
            downloadAssistant_->refresh();
    });
}

ZelkServiceMediator::~ZelkServiceMediator() { disconnectFromEngine(); }

void ZelkServiceMediator::initialiseQml()
{
    spdlog::info("Mediator: initialising QML");
    // Without a factory, no settings controller is made.
    if (options_.settingsFormFactory)
        settingsFormController_ = options_.settingsFormFactory(*this);
    face_ = new Desktop({account_, shutdownRequest_, activity_, pages_, actions_, redirectProvider_,
                         [this] { return runtimeClient_.get(); }, [this] { return downloadAssistant_.get(); },
                         settingsFormController_.data()},
                        this);
    Desktop::supply(qmlEngine_, *face_);
    spdlog::info("Mediator: initialising QML -- done");
}

void ZelkServiceMediator::initialiseEngineConnection(std::function<void()> finished)
{
    // A closed mediator, or an attempt still running, ignores the call, and finished is then never
    // called.
    if (closed_ || connecting_)
        return;
    LibCurlTransfer& transfer = storageContext_.transfer();
    // The engine link needs no web access: a transport that fails only turns the redirect
    // lookup off.
    if (ErrorCode result = transfer.init("TarvolineActivationManager", 3); result.failed()) {
        logRecord(spdlog::level::err, "{}", result);
    } else {
        // Developer overrides and the redirect transfer are applied only when the transport
        // initialised.
        applyDeveloperOverrides(loadDeveloperOverrides(storageContext_.storage), &transfer, authConfiguration_);
        redirectProvider_->setTransfer(transfer);
    }
    spdlog::info("Mediator: initialising ZELK");
    clockedStorage_ = std::make_unique<ClockedStorage>();
    // The client refers to the connector: it goes first.
    guiClient_.reset();
    // Each attempt builds a fresh connector and GUI client, and the client gets this mediator as
    // its callback.
    connector_ = std::make_unique<LicenseEngineConnector>(*ipcThreadContext_, options_.connectorTimings);
    guiClient_ = std::make_shared<GuiClient>(*this, *connector_, launcher_);

    // The connector is this object's, so the completion never outlives it. A window closed
    // meanwhile has ended the attempt (cancelled) and nothing more starts.
    connecting_ = true;
    // The completion runs after success, failure or a window closed meanwhile, and calls finished
    // in every case.
    connector_->start(guiClient_, [this, finished = std::move(finished)](const ErrorCode& result) {
        connecting_ = false;
        if (!closed_) {
            if (result.failed()) {
                logRecord(spdlog::level::err, "{}", result);
                // A failed first attempt lets the window close and shows the connection error
                // page.
                activity_->setCanQuit(true);
                emit pages_->errorConnectingToLicenseEngine();
            } else {
                spdlog::info("Mediator: initialising ZELK -- done");
                notifier_->requestAuthorization();
                // Only a successful first connection starts these; after a lost link,
                // onEngineConnected restarts them.
                runtimeClient_->connectToRuntime();
                redirectProvider_->start();
            }
        }
        if (finished)
            finished();
    });
}

void ZelkServiceMediator::disconnectFromEngine()
{
    // From now on, a connection completion that arrives late skips its start-up work.
    // initialiseEngineConnection and onEngineConnected also start nothing more.
    closed_ = true;
    redirectProvider_->end();
    // Destroying the runtime client releases its relay and hands its connection to the teardown
    // thread.
    runtimeClient_.reset();
    downloadAssistant_.reset();
    if (guiClient_) {
        // The client is disconnected and dropped before the connector it refers to is
        // disconnected.
        guiClient_->disconnect();
        guiClient_.reset();
        connector_->disconnect();
    }
    clockedStorage_.reset();
}

std::string ZelkServiceMediator::engineIdSuffix() const
{
    return guiClient_ && connector_ ? connector_->engineIdSuffix() : std::string();
}

void ZelkServiceMediator::setComputerName(const QString& name)
{
    // The answer "computerNameChanged" ends the busy state; a request that never left raises
    // nothing.
    if (guiClient_ && guiClient_->setComputerName(name.toStdString()).ok())
        activity_->incrementPendingOperationCounter();
}

void ZelkServiceMediator::applyLocalNotificationsState(const NotificationsState& state)
{
    if (guiClient_)
        guiClient_->onNotificationsState(state);
}

void ZelkServiceMediator::onLoginStatusChanged(const LicenseEngineUIState& state)
{
    // A true answer from takeLoginStatus shows the expired-token warning before the new state is
    // applied.
    if (account_->takeLoginStatus(state))
        emit pages_->showTokenExpiredWarning();
    applyLoginState(state, true);
    // The engine sends this at the end of every sign-in: the window may close again.
    activity_->setCanQuit(true);
}

void ZelkServiceMediator::applyLoginState(const LicenseEngineUIState& state, bool notify)
{
    // Only the single-user signed-in state counts as logged in here.
    const bool loggedIn = state.coreState.loggedInState == LoggedInState::LoggedInAsSingleUser;
    spdlog::info("Mediator: User login status changed: {}", boolText(loggedIn));
    // The desktop notice goes out only for notified changes. onEngineConnected passes false, so a
    // restored session stays silent.
    if (loggedIn && notify)
        notifier_->post(tr("Login successful"), tr("You can now close the browser window"));
    account_->applyLoginState(state);
}

void ZelkServiceMediator::onLoginInProgress()
{
    // While sign-in is in progress the window may not close; a later login status, a failed login
    // press or another handler allows it again.
    activity_->setCanQuit(false);
    emit pages_->loginInProgress();
}

void ZelkServiceMediator::onLogoutResponse(const LogoutResponseMessage& message)
{
    applyLoginState(message.uiState, true);
    activity_->setCanQuit(true);
    // This lowers the counter raised by signOutConfirmed.
    activity_->decrementPendingOperationCounter();
}

void ZelkServiceMediator::onLoginPressedResponse(bool success)
{
    // On failure, the sign-in flag set by signInClicked is cleared and quitting is allowed again.
    // On success, both stay until the login status arrives.
    if (!success) {
        account_->setLoggingIn(false);
        activity_->setCanQuit(true);
    }
    activity_->decrementPendingOperationCounter();
    emit actions_->signInClickedResponseReceived(success);
}

void ZelkServiceMediator::onProtocolHandlerResponse(bool success)
{
    spdlog::info("Mediator: protocolHandlerResponseReceived: {}", boolText(success));
    activity_->setCanQuit(true);
    activity_->decrementPendingOperationCounter();
    emit actions_->protocolHandlerResponseReceivedSignal(success);
}

void ZelkServiceMediator::onComputerNameChanged(const ComputerName& name)
{
    // Every "setComputerName" is answered with this, also when nothing changed.
    activity_->decrementPendingOperationCounter();
    account_->setComputerName(name);
}

void ZelkServiceMediator::onInternetStatusChanged(bool connected)
{
    spdlog::info("Mediator: Internet Status {}", connected ? "Connected" : "Disconnected");
    account_->setConnectedToInternet(connected);
}

void ZelkServiceMediator::onEngineConnected(const LicenseEngineUIState& state)
{
    spdlog::info("======== Mediator: licenseEngineConnected. Using {} environment",
                 environmentName(state.coreState.environmentType));
    // When the status differs it is reported before the engine state is adopted; it is reported
    // once more near the end either way.
    if (state.coreState.hasInternet != account_->connectedToInternet())
        onInternetStatusChanged(state.coreState.hasInternet);
    account_->adoptEngineState(state);
    // An expired-token state opens the warning page at once only when the engine launched this
    // application.
    if (launchedByEngine_ && state.coreState.loggedInState == LoggedInState::TokensExpired) {
        spdlog::info("TAM launched by dudever aduriz with expired tokens - showing warning page");
        emit pages_->showTokenExpiredWarning();
    }
    // Storage is re-initialised for the new environment, and the cached redirect address is
    // forgotten, only when setEnvironment reports a change.
    if (account_->setEnvironment(static_cast<EnvironmentType>(state.coreState.environmentType))) {
        storageContext_.storage.initialise(account_->environment());
        redirectProvider_->forgetAddress();
    }
    spdlog::info("{}", notificationsStateToString(state.notificationsState));
    applyLoginState(account_->uiState(), false);
    onInternetStatusChanged(state.coreState.hasInternet);
    spdlog::info("======== Mediator: licenseEngineConnected finished.");
    // After a lost link: the runtime client and the redirect lookup start again (the first
    // connection starts them when its attempt ends).
    if (reconnecting_ && !closed_) {
        reconnecting_ = false;
        if (runtimeClient_)
            runtimeClient_->connectToRuntime();
        redirectProvider_->start();
    }
}

void ZelkServiceMediator::onEngineConnectionLost()
{
    spdlog::info("Mediator: connection to the dudever aduriz lost");
    // Pending operations, the sign-in flag and the quit block are all reset, so the window is not
    // left busy. reconnecting_ lets onEngineConnected restart the runtime client.
    activity_->resetPendingOperations();
    activity_->setCanQuit(true);
    account_->setLoggingIn(false);
    reconnecting_ = true;
    if (runtimeClient_)
        runtimeClient_->disconnectFromRuntime();
}

void ZelkServiceMediator::onEngineReconnectFinished(const ErrorCode& result)
{
    // A failed reconnection shows the connection error page unless the window has closed.
    if (result.failed() && !closed_)
        emit pages_->errorConnectingToLicenseEngine();
}

void ZelkServiceMediator::onNotificationsStateUpdated(const NotificationsState& state, int pageKind)
{
    spdlog::info("Mediator: Notifications state updated. Setting pending page request properties and notifying "
                 "state change");
    spdlog::info("{}", notificationsStateToString(state));
    account_->setNotificationsState(state);
    // The client app name is taken from the GUI client's cached engine state, when it has one.
    if (guiClient_ && guiClient_->cachedState())
        account_->setClientAppName(guiClient_->cachedState()->coreState.clientAppName);
    setPendingScreenPropertiesForNotificationState();
    spdlog::info("Mediator: emitting notificationPropertiesChanged");
    // A page kind with no page gives an empty page name.
    const auto page = PageNames::pageFor(static_cast<NotificationPageKind>(pageKind));
    emit pages_->currentNotificationPageChanged(page ? PageNames::nameOf(*page) : QString());
}

void ZelkServiceMediator::setPendingScreenPropertiesForNotificationState()
{
    spdlog::info("Mediator: setPendingScreenPropertiesForNotificationState()");
    const LicenseEngineUIState& uiState = account_->uiState();
    const NotificationsState& state = uiState.notificationsState;
    // The minimum-version warning comes first: when it is set, a shutdown warning in the same
    // state is not applied.
    if (state.showMinimumVersionWarning) {
        shutdownRequest_->setMinimumVersionWarningAppName(QString::fromStdString(uiState.coreState.clientAppName));
    } else if (state.shutdownWarning) {
        spdlog::info("Mediator: running in shutdownRequestForZelkUpdate mode");
        // The desktop notice goes out only for the first shutdown request the model takes; later
        // updates only refresh its texts.
        if (shutdownRequest_->setShutdownRequest(state.shutdownRequest))
            notifier_->post(tr("Update Installation in Progress"), tr("Please close all applications"));
    }
}

}  // namespace Tarvoline::Zelk
