#pragma once

#include "backend/AuthConfiguration.h"
#include "gui/DiagnosticReportTask.h"
#include "gui/GuiClient.h"
#include "gui/LicenseEngineConnector.h"
#include "gui/AccountState.h"
#include "gui/LicenseEnums.h"
#include "gui/OperationActivity.h"
#include "gui/ShutdownRequestModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QQmlEngine;

namespace Tarvoline::Zelk {

class ClockedStorage;
class DesktopNotifier;
class DownloadAssistantState;
class GuiStorageContext;
class IPCThreadContext;
class TamRuntimeClient;

// What the shell plugs into the mediator; tests shorten the durations.
struct MediatorOptions {
    EngineConnectorTimings connectorTimings;
    // Starts writing a diagnostic report archive; `done` gets its path, or none when it failed,
    // later on the GUI thread.
    std::function<void(const DiagnosticReportRequest& request, DiagnosticReportDone done)> reportTask;
    // Shows an existing file in the desktop's file manager.
    std::function<void(const QString& path)> reveal;
    // Makes the settings form controller (a child of the mediator), or nothing.
    std::function<QObject*(QObject* mediator)> settingsFormFactory;
    std::chrono::milliseconds canQuitRestore{300000};  // the engine's own wait after a browser sign-in
    std::chrono::milliseconds redirectRetryPause{30000};
    int32_t redirectLookupTimeoutSeconds = 10;
    // Launches the voverudi zuvovarur (a default launcher when none is given).
    std::shared_ptr<ApplicationLauncher> launcher;
};

// The one object the Qt Quick pages bind to as "mediator", and the root that owns the desktop
// application's parts. The GUI client reports every engine event to it on the GUI thread; it
// hands state to its parts (the account, the shutdown request, the busy state), whose change
// signals it passes on as its own, and turns the rest into page requests.
// It owns the engine link, the runtime client and the download-assistant state, and posts the
// desktop notices. Nothing here blocks the GUI thread: the engine connection goes on from the
// application's event loop, and the redirect-provider lookup runs on a worker thread that the
// mediator joins before it goes.
class ZelkServiceMediator : public QObject, public IGuiClientCallback {
    Q_OBJECT
    Q_PROPERTY(bool licenseWorkerRunning READ licenseWorkerRunning NOTIFY licenseWorkerRunningChanged)
    Q_PROPERTY(bool canQuit READ canQuit WRITE setCanQuit NOTIFY canQuitChanged)
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY loggedInChanged)
    Q_PROPERTY(LoggedInStateQML::Enum loggedInState READ loggedInState NOTIFY loggedInStateChanged)
    Q_PROPERTY(bool loggingIn READ loggingIn NOTIFY loggingInChanged)
    Q_PROPERTY(QString username READ username NOTIFY usernameChanged)
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    Q_PROPERTY(QString versionNumber READ versionNumber NOTIFY versionNumberChanged)
    Q_PROPERTY(QObject* runtimeClient READ runtimeClient CONSTANT)
    Q_PROPERTY(QObject* downloadAssistant READ downloadAssistant CONSTANT)
    Q_PROPERTY(QString computerName READ computerName WRITE setComputerName NOTIFY computerNameChanged)
    Q_PROPERTY(QString welcomeText READ welcomeText NOTIFY welcomeTextChanged)
    Q_PROPERTY(QStringList clientsToClose READ clientsToClose NOTIFY clientsToCloseChanged)
    Q_PROPERTY(QString applicationNameToUpdate READ applicationNameToUpdate NOTIFY applicationNameToUpdateChanged)
    Q_PROPERTY(bool anyClientsToClose READ anyClientsToClose NOTIFY anyClientsToCloseChanged)
    Q_PROPERTY(
        bool shutDownZelkClientsOnUpdate READ shutDownZelkClientsOnUpdate NOTIFY shutDownZelkClientsOnUpdateChanged)
    Q_PROPERTY(bool connectedToInternet READ connectedToInternet NOTIFY connectedToInternetChanged)
    Q_PROPERTY(QString minimumVersionWarningAppName READ minimumVersionWarningAppName WRITE
                   setMinimumVersionWarningAppName NOTIFY minimumVersionWarningAppNameChanged)
    Q_PROPERTY(QObject* settingsFormController READ settingsFormController)
    Q_PROPERTY(QString redirectProviderURL READ redirectProviderURL NOTIFY redirectProviderURLChanged)
    Q_PROPERTY(bool tamStartedToShowActionPage READ tamStartedToShowActionPage WRITE setStartedToShowActionPage NOTIFY
                   tamStartedToShowActionPageChanged)

public:
    static constexpr const char* kVersion = AccountState::kVersion;

