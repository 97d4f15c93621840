#pragma once

#include "gui/Desktop.h"

#include <QtCore/qhash.h>
#include <QtCore/qobject.h>
#include <QtCore/qstringlist.h>
#include <QtCore/qtranslator.h>
#include <QtCore/qurl.h>
#include <QtCore/qvariant.h>

#include <memory>
#include <utility>
#include <vector>

class QQmlEngine;

namespace Tarvoline::Zelk::Testing {

// What the fakes were asked to do, in order, as "name(arguments)" texts.
class CallLog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void record(const QString& call) { calls_.append(call); }
    Q_INVOKABLE QStringList calls() const { return calls_; }
    Q_INVOKABLE void clear() { calls_.clear(); }

private:
    QStringList calls_;
};

// The values a fake part's getters answer, by property name; FakeControl sets them.
class FakeValues {
public:
    template <typename T>
    T get(const char* name) const
    {
        return values_.value(QString::fromLatin1(name)).value<T>();
    }
    QVariant value(const QString& name) const { return values_.value(name); }
    void store(const QString& name, const QVariant& value) { values_.insert(name, value); }

private:
    QHash<QString, QVariant> values_;
};

// The fake parts are the real classes with their getters and actions overridden. None of them
// declares Q_OBJECT: QML sees exactly the real class's names, so a page that reads a name the
// real part lacks fails here as it would in the application.
class FakeAccountState : public AccountState, public FakeValues {
public:
    using AccountState::AccountState;
    bool loggedIn() const override { return get<bool>("loggedIn"); }
    LoggedInStateQML::Enum loggedInState() const override { return get<LoggedInStateQML::Enum>("loggedInState"); }
    bool loggingIn() const override { return get<bool>("loggingIn"); }
    QString username() const override { return get<QString>("username"); }
    QString email() const override { return get<QString>("email"); }
    QString versionNumber() const override { return get<QString>("versionNumber"); }
    QString computerName() const override { return get<QString>("computerName"); }
    QString welcomeText() const override { return get<QString>("welcomeText"); }
    bool connectedToInternet() const override { return get<bool>("connectedToInternet"); }
};

class FakeShutdownRequestModel : public ShutdownRequestModel, public FakeValues {
public:
    using ShutdownRequestModel::ShutdownRequestModel;
    QStringList clientsToClose() const override { return get<QStringList>("clientsToClose"); }
    QString applicationNameToUpdate() const override { return get<QString>("applicationNameToUpdate"); }
    bool anyClientsToClose() const override { return get<bool>("anyClientsToClose"); }
    bool shutDownZelkClientsOnUpdate() const override { return get<bool>("shutDownZelkClientsOnUpdate"); }
    QString minimumVersionWarningAppName() const override { return get<QString>("minimumVersionWarningAppName"); }
    bool tamStartedToShowActionPage() const override { return get<bool>("tamStartedToShowActionPage"); }
};

class FakeOperationActivity : public OperationActivity, public FakeValues {
public:
    explicit FakeOperationActivity(QObject* parent) : OperationActivity(std::chrono::milliseconds(0), parent) { }
    bool licenseWorkerRunning() const override { return get<bool>("licenseWorkerRunning"); }
    bool canQuit() const override { return get<bool>("canQuit"); }
};

class FakeRedirectProviderLookup : public RedirectProviderLookup, public FakeValues {
public:
    explicit FakeRedirectProviderLookup(QObject* parent) : RedirectProviderLookup(parent) { }
    QString redirectProviderURL() override { return get<QString>("redirectProviderURL"); }
};

class FakeRuntimeClient : public TamRuntimeClient, public FakeValues {
public:
    bool updateAvailable() const override { return get<bool>("updateAvailable"); }
    QString latestAvailableVersion() const override { return get<QString>("latestAvailableVersion"); }
};

class FakeDownloadAssistantState : public DownloadAssistantState, public FakeValues {
public:
    explicit FakeDownloadAssistantState(CallLog& log) : log_(log) { }
    TdaStateQML::Enum state() const override { return get<TdaStateQML::Enum>("state"); }
    void refresh() override { log_.record("refresh()"); }

private:
    CallLog& log_;
};

// Page requests and actions only record their call; the tests emit the signals from QML.
class FakePageRequests : public PageRequests {
public:
    FakePageRequests(CallLog& log, QObject* parent) : PageRequests({}, parent), log_(log) { }
    void requestSettingsPage() override { log_.record("requestSettingsPage()"); }
    void dismissSettingsPage() override { log_.record("dismissSettingsPage()"); }
    void signOutRequested() override { log_.record("signOutRequested()"); }
    void signOutAborted() override { log_.record("signOutAborted()"); }
    void licenseWarningPageDismissed(QString pageName) override
    {
        log_.record("licenseWarningPageDismissed(" + pageName + ")");
    }

private:
    CallLog& log_;
};

