/*
 * Starts and runs the desktop application. It reads the command line, loads translations and
 * routes Qt's log messages into spdlog. It also holds ApplicationShell, which on the first
 * activation builds the QML engine and the mediator and connects to the engine. With a URI from
 * the launch, it forwards the URI without a window and exits once the engine answers; otherwise it
 * shows the main window. ActivationManagerApplication owns the storage context and the shell, and
 * shows the shell each event before Qt delivers it. The shell needs setLaunchOptions and any
 * storePendingUri before armFirstActivation, because initialise reads both.
 */
#include "gui/ActivationManagerApplication.h"

#include "foundation/LogRecord.h"
#include "foundation/PlatformServices.h"
#include "gui/AssertionReport.h"
#include "gui/DiagnosticReportTask.h"
#include "gui/LicenseEnums.h"
#include "gui/PhraseWrappingTranslator.h"
#include "gui/ShellServices.h"
#include "ipc/ProtocolHandler.h"
#include "ipc/UriLogging.h"

#include <QCommandLineParser>
#include <QFileOpenEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Tarvoline::Zelk {

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

struct OptionText {
    const char* name;
    const char* help;
};

const OptionText kNoInternet{"nointernet", "Open the 'no internet' page"};
const OptionText kWait{"wait", "Wait on startup for debugger attach"};
const OptionText kFromLicenseEngine{"fromlicenseengine", "Was launched from dudever aduriz"};
const OptionText kShutdownRequest{"shutdownrequest",
                                  "zelkupdatehelper tries update-installation and all needs to be quit"};
const OptionText kMinVersionWarning{"minversionwarning",
                                    "Shows the warning about minimum ZELK version, needing ZELK update"};

}  // namespace

// The modes are chosen by priority: the minimum-version warning gives 4, then no internet gives 2,
// then the shutdown request gives 3, and otherwise 1. For example, --nointernet together with
// --minversionwarning gives 4.
int startModeFor(const GuiLaunchOptions& options)
{
    if (options.showMinVersionWarning)
        return 4;
    if (options.showNoInternetError)
        return 2;
    if (options.showShutdownRequest)
        return 3;
    return 1;
}

void addGuiLaunchOptions(QCommandLineParser& parser)
{
    // Set here so that the version option answers with the mediator's kVersion.
    QCoreApplication::setApplicationVersion(ZelkServiceMediator::kVersion);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption({"r", "redirect"}, "Redirect URI", "redirectUri"));
    for (const OptionText& option : {kNoInternet, kWait, kFromLicenseEngine, kShutdownRequest, kMinVersionWarning})
        parser.addOption(QCommandLineOption(option.name, option.help));
}

GuiLaunchOptions readGuiLaunchOptions(const QCommandLineParser& parser)
{
    GuiLaunchOptions options;
    if (parser.isSet("redirect")) {
        const QString uri = parser.value("redirect");
        // The URI is logged only in its redacted form; the full value is kept as UTF-8.
        qDebug("protocolHandlerUri: %s\n", redactUriForLog(uri.toStdString()).c_str());
        options.redirectUri = uri.toUtf8().toStdString();
    }
    options.showNoInternetError = parser.isSet(kNoInternet.name);
    options.wait = parser.isSet(kWait.name);
    options.fromLicenseEngine = parser.isSet(kFromLicenseEngine.name);
    options.showShutdownRequest = parser.isSet(kShutdownRequest.name);
    options.showMinVersionWarning = parser.isSet(kMinVersionWarning.name);
    return options;
}

bool answerHelpOrVersion(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    addGuiLaunchOptions(parser);
    // Qt's own options of a GUI application ("-platform xcb", "-qmljsdebugger=...") are words
    // after a single dash: read as long options they stay unknown, where as bundles of short
    // options one of their letters could be taken for "-r" and the rest for its value.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // parse, unlike process, neither prints nor exits on unknown options. When neither help nor
    // version is given, this returns false and leaves everything to the normal parser.
    parser.parse(arguments);
    const bool version = parser.isSet("version");
    if (!version && !parser.isSet("help"))
        return false;
    // The help text names the program from the application's arguments. A core application needs
    // no display; it takes its own options out of its copy of argv only.
    int count = argc;
    std::vector<char*> copy(argv, argv + argc);
    // Ends the copy with a null entry, as argv itself is ended.
    copy.push_back(nullptr);
    const QCoreApplication core(count, copy.data());
    const QString text = version
                             ? QCoreApplication::applicationName() + " " + QCoreApplication::applicationVersion() + "\n"
                             : parser.helpText();
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return true;
}

