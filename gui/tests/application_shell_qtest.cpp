// The application shell inside a real ActivationManagerApplication (offscreen): start modes,
// URL-scheme activations before and after the set-up, the headless pass and its failures, the
// advanced-settings key, the second instance's forward, the command line (the program's "--help"
// and "--version" without a display), the catalogues and the assertion report.
// An engine stand-in plays the engine's GUI service where the set-up needs a connection; the
// URI forwarder is recorded instead of sent.

#include "MediatorTestSupport.h"

#include "gui/ActivationManagerApplication.h"
#include "gui/AssertionReport.h"
#include "gui_qml/QmlModules.h"
#include "ipc/IPCAddress.h"
#include "test-support/LogCapture.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileOpenEvent>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

ActivationManagerApplication* theApp = nullptr;

const std::string kSignIn = "net-tarvoline-activation-manager://signin";
const std::string kAccountLinking = "net-tarvoline-activation-manager://account-linking";

struct Forwarded {
    std::string uri;
    std::string suffix;
};

// A launcher that finds no engine and starts a pretend one when asked.
class PretendLauncher : public ApplicationLauncher {
public:
    bool launchSucceeds = true;
    int launches = 0;
    bool isLicenseEngineRunning(std::string& idSuffix) override
    {
        idSuffix = launches > 0 && launchSucceeds ? "_4242" : "";
        return !idSuffix.empty();
    }
    ErrorCode launchLicenseEngine(std::string& idSuffix) override
    {
        ++launches;
        if (!launchSucceeds)
            return makeZelkError(ZelkErrorCode::StartLicenseEngineFailed);
        idSuffix = "_4242";
        return {};
    }
};

void sendFileOpen(const std::string& uri)
{
    QFileOpenEvent event(QUrl(QString::fromStdString(uri)));
    QCoreApplication::sendEvent(theApp, &event);
}

QString topPageName(ApplicationShell& shell)
{
    if (!shell.qmlEngine() || shell.qmlEngine()->rootObjects().isEmpty())
        return {};
    QVariant name;
    QMetaObject::invokeMethod(shell.qmlEngine()->rootObjects().first(), "topPageName", Q_RETURN_ARG(QVariant, name));
    return name.toString();
}

