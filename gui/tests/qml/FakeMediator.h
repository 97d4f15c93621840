/*
 * Declares QObject fakes that QML pages in tests can use in place of a mediator and its helper
 * objects. FakeMediator exposes writable properties with notify signals, signals that tests emit
 * from QML, and invokables that mostly just append a "name(arguments)" text to a shared CallLog.
 * Its child runtime client, download assistant and settings form controller write to the same log.
 * FakeControl reaches the same fakes and log through references, so a test can reset state, read
 * calls and opened addresses, and hide the runtime client. UrlRecorder collects the addresses
 * handed to the system browser in one shared instance.
 */
#pragma once

#include "gui/LicenseEnums.h"

#include <QtCore/qobject.h>
#include <QtCore/qstringlist.h>
#include <QtCore/qurl.h>

namespace Tarvoline::Zelk::Testing {

// What the fakes were asked to do, in order, as "name(arguments)" texts.
class CallLog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Entries are appended in call order and duplicates are kept, so an action performed twice
    // shows up twice.
    void record(const QString& call) { calls_.append(call); }
    // Returns a copy, so a list read from QML is a snapshot that later calls do not change.
    Q_INVOKABLE QStringList calls() const { return calls_; }
    Q_INVOKABLE void clear() { calls_.clear(); }

private:
    QStringList calls_;
};

// The runtime client as the pages see it: the two properties, writable by the tests.
class FakeRuntimeClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool updateAvailable READ updateAvailable WRITE setUpdateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(QString latestAvailableVersion READ latestAvailableVersion WRITE setLatestAvailableVersion NOTIFY
                   updateAvailableChanged)
public:
    using QObject::QObject;
    bool updateAvailable() const { return updateAvailable_; }
    QString latestAvailableVersion() const { return latestAvailableVersion_; }
    void setUpdateAvailable(bool value);
    // The version property also notifies through updateAvailableChanged, so setting it re-emits
    // that signal with the current update flag.
    void setLatestAvailableVersion(const QString& value);

signals:
    // One signal serves both properties, and its argument is always the update flag, so a handler
    // cannot tell from the argument which property changed.
    void updateAvailableChanged(bool updateAvailable);

private:
    bool updateAvailable_ = false;
    QString latestAvailableVersion_;
};

class FakeDownloadAssistantState : public QObject {
    Q_OBJECT
    Q_PROPERTY(TdaStateQML::Enum state READ state WRITE setState NOTIFY stateChanged)
public:
    // The log is held by reference and must outlive this object. FakeMediator passes in its own
    // reference.
    FakeDownloadAssistantState(CallLog& log, QObject* parent) : QObject(parent), log_(log) { }
    TdaStateQML::Enum state() const { return state_; }
    void setState(TdaStateQML::Enum value);
    // Only records the call. The state changes only when a test writes it through setState.
    Q_INVOKABLE void refresh() { log_.record("refresh()"); }

signals:
    void stateChanged(TdaStateQML::Enum state);

private:
    CallLog& log_;
    TdaStateQML::Enum state_ = TdaStateQML::Unknown;
};

class FakeSettingsFormController : public QObject {
    Q_OBJECT
public:
    FakeSettingsFormController(CallLog& log, QObject* parent) : QObject(parent), log_(log) { }

signals:
    // Nothing in C++ here emits this signal; tests emit it from QML.
    void computerNameChangeReceived(QString name);

public slots:
    // The argument is concatenated into the entry: applyComputerNameChange("Desk") records
    // "applyComputerNameChange(Desk)". The mediator's computerName is not changed.
    void applyComputerNameChange(QString name) { log_.record("applyComputerNameChange(" + name + ")"); }
    void resetComputerNameFromOS() { log_.record("resetComputerNameFromOS()"); }

private:
    CallLog& log_;
};