    ZelkServiceMediator(QQmlEngine& qmlEngine, GuiStorageContext& storageContext, bool launchedByEngine,
                        MediatorOptions options = {});
    ~ZelkServiceMediator() override;

    void initialiseQml();
    // Starts connecting to the engine and returns at once; the rest of the set-up (the runtime
    // client, or the connection error) follows when the attempt ends, and then finished is
    // called, once. Starts nothing, and never calls finished, after disconnectFromEngine or
    // while an attempt runs; a mediator destroyed first calls nothing.
    void initialiseEngineConnection(std::function<void()> finished = {});
    void disconnectFromEngine();
    std::string engineIdSuffix() const;
    void incrementPendingOperationCounter();
    void decrementPendingOperationCounter();
    void setStartedToShowActionPage(bool value);
    void setAdvancedSettingsEnabled(bool value) { advancedSettingsEnabled_ = value; }
    void setComputerName(const QString& name);
    void setCanQuit(bool value);
    void setMinimumVersionWarningAppName(const QString& name);
    void applyLocalNotificationsState(const NotificationsState& state);

    bool licenseWorkerRunning() const { return activity_->licenseWorkerRunning(); }
    bool canQuit() const { return activity_->canQuit(); }
    bool loggedIn() const { return account_->loggedIn(); }
    LoggedInStateQML::Enum loggedInState() const { return account_->loggedInState(); }
    bool loggingIn() const { return account_->loggingIn(); }
    QString username() const { return account_->username(); }
    QString email() const { return account_->email(); }
    QString versionNumber() const { return account_->versionNumber(); }
    QObject* runtimeClient() const;
    QObject* downloadAssistant() const;
    QString computerName() const { return account_->computerName(); }
    QString welcomeText() const { return account_->welcomeText(); }
    QStringList clientsToClose() const { return shutdownRequest_->clientsToClose(); }
    QString applicationNameToUpdate() const { return shutdownRequest_->applicationNameToUpdate(); }
    bool anyClientsToClose() const { return shutdownRequest_->anyClientsToClose(); }
    bool shutDownZelkClientsOnUpdate() const { return shutdownRequest_->shutDownZelkClientsOnUpdate(); }
    bool connectedToInternet() const { return account_->connectedToInternet(); }
    QString minimumVersionWarningAppName() const { return shutdownRequest_->minimumVersionWarningAppName(); }
    QObject* settingsFormController() const { return settingsFormController_.data(); }
    // The cached address at once ("" while unknown); an empty cache starts one lookup.
    QString redirectProviderURL();
    bool tamStartedToShowActionPage() const { return shutdownRequest_->tamStartedToShowActionPage(); }

    TamRuntimeClient* tamRuntimeClient() const { return runtimeClient_.get(); }
    DownloadAssistantState* downloadAssistantState() const { return downloadAssistant_.get(); }
    int pendingOperationCounter() const { return activity_->pendingOperationCounter(); }
    AccountState& account() const { return *account_; }
    ShutdownRequestModel& shutdownRequest() const { return *shutdownRequest_; }
    OperationActivity& activity() const { return *activity_; }