LoadedTranslations loadTranslations(const QString& folder, const QString& preferredLanguage)
{
    LoadedTranslations loaded;
    const QSettings settings(folder + "/gui_settings.ini", QSettings::IniFormat);
    // A ui_language saved in gui_settings.ini wins over the preferred language. It becomes the
    // default locale, so the QLocale() passed to load below picks it up.
    loaded.language = settings.contains("ui_language") ? settings.value("ui_language").toString() : preferredLanguage;
    QLocale::setDefault(QLocale(loaded.language));
    auto translator = std::make_unique<QTranslator>();
    // When no catalogue matches, the language is still returned but the translator stays empty,
    // and the caller installs none.
    if (!translator->load(QLocale(), ":/l10n/strings", "_", QString(), QString()))
        return loaded;
    // Languages that wrap between phrases get their translator wrapped in
    // PhraseWrappingTranslator.
    if (PhraseWrappingTranslator::wrapsBetweenPhrases(translator->language()))
        loaded.translator = std::make_unique<PhraseWrappingTranslator>(std::move(translator));
    else
        loaded.translator = std::move(translator);
    return loaded;
}

void forwardUriFromSecondInstance(const std::string& uri, const UriForwarder& forward, ApplicationLauncher& launcher)
{
    spdlog::info("Sending Uri: {}", redactUriForLog(uri));
    std::string suffix;
    ErrorCode result;
    // Either call fills the engine's suffix. A launch failure skips the forward, and either
    // failure ends in one warning.
    if (!launcher.isLicenseEngineRunning(suffix))
        result = launcher.launchLicenseEngine(suffix);
    if (result.ok())
        result = forward(uri, suffix);
    if (result.failed())
        logRecord(spdlog::level::warn, "Could not deliver URI to Dudever Aduriz: {}", result);
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Message types not listed, such as QtInfoMsg, log at info.
    spdlog::level::level_enum level = spdlog::level::info;
    switch (type) {
    case QtDebugMsg: level = spdlog::level::debug; break;
    case QtWarningMsg: level = spdlog::level::warn; break;
    case QtCriticalMsg: level = spdlog::level::err; break;
    case QtFatalMsg: level = spdlog::level::critical; break;
    default: break;
    }
    const spdlog::source_loc where(context.file ? context.file : "", context.line,
                                   context.function ? context.function : "");
    spdlog::default_logger_raw()->log(where, level, "{}", message.toLocal8Bit().toStdString());
    // A fatal message is flushed before abort so that its line reaches the log.
    if (type == QtFatalMsg) {
        spdlog::default_logger_raw()->flush();
        std::abort();
    }
}

MediatorOptions buildMediatorOptions(const ShellSeams& seams, DiagnosticReportTask& reportTask)
{
    MediatorOptions options;
    options.connectorTimings = seams.connectorTimings;
    options.launcher = seams.launcher;
    // The timings and launcher come from the seams; plugShellServices fills in the rest.
    plugShellServices(options, reportTask);
    return options;
}

ApplicationShell::ApplicationShell(GuiStorageContext& storageContext, ShellSeams seams)
    : storageContext_(storageContext), seams_(std::move(seams))
{
    // Any seam left unset gets its default, so the rest of the shell can call each one without a
    // null check.
    if (!seams_.forwardUri)
        seams_.forwardUri = sendProtocolHandlerMessage;
    if (!seams_.isUserAdmin)
        seams_.isUserAdmin = [] { return platformServices().isUserAdmin(); };
    if (!seams_.launcher)
        seams_.launcher = std::make_shared<ApplicationLauncher>();
    reportTask_ = std::make_unique<DiagnosticReportTask>();
}

ApplicationShell::~ApplicationShell() { shutDown(); }

void ApplicationShell::setLaunchOptions(const GuiLaunchOptions& options) { options_ = options; }