// The mediator as the pages see it: every property, signal and invokable under its real name
// and type. Properties are writable so that tests can set any state, invokables only record
// their call, and tests emit the signals from QML.
class FakeMediator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool licenseWorkerRunning READ licenseWorkerRunning WRITE setLicenseWorkerRunning NOTIFY
                   licenseWorkerRunningChanged)
    Q_PROPERTY(bool canQuit READ canQuit WRITE setCanQuit NOTIFY canQuitChanged)
    Q_PROPERTY(bool loggedIn READ loggedIn WRITE setLoggedIn NOTIFY loggedInChanged)
    Q_PROPERTY(
        LoggedInStateQML::Enum loggedInState READ loggedInState WRITE setLoggedInState NOTIFY loggedInStateChanged)
    Q_PROPERTY(bool loggingIn READ loggingIn WRITE setLoggingIn NOTIFY loggingInChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString versionNumber READ versionNumber WRITE setVersionNumber NOTIFY versionNumberChanged)
    Q_PROPERTY(QObject* runtimeClient READ runtimeClient CONSTANT)
    Q_PROPERTY(QObject* downloadAssistant READ downloadAssistant CONSTANT)
    Q_PROPERTY(QString computerName READ computerName WRITE setComputerName NOTIFY computerNameChanged)
    Q_PROPERTY(QString welcomeText READ welcomeText WRITE setWelcomeText NOTIFY welcomeTextChanged)
    Q_PROPERTY(QStringList clientsToClose READ clientsToClose WRITE setClientsToClose NOTIFY clientsToCloseChanged)
    Q_PROPERTY(QString applicationNameToUpdate READ applicationNameToUpdate WRITE setApplicationNameToUpdate NOTIFY
                   applicationNameToUpdateChanged)
    Q_PROPERTY(bool anyClientsToClose READ anyClientsToClose WRITE setAnyClientsToClose NOTIFY anyClientsToCloseChanged)
    Q_PROPERTY(bool shutDownZelkClientsOnUpdate READ shutDownZelkClientsOnUpdate WRITE setShutDownZelkClientsOnUpdate
                   NOTIFY shutDownZelkClientsOnUpdateChanged)
    Q_PROPERTY(bool connectedToInternet READ connectedToInternet WRITE setConnectedToInternet NOTIFY
                   connectedToInternetChanged)
    Q_PROPERTY(QString minimumVersionWarningAppName READ minimumVersionWarningAppName WRITE
                   setMinimumVersionWarningAppName NOTIFY minimumVersionWarningAppNameChanged)
    Q_PROPERTY(QObject* settingsFormController READ settingsFormController)
    Q_PROPERTY(QString redirectProviderURL READ redirectProviderURL WRITE setRedirectProviderURL NOTIFY
                   redirectProviderURLChanged)
    Q_PROPERTY(bool tamStartedToShowActionPage READ tamStartedToShowActionPage WRITE setStartedToShowActionPage NOTIFY
                   tamStartedToShowActionPageChanged)

