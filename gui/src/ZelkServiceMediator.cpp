#include "gui/ZelkServiceMediator.h"

#include "backend/ApplyDeveloperOverrides.h"
#include "backend/DeveloperOverrides.h"
#include "backend/EndpointDiscovery.h"
#include "gui/DesktopNotifier.h"
#include "gui/DownloadAssistantState.h"
#include "gui/GuiStorageContext.h"
#include "gui/IPCThreadContext.h"
#include "gui/PageNames.h"
#include "gui/TamRuntimeClient.h"

#include <QFileInfo>
#include <QMetaType>
#include <QQmlContext>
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
      activity_(new OperationActivity(options_.canQuitRestore, this))
{
    qRegisterMetaType<ErrorCode>("ErrorCode");
    qRegisterMetaType<LicenseEngineUIState>("LicenseEngineUIState");
    qRegisterMetaType<LoggedInStateQML::Enum>("LoggedInStateQML::Enum");
    ipcThreadContext_ = std::make_unique<IPCThreadContext>();
    runtimeClient_ = std::make_unique<TamRuntimeClient>();
    downloadAssistant_ = std::make_unique<DownloadAssistantState>();
    notifier_ = std::make_unique<DesktopNotifier>();
    launcher_ = options_.launcher ? options_.launcher : std::make_shared<ApplicationLauncher>();
    connect(runtimeClient_.get(), &TamRuntimeClient::updateAvailableChanged, this, [this](bool available) {
        if (available && downloadAssistant_)
            downloadAssistant_->refresh();
    });
    forwardPartSignals();
}

void ZelkServiceMediator::forwardPartSignals()
{
    connect(activity_, &OperationActivity::licenseWorkerRunningChanged, this,
            &ZelkServiceMediator::licenseWorkerRunningChanged);
    connect(activity_, &OperationActivity::canQuitChanged, this, &ZelkServiceMediator::canQuitChanged);
    connect(account_, &AccountState::loggingInChanged, this, &ZelkServiceMediator::loggingInChanged);
    connect(account_, &AccountState::loggedInChanged, this, &ZelkServiceMediator::loggedInChanged);
    connect(account_, &AccountState::loggedInStateChanged, this, &ZelkServiceMediator::loggedInStateChanged);
    connect(account_, &AccountState::usernameChanged, this, &ZelkServiceMediator::usernameChanged);
    connect(account_, &AccountState::emailChanged, this, &ZelkServiceMediator::emailChanged);
    connect(account_, &AccountState::welcomeTextChanged, this, &ZelkServiceMediator::welcomeTextChanged);
    connect(account_, &AccountState::computerNameChanged, this, &ZelkServiceMediator::computerNameChanged);
    connect(account_, &AccountState::connectedToInternetChanged, this,
            &ZelkServiceMediator::connectedToInternetChanged);
    connect(account_, &AccountState::versionNumberChanged, this, &ZelkServiceMediator::versionNumberChanged);
    connect(account_, &AccountState::loginStatusUpdated, this, &ZelkServiceMediator::loginStatusUpdated);
    connect(shutdownRequest_, &ShutdownRequestModel::clientsToCloseChanged, this,
            &ZelkServiceMediator::clientsToCloseChanged);
    connect(shutdownRequest_, &ShutdownRequestModel::applicationNameToUpdateChanged, this,
            &ZelkServiceMediator::applicationNameToUpdateChanged);
    connect(shutdownRequest_, &ShutdownRequestModel::anyClientsToCloseChanged, this,
            &ZelkServiceMediator::anyClientsToCloseChanged);
    connect(shutdownRequest_, &ShutdownRequestModel::shutDownZelkClientsOnUpdateChanged, this,
            &ZelkServiceMediator::shutDownZelkClientsOnUpdateChanged);
    connect(shutdownRequest_, &ShutdownRequestModel::minimumVersionWarningAppNameChanged, this,
            &ZelkServiceMediator::minimumVersionWarningAppNameChanged);
    connect(shutdownRequest_, &ShutdownRequestModel::tamStartedToShowActionPageChanged, this,
            &ZelkServiceMediator::tamStartedToShowActionPageChanged);
}

ZelkServiceMediator::~ZelkServiceMediator()
{
    disconnectFromEngine();
    joinRedirectLookup();
}

void ZelkServiceMediator::initialiseQml()
{
    spdlog::info("Mediator: initialising QML");
    qmlEngine_.rootContext()->setContextProperty("mediator", this);
    if (options_.settingsFormFactory)
        settingsFormController_ = options_.settingsFormFactory(this);
    spdlog::info("Mediator: initialising QML -- done");
}