void ApplicationShell::armFirstActivation()
{
    // xcb and offscreen report the application active only once a window has focus, and the
    // set-up makes the first window: the queued call is what runs it there.
    auto runOnce = [this] {
        // The zero-delay timer and the activation signal can both fire; the flag lets only the
        // first run the set-up.
        if (firstActivationDone_)
            return;
        firstActivationDone_ = true;
        initialise([](InitialiseResult result) {
            // Only a completed headless pass exits; with a window the event loop keeps running.
            if (result.exit)
                QCoreApplication::exit(result.code);
        });
    };
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [runOnce](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            runOnce();
    });
    QTimer::singleShot(0, this, runOnce);
}

void ApplicationShell::initialise(std::function<void(InitialiseResult)> done)
{
    // Marks the set-up as started even when initialise is called directly, so a later activation
    // does nothing.
    firstActivationDone_ = true;
    spdlog::info("====== {} initialising", kActivationManagerTitle);
    readDeveloperSettings();
    startMode_ = startModeFor(options_);
    createInterface();
    // The mediator is this object's: its completion never outlives the shell. The rest goes on
    // from an event of its own, outside the engine link's completion (the headless pass waits
    // for the engine's answer).
    mediator_->initialiseEngineConnection([this, done = std::move(done)] {
        QMetaObject::invokeMethod(
            this, [this, done] { finishInitialise(done); }, Qt::QueuedConnection);
    });
}

void ApplicationShell::finishInitialise(const std::function<void(InitialiseResult)>& done)
{
    initialised_ = true;

    // engineConnectionFailed_ comes from the errorConnectingToLicenseEngine handler, which sets it
    // only before initialised_ is true.
    if (pendingUri_ && !engineConnectionFailed_) {
        // The headless pass: the kept URI goes to the engine, and the set-up ends once it has
        // answered (or the wait is over). The URI stays kept until then.
        forwardUri(*pendingUri_, [this, done] {
            pendingUri_.reset();
            done(initialiseOutcome());
        });
        return;
    }
    if (pendingUri_) {
        // Nothing would take the URI: the user gets the window with the connection error
        // instead of a silent exit.
        pendingUri_.reset();
        // The page is loaded before the error is emitted, so the newly created window receives it.
        loadMainPage(true);
        emit mediator_->pages().errorConnectingToLicenseEngine();
    }
    done(initialiseOutcome());
}

ApplicationShell::InitialiseResult ApplicationShell::initialiseOutcome() const
{
    // With a window loaded the result asks for no exit; otherwise it asks to exit with code 0.
    if (qmlLoaded_)
        return {};
    spdlog::info("Headless execution completed successfully. Exiting.");
    return {true, 0};
}

void ApplicationShell::readDeveloperSettings()
{
    // A missing, unparsable or unrecognised settings text leaves diagSettings_ as it was; JSON
    // errors are swallowed.
    if (Result<std::string> text = storageContext_.storage.readDiagSettings(); text.ok()) {
        try {
            if (auto settings = DiagSettings::fromJson(nlohmann::json::parse(text.value())))
                diagSettings_ = *settings;
        } catch (const nlohmann::json::exception&) {
        }
    }
    if (diagSettings_.waitForDebuggerTAM) {
        spdlog::info("Waiting for debugger...");
        waitForDebugger();
        spdlog::info("Waiting for debugger...DONE");
    }
}

void ApplicationShell::createInterface()
{
    // The old mediator goes first because it holds a reference to the QML engine that the next
    // line replaces.
    mediator_.reset();
    qmlEngine_ = std::make_unique<QQmlApplicationEngine>();
    qmlEngine_->addImportPath("qrc:/");
    connect(qmlEngine_.get(), &QQmlApplicationEngine::objectCreated, this, [](QObject* object, const QUrl& url) {
        // If the main page fails to create its root object, the application exits with -1.
        if (!object && url == QUrl(kMainPageUrl))
            QCoreApplication::exit(-1);
    });
    // The headless pass skips translations and the main page; loadMainPage adds both later if a
    // window turns out to be needed.
    if (!pendingUri_)
        applyTranslations();
    mediator_ = std::make_unique<ZelkServiceMediator>(*qmlEngine_, storageContext_, options_.fromLicenseEngine,
                                                      buildMediatorOptions(seams_, *reportTask_));
    connect(&mediator_->actions(), &UserActions::protocolHandlerResponseReceivedSignal, this,
            &ApplicationShell::onProtocolHandlerResponse);
    connect(&mediator_->pages(), &PageRequests::errorConnectingToLicenseEngine, this, [this] {
        if (!initialised_)
            engineConnectionFailed_ = true;
    });
    // Only start mode 3, the shutdown request option, marks the action page as started.
    mediator_->shutdownRequest().setStartedToShowActionPage(startMode_ == 3);
    mediator_->initialiseQml();
    if (!pendingUri_)
        loadMainQml();
}

