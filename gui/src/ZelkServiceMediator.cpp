#include "gui/ZelkServiceMediator.h"

#include "backend/ApplyDeveloperOverrides.h"
#include "backend/DeveloperOverrides.h"
#include "backend/EndpointDiscovery.h"
#include "gui/DesktopNotifier.h"
#include "gui/DownloadAssistantState.h"
#include "gui/GuiStorageContext.h"
#include "gui/IPCThreadContext.h"
#include "gui/TamRuntimeClient.h"

#include <QFileInfo>
#include <QMetaType>
#include <QQmlContext>
#include <QQmlEngine>

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

const char* environmentName(int environment)
{
    switch (environment) {
    case 0: return "development";
    case 1: return "staging";
    case 2: return "production";
    default: return "";
    }
}

}  // namespace

ZelkServiceMediator::ZelkServiceMediator(QQmlEngine& qmlEngine, GuiStorageContext& storageContext,
                                         bool launchedByEngine, MediatorOptions options)
    : qmlEngine_(qmlEngine),
      storageContext_(storageContext),
      launchedByEngine_(launchedByEngine),
      options_(std::move(options))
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
    canQuitRestore_.setSingleShot(true);
    canQuitRestore_.setInterval(options_.canQuitRestore);
    connect(&canQuitRestore_, &QTimer::timeout, this, [this] { setCanQuit(true); });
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

void ZelkServiceMediator::initialiseEngineConnection()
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
    connector_ = std::make_shared<LicenseEngineConnector>(*ipcThreadContext_, options_.connectorTimings);
    guiClient_ = std::make_shared<GuiClient>(*this, connector_, launcher_);

    // A window close during the wait below drops the mediator's references; these keep what
    // the connect uses alive until it returns.
    const auto connector = connector_;
    const auto guiClient = guiClient_;
    connecting_ = true;
    const ErrorCode result = connector->connect(guiClient);
    connecting_ = false;
    if (closed_)
        return;
    if (result.failed()) {
        spdlog::error("{}", result.toString());
        setCanQuit(true);
        emit errorConnectingToLicenseEngine();
        return;
    }
    spdlog::info("Mediator: initialising ZELK -- done");
    notifier_->requestAuthorization();
    runtimeClient_->connectToRuntime();
    startRedirectLookup();
}

