#pragma once

#include "foundation/ApplicationLauncher.h"
#include "foundation/Clock.h"
#include "foundation/ErrorCode.h"
#include "foundation/Storage.h"
#include "gui/GuiStorageContext.h"
#include "gui/ZelkServiceMediator.h"

#include <QGuiApplication>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCommandLineParser;
class QEvent;
class QQmlApplicationEngine;
class QSettings;
class QTranslator;

namespace Tarvoline::Zelk {

class DiagnosticReportTask;

inline constexpr char kActivationManagerTitle[] = "Tarvoline Rirovivoza Vadedar";
inline constexpr char kUrlScheme[] = "net-tarvoline-activation-manager";
inline constexpr char kWindowIconResource[] = ":/images/TarvolineActivationManager.svg";
inline constexpr char kDesktopFileName[] = "com.tarvoline.TarvolineActivationManager";
inline constexpr char kMainPageUrl[] = "qrc:/qml/main.qml";

// 1 normal, 2 no internet, 3 shutdown request, 4 minimum-version warning.
int startModeFor(const GuiLaunchOptions& options);

// The options of the command line, in the order "--help" lists them ("--version" prints
// ZelkServiceMediator::kVersion).
void addGuiLaunchOptions(QCommandLineParser& parser);
// Prints what "--help" or "--version" asks for, as Qt's parser does, before any GUI application
// exists (it needs a display, and these two must work without one); true when it did. The
// program then ends with 0.
bool answerHelpOrVersion(int argc, char** argv);
// The record of a parser that has processed the command line.
GuiLaunchOptions readGuiLaunchOptions(const QCommandLineParser& parser);

// The catalogue for the language of "gui_settings.ini" ("ui_language") in the folder, else
// for preferredLanguage. Makes that language's locale the default; no translator when there is
// no catalogue for it. A language that wraps only between phrases gets its catalogue through a
// PhraseWrappingTranslator.
struct LoadedTranslations {
    QString language;
    std::unique_ptr<QTranslator> translator;
};
LoadedTranslations loadTranslations(const QString& folder, const QString& preferredLanguage);

// Forwards a URI to the engine of this process-id suffix; fails when it was not acknowledged.
using UriForwarder = std::function<ErrorCode(const std::string& uri, const std::string& idSuffix)>;

// What a second instance does with its URI: hands it to the running engine, starting one
// when none runs (a sign-in's return would be lost otherwise). Failures are logged only: the
// caller (xdg-open) cannot do anything with them.
void forwardUriFromSecondInstance(const std::string& uri, const UriForwarder& forward, ApplicationLauncher& launcher);

// Writes Qt's messages to the log at the matching level; a fatal message aborts after it.
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Where the shell differs between the program and its tests.
struct ShellSeams {
    UriForwarder forwardUri;  // default: sendProtocolHandlerMessage
    std::function<bool()> isUserAdmin;  // default: the platform's answer
    EngineConnectorTimings connectorTimings;
    std::chrono::milliseconds headlessWait{10000};
    std::shared_ptr<ApplicationLauncher> launcher;  // default: a new launcher
};

// The options the mediator is created with: the seams and the desktop's services (settings
// form, diagnostic reports through reportTask, the file revealer).
MediatorOptions buildMediatorOptions(const ShellSeams& seams, DiagnosticReportTask& reportTask);

// The application's behaviour: first activation, the interface, the engine link, URL-scheme
// URIs (forwarded, or kept until the set-up has finished), the headless pass and the
// advanced-settings key. Lives on the GUI thread; the application hands it every event.
class ApplicationShell : public QObject {
    Q_OBJECT

public:
    struct InitialiseResult {
        bool exit = false;
        int code = 0;
    };

    ApplicationShell(GuiStorageContext& storageContext, ShellSeams seams = {});
    ~ApplicationShell() override;

    void setLaunchOptions(const GuiLaunchOptions& options);
    // Runs initialise once, on the first of: the application becoming active, or the event
    // loop's first pass. An initialise that asks to exit ends the event loop with its code.
    void armFirstActivation();
    // The set-up: the interface and the start of the engine connection, at once; the rest (a
    // URI kept meanwhile, the headless pass) once the connection attempt has ended, from the
    // event loop, and then done once with whether to exit. Nothing follows when the shell, or
    // the interface a later initialise replaces, goes first.
    void initialise(std::function<void(InitialiseResult)> done);
    void sendProtocolHandlerUri(const std::string& uri);
    void storePendingUri(const std::string& uri);
    void onProtocolHandlerResponse(bool success);
    void loadMainPage(bool load);
    // Looks at every event of the application before it is delivered; never consumes one.
    void observeEvent(QEvent* event);
    // Ends the engine link and drops the interface; the quit path runs it before storage goes.
    void shutDown();

    int startMode() const { return startMode_; }
    bool initialised() const { return initialised_; }
    bool qmlLoaded() const { return qmlLoaded_; }
    const std::optional<std::string>& pendingUri() const { return pendingUri_; }
    ZelkServiceMediator* mediator() const { return mediator_.get(); }
    QQmlApplicationEngine* qmlEngine() const { return qmlEngine_.get(); }
    const QString& language() const { return language_; }

private:
    void readDeveloperSettings();
    void createInterface();
    void finishInitialise(const std::function<void(InitialiseResult)>& done);
    InitialiseResult initialiseOutcome() const;
    // Forwards a URI to the engine; with `answered`, the headless pass's forward, which waits for
    // the engine's answer and then calls it once (at once when the URI could not be delivered).
    void forwardUri(const std::string& uri, std::function<void()> answered);
    void applyTranslations();
    void loadMainQml();
    void awaitProtocolHandlerResponse(std::function<void()> answered);
    void stopDiagnosticReport();

    GuiStorageContext& storageContext_;
    ShellSeams seams_;
    DiagSettings diagSettings_;
    GuiLaunchOptions options_;
    int startMode_ = 1;
    bool initialised_ = false;
    bool firstActivationDone_ = false;
    std::optional<std::string> pendingUri_;
    bool engineConnectionFailed_ = false;
    bool qmlLoaded_ = false;
    QString language_;
    std::unique_ptr<QQmlApplicationEngine> qmlEngine_;
    // Made before the mediator and stopped before it goes: a report's answer reaches it only
    // while it exists.
    std::unique_ptr<DiagnosticReportTask> reportTask_;
    std::unique_ptr<ZelkServiceMediator> mediator_;
    std::unique_ptr<QTranslator> translator_;
};

// The desktop application: owns the clock, the storage context and the shell, and shows the
// shell every event before Qt delivers it.
class ActivationManagerApplication : public QGuiApplication {
    Q_OBJECT

public:
    ActivationManagerApplication(int& argc, char** argv, ShellSeams seams = {});
    ~ActivationManagerApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    ApplicationShell& shell() { return *shell_; }
    // A new shell in place of the current one (tests start each case afresh).
    ApplicationShell& replaceShell(ShellSeams seams);

private:
    SystemClock clock_;
    GuiStorageContext storageContext_;
    std::unique_ptr<ApplicationShell> shell_;
};

}  // namespace Tarvoline::Zelk