    void onLoginStatusChanged(const LicenseEngineUIState& state) override;
    void onLoginInProgress() override;
    void onLogoutResponse(const LogoutResponseMessage& message) override;
    void onNotificationsStateUpdated(const NotificationsState& state, int pageKind) override;
    void onComputerNameChanged(const ComputerName& name) override;
    void onEngineConnected(const LicenseEngineUIState& state) override;
    void onInternetStatusChanged(bool connected) override;
    void onLoginPressedResponse(bool success) override;
    void onProtocolHandlerResponse(bool success) override;
    void onEngineConnectionLost() override;
    void onEngineReconnectFinished(const ErrorCode& result) override;

signals:
    void errorConnectingToLicenseEngine();
    void licenseWorkerRunningChanged(bool running);
    void canQuitChanged(bool canQuit);
    void loggingInChanged(bool loggingIn);
    void loginInProgress();
    void loggedInChanged(bool loggedIn);
    void loggedInStateChanged(LoggedInStateQML::Enum state);
    void signInClickedResponseReceived(bool success);
    void openDiagnosticReportSuccessPage(QString fileName);
    void createDiagnosticReportSuccess(QString fileName);
    void showTokenExpiredWarning();
    void openSignOutConfirmationPage();
    void openUpdateAvailablePage();
    void openSettingsPage(bool advancedSettingsEnabled);
    void closeSettingsPage();
    void signOutConfirmationPageAborted();
    void usernameChanged(QString username);
    void emailChanged(QString email);
    void welcomeTextChanged(QString username);
    void computerNameChanged(QString computerName);
    void clientsToCloseChanged(QStringList clientsToClose);
    void applicationNameToUpdateChanged(QString applicationNameToUpdate);
    void anyClientsToCloseChanged(bool anyClientsToClose);
    void shutDownZelkClientsOnUpdateChanged(bool shutDownZelkClientsOnUpdate);
    void versionNumberChanged(QString versionNumber);
    void connectedToInternetChanged(bool connectedToInternet);
    void minimumVersionWarningAppNameChanged(QString appName);
    void currentNotificationPageChanged(QString page);
    void tamStartedToShowActionPageChanged(bool state);
    void protocolHandlerResponseReceivedSignal(bool success);
    void redirectProviderURLChanged(QString redirectProviderURL);
    // Every login status the engine reports, changed or not: the navigation answers it.
    void loginStatusUpdated(bool loggedIn);

public slots:
    void cancelInstallationPage();
    void updateWelcomeText(bool loggedIn);
    void windowClosing();

public:
    Q_INVOKABLE void requestSettingsPage();
    Q_INVOKABLE void dismissSettingsPage();
    Q_INVOKABLE void signInClicked();
    Q_INVOKABLE void createDiagnosticReport(bool showSuccessPage);
    Q_INVOKABLE void openDiagnosticReportLocation();
    Q_INVOKABLE void signOutRequested();
    Q_INVOKABLE void updateAvailableClicked();
    Q_INVOKABLE void signOutConfirmed();
    Q_INVOKABLE void signOutAborted();
    Q_INVOKABLE void launchTarvolineIDAccountURL();
    Q_INVOKABLE void createTarvolineIDClicked();
    Q_INVOKABLE void licenseWarningPageDismissed(QString pageName);
    Q_INVOKABLE QString getPlatformString();
    Q_INVOKABLE bool isLicenseOrVersionWarningPage(QString page);

private:
    void applyLoginState(const LicenseEngineUIState& state, bool notify);
    void setPendingScreenPropertiesForNotificationState();
    void forwardPartSignals();
    void startRedirectLookup();
    void joinRedirectLookup();
    void finishDiagnosticReport(bool showSuccessPage, const std::optional<QString>& archivePath);

    QQmlEngine& qmlEngine_;
    GuiStorageContext& storageContext_;
    bool launchedByEngine_;
    MediatorOptions options_;

    bool advancedSettingsEnabled_ = false;
    QString lastDiagnosticReportPath_;

    // Redirect provider: the cache, and one lookup at a time on a joined worker.
    QString redirectProviderUrlCache_;
    std::thread redirectLookup_;
    bool redirectLookupRunning_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastRedirectFailure_;
    uint64_t redirectGeneration_ = 0;
    bool transportReady_ = false;
    AuthConfiguration authConfiguration_;

    bool reconnecting_ = false;  // the link was lost: the next connection starts the runtime client
    bool connecting_ = false;
    bool closed_ = false;  // disconnectFromEngine ran: nothing starts any more

    // The parts whose state the pages read; children of this object.
    AccountState* account_;
    ShutdownRequestModel* shutdownRequest_;
    OperationActivity* activity_;

    std::unique_ptr<IPCThreadContext> ipcThreadContext_;
    std::unique_ptr<LicenseEngineConnector> connector_;
    // Owned here alone between events. Shared because the link holds it only while it delivers
    // one: the socket's dispatcher and the connector lock their weak reference for each call,
    // so a close from inside a handler (the window's, reached through this object's signals)
    // cannot end the client under its own call, and the events stop once this lets it go.
    std::shared_ptr<GuiClient> guiClient_;
    std::unique_ptr<ClockedStorage> clockedStorage_;
    std::unique_ptr<TamRuntimeClient> runtimeClient_;
    std::unique_ptr<DownloadAssistantState> downloadAssistant_;
    QPointer<QObject> settingsFormController_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::shared_ptr<ApplicationLauncher> launcher_;
};

}  // namespace Tarvoline::Zelk