class FakeUserActions : public UserActions {
public:
    FakeUserActions(CallLog& log, QObject* parent) : UserActions(parent), log_(log) { }
    void signInClicked() override { log_.record("signInClicked()"); }
    void signOutConfirmed() override { log_.record("signOutConfirmed()"); }
    void createDiagnosticReport(bool showSuccessPage) override
    {
        log_.record(QString("createDiagnosticReport(%1)").arg(showSuccessPage ? "true" : "false"));
    }
    void openDiagnosticReportLocation() override { log_.record("openDiagnosticReportLocation()"); }
    void updateAvailableClicked() override { log_.record("updateAvailableClicked()"); }
    void launchTarvolineIDAccountURL() override { log_.record("launchTarvolineIDAccountURL()"); }
    void createTarvolineIDClicked() override { log_.record("createTarvolineIDClicked()"); }
    void cancelInstallationPage() override { log_.record("cancelInstallationPage()"); }
    void windowClosing() override { log_.record("windowClosing()"); }

private:
    CallLog& log_;
};

class FakeSettingsFormController : public SettingsFormController {
public:
    FakeSettingsFormController(CallLog& log, QObject* parent) : SettingsFormController(nullptr, parent), log_(log) { }
    void applyComputerNameChange(QString name) override { log_.record("applyComputerNameChange(" + name + ")"); }
    void resetComputerNameFromOS() override { log_.record("resetComputerNameFromOS()"); }

private:
    CallLog& log_;
};

// The fake parts behind a real Desktop face, for one QML engine; a child of `parent`.
class FakeDesktop : public QObject {
    Q_OBJECT
public:
    FakeDesktop(CallLog& log, QObject* parent);
    ~FakeDesktop() override;

    Desktop& face() { return *face_; }
    // Every part the face shows, with the values its getters answer (none for the parts
    // without state).
    const std::vector<std::pair<QObject*, FakeValues*>>& parts() const { return parts_; }
    FakeSettingsFormController* settingsForm() const { return settingsForm_; }
    // Without a runtime client the face shows null for it, as after the window's close.
    void setRuntimeClientPresent(bool present) { runtimeClientPresent_ = present; }

private:
    std::unique_ptr<FakeRuntimeClient> runtimeClient_;
    std::unique_ptr<FakeDownloadAssistantState> downloadAssistant_;
    FakeSettingsFormController* settingsForm_;
    bool runtimeClientPresent_ = true;
    std::vector<std::pair<QObject*, FakeValues*>> parts_;
    Desktop* face_;
};

// What the QML tests steer beside the face: the parts' values, resetting them, the recorded
// calls, the addresses handed to the system's browser and the default locale.
class FakeControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* settingsFormController READ settingsFormController CONSTANT)
public:
    FakeControl(FakeDesktop& desktop, CallLog& log, QObject* parent) : QObject(parent), desktop_(desktop), log_(log)
    {
        reset();
    }

    QObject* settingsFormController() const { return desktop_.settingsForm(); }

    // Sets the property `name` of the part that has it; its notify signal follows a change.
    Q_INVOKABLE void set(const QString& name, const QVariant& value);
    // The part with a property, signal or method of this name.
    Q_INVOKABLE QObject* partOf(const QString& name) const;
    // Back to the state of an application that has just connected to an engine with no user
    // signed in; the runtime client is present again.
    Q_INVOKABLE void reset();
    Q_INVOKABLE QStringList calls() const { return log_.calls(); }
    Q_INVOKABLE void clearCalls() { log_.clear(); }
    Q_INVOKABLE void setRuntimeClientPresent(bool present) { desktop_.setRuntimeClientPresent(present); }
    Q_INVOKABLE QStringList openedUrls() const;
    Q_INVOKABLE void setDefaultLocale(const QString& name);
    // The catalogue of a language ("ja") installed as the shell installs it, and every text of
    // the engine's QML translated anew; reset() goes back to the English source texts.
    Q_INVOKABLE void setLanguage(const QString& language);

private:
    FakeDesktop& desktop_;
    CallLog& log_;
    std::unique_ptr<QTranslator> translator_;
};

// Receives what Qt.openUrlExternally opens for "http" and "https" (QDesktopServices handler).
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static UrlRecorder& instance();
    QStringList urls() const { return urls_; }
    void clear() { urls_.clear(); }

public slots:
    void openUrl(const QUrl& url) { urls_.append(url.toString()); }

private:
    QStringList urls_;
};

}  // namespace Tarvoline::Zelk::Testing