void ApplicationShell::applyTranslations()
{
    const QString folder = QString::fromStdString(
        platformServices().directory(DirectoryKind::SingleUserData, kAppFolderName));
    const QStringList preferred = QLocale::system().uiLanguages();
    // Falls back to "en" when the system lists no UI language.
    LoadedTranslations loaded = loadTranslations(folder, preferred.isEmpty() ? QString("en") : preferred.first());
    // Qt keeps a pointer to each installed translator, so the old one is removed before its object
    // is replaced.
    if (translator_)
        QCoreApplication::removeTranslator(translator_.get());
    translator_ = std::move(loaded.translator);
    language_ = loaded.language;
    if (translator_)
        QCoreApplication::installTranslator(translator_.get());
}

void ApplicationShell::loadMainQml()
{
    qmlEngine_->load(QUrl(kMainPageUrl));
    qmlLoaded_ = true;
}

void ApplicationShell::loadMainPage(bool load)
{
    if (!load)
        return;
    applyTranslations();
    loadMainQml();
    const QList<QObject*> roots = qmlEngine_->rootObjects();
    if (!roots.isEmpty())
        QMetaObject::invokeMethod(roots.first(), "popBackToHomePage", Qt::DirectConnection);
}

void ApplicationShell::storePendingUri(const std::string& uri) { pendingUri_ = uri; }

void ApplicationShell::sendProtocolHandlerUri(const std::string& uri) { forwardUri(uri, {}); }

void ApplicationShell::forwardUri(const std::string& uri, std::function<void()> answered)
{
    spdlog::info("Sending Uri: {}", redactUriForLog(uri));
    std::string suffix;
    // With a mediator, the suffix comes from its engine link and the busy counter rises for the
    // request. Without one, the suffix comes from the launcher's check.
    if (mediator_) {
        suffix = mediator_->engineIdSuffix();
        mediator_->activity().incrementPendingOperationCounter();
    } else {
        seams_.launcher->isLicenseEngineRunning(suffix);
    }
    if (answered)
        spdlog::info("Waiting for protocol handler response (initial instance)");
    // On failure the busy counter drops again and `answered` runs at once, within this call.
    if (const ErrorCode result = seams_.forwardUri(uri, suffix); result.failed()) {
        logRecord(spdlog::level::warn, "Could not deliver URI to Dudever Aduriz: {}", result);
        if (mediator_)
            mediator_->activity().decrementPendingOperationCounter();
        if (answered)
            answered();
        return;
    }
    if (answered)
        awaitProtocolHandlerResponse(std::move(answered));
}

void ApplicationShell::awaitProtocolHandlerResponse(std::function<void()> answered)
{
    // The engine's answer or the time limit ends the wait, whichever comes first; `answered`
    // runs once, from the event loop after the answer's other receivers. The wait belongs to the
    // interface: one that goes first (the shell's end, a later initialise) takes it along and
    // nothing follows. A URI that arrives meanwhile is forwarded at once.
    auto* wait = new QObject(mediator_.get());
    auto* timeout = new QTimer(wait);
    timeout->setSingleShot(true);
    // The timer and the signal share one slot. The first to fire empties it, and the second then
    // finds it null and returns.
    auto pending = std::make_shared<std::function<void()>>(std::move(answered));
    auto end = [wait, pending] {
        std::function<void()> then = std::move(*pending);
        *pending = nullptr;
        // Deleting the wait object also deletes the timer and both connections. `then` is posted
        // to the mediator, so it never runs if the mediator is destroyed first.
        wait->deleteLater();
        QMetaObject::invokeMethod(wait->parent(), std::move(then), Qt::QueuedConnection);
    };
    connect(timeout, &QTimer::timeout, wait, [pending, end] {
        if (!*pending)
            return;
        spdlog::warn("Timeout waiting for protocol handler response");
        end();
    });
    connect(&mediator_->actions(), &UserActions::protocolHandlerResponseReceivedSignal, wait,
            [pending, end](bool success) {
                if (!*pending)
                    return;
                spdlog::info("signal protocol handler response received: {}", boolText(success));
                end();
            });
    // The limit comes from the headlessWait seam.
    timeout->start(seams_.headlessWait);
}