void ZelkServiceMediator::initialiseEngineConnection(std::function<void()> finished)
{
    if (closed_ || connecting_)
        return;
    LibCurlTransfer& transfer = storageContext_.transfer();
    // The engine link needs no web access: a transport that fails only turns the redirect
    // lookup off.
    if (ErrorCode result = transfer.init("TarvolineActivationManager", 3); result.failed()) {
        spdlog::error("{}", result.toString());
    } else {
        applyDeveloperOverrides(loadDeveloperOverrides(storageContext_.storage), &transfer, authConfiguration_);
        transportReady_ = true;
    }
    spdlog::info("Mediator: initialising ZELK");
    clockedStorage_ = std::make_unique<ClockedStorage>();
    // The client refers to the connector: it goes first.
    guiClient_.reset();
    connector_ = std::make_unique<LicenseEngineConnector>(*ipcThreadContext_, options_.connectorTimings);
    guiClient_ = std::make_shared<GuiClient>(*this, *connector_, launcher_);

    // The connector is this object's, so the completion never outlives it. A window closed
    // meanwhile has ended the attempt (cancelled) and nothing more starts.
    connecting_ = true;
    connector_->start(guiClient_, [this, finished = std::move(finished)](const ErrorCode& result) {
        connecting_ = false;
        if (!closed_) {
            if (result.failed()) {
                spdlog::error("{}", result.toString());
                setCanQuit(true);
                emit errorConnectingToLicenseEngine();
            } else {
                spdlog::info("Mediator: initialising ZELK -- done");
                notifier_->requestAuthorization();
                runtimeClient_->connectToRuntime();
                startRedirectLookup();
            }
        }
        if (finished)
            finished();
    });
}