// What the process writes to its standard error stream while the object lives.
class StandardErrorCapture {
public:
    explicit StandardErrorCapture(std::string path) : path_(std::move(path))
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~StandardErrorCapture()
    {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    std::string text() const
    {
        std::fflush(stderr);
        return readFileText(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

QList<QQuickWindow*> shownAlerts()
{
    QList<QQuickWindow*> alerts;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && window->title() == kAssertionAlertTitle)
            if (auto* quick = qobject_cast<QQuickWindow*>(window))
                alerts << quick;
    return alerts;
}

QString itemText(QQuickWindow* window, const char* name)
{
    const auto* item = window->findChild<QQuickItem*>(name);
    return item ? item->property("text").toString() : QString("(no %1)").arg(name);
}

// Runs action on the alert once it is shown and laid out; polled from the alert's own event loop.
void whenAlertShown(QObject* owner, std::function<void(QQuickWindow*)> action)
{
    auto* poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, owner, [poll, action] {
        const QList<QQuickWindow*> alerts = shownAlerts();
        if (alerts.isEmpty() || !alerts.first()->isExposed())
            return;
        const auto* button = alerts.first()->findChild<QQuickItem*>("continueButton");
        if (!button || button->width() <= 0)
            return;
        poll->stop();
        poll->deleteLater();
        action(alerts.first());
    });
    poll->start(20);
}

// Runs the shell's set-up to its end; what it asks for (an exit with -1 when it never ended).
ApplicationShell::InitialiseResult initialiseToEnd(ApplicationShell& shell)
{
    auto ended = std::make_shared<std::optional<ApplicationShell::InitialiseResult>>();
    shell.initialise([ended](ApplicationShell::InitialiseResult result) { *ended = result; });
    if (!QTest::qWaitFor([&] { return ended->has_value(); }, 150000))
        return {true, -1};
    return **ended;
}

void clickButton(QQuickWindow* window, const char* name)
{
    auto* button = window->findChild<QQuickItem*>(name);
    QVERIFY2(button, name);
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

}  // namespace

class ApplicationShellTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> env;
    std::vector<Forwarded> forwarded;
    // What the forwarder does after recording a URI (the engine's answer, a failure).
    std::function<ErrorCode()> onForward;
    bool admin = true;

    ShellSeams seams(std::chrono::milliseconds headlessWait = std::chrono::milliseconds(60000))
    {
        ShellSeams result;
        result.forwardUri = [this](const std::string& uri, const std::string& suffix) {
            forwarded.push_back({uri, suffix});
            return onForward ? onForward() : ErrorCode();
        };
        result.isUserAdmin = [this] { return admin; };
        result.connectorTimings.connectLimit = std::chrono::milliseconds(20000);
        result.headlessWait = headlessWait;
        return result;
    }
    ApplicationShell& freshShell(std::chrono::milliseconds headlessWait = std::chrono::milliseconds(60000))
    {
        return theApp->replaceShell(seams(headlessWait));
    }

private slots:
    void init()
    {
        env = std::make_unique<TestEnvironment>();
        forwarded.clear();
        onForward = nullptr;
        admin = true;
    }
    void cleanup()
    {
        theApp->replaceShell(seams());
        env.reset();
    }

    void startModeAndActionPagePerOptionSet_data()
    {
        QTest::addColumn<bool>("nointernet");
        QTest::addColumn<bool>("shutdownrequest");
        QTest::addColumn<bool>("minversionwarning");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("actionPage");
        QTest::newRow("none") << false << false << false << 1 << false;
        QTest::newRow("nointernet") << true << false << false << 2 << false;
        QTest::newRow("shutdownrequest") << false << true << false << 3 << true;
        QTest::newRow("nointernet shutdownrequest") << true << true << false << 2 << false;
        QTest::newRow("minversionwarning") << false << false << true << 4 << false;
        QTest::newRow("minversionwarning shutdownrequest") << false << true << true << 4 << false;
        QTest::newRow("all three") << true << true << true << 4 << false;
    }
    void startModeAndActionPagePerOptionSet()
    {
        QFETCH(bool, nointernet);
        QFETCH(bool, shutdownrequest);
        QFETCH(bool, minversionwarning);
        QFETCH(int, mode);
        QFETCH(bool, actionPage);
        GuiLaunchOptions options;
        options.showNoInternetError = nointernet;
        options.showShutdownRequest = shutdownrequest;
        options.showMinVersionWarning = minversionwarning;
        ApplicationShell& shell = freshShell();
        shell.setLaunchOptions(options);

        // No engine is installed: the set-up ends with the connection error, window shown.
        const ApplicationShell::InitialiseResult result = initialiseToEnd(shell);
        QVERIFY(!result.exit);
        QCOMPARE(shell.startMode(), mode);
        QCOMPARE(shell.mediator()->shutdownRequest().tamStartedToShowActionPage(), actionPage);
        QVERIFY(shell.qmlLoaded());
        QCOMPARE(topPageName(shell), QString("TLEConnectionErrorPage"));
    }

    void theWindowIconIsOneOfTheProgramsResources()
    {
        QImage icon(kWindowIconResource);
        QVERIFY(!icon.isNull());
        QVERIFY(!QIcon(kWindowIconResource).pixmap(64, 64).isNull());
    }

    void firstActivationRunsOnceWithoutAnyWindow()
    {
        LogCapture log;
        ApplicationShell& shell = freshShell();
        shell.armFirstActivation();
        QVERIFY(eventually([&] { return shell.initialised(); }));
        QCoreApplication::processEvents();
        QCOMPARE(log.count("Tarvoline Rirovivoza Vadedar initialising"), 1);
    }

    void otherSchemesAreNotForwarded()
    {
        EngineStandIn standIn;
        QVERIFY(standIn.listening);
        ApplicationShell& shell = freshShell();
        QVERIFY(!initialiseToEnd(shell).exit);
        sendFileOpen("https://www.tarvoline.com/signin");
        sendFileOpen("file:///tmp/x");
        sendFileOpen("net-tarvoline-activation-managers://signin");
        QVERIFY(forwarded.empty());
        QVERIFY(!shell.pendingUri());
    }

    void aUriAfterTheSetUpIsForwardedAtOnce()
    {
        EngineStandIn standIn;
        QVERIFY(standIn.listening);
        LogCapture log;
        ApplicationShell& shell = freshShell();
        QVERIFY(!initialiseToEnd(shell).exit);
        sendFileOpen(kSignIn);
        QCOMPARE(forwarded.size(), size_t(1));
        QCOMPARE(forwarded[0].uri, kSignIn);
        QCOMPARE(forwarded[0].suffix, processIdSuffix(standIn.pid));
        QCOMPARE(log.count("Waiting for protocol handler response"), 0);
        QVERIFY(shell.mediator()->activity().licenseWorkerRunning());  // until the engine answers
    }

    void aUriBeforeTheSetUpWaitsForIt()
    {
        LogCapture log;
        ApplicationShell& shell = freshShell();
        sendFileOpen(kSignIn + "?code=SECRETCODE&state=s1");
        QVERIFY(forwarded.empty());
        QCOMPARE(shell.pendingUri().value_or(""), kSignIn + "?code=SECRETCODE&state=s1");
        QCOMPARE(log.count("Protocol handler URI received, deferring until after initialization"), 1);
        QVERIFY(log.text().find("SECRETCODE") == std::string::npos);
    }

    void ofTwoUrisBeforeTheSetUpOnlyTheSecondIsSentWithTheWait()
    {
        EngineStandIn standIn;
        QVERIFY(standIn.listening);
        LogCapture log;
        ApplicationShell& shell = freshShell();
        sendFileOpen(kSignIn);
        sendFileOpen(kAccountLinking);
        onForward = [&] {
            standIn.send("protocolHandlerResponse", {{"value", true}});
            return ErrorCode();
        };
        const ApplicationShell::InitialiseResult result = initialiseToEnd(shell);
        QCOMPARE(forwarded.size(), size_t(1));
        QCOMPARE(forwarded[0].uri, kAccountLinking);
        QCOMPARE(log.count("Waiting for protocol handler response (initial instance)"), 1);
        QCOMPARE(log.count("signal protocol handler response received: true"), 1);
        QVERIFY(result.exit);
        QCOMPARE(result.code, 0);
        QVERIFY(!shell.qmlLoaded());
        QVERIFY(!shell.pendingUri());
        QCOMPARE(shell.mediator()->activity().pendingOperationCounter(), 0);
        QVERIFY(log.text().find("Headless execution completed successfully. Exiting.") != std::string::npos);

        // The pass is over: a later URI goes at once.
        sendFileOpen(kSignIn);
        QCOMPARE(forwarded.size(), size_t(2));
        QCOMPARE(log.count("Waiting for protocol handler response (initial instance)"), 1);
    }

    void aFailedAnswerWithoutInternetShowsTheWindow()
    {
        EngineStandIn standIn;
        QVERIFY(standIn.listening);
        LogCapture log;
        ApplicationShell& shell = freshShell();
        shell.storePendingUri(kSignIn);
        onForward = [&] {
            LicenseEngineUIState offline;
            offline.coreState.hasInternet = false;
            standIn.send("connectResponse", *LicenseEngineUIState::toJson(offline));
            standIn.send("protocolHandlerResponse", {{"value", false}});
            return ErrorCode();
        };
        const ApplicationShell::InitialiseResult result = initialiseToEnd(shell);
        QVERIFY(!result.exit);
        QVERIFY(shell.qmlLoaded());
        QCOMPARE(log.count("No internet connection detected after transitioning from headless, showing no internet "
                           "page"),
                 1);
        QVERIFY(eventually([&] { return topPageName(shell) == "NoInternetPage"; }));
    }

    void anUndeliveredUriEndsTheBusyStateAndTheWait()
    {
        EngineStandIn standIn;
        QVERIFY(standIn.listening);
        LogCapture log;
        ApplicationShell& shell = freshShell();
        shell.storePendingUri(kSignIn);
        onForward = [] { return makeZelkError(ZelkErrorCode::IpcFailure); };
        const ApplicationShell::InitialiseResult result = initialiseToEnd(shell);
        QVERIFY(result.exit);
        QCOMPARE(log.count("Could not deliver URI to Dudever Aduriz"), 1);
        QCOMPARE(log.count("Timeout waiting for protocol handler response"), 0);
        QCOMPARE(shell.mediator()->activity().pendingOperationCounter(), 0);

        // After the set-up as well: the busy indicator does not stay on.
        sendFileOpen(kAccountLinking);
        QCOMPARE(log.count("Could not deliver URI to Dudever Aduriz"), 2);
        QVERIFY(!shell.mediator()->activity().licenseWorkerRunning());
    }

    void theHeadlessWaitEndsOnceWhateverEndsIt_data()
    {
        QTest::addColumn<int>("answers");
        QTest::addColumn<int>("answerLines");
        QTest::addColumn<int>("timeoutLines");
        QTest::newRow("two answers") << 2 << 1 << 0;
        QTest::newRow("no answer within the time limit") << 0 << 0 << 1;
    }

    void theHeadlessWaitEndsOnceWhateverEndsIt()
    {
        QFETCH(int, answers);
        QFETCH(int, answerLines);
        QFETCH(int, timeoutLines);
        EngineStandIn standIn;
        QVERIFY(standIn.listening);
        LogCapture log;
        ApplicationShell& shell = freshShell(std::chrono::milliseconds(300));
        shell.storePendingUri(kSignIn);
        onForward = [&] {
            for (int answer = 0; answer < answers; ++answer)
                standIn.send("protocolHandlerResponse", {{"value", true}});
            return ErrorCode();
        };
        int ends = 0;
        std::optional<ApplicationShell::InitialiseResult> result;
        shell.initialise([&](ApplicationShell::InitialiseResult outcome) {
            ++ends;
            result = outcome;
        });
        QVERIFY(eventually([&] { return ends > 0; }));
        QTest::qWait(600);  // past the time limit, and any later answer
        QCOMPARE(ends, 1);
        QVERIFY(result->exit);
        QCOMPARE(log.count("signal protocol handler response received: true"), answerLines);
        QCOMPARE(log.count("Timeout waiting for protocol handler response"), timeoutLines);
        QVERIFY(!shell.pendingUri());
    }

    void noEngineInTheHeadlessPassShowsTheConnectionError()
    {
        LogCapture log;
        ApplicationShell& shell = freshShell();
        shell.storePendingUri(kSignIn);
        const ApplicationShell::InitialiseResult result = initialiseToEnd(shell);
        QVERIFY(!result.exit);
        QVERIFY(forwarded.empty());
        QVERIFY(shell.qmlLoaded());
        QVERIFY(!shell.pendingUri());
        QCOMPARE(topPageName(shell), QString("TLEConnectionErrorPage"));
        QCOMPARE(log.count("Headless execution completed successfully"), 0);
    }

    void aSecondInstanceStartsTheEngineForItsUri_data()
    {
        QTest::addColumn<bool>("launchSucceeds");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("engine started, delivered") << true << true;
        QTest::newRow("engine started, not delivered") << true << false;
        QTest::newRow("engine does not start") << false << false;
    }
    void aSecondInstanceStartsTheEngineForItsUri()
    {
        QFETCH(bool, launchSucceeds);
        QFETCH(bool, delivered);
        LogCapture log;
        PretendLauncher launcher;
        launcher.launchSucceeds = launchSucceeds;
        std::vector<Forwarded> sent;
        forwardUriFromSecondInstance(
            kSignIn + "?code=SECRETCODE",
            [&](const std::string& uri, const std::string& suffix) {
                sent.push_back({uri, suffix});
                return delivered ? ErrorCode() : makeZelkError(ZelkErrorCode::IpcFailure);
            },
            launcher);
        QCOMPARE(launcher.launches, 1);
        QCOMPARE(sent.size(), size_t(launchSucceeds ? 1 : 0));
        if (launchSucceeds)
            QCOMPARE(sent[0].suffix, std::string("_4242"));
        QCOMPARE(log.count("Could not deliver URI to Dudever Aduriz"), delivered ? 0 : 1);
        QVERIFY(log.text().find("SECRETCODE") == std::string::npos);
    }

    void shiftTurnsAdvancedSettingsOnForAdministratorsOnly_data()
    {
        QTest::addColumn<bool>("isAdmin");
        QTest::addColumn<QList<int>>("steps");  // key press (+key), release (-key), auto-repeat press (0)
        QTest::addColumn<bool>("enabled");
        QTest::newRow("admin presses Shift") << true << QList<int>{Qt::Key_Shift} << true;
        QTest::newRow("non-admin presses Shift") << false << QList<int>{Qt::Key_Shift} << false;
        QTest::newRow("admin presses and releases Shift") << true << QList<int>{Qt::Key_Shift, -Qt::Key_Shift} << false;
        QTest::newRow("non-admin releases Shift") << false << QList<int>{-Qt::Key_Shift} << false;
        QTest::newRow("admin, auto-repeat only") << true << QList<int>{0} << false;
        QTest::newRow("admin, Shift then another key released")
            << true << QList<int>{Qt::Key_Shift, -Qt::Key_A} << true;
        QTest::newRow("admin, a key pressed with Shift held") << true << QList<int>{Qt::Key_A} << true;
        QTest::newRow("non-admin, a key pressed with Shift held") << false << QList<int>{Qt::Key_A} << false;
    }
    void shiftTurnsAdvancedSettingsOnForAdministratorsOnly()
    {
        QFETCH(bool, isAdmin);
        QFETCH(QList<int>, steps);
        QFETCH(bool, enabled);
        admin = isAdmin;
        ApplicationShell& shell = freshShell();
        initialiseToEnd(shell);
        QObject target;
        for (int step : steps) {
            const bool repeat = step == 0;
            const int key = repeat ? Qt::Key_Shift : std::abs(step);
            const QEvent::Type type = step >= 0 ? QEvent::KeyPress : QEvent::KeyRelease;
            // As the platform reports them: the state before the event, so a Shift press
            // itself carries no Shift (Qt adds it) while a key pressed with Shift held does.
            const bool shiftBefore = (type == QEvent::KeyPress) != (key == Qt::Key_Shift);
            QKeyEvent event(type, key, shiftBefore ? Qt::ShiftModifier : Qt::NoModifier, QString(), repeat);
            QCoreApplication::sendEvent(&target, &event);
        }
        QSignalSpy opened(&shell.mediator()->pages(), &PageRequests::openSettingsPage);
        shell.mediator()->pages().requestSettingsPage();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0][0].toBool(), enabled);
    }

    void commandLineOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");  // redirect|nointernet|wait|fromlicenseengine|shutdown|minversion
        QTest::newRow("none") << QStringList{} << "-|0|0|0|0|0";
        QTest::newRow("--redirect") << QStringList{"--redirect", QString::fromStdString(kSignIn)}
                                    << QString::fromStdString(kSignIn) + "|0|0|0|0|0";
        QTest::newRow("-r") << QStringList{"-r", "net-tarvoline-activation-manager://x?a=1"}
                            << "net-tarvoline-activation-manager://x?a=1|0|0|0|0|0";
        QTest::newRow("every flag") << QStringList{"--nointernet", "--wait", "--fromlicenseengine", "--shutdownrequest",
                                                   "--minversionwarning"}
                                    << "-|1|1|1|1|1";
        QTest::newRow("the engine's launch")
            << QStringList{"--fromlicenseengine", "--shutdownrequest"} << "-|0|0|1|1|0";
    }
    void commandLineOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCommandLineParser parser;
        addGuiLaunchOptions(parser);
        QVERIFY(parser.parse(QStringList{"tarvoline-rirovivoza-vadedar"} + arguments));
        const GuiLaunchOptions options = readGuiLaunchOptions(parser);
        const QString got = QString("%1|%2|%3|%4|%5|%6")
                                .arg(options.redirectUri ? QString::fromStdString(*options.redirectUri) : "-")
                                .arg(options.showNoInternetError)
                                .arg(options.wait)
                                .arg(options.fromLicenseEngine)
                                .arg(options.showShutdownRequest)
                                .arg(options.showMinVersionWarning);
        QCOMPARE(got, expected);
    }

    // The program as users and the engine start it, in a session without any display: what
    // "--help" and "--version" print comes out, the exit code is 0 and nothing is written to HOME.
    void helpAndVersionNeedNoDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");  // the whole output, or "HELP" for the help text
        const QString version = "tarvoline-rirovivoza-vadedar 1.10.0.1489\n";
        QTest::newRow("--help") << QStringList{"--help"} << "HELP";
        QTest::newRow("-h") << QStringList{"-h"} << "HELP";
        QTest::newRow("--version") << QStringList{"--version"} << version;
        QTest::newRow("-v") << QStringList{"-v"} << version;
        QTest::newRow("--version after other options") << QStringList{"--fromlicenseengine", "--version"} << version;
        QTest::newRow("--help after the engine's QML-debugger switch")
            << QStringList{"-qmljsdebugger=port:0,services:DebugMessages", "--shutdownrequest", "--help"} << "HELP";
        QTest::newRow("--version after a Qt option") << QStringList{"-platform", "xcb", "--version"} << version;
    }
    void helpAndVersionNeedNoDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        const QString home = QString::fromStdString(env->home()) + "/program-home";
        QVERIFY(QDir().mkpath(home));
        environment.insert("HOME", home);
        for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            environment.remove(name);
        environment.insert("XDG_RUNTIME_DIR", home + "/run");
        program.setProcessEnvironment(environment);
        program.start(QString(ZELK_BIN_DIR) + "/tarvoline-rirovivoza-vadedar", arguments);
        QVERIFY(program.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, qPrintable(QString::number(program.exitCode()) + ": " + errors));
        if (expected == "HELP") {
            QVERIFY2(output.startsWith("Usage: "), qPrintable(output));
            for (const char* line : {"--help", "--version", "--redirect <redirectUri>", "Redirect URI", "--nointernet",
                                     "Open the 'no internet' page", "--wait", "--fromlicenseengine",
                                     "--shutdownrequest", "--minversionwarning"})
                QVERIFY2(output.contains(line), line);
        } else {
            QCOMPARE(output, expected);
        }
        const QStringList written = QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(written.isEmpty(), qPrintable("the program wrote to HOME: " + written.join(", ")));
    }

    void theQmlDebuggerSwitchNeverReachesTheParser()
    {
        // main() below started the application with the engine's switch among the arguments.
        const QStringList arguments = QCoreApplication::arguments();
        for (const QString& argument : arguments)
            QVERIFY2(!argument.contains("qmljsdebugger"), qPrintable(argument));
        QCommandLineParser parser;
        addGuiLaunchOptions(parser);
        QVERIFY(parser.parse(QStringList{arguments.first(), "--fromlicenseengine"}));
    }

    void theAlertAnswersWithTheButtonChosen_data()
    {
        QTest::addColumn<QString>("button");  // "" closes the window instead
        QTest::addColumn<bool>("breakChosen");
        QTest::newRow("Break") << "breakButton" << true;
        QTest::newRow("Continue") << "continueButton" << false;
        QTest::newRow("closed without a button") << "" << true;
    }
    void theAlertAnswersWithTheButtonChosen()
    {
        QFETCH(QString, button);
        QFETCH(bool, breakChosen);
        const std::string message = "index < size() in <Mediator.cpp:42> & \"more\"";
        StandardErrorCapture errors(env->home() + "/stderr.txt");
        QString title, messageText, informativeText;
        whenAlertShown(this, [&](QQuickWindow* alert) {
            title = alert->title();
            messageText = itemText(alert, "messageText");
            informativeText = itemText(alert, "informativeText");
            QCOMPARE(alert->modality(), Qt::ApplicationModal);
            if (button.isEmpty())
                alert->close();
            else
                clickButton(alert, qPrintable(button));
        });
        QCOMPARE(reportAssertion(message), breakChosen);
        QCOMPARE(title, QString("Assertion"));
        QCOMPARE(messageText, QString("Assertion"));
        QCOMPARE(informativeText, QString::fromStdString(message));
        QVERIFY(shownAlerts().isEmpty());
        QCOMPARE(errors.text(), std::string());
    }

    void onAnotherThreadTheMessageGoesToStandardErrorWithBreak()
    {
        StandardErrorCapture errors(env->home() + "/stderr.txt");
        bool breakChosen = false;
        std::thread worker([&] { breakChosen = reportAssertion("worker: queue not empty"); });
        worker.join();
        QVERIFY(breakChosen);
        QCOMPARE(errors.text(), std::string("*** worker: queue not empty\n"));
        QVERIFY(shownAlerts().isEmpty());
    }

    // The alert's event loop runs the application's events: a report from there, or from
    // another thread meanwhile, must neither wait for the user nor open a second window.
    void aReportWhileTheAlertIsShownBreaksAtOnceAndKeepsItsMessage()
    {
        StandardErrorCapture errors(env->home() + "/stderr.txt");
        bool nested = false;
        bool fromWorker = false;
        int alertsShown = 0;
        whenAlertShown(this, [&](QQuickWindow* alert) {
            nested = reportAssertion("nested on the GUI thread");
            std::thread worker([&] { fromWorker = reportAssertion("worker during the alert"); });
            worker.join();
            alertsShown = int(shownAlerts().size());
            clickButton(alert, "continueButton");
        });
        QVERIFY(!reportAssertion("first"));
        QVERIFY(nested);
        QVERIFY(fromWorker);
        QCOMPARE(alertsShown, 1);
        QCOMPARE(errors.text(), std::string("*** nested on the GUI thread\n*** worker during the alert\n"));

        // The report is over: the next one asks the user again.
        whenAlertShown(this, [&](QQuickWindow* alert) { clickButton(alert, "breakButton"); });
        QVERIFY(reportAssertion("second"));
    }

    void catalogueOfTheSettingsOrTheSystemLanguage_data()
    {
        QTest::addColumn<QString>("setting");  // "" for no gui_settings.ini
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("translated");
        QTest::newRow("system de") << ""
                                   << "de-DE"
                                   << "de-DE" << true;
        QTest::newRow("system sv: no catalogue") << ""
                                                 << "sv-SE"
                                                 << "sv-SE" << false;
        QTest::newRow("settings fr over system de") << "fr"
                                                    << "de-DE"
                                                    << "fr" << true;
        QTest::newRow("settings en over system ja") << "en"
                                                    << "ja-JP"
                                                    << "en" << false;
    }
    void catalogueOfTheSettingsOrTheSystemLanguage()
    {
        QFETCH(QString, setting);
        QFETCH(QString, preferred);
        QFETCH(QString, language);
        QFETCH(bool, translated);
        const QString folder = QString::fromStdString(env->home());
        if (!setting.isEmpty())
            QVERIFY(
                writeFileText(env->home() + "/gui_settings.ini", "[General]\nui_language=" + setting.toStdString()));
        LoadedTranslations loaded = loadTranslations(folder, preferred);
        QCOMPARE(loaded.language, language);
        QCOMPARE(QLocale().name(), QLocale(language).name());
        QVERIFY(loaded.translator || !translated);
        const QString text = loaded.translator ? loaded.translator->translate("LoginPageForm.ui", "Sign In...") : "";
        QCOMPARE(!text.isEmpty() && text != "Sign In...", translated);
        QLocale::setDefault(QLocale::c());
    }
};

int main(int argc, char** argv)
{
    importQmlModules();
    // The engine's QML-debugging switch, as it launches the application with it.
    std::vector<char*> arguments(argv, argv + argc);
    std::string debugger = "-qmljsdebugger=port:0,services:DebugMessages";
    arguments.insert(arguments.begin() + 1, debugger.data());
    arguments.push_back(nullptr);
    int count = argc + 1;
    ActivationManagerApplication app(count, arguments.data());
    theApp = &app;
    ApplicationShellTest test;
    return QTest::qExec(&test, count, arguments.data());
}

#include "application_shell_qtest.moc"