void ZelkServiceMediator::disconnectFromEngine()
{
    closed_ = true;
    canQuitRestore_.stop();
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

void ZelkServiceMediator::incrementPendingOperationCounter()
{
    const int old = pendingOperationCounter_;
    spdlog::info("--- incrementPendingOperationCounter: {} -> {}", old, old + 1);
    ++pendingOperationCounter_;
    if (old == 0) {
        spdlog::info("--- licenseWorkerRunning = true");
        emit licenseWorkerRunningChanged(true);
    }
}

void ZelkServiceMediator::decrementPendingOperationCounter()
{
    const int old = pendingOperationCounter_;
    pendingOperationCounter_ = old > 0 ? old - 1 : 0;
    spdlog::info("--- decrementPendingOperationCounter: {} -> {}", old > 0 ? old : 1, pendingOperationCounter_);
    if (pendingOperationCounter_ == 0) {
        spdlog::info("--- licenseWorkerRunning = false");
        emit licenseWorkerRunningChanged(false);
    }
}

void ZelkServiceMediator::resetPendingOperations()
{
    const bool wasRunning = pendingOperationCounter_ > 0;
    pendingOperationCounter_ = 0;
    if (wasRunning) {
        spdlog::info("--- licenseWorkerRunning = false");
        emit licenseWorkerRunningChanged(false);
    }
}

void ZelkServiceMediator::setStartedToShowActionPage(bool value)
{
    tamStartedToShowActionPage_ = value;
    emit tamStartedToShowActionPageChanged(value);
}

void ZelkServiceMediator::setCanQuit(bool value)
{
    if (value == canQuit_)
        return;
    canQuit_ = value;
    spdlog::info("canQuit: {}", boolText(value));
    if (value)
        canQuitRestore_.stop();
    else
        canQuitRestore_.start();
    emit canQuitChanged(value);
}

void ZelkServiceMediator::setLoggingIn(bool value)
{
    if (value == loggingIn_)
        return;
    loggingIn_ = value;
    emit loggingInChanged(value);
}

void ZelkServiceMediator::setMinimumVersionWarningAppName(const QString& name)
{
    if (name == minimumVersionWarningAppName_)
        return;
    minimumVersionWarningAppName_ = name;
    emit minimumVersionWarningAppNameChanged(name);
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

LoggedInStateQML::Enum ZelkServiceMediator::loggedInState() const
{
    return static_cast<LoggedInStateQML::Enum>(uiState_.coreState.loggedInState);
}

QString ZelkServiceMediator::username() const
{
    if (username_.empty() || username_ == "- -")
        return email();
    return QString::fromStdString(username_);
}

QString ZelkServiceMediator::email() const { return loggedIn_ ? QString::fromStdString(email_) : tr("Not signed in"); }

QString ZelkServiceMediator::versionNumber() const
{
    QString version = kVersion;
    if (environment_ == 1)
        version += "-staging";
    else if (environment_ == 0)
        version += "-development";
    return version;
}

QObject* ZelkServiceMediator::runtimeClient() const { return runtimeClient_.get(); }

QObject* ZelkServiceMediator::downloadAssistant() const { return downloadAssistant_.get(); }

QString ZelkServiceMediator::computerName() const
{
    return QString::fromStdString(uiState_.coreState.currentComputerName.value);
}

QString ZelkServiceMediator::welcomeText() const
{
    return tr("Welcome! To activate %1, please sign in.").arg(tr("your software"));
}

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
    const auto environment = static_cast<EnvironmentType>(environment_);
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
    const int newState = static_cast<int>(state.coreState.loggedInState);
    if (newState == 4 && (loggedIn_ || lastLoggedInState_ == 4))
        emit showTokenExpiredWarning();
    lastLoggedInState_ = newState;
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

    spdlog::info("Mediator: Update properties for user login status: {}", boolText(loggedIn));
    loggedIn_ = loggedIn;
    username_ = state.coreState.userLoginInfo.username;
    email_ = state.coreState.userLoginInfo.email;
    CoreState& core = uiState_.coreState;
    core.environmentType = state.coreState.environmentType;
    core.loggedInState = state.coreState.loggedInState;
    core.userLoginInfo = state.coreState.userLoginInfo;
    core.currentComputerName = state.coreState.currentComputerName;
    core.clientAppName = state.coreState.clientAppName;
    setLoggingIn(false);
    if (loggedIn && !welcomeTextShown_) {
        welcomeTextShown_ = true;
        emit welcomeTextChanged(welcomeText());
    }
    emit usernameChanged(username());
    emit emailChanged(email());
    emit loggedInChanged(loggedIn_);
    emit loggedInStateChanged(loggedInState());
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
        setLoggingIn(false);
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
    ComputerName& current = uiState_.coreState.currentComputerName;
    if (current.value == name.value && current.isOverridden == name.isOverridden)
        return;
    current = name;
    emit computerNameChanged(QString::fromStdString(name.value));
}

void ZelkServiceMediator::onInternetStatusChanged(bool connected)
{
    spdlog::info("Mediator: Internet Status {}", connected ? "Connected" : "Disconnected");
    if (uiState_.coreState.hasInternet == connected)
        return;
    uiState_.coreState.hasInternet = connected;
    if (connected)
        uiState_.notificationsState.nointernetwarning = false;
    emit connectedToInternetChanged(connected);
}

void ZelkServiceMediator::onEngineConnected(const LicenseEngineUIState& state)
{
    const int environment = state.coreState.environmentType;
    spdlog::info("======== Mediator: licenseEngineConnected. Using {} environment", environmentName(environment));
    if (state.coreState.hasInternet != uiState_.coreState.hasInternet)
        onInternetStatusChanged(state.coreState.hasInternet);
    uiState_ = state;
    if (launchedByEngine_ && state.coreState.loggedInState == LoggedInState::TokensExpired) {
        spdlog::info("TAM launched by dudever aduriz with expired tokens - showing warning page");
        emit showTokenExpiredWarning();
    }
    if (environment != environment_) {
        environment_ = environment;
        storageContext_.storage.initialise(static_cast<EnvironmentType>(environment));
        // The cached address belongs to the old environment.
        ++redirectGeneration_;
        redirectProviderUrlCache_.clear();
        lastRedirectFailure_.reset();
        emit versionNumberChanged(versionNumber());
    }
    spdlog::info("{}", notificationsStateToString(state.notificationsState));
    applyLoginState(uiState_, false);
    onInternetStatusChanged(state.coreState.hasInternet);
    spdlog::info("======== Mediator: licenseEngineConnected finished.");
    // After a lost link: the runtime client and the redirect lookup start again (the first
    // connection starts them when its connect returns).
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
    resetPendingOperations();
    setCanQuit(true);
    setLoggingIn(false);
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
    uiState_.notificationsState = state;
    if (guiClient_ && guiClient_->cachedState())
        uiState_.coreState.clientAppName = guiClient_->cachedState()->coreState.clientAppName;
    setPendingScreenPropertiesForNotificationState();
    spdlog::info("Mediator: emitting notificationPropertiesChanged");
    const auto& table = notificationPageTable();
    const auto found = table.find(static_cast<NotificationPageKind>(pageKind));
    emit currentNotificationPageChanged(found == table.end() ? QString() : QString::fromStdString(found->second));
}

void ZelkServiceMediator::setPendingScreenPropertiesForNotificationState()
{
    spdlog::info("Mediator: setPendingScreenPropertiesForNotificationState()");
    const NotificationsState& state = uiState_.notificationsState;
    if (state.showMinimumVersionWarning) {
        setMinimumVersionWarningAppName(QString::fromStdString(uiState_.coreState.clientAppName));
    } else if (state.shutdownWarning) {
        spdlog::info("Mediator: running in shutdownRequestForZelkUpdate mode");
        setShutdownPageData(state.shutdownRequest);
    }
}

void ZelkServiceMediator::setShutdownPageData(const ShutdownRequest& request)
{
    clientsToClose_.clear();
    for (const std::string& process : request.processes)
        clientsToClose_.append(QString::fromStdString(process));
    anyClientsToClose_ = !clientsToClose_.isEmpty();
    shutDownZelkClientsOnUpdate_ = request.shutdownZelkClients;
    if (clientsToClose_.isEmpty()) {
        clientsToClose_.append(request.shutdownZelkClients
                                   ? tr("All applications have closed.\nPlease click 'Quit & Install Update'.")
                                   : tr("All applications have closed.\nYour update will be installed."));
    }
    applicationNameToUpdate_ = request.title.empty() ? QString("Tarvoline Rirovivoza Vadedar")
                                                     : QString::fromStdString(request.title);
    emit clientsToCloseChanged(clientsToClose_);
    emit applicationNameToUpdateChanged(applicationNameToUpdate_);
    emit anyClientsToCloseChanged(anyClientsToClose_);
    emit shutDownZelkClientsOnUpdateChanged(shutDownZelkClientsOnUpdate_);
    if (shutdownNotificationCount_++ == 0)
        notifier_->post(tr("Update Installation in Progress"), tr("Please close all applications"));
}

void ZelkServiceMediator::cancelInstallationPage()
{
    shutdownNotificationCount_ = 0;
    if (guiClient_)
        guiClient_->cancelInstallation();
}

void ZelkServiceMediator::updateWelcomeText(bool loggedIn)
{
    if (!loggedIn || welcomeTextShown_)
        return;
    welcomeTextShown_ = true;
    emit welcomeTextChanged(welcomeText());
}

void ZelkServiceMediator::windowClosing() { disconnectFromEngine(); }

void ZelkServiceMediator::requestSettingsPage() { emit openSettingsPage(advancedSettingsEnabled_); }

void ZelkServiceMediator::dismissSettingsPage() { emit closeSettingsPage(); }

void ZelkServiceMediator::signInClicked()
{
    setLoggingIn(true);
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
    setLoggingIn(false);
    if (guiClient_ && guiClient_->logout(false).ok())
        incrementPendingOperationCounter();
}

void ZelkServiceMediator::signOutAborted() { emit signOutConfirmationPageAborted(); }

void ZelkServiceMediator::launchTarvolineIDAccountURL()
{
    if (guiClient_)
        guiClient_->openAccountPage(environment_);
}

void ZelkServiceMediator::createTarvolineIDClicked()
{
    if (guiClient_)
        guiClient_->openAccountInfoPage();
}

void ZelkServiceMediator::licenseWarningPageDismissed(QString pageName)
{
    int kind = 0;
    for (const auto& [pageKind, name] : notificationPageTable()) {
        if (!name.empty() && QString::fromStdString(name) == pageName)
            kind = static_cast<int>(pageKind);
    }
    if (guiClient_)
        guiClient_->dismissNotificationPage(kind);
}

QString ZelkServiceMediator::getPlatformString() { return "linux"; }

bool ZelkServiceMediator::isLicenseOrVersionWarningPage(QString page)
{
    if (page.isEmpty())
        return false;
    for (const auto& entry : notificationPageTable()) {
        if (QString::fromStdString(entry.second) == page)
            return true;
    }
    return false;
}

}  // namespace Tarvoline::Zelk