void ZelkServiceMediator::disconnectFromEngine()
{
    closed_ = true;
    runtimeClient_.reset();
    downloadAssistant_.reset();
    if (guiClient_) {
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

void ZelkServiceMediator::incrementPendingOperationCounter() { activity_->incrementPendingOperationCounter(); }

void ZelkServiceMediator::decrementPendingOperationCounter() { activity_->decrementPendingOperationCounter(); }

void ZelkServiceMediator::setStartedToShowActionPage(bool value)
{
    shutdownRequest_->setStartedToShowActionPage(value);
}

void ZelkServiceMediator::setCanQuit(bool value) { activity_->setCanQuit(value); }

void ZelkServiceMediator::setMinimumVersionWarningAppName(const QString& name)
{
    shutdownRequest_->setMinimumVersionWarningAppName(name);
}

void ZelkServiceMediator::setComputerName(const QString& name)
{
    // The answer "computerNameChanged" ends the busy state; a request that never left raises
    // nothing.
    if (guiClient_ && guiClient_->setComputerName(name.toStdString()).ok())
        incrementPendingOperationCounter();
}

void ZelkServiceMediator::applyLocalNotificationsState(const NotificationsState& state)
{
    if (guiClient_)
        guiClient_->onNotificationsState(state);
}

QObject* ZelkServiceMediator::runtimeClient() const { return runtimeClient_.get(); }

QObject* ZelkServiceMediator::downloadAssistant() const { return downloadAssistant_.get(); }

QString ZelkServiceMediator::redirectProviderURL()
{
    if (redirectProviderUrlCache_.isEmpty())
        startRedirectLookup();
    return redirectProviderUrlCache_;
}

void ZelkServiceMediator::startRedirectLookup()
{
    if (!transportReady_ || closed_ || redirectLookupRunning_ || !redirectProviderUrlCache_.isEmpty())
        return;
    if (lastRedirectFailure_ && std::chrono::steady_clock::now() - *lastRedirectFailure_ < options_.redirectRetryPause)
        return;
    if (redirectLookup_.joinable())
        redirectLookup_.join();
    redirectLookupRunning_ = true;
    const uint64_t generation = redirectGeneration_;
    const EnvironmentType environment = account_->environment();
    IHttpTransfer& transfer = storageContext_.transfer();
    const int32_t timeout = options_.redirectLookupTimeoutSeconds;
    redirectLookup_ = std::thread([this, generation, environment, &transfer, timeout] {
        std::string href;
        const ErrorCode result = lookupEndpoint(ServiceEndpointId::TamRedirectProvider, environment, transfer, href, {},
                                                timeout);
        QMetaObject::invokeMethod(
            this,
            [this, generation, result, href] {
                redirectLookupRunning_ = false;
                // An answer for an environment that has changed meanwhile.
                if (generation != redirectGeneration_)
                    return;
                if (result.failed()) {
                    lastRedirectFailure_ = std::chrono::steady_clock::now();
                    spdlog::warn("Fetching redirect provider url failed: {}", result.toString());
                    return;
                }
                lastRedirectFailure_.reset();
                redirectProviderUrlCache_ = QString::fromStdString(href);
                emit redirectProviderURLChanged(redirectProviderUrlCache_);
            },
            Qt::QueuedConnection);
    });
}

void ZelkServiceMediator::joinRedirectLookup()
{
    if (redirectLookup_.joinable())
        redirectLookup_.join();
}

void ZelkServiceMediator::onLoginStatusChanged(const LicenseEngineUIState& state)
{
    if (account_->takeLoginStatus(state))
        emit showTokenExpiredWarning();
    applyLoginState(state, true);
    // The engine sends this at the end of every sign-in: the window may close again.
    setCanQuit(true);
}

void ZelkServiceMediator::applyLoginState(const LicenseEngineUIState& state, bool notify)
{
    const bool loggedIn = state.coreState.loggedInState == LoggedInState::LoggedInAsSingleUser;
    spdlog::info("Mediator: User login status changed: {}", boolText(loggedIn));
    if (loggedIn && notify)
        notifier_->post(tr("Login successful"), tr("You can now close the browser window"));
    account_->applyLoginState(state);
}

void ZelkServiceMediator::onLoginInProgress()
{
    setCanQuit(false);
    emit loginInProgress();
}

void ZelkServiceMediator::onLogoutResponse(const LogoutResponseMessage& message)
{
    applyLoginState(message.uiState, true);
    setCanQuit(true);
    decrementPendingOperationCounter();
}

void ZelkServiceMediator::onLoginPressedResponse(bool success)
{
    if (!success) {
        account_->setLoggingIn(false);
        setCanQuit(true);
    }
    decrementPendingOperationCounter();
    emit signInClickedResponseReceived(success);
}

void ZelkServiceMediator::onProtocolHandlerResponse(bool success)
{
    spdlog::info("Mediator: protocolHandlerResponseReceived: {}", boolText(success));
    setCanQuit(true);
    decrementPendingOperationCounter();
    emit protocolHandlerResponseReceivedSignal(success);
}

void ZelkServiceMediator::onComputerNameChanged(const ComputerName& name)
{
    // Every "setComputerName" is answered with this, also when nothing changed.
    decrementPendingOperationCounter();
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
    if (state.coreState.hasInternet != account_->connectedToInternet())
        onInternetStatusChanged(state.coreState.hasInternet);
    account_->adoptEngineState(state);
    if (launchedByEngine_ && state.coreState.loggedInState == LoggedInState::TokensExpired) {
        spdlog::info("TAM launched by dudever aduriz with expired tokens - showing warning page");
        emit showTokenExpiredWarning();
    }
    if (account_->setEnvironment(static_cast<EnvironmentType>(state.coreState.environmentType))) {
        storageContext_.storage.initialise(account_->environment());
        // The cached address belongs to the old environment.
        ++redirectGeneration_;
        redirectProviderUrlCache_.clear();
        lastRedirectFailure_.reset();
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
        startRedirectLookup();
    }
}

void ZelkServiceMediator::onEngineConnectionLost()
{
    spdlog::info("Mediator: connection to the dudever aduriz lost");
    activity_->resetPendingOperations();
    setCanQuit(true);
    account_->setLoggingIn(false);
    reconnecting_ = true;
    if (runtimeClient_)
        runtimeClient_->disconnectFromRuntime();
}

void ZelkServiceMediator::onEngineReconnectFinished(const ErrorCode& result)
{
    if (result.failed() && !closed_)
        emit errorConnectingToLicenseEngine();
}

void ZelkServiceMediator::onNotificationsStateUpdated(const NotificationsState& state, int pageKind)
{
    spdlog::info("Mediator: Notifications state updated. Setting pending page request properties and notifying "
                 "state change");
    spdlog::info("{}", notificationsStateToString(state));
    account_->setNotificationsState(state);
    if (guiClient_ && guiClient_->cachedState())
        account_->setClientAppName(guiClient_->cachedState()->coreState.clientAppName);
    setPendingScreenPropertiesForNotificationState();
    spdlog::info("Mediator: emitting notificationPropertiesChanged");
    const auto page = PageNames::pageFor(static_cast<NotificationPageKind>(pageKind));
    emit currentNotificationPageChanged(page ? PageNames::nameOf(*page) : QString());
}

void ZelkServiceMediator::setPendingScreenPropertiesForNotificationState()
{
    spdlog::info("Mediator: setPendingScreenPropertiesForNotificationState()");
    const LicenseEngineUIState& uiState = account_->uiState();
    const NotificationsState& state = uiState.notificationsState;
    if (state.showMinimumVersionWarning) {
        setMinimumVersionWarningAppName(QString::fromStdString(uiState.coreState.clientAppName));
    } else if (state.shutdownWarning) {
        spdlog::info("Mediator: running in shutdownRequestForZelkUpdate mode");
        if (shutdownRequest_->setShutdownRequest(state.shutdownRequest))
            notifier_->post(tr("Update Installation in Progress"), tr("Please close all applications"));
    }
}

void ZelkServiceMediator::cancelInstallationPage()
{
    shutdownRequest_->cancelled();
    if (guiClient_)
        guiClient_->cancelInstallation();
}

void ZelkServiceMediator::updateWelcomeText(bool loggedIn) { account_->showWelcomeTextOnce(loggedIn); }

void ZelkServiceMediator::windowClosing() { disconnectFromEngine(); }

void ZelkServiceMediator::requestSettingsPage() { emit openSettingsPage(advancedSettingsEnabled_); }

void ZelkServiceMediator::dismissSettingsPage() { emit closeSettingsPage(); }

void ZelkServiceMediator::signInClicked()
{
    account_->setLoggingIn(true);
    if (guiClient_)
        guiClient_->login();
}

void ZelkServiceMediator::createDiagnosticReport(bool showSuccessPage)
{
    incrementPendingOperationCounter();
    // The environment in force now: the storage may be re-initialised before the worker starts.
    DiagnosticReportRequest request{storageContext_.storage.appFolderName(), storageContext_.storage.environment()};
    QTimer::singleShot(100, Qt::PreciseTimer, this, [this, showSuccessPage, request] {
        if (!options_.reportTask) {
            finishDiagnosticReport(showSuccessPage, std::nullopt);
            return;
        }
        QPointer<ZelkServiceMediator> self(this);
        options_.reportTask(request, [self, showSuccessPage](std::optional<QString> archivePath) {
            if (self)
                self->finishDiagnosticReport(showSuccessPage, archivePath);
        });
    });
}

void ZelkServiceMediator::finishDiagnosticReport(bool showSuccessPage, const std::optional<QString>& archivePath)
{
    if (archivePath) {
        lastDiagnosticReportPath_ = *archivePath;
        const QString fileName = QFileInfo(*archivePath).fileName();
        if (showSuccessPage)
            emit openDiagnosticReportSuccessPage(fileName);
        else
            emit createDiagnosticReportSuccess(fileName);
    } else {
        spdlog::error("Mediator: Failed to create diagnostic report");
    }
    decrementPendingOperationCounter();
}

void ZelkServiceMediator::openDiagnosticReportLocation()
{
    const QFileInfo report(lastDiagnosticReportPath_);
    if (lastDiagnosticReportPath_.isEmpty() || !report.isFile() || !options_.reveal)
        return;
    options_.reveal(report.absoluteFilePath());
}

void ZelkServiceMediator::signOutRequested() { emit openSignOutConfirmationPage(); }

void ZelkServiceMediator::updateAvailableClicked()
{
    if (downloadAssistant_ && downloadAssistant_->state() == TdaStateQML::InstalledNotRunning) {
        if (launcher_->launchDownloadAssistant().ok())
            return;
        spdlog::warn("Could not start the Voverudi Zuvovarur");
    }
    emit openUpdateAvailablePage();
}

void ZelkServiceMediator::signOutConfirmed()
{
    account_->setLoggingIn(false);
    if (guiClient_ && guiClient_->logout(false).ok())
        incrementPendingOperationCounter();
}

void ZelkServiceMediator::signOutAborted() { emit signOutConfirmationPageAborted(); }

void ZelkServiceMediator::launchTarvolineIDAccountURL()
{
    if (guiClient_)
        guiClient_->openAccountPage(static_cast<int>(account_->environment()));
}

void ZelkServiceMediator::createTarvolineIDClicked()
{
    if (guiClient_)
        guiClient_->openAccountInfoPage();
}

void ZelkServiceMediator::licenseWarningPageDismissed(QString pageName)
{
    // A name outside the table dismisses kind 0, which the GUI client answers as "any other".
    const auto kind = PageNames::notificationKindOf(pageName);
    if (guiClient_)
        guiClient_->dismissNotificationPage(kind ? static_cast<int>(*kind) : 0);
}

QString ZelkServiceMediator::getPlatformString() { return "linux"; }

bool ZelkServiceMediator::isLicenseOrVersionWarningPage(QString page)
{
    return PageNames::notificationKindOf(page).has_value();
}

}  // namespace Tarvoline::Zelk