public:
    // The CallLog must outlive the mediator. The constructor ends by calling reset().
    FakeMediator(CallLog& log, QObject* parent);

    // Back to the state of a mediator that has just connected to an engine with no user signed
    // in; the runtime client is present again.
    void reset();
    // Only flips the flag that runtimeClient() reads; no signal is emitted. reset() sets it back
    // to true.
    void setRuntimeClientPresent(bool present) { runtimeClientPresent_ = present; }

    bool licenseWorkerRunning() const { return licenseWorkerRunning_; }
    bool canQuit() const { return canQuit_; }
    bool loggedIn() const { return loggedIn_; }
    LoggedInStateQML::Enum loggedInState() const { return loggedInState_; }
    bool loggingIn() const { return loggingIn_; }
    QString username() const { return username_; }
    QString email() const { return email_; }
    QString versionNumber() const { return versionNumber_; }
    QObject* runtimeClient() const;
    QObject* downloadAssistant() const { return downloadAssistant_; }
    QString computerName() const { return computerName_; }
    QString welcomeText() const { return welcomeText_; }
    QStringList clientsToClose() const { return clientsToClose_; }
    QString applicationNameToUpdate() const { return applicationNameToUpdate_; }
    bool anyClientsToClose() const { return anyClientsToClose_; }
    bool shutDownZelkClientsOnUpdate() const { return shutDownZelkClientsOnUpdate_; }
    bool connectedToInternet() const { return connectedToInternet_; }
    QString minimumVersionWarningAppName() const { return minimumVersionWarningAppName_; }
    // The property has neither NOTIFY nor CONSTANT. The object it returns is created in the
    // constructor and never replaced.
    QObject* settingsFormController() const { return settingsFormController_; }
    QString redirectProviderURL() const { return redirectProviderURL_; }
    bool tamStartedToShowActionPage() const { return tamStartedToShowActionPage_; }

    void setLicenseWorkerRunning(bool value);
    void setCanQuit(bool value);
    void setLoggedIn(bool value);
    void setLoggedInState(LoggedInStateQML::Enum value);
    void setLoggingIn(bool value);
    void setUsername(const QString& value);
    void setEmail(const QString& value);
    void setVersionNumber(const QString& value);
    void setComputerName(const QString& value);
    void setWelcomeText(const QString& value);
    void setClientsToClose(const QStringList& value);
    void setApplicationNameToUpdate(const QString& value);
    void setAnyClientsToClose(bool value);
    void setShutDownZelkClientsOnUpdate(bool value);
    void setConnectedToInternet(bool value);
    void setMinimumVersionWarningAppName(const QString& value);
    void setRedirectProviderURL(const QString& value);
    void setStartedToShowActionPage(bool value);

    // These typed accessors return the objects even while the runtime client is hidden, so
    // FakeControl can still expose them to tests.
    FakeRuntimeClient* fakeRuntimeClient() const { return runtimeClient_; }
    FakeDownloadAssistantState* fakeDownloadAssistant() const { return downloadAssistant_; }
    FakeSettingsFormController* fakeSettingsFormController() const { return settingsFormController_; }

signals:
    // Only the signals named as some property's NOTIFY are emitted in C++ here, through the
    // setters. All the others are emitted by tests from QML.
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
    void loginStatusUpdated(bool loggedIn);

public slots:
    void cancelInstallationPage() { log_.record("cancelInstallationPage()"); }
    // Only records the call. welcomeText keeps its value until a test sets it.
    void updateWelcomeText(bool loggedIn) { log_.record(QString("updateWelcomeText(%1)").arg(loggedIn)); }
    void windowClosing() { log_.record("windowClosing()"); }

public:
    Q_INVOKABLE void requestSettingsPage() { log_.record("requestSettingsPage()"); }
    Q_INVOKABLE void dismissSettingsPage() { log_.record("dismissSettingsPage()"); }
    Q_INVOKABLE void signInClicked() { log_.record("signInClicked()"); }
    Q_INVOKABLE void createDiagnosticReport(bool showSuccessPage)
    {
        // Writes the words rather than digits: passing true records
        // "createDiagnosticReport(true)".
        log_.record(QString("createDiagnosticReport(%1)").arg(showSuccessPage ? "true" : "false"));
    }
    Q_INVOKABLE void openDiagnosticReportLocation() { log_.record("openDiagnosticReportLocation()"); }
    Q_INVOKABLE void signOutRequested() { log_.record("signOutRequested()"); }
    Q_INVOKABLE void updateAvailableClicked() { log_.record("updateAvailableClicked()"); }
    Q_INVOKABLE void signOutConfirmed() { log_.record("signOutConfirmed()"); }
    Q_INVOKABLE void signOutAborted() { log_.record("signOutAborted()"); }
    Q_INVOKABLE void launchTarvolineIDAccountURL() { log_.record("launchTarvolineIDAccountURL()"); }
    Q_INVOKABLE void createTarvolineIDClicked() { log_.record("createTarvolineIDClicked()"); }
    Q_INVOKABLE void licenseWarningPageDismissed(QString pageName)
    {
        log_.record("licenseWarningPageDismissed(" + pageName + ")");
    }
    // A fixed answer, so pages see the same platform string on every host.
    Q_INVOKABLE QString getPlatformString() { return "linux"; }
    // The notification page table's names, as the real mediator answers.
    Q_INVOKABLE bool isLicenseOrVersionWarningPage(QString page);