void ApplicationShell::onProtocolHandlerResponse(bool success)
{
    spdlog::info("Protocol handler response received: {}", boolText(success));
    // Only a failed answer matters. It leads to the no-internet page only when the account reports
    // no internet and either no window is loaded yet or the user is signed in.
    if (success || !mediator_)
        return;
    if (mediator_->account().connectedToInternet())
        return;
    if (qmlLoaded_ && mediator_->account().loggedInState() != LoggedInStateQML::LoggedInAsSingleUser)
        return;
    spdlog::info("No internet connection detected after transitioning from headless, showing no internet page");
    // Loads the window only when none exists, then sets only the no-internet warning.
    loadMainPage(!qmlLoaded_);
    NotificationsState state;
    state.nointernetwarning = true;
    mediator_->applyLocalNotificationsState(state);
}

void ApplicationShell::observeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // A key press made while Shift is held, by an administrator, enables the advanced
        // settings; releasing Shift disables them again.
        if (!key->isAutoRepeat() && (key->modifiers() & Qt::ShiftModifier) && mediator_ && seams_.isUserAdmin())
            mediator_->pages().setAdvancedSettingsEnabled(true);
        break;
    }
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat() && key->key() == Qt::Key_Shift && mediator_)
            mediator_->pages().setAdvancedSettingsEnabled(false);
        break;
    }
    case QEvent::FileOpen: {
        const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
        // Addresses of any other scheme are ignored.
        if (url.scheme() != kUrlScheme)
            break;
        const std::string uri = url.toString().toUtf8().toStdString();
        if (initialised_) {
            sendProtocolHandlerUri(uri);
        } else {
            spdlog::info("Protocol handler URI received, deferring until after initialization: {}",
                         redactUriForLog(uri));
            // Before the set-up ends, the address is kept for finishInitialise, and it replaces
            // any address kept earlier.
            storePendingUri(uri);
        }
        break;
    }
    default: break;
    }
}

void ApplicationShell::stopDiagnosticReport() { reportTask_->stop(); }

void ApplicationShell::shutDown()
{
    // The report task stops first, so its pending completion cannot run during teardown.
    stopDiagnosticReport();
    if (mediator_) {
        mediator_->disconnectFromEngine();
        // The QML engine goes before the mediator because the pages hold the mediator's parts. The
        // second reset covers a shell that never made a mediator.
        qmlEngine_.reset();
        mediator_.reset();
    }
    qmlEngine_.reset();
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }
}

ActivationManagerApplication::ActivationManagerApplication(int& argc, char** argv, ShellSeams seams)
    : QGuiApplication(argc, argv), storageContext_(clock_)
{
    registerLicenseEnums();
    // Removed only in the destructor, after the shell is gone, so the shell's shutdown messages
    // still reach spdlog.
    qInstallMessageHandler(qtMessageHandler);
    recordAssertionReportThread();
    shell_ = std::make_unique<ApplicationShell>(storageContext_, std::move(seams));
}

ActivationManagerApplication::~ActivationManagerApplication()
{
    shell_.reset();
    qInstallMessageHandler(nullptr);
}

bool ActivationManagerApplication::notify(QObject* receiver, QEvent* event)
{
    // The shell sees every event before normal delivery, and never stops one.
    if (shell_)
        shell_->observeEvent(event);
    return QGuiApplication::notify(receiver, event);
}

ApplicationShell& ActivationManagerApplication::replaceShell(ShellSeams seams)
{
    // The old shell shuts down completely before the new one is built, so at most one QML engine
    // and one mediator exist at a time.
    shell_.reset();
    shell_ = std::make_unique<ApplicationShell>(storageContext_, std::move(seams));
    return *shell_;
}

}  // namespace Tarvoline::Zelk