private:
    CallLog& log_;
    // Owned through the Qt parent relation with the mediator, not by these pointers.
    FakeRuntimeClient* runtimeClient_;
    FakeDownloadAssistantState* downloadAssistant_;
    FakeSettingsFormController* settingsFormController_;
    bool runtimeClientPresent_ = true;

    // The boolean defaults match what reset() sets. The string members start empty and reset()
    // fills them in.
    bool licenseWorkerRunning_ = false;
    bool canQuit_ = true;
    bool loggedIn_ = false;
    LoggedInStateQML::Enum loggedInState_ = LoggedInStateQML::Initial;
    bool loggingIn_ = false;
    QString username_;
    QString email_;
    QString versionNumber_;
    QString computerName_;
    QString welcomeText_;
    QStringList clientsToClose_;
    QString applicationNameToUpdate_;
    bool anyClientsToClose_ = false;
    bool shutDownZelkClientsOnUpdate_ = false;
    bool connectedToInternet_ = true;
    QString minimumVersionWarningAppName_;
    QString redirectProviderURL_;
    bool tamStartedToShowActionPage_ = false;
};

// What the QML tests steer beside the mediator: resetting the fakes, the recorded calls, the
// addresses handed to the system's browser and the default locale.
class FakeControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* runtimeClient READ runtimeClient CONSTANT)
    Q_PROPERTY(QObject* downloadAssistant READ downloadAssistant CONSTANT)
    Q_PROPERTY(QObject* settingsFormController READ settingsFormController CONSTANT)
public:
    // Unlike FakeMediator, this constructor does not reset anything. The mediator and the log are
    // held by reference and must outlive the control.
    FakeControl(FakeMediator& mediator, CallLog& log, QObject* parent) : QObject(parent), mediator_(mediator), log_(log)
    {
    }

    // Answer the fakes directly, even while the mediator's runtimeClient property is hidden as
    // null, so tests can keep writing their properties.
    QObject* runtimeClient() const { return mediator_.fakeRuntimeClient(); }
    QObject* downloadAssistant() const { return mediator_.fakeDownloadAssistant(); }
    QObject* settingsFormController() const { return mediator_.fakeSettingsFormController(); }

    Q_INVOKABLE void reset();
    Q_INVOKABLE QStringList calls() const { return log_.calls(); }
    Q_INVOKABLE void clearCalls() { log_.clear(); }
    // Takes effect on the next read of the mediator's runtimeClient property. No change
    // notification is sent.
    Q_INVOKABLE void setRuntimeClientPresent(bool present) { mediator_.setRuntimeClientPresent(present); }
    Q_INVOKABLE QStringList openedUrls() const;
    Q_INVOKABLE void setDefaultLocale(const QString& name);

private:
    FakeMediator& mediator_;
    CallLog& log_;
};

// Receives what Qt.openUrlExternally opens for "http" and "https" (QDesktopServices handler).
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The same object for every caller in the process, so URLs stay recorded across tests until
    // FakeControl::reset clears them.
    static UrlRecorder& instance();
    QStringList urls() const { return urls_; }
    void clear() { urls_.clear(); }

public slots:
    // Takes const QUrl&, the handler form QDesktopServices::setUrlHandler calls. Addresses are
    // appended in the order opened, and duplicates are kept.
    void openUrl(const QUrl& url) { urls_.append(url.toString()); }

private:
    QStringList urls_;
};

}  // namespace Tarvoline::Zelk::Testing
