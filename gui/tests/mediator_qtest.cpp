// The mediator against the real engine, the fake backend, the browser stand-in and a
// notification service on the test's own session bus: the properties and signals the pages
// see along the sign-in road, the computer name, notification pages, update notices, a lost
// engine, a window closed during the connect, and the redirect provider's address.

#include "MediatorTestSupport.h"

#include "ClientPeers.h"
#include "EngineProcess.h"
#include "SignInRoad.h"
#include "gui/DownloadAssistantState.h"
#include "gui/TamRuntimeClient.h"
#include "ipc/HandshakePayloads.h"
#include "test-support/LogCapture.h"

#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <boost/filesystem.hpp>

#include <csignal>
#include <memory>

// The module "ActivationManager" (the Desktop singleton) for the QML snippet.
Q_IMPORT_QML_PLUGIN(ActivationManagerPlugin)

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// Environment settings for SignInRoad where a test needs the production environment. In
// connectedAndSignedOut, production gives a version with no suffix.
const nlohmann::json kProduction = {{"environmentType", "production"}};

// The version service's answer: maintenance 1.10.1, major 2.0.0.
nlohmann::json versionAnswerFault()
{
    // The body is dumped to text because the fake backend serves it as a string. The entry matches
    // any request that starts with "GET /version/". Its major 2.0.0 is what the runtime tests
    // expect as the latest available version.
    const nlohmann::json body = {{"minor", {{"version", "1.10.1"}, {"more-info-link", "https://example.com/minor"}}},
                                 {"major", {{"version", "2.0.0"}, {"more-info-link", "https://example.com/major"}}}};
    return nlohmann::json::array({{{"match", "GET /version/"}, {"status", 200}, {"body", body.dump()}}});
}

}  // namespace

// Tests the mediator against a real engine process and the fake backend. init gives each test a
// fresh TestEnvironment. cleanup stops leftover processes, finishes TamRuntimeClient teardowns and
// only then drops the environment.
class MediatorTest : public QObject {
    Q_OBJECT

private:
    // Recreated per test by init. cleanup resets it last, after the processes and runtime
    // teardowns that may still use its folders.
    std::unique_ptr<TestEnvironment> env;

    // The runtime bundle where the application looks for it.
    bool installRuntimeBundle()
    {
        // Returns false when the bundle was not built, so callers can skip or carry on without it.
        // Each test has a fresh environment, so the symlink is created at most once per
        // environment.
        if (!boost::filesystem::exists(ZELK_RUNTIME_BUNDLE))
            return false;
        const std::string folder = env->sharedDataDir() + "/Tarvoline/Tarvoline Runtime";
        boost::filesystem::create_directories(folder);
        boost::filesystem::create_symlink(ZELK_RUNTIME_BUNDLE, folder + "/tarvoline-runtime-access.so");
        return true;
    }
    static bool connectApp(MediatorApp& app)
    {
        // The spy is created before the connect, so an error emitted during it is counted. Success
        // needs four things: the connect finishes, no error was raised, and the engine id suffix
        // and the computer name both arrive.
        QSignalSpy failed(&app.mediator->pages(), &PageRequests::errorConnectingToLicenseEngine);
        return initialiseEngineConnectionToEnd(*app.mediator) && failed.isEmpty() &&
               eventually([&] { return !app.mediator->engineIdSuffix().empty(); }) &&
               eventually([&] { return app.mediator->account().computerName() != ""; });
    }

private slots:
    void init() { env = std::make_unique<TestEnvironment>(); }
    void cleanup()
    {
        // Processes are stopped before the environment whose folders they use is removed.
        killEngineLockHolders();
        TamRuntimeClient::finishTeardowns();
        env.reset();
    }

    // Loads a QML snippet that reaches every property, signal and invokable the pages use on the
    // Desktop singleton. Each name that fails to resolve is pushed into "unresolved", so an empty
    // list means every name exists. The invokables are really called, with sample arguments such
    // as createDiagnosticReport(false).
    void qmlReachesEveryNameOfTheMediator()
    {
        MediatorApp app;
        // Lets "import ActivationManager" find the module registered by the imported plugin.
        app.qml.addImportPath("qrc:/");
        QQmlComponent component(&app.qml);
        component.setData(R"(
import QtQml 2.15
import ActivationManager
QtObject {
    property var unresolved: []
    // "part.name" resolves to Desktop.part.name, "name" to Desktop.name.
    function owner(path) { const steps = path.split("."); return steps.length > 1 ? Desktop[steps[0]] : Desktop }
    function last(path) { const steps = path.split("."); return steps[steps.length - 1] }
    Component.onCompleted: {
        const properties = ["activity.licenseWorkerRunning", "activity.canQuit", "account.loggedIn",
            "account.loggedInState", "account.loggingIn", "account.username", "account.email",
            "account.versionNumber", "runtimeClient", "downloadAssistant", "account.computerName",
            "account.welcomeText", "shutdownRequest.clientsToClose", "shutdownRequest.applicationNameToUpdate",
            "shutdownRequest.anyClientsToClose", "shutdownRequest.shutDownZelkClientsOnUpdate",
            "account.connectedToInternet", "shutdownRequest.minimumVersionWarningAppName", "settingsForm",
            "redirectProvider.redirectProviderURL", "shutdownRequest.tamStartedToShowActionPage"]
        for (const name of properties)
            if (owner(name)[last(name)] === undefined) unresolved.push("property " + name)
        for (const name of ["updateAvailable", "latestAvailableVersion"])
            if (Desktop.runtimeClient[name] === undefined) unresolved.push("runtimeClient." + name)
        if (Desktop.downloadAssistant.state === undefined) unresolved.push("downloadAssistant.state")
        const signals = ["pages.errorConnectingToLicenseEngine", "activity.licenseWorkerRunningChanged",
            "activity.canQuitChanged", "account.loggingInChanged", "pages.loginInProgress", "account.loggedInChanged",
            "account.loggedInStateChanged", "actions.signInClickedResponseReceived",
            "pages.openDiagnosticReportSuccessPage", "actions.createDiagnosticReportSuccess",
            "pages.showTokenExpiredWarning", "pages.openSignOutConfirmationPage", "pages.openUpdateAvailablePage",
            "pages.openSettingsPage", "pages.closeSettingsPage", "pages.signOutConfirmationPageAborted",
            "account.usernameChanged", "account.emailChanged", "account.welcomeTextChanged",
            "account.computerNameChanged", "shutdownRequest.clientsToCloseChanged",
            "shutdownRequest.applicationNameToUpdateChanged", "shutdownRequest.anyClientsToCloseChanged",
            "shutdownRequest.shutDownZelkClientsOnUpdateChanged", "account.versionNumberChanged",
            "account.connectedToInternetChanged", "shutdownRequest.minimumVersionWarningAppNameChanged",
            "pages.currentNotificationPageChanged", "shutdownRequest.tamStartedToShowActionPageChanged",
            "actions.protocolHandlerResponseReceivedSignal", "redirectProvider.redirectProviderURLChanged",
            "account.loginStatusUpdated"]
        for (const name of signals) {
            try { owner(name)[last(name)].connect(function() {}) } catch (e) { unresolved.push("signal " + name) }
        }
        try { Desktop.runtimeClient.updateAvailableChanged.connect(function() {}) }
        catch (e) { unresolved.push("runtimeClient.updateAvailableChanged") }
        try { Desktop.downloadAssistant.stateChanged.connect(function() {}) }
        catch (e) { unresolved.push("downloadAssistant.stateChanged") }
        const calls = [["pages.requestSettingsPage"], ["pages.dismissSettingsPage"], ["actions.signInClicked"],
            ["actions.createDiagnosticReport", false], ["actions.openDiagnosticReportLocation"],
            ["pages.signOutRequested"], ["actions.updateAvailableClicked"], ["actions.signOutConfirmed"],
            ["pages.signOutAborted"], ["actions.launchTarvolineIDAccountURL"], ["actions.createTarvolineIDClicked"],
            ["pages.licenseWarningPageDismissed", "ShutdownPage"], ["actions.getPlatformString"],
            ["pages.isLicenseOrVersionWarningPage", "ShutdownPage"], ["actions.cancelInstallationPage"],
            ["account.updateWelcomeText", false], ["downloadAssistant.refresh"], ["actions.windowClosing"]]
        for (const call of calls) {
            try {
                const object = owner(call[0])
                object[last(call[0])].apply(object, call.slice(1))
            } catch (e) { unresolved.push("invokable " + call[0]) }
        }
    }
}
)",
                          QUrl("qrc:/snippet.qml"));
        // create() returns null when the snippet fails to compile or run its setup, and QVERIFY2
        // then shows errorString. The unique_ptr owns the created object.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("unresolved").toStringList(), QStringList());
    }

    void connectedAndSignedOut_data()
    {
        // The same engine in two environments: staging adds "-staging" to the version the pages
        // show.
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("version");
        QTest::newRow("production") << "production"
                                    << "1.10.0.1489";
        QTest::newRow("staging") << "staging"
                                 << "1.10.0.1489-staging";
    }
    // Checks the pages' view right after the connect with nobody signed in. The email field shows
    // the text "Not signed in", and quitting is allowed.
    void connectedAndSignedOut()
    {
        QFETCH(QString, environment);
        QFETCH(QString, version);
        SignInRoad road(*env, {{"environmentType", environment.toStdString()}});
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        MediatorApp app;
        QVERIFY(connectApp(app));
        QCOMPARE(app.mediator->account().versionNumber(), version);
        QCOMPARE(app.mediator->account().email(), QString("Not signed in"));
        QCOMPARE(app.mediator->account().loggedIn(), false);
        QCOMPARE(app.mediator->account().loggedInState(), LoggedInStateQML::Initial);
        QCOMPARE(app.mediator->activity().canQuit(), true);
        QCOMPARE(app.mediator->activity().licenseWorkerRunning(), false);
        QCOMPARE(app.mediator->actions().getPlatformString(), QString("linux"));
    }

    void theSignInRoadAndTheSignOut()
    {
        SignInRoad road(*env);
        NotificationServer notices(env->home());
        QVERIFY(notices.ready);
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        MediatorApp app;
        ZelkServiceMediator& mediator = *app.mediator;
        QVERIFY(connectApp(app));

        // Records canQuit at every loginInProgress. The expected {false} means there was exactly
        // one progress signal and quitting was barred at that moment.
        std::vector<bool> canQuitAtProgress;
        connect(&mediator.pages(), &PageRequests::loginInProgress, this,
                [&] { canQuitAtProgress.push_back(mediator.activity().canQuit()); });
        QSignalSpy welcome(&mediator.account(), &AccountState::welcomeTextChanged);
        QSignalSpy loggingIn(&mediator.account(), &AccountState::loggingInChanged);
        mediator.actions().signInClicked();
        // signInClicked sets loggingIn before returning, so it is already true here.
        QVERIFY(mediator.account().loggingIn());
        QVERIFY(eventually([&] { return mediator.account().loggedIn(); }, 30000));
        QCOMPARE(canQuitAtProgress, std::vector<bool>{false});
        QCOMPARE(mediator.account().loggingIn(), false);
        // Two changes: loggingIn went on at the click and off once signed in.
        QCOMPARE(loggingIn.count(), 2);
        QCOMPARE(mediator.account().email(), QString("fay.kebach@example.com"));
        QVERIFY(!mediator.account().username().isEmpty());
        QCOMPARE(mediator.account().loggedInState(), LoggedInStateQML::LoggedInAsSingleUser);
        QCOMPARE(welcome.count(), 1);
        QCOMPARE(mediator.activity().canQuit(), true);
        QVERIFY(eventually([&] { return !notices.calls().empty(); }));
        // After the first notice arrives, waits 200 ms so that a duplicate post would show up in
        // the size check below.
        QTest::qWait(200);
        const auto posted = notices.calls();
        QCOMPARE(posted.size(), size_t(1));
        QCOMPARE(posted[0]["summary"].get<std::string>(), std::string("Login successful"));
        QCOMPARE(posted[0]["body"].get<std::string>(), std::string("You can now close the browser window"));
        QCOMPARE(posted[0]["app_name"].get<std::string>(), std::string("Tarvoline Rirovivoza Vadedar"));
        QCOMPARE(posted[0]["hints"]["desktop-entry"].get<std::string>(),
                 std::string("com.tarvoline.TarvolineActivationManager"));
        // A timeout of -1 leaves the expiry to the server, and replaces_id 0 asks for a new notice
        // rather than an update.
        QCOMPARE(posted[0]["expire_timeout"].get<int64_t>(), int64_t(-1));
        QCOMPARE(posted[0]["replaces_id"].get<int64_t>(), int64_t(0));
        QCOMPARE(posted[0]["actions"].get<int64_t>(), int64_t(0));

        QSignalSpy busy(&mediator.activity(), &OperationActivity::licenseWorkerRunningChanged);
        mediator.actions().signOutConfirmed();
        // signOutConfirmed marks the license worker busy at once, before the engine answers.
        QVERIFY(mediator.activity().licenseWorkerRunning());
        // Busy until "logoutResponse", which may follow the signed-out status.
        QVERIFY(eventually([&] { return !mediator.activity().licenseWorkerRunning(); }, 30000));
        QCOMPARE(mediator.account().loggedIn(), false);
        // Exactly two changes: busy on at the confirm and off at the end, with no flicker in
        // between.
        QCOMPARE(busy.count(), 2);
        QCOMPARE(mediator.account().email(), QString("Not signed in"));
        QCOMPARE(mediator.activity().canQuit(), true);
    }

    void aSignInWhileOfflineIsRefused()
    {
        SignInRoad road(*env);
        // An empty "nointernet" file in the app folder makes the sign-in be refused as offline.
        writeFileText(road.appFolder() + "/nointernet", "");
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        MediatorApp app;
        QVERIFY(connectApp(app));
        QSignalSpy response(&app.mediator->actions(), &UserActions::signInClickedResponseReceived);
        app.mediator->actions().signInClicked();
        QVERIFY(response.wait(20000));
        // The response carries false, loggingIn never turns on, and quitting stays allowed.
        QCOMPARE(response.at(0).at(0).toBool(), false);
        QCOMPARE(app.mediator->account().loggingIn(), false);
        QCOMPARE(app.mediator->activity().canQuit(), true);
    }

    void aComputerNameChangeEndsTheBusyState()
    {
        SignInRoad road(*env, kProduction);
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        MediatorApp app;
        ZelkServiceMediator& mediator = *app.mediator;
        QVERIFY(connectApp(app));
        QSignalSpy names(&mediator.account(), &AccountState::computerNameChanged);
        // The semicolon does not survive the round trip: "Studio;Mac" comes back as "Studio,Mac",
        // both in the signal and in the property.
        mediator.setComputerName("Studio;Mac");
        QVERIFY(mediator.activity().licenseWorkerRunning());
        QVERIFY(names.wait(20000));
        QCOMPARE(names.at(0).at(0).toString(), QString("Studio,Mac"));
        QCOMPARE(mediator.account().computerName(), QString("Studio,Mac"));
        QCOMPARE(mediator.activity().licenseWorkerRunning(), false);
        // The same name again: the engine's answer changes nothing and still ends the busy state.
        QSignalSpy busy(&mediator.activity(), &OperationActivity::licenseWorkerRunningChanged);
        mediator.setComputerName("Studio;Mac");
        QVERIFY(mediator.activity().licenseWorkerRunning());
        QVERIFY(eventually([&] { return !mediator.activity().licenseWorkerRunning(); }));
        // The busy flag goes on and off even though the name is the same, while
        // computerNameChanged stays at its single earlier count.
        QCOMPARE(busy.count(), 2);
        QCOMPARE(names.count(), 1);
    }

    void aHostsMinimumVersionWarningAndItsDismissal()
    {
        SignInRoad road(*env, kProduction);
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        MediatorApp app;
        ZelkServiceMediator& mediator = *app.mediator;
        QVERIFY(connectApp(app));
        QSignalSpy pages(&mediator.pages(), &PageRequests::currentNotificationPageChanged);
        // A second client of the same engine connects under the name "Host" and asks the engine to
        // show a minimum version warning for its own address.
        ServiceClient host(engine->pid(), makeClientAddress());
        QVERIFY(host.connect(0, "Host"));
        QVERIFY(host.request("showMinimumVersionWarning", *StringValueMessage::toJson({host.address})));
        // The page name comes with currentNotificationPageChanged, and the host's name fills
        // minimumVersionWarningAppName.
        QVERIFY(eventually([&] { return !pages.isEmpty() && pages.last().at(0).toString() == "MinimumVersionPage"; }));
        QCOMPARE(mediator.shutdownRequest().minimumVersionWarningAppName(), QString("Host"));
        QVERIFY(mediator.pages().isLicenseOrVersionWarningPage("MinimumVersionPage"));
        pages.clear();
        mediator.pages().licenseWarningPageDismissed("MinimumVersionPage");
        // The next page follows at once, without waiting for the engine.
        QCOMPARE(pages.size(), 1);
        // Dismissing the warning moves to the empty page name at once; the engine's log confirms
        // that it heard of the dismissal.
        QCOMPARE(pages.at(0).at(0).toString(), QString());
        QVERIFY(engine->waitForLog("Dismissed minimum version warning"));
    }

    // A loader process keeps the module file open while engine-client asks the engine to free it
    // for "Demo". The first request is cancelled from the page and engine-client exits 1. The
    // second succeeds once the loader is killed and exits 0, and its notice replaces the first.
    void aShutdownForAnUpdateFromRequestToInstallation()
    {
        SignInRoad road(*env, kProduction);
        NotificationServer notices(env->home());
        QVERIFY(notices.ready);
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        MediatorApp app;
        ZelkServiceMediator& mediator = *app.mediator;
        QVERIFY(connectApp(app));
        QSignalSpy pages(&mediator.pages(), &PageRequests::currentNotificationPageChanged);
        const std::string module = env->home() + "/libDemo.so";
        copyFile(testProgramPath("libZelkFixtureModule.so"), module);
        ChildProcess loader(testProgramPath("module_loader"), {module});
        // "loaded" means the loader now holds the module, so the engine finds a client to close.
        QCOMPARE(loader.readLine(), std::string("loaded"));
        const std::vector<std::string> request = {"--engine-pid", std::to_string(engine->pid()), "free-module", module,
                                                  "Demo"};

        ChildProcess first(std::string(ZELK_BIN_DIR) + "/engine-client", request);
        QVERIFY(eventually([&] { return mediator.shutdownRequest().anyClientsToClose(); }, 30000));
        // The client to close is listed by its process name.
        QCOMPARE(mediator.shutdownRequest().clientsToClose(), QStringList{"module_loader"});
        QCOMPARE(mediator.shutdownRequest().applicationNameToUpdate(), QString("Demo"));
        QCOMPARE(pages.last().at(0).toString(), QString("ShutdownPage"));
        QVERIFY(eventually([&] { return notices.calls().size() == 1; }));
        mediator.actions().cancelInstallationPage();
        QVERIFY(engine->waitForLog("shutdownForInstallationCancelled message received"));
        QCOMPARE(first.wait(), 1);

        ChildProcess second(std::string(ZELK_BIN_DIR) + "/engine-client", request);
        QVERIFY(eventually([&] { return notices.calls().size() == 2; }, 30000));
        // With the loader killed, nothing holds the module any more, and the list turns into the
        // closed text for an update without a client shutdown.
        loader.kill(SIGKILL);
        loader.wait();
        QVERIFY(eventually([&] { return !mediator.shutdownRequest().anyClientsToClose(); }, 30000));
        QCOMPARE(mediator.shutdownRequest().clientsToClose(),
                 QStringList{"All applications have closed.\nYour update will be installed."});
        QCOMPARE(second.wait(), 0);
        // Waits for any late notice so that the count of two is final.
        QTest::qWait(300);
        const auto posted = notices.calls();
        QCOMPARE(posted.size(), size_t(2));
        QCOMPARE(posted[0]["summary"].get<std::string>(), std::string("Update Installation in Progress"));
        // The second notice carries the first one's id as replaces_id, so the desktop updates the
        // shown notice instead of adding one.
        QCOMPARE(posted[1]["replaces_id"].get<int64_t>(), posted[0]["id"].get<int64_t>());
    }

    void anUpdateNoticeFromTheRuntimeBundle()
    {
        // Skips when installRuntimeBundle finds no built bundle.
        if (!installRuntimeBundle())
            QSKIP("the runtime bundle is not built in this tree");
        SignInRoad road(*env, kProduction);
        QVERIFY(road.fake.addFaults(versionAnswerFault()));
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        // The capture starts before the mediator exists, so log lines from its startup are
        // counted.
        LogCapture log;
        MediatorApp app;
        ZelkServiceMediator& mediator = *app.mediator;
        TamRuntimeClient& client = *mediator.tamRuntimeClient();
        QString versionAtSignal;
        // Connected before the connect, so it records latestAvailableVersion at the moment
        // updateAvailableChanged fires. 2.0.0 proves the version is set before the signal.
        connect(&client, &TamRuntimeClient::updateAvailableChanged, this,
                [&] { versionAtSignal = client.latestAvailableVersion(); });
        QVERIFY(connectApp(app));
        QVERIFY(eventually([&] { return client.updateAvailable(); }, 30000));
        QCOMPARE(versionAtSignal, QString("2.0.0"));
        QCOMPARE(log.count("[TAM runtime client] Connected to the Tarvoline Runtime as 'Tarvoline Rirovivoza "
                           "Vadedar' v1.10.0."),
                 1);
        // Of the two answers in versionAnswerFault, the major one is reported: 2.0.0 with its
        // link.
        QCOMPARE(log.count("-> update available: yes (2.0.0, https://example.com/major)"), 1);
        // The version service is asked exactly once, for the running version 1.10.0.
        QCOMPARE(road.fake.requestsTo("GET", "/version/com.tarvoline.activationmanager/LINUX/1.10.0").size(),
                 size_t(1));
        QVERIFY(eventually([&] { return mediator.downloadAssistantState()->state() != TdaStateQML::Unknown; }, 10000));
    }

    void withoutTheRuntimeBundleNoVersionRequest()
    {
        SignInRoad road(*env, kProduction);
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        LogCapture log(spdlog::level::warn);
        MediatorApp app;
        // connectFinished still fires once even though the connect to the runtime fails.
        QSignalSpy finished(app.mediator->tamRuntimeClient(), &TamRuntimeClient::connectFinished);
        QVERIFY(connectApp(app));
        QVERIFY(eventually([&] { return finished.count() == 1; }));
        // Waits 300 ms so that a second connectFinished would show up in the count.
        QTest::qWait(300);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(log.count("[TAM runtime client] Failed to connect to the Tarvoline Runtime."), 1);
        // Without the runtime bundle the version service is never asked, and no update is shown.
        QVERIFY(road.fake.requestsTo("GET", "/version/com.tarvoline.activationmanager/LINUX/1.10.0").empty());
        QCOMPARE(app.mediator->tamRuntimeClient()->updateAvailable(), false);
    }

    void aLostEngineIsReconnectedWithAFreshState()
    {
        const bool bundle = installRuntimeBundle();
        // No road.startEngine here: the installed engine program is started by the mediator
        // itself, so the mediator can start a new one after the loss.
        installEngineProgram(*env, engineBinaryPath());
        SignInRoad road(*env, kProduction);
        QVERIFY(road.fake.addFaults(versionAnswerFault()));
        MediatorApp app;
        ZelkServiceMediator& mediator = *app.mediator;
        QVERIFY(connectApp(app));
        const std::string firstSuffix = mediator.engineIdSuffix();
        if (bundle)
            QVERIFY(eventually([&] { return mediator.tamRuntimeClient()->updateAvailable(); }, 30000));
        // Two pending operations and a barred quit stand for a busy state. The reconnect must
        // clear all of them.
        mediator.activity().incrementPendingOperationCounter();
        mediator.activity().incrementPendingOperationCounter();
        mediator.activity().setCanQuit(false);
        QSignalSpy busy(&mediator.activity(), &OperationActivity::licenseWorkerRunningChanged);
        QSignalSpy failed(&mediator.pages(), &PageRequests::errorConnectingToLicenseEngine);

        ::kill(std::stoi(firstSuffix.substr(1)), SIGKILL);
        // A new suffix means a new engine is connected.
        QVERIFY(eventually([&] { return mediator.engineIdSuffix() != firstSuffix; }, 30000));
        QCOMPARE(mediator.activity().pendingOperationCounter(), 0);
        QCOMPARE(busy.count(), 1);
        // A single busy change, to false, and no connect error: the loss resets the state without
        // being shown as a failure.
        QCOMPARE(busy.at(0).at(0).toBool(), false);
        QCOMPARE(mediator.activity().canQuit(), true);
        QCOMPARE(mediator.account().loggingIn(), false);
        QVERIFY(failed.isEmpty());
        if (bundle) {
            const std::string path = "/version/com.tarvoline.activationmanager/LINUX/1.10.0";
            // With the bundle, the new connection asks the version service again, giving 2
            // requests in all, and the update stays shown.
            QVERIFY(eventually([&] { return road.fake.requestsTo("GET", path).size() == 2; }, 30000));
            QVERIFY(mediator.tamRuntimeClient()->updateAvailable());
        }
    }

    void aWindowClosedDuringTheConnectEndsEverything()
    {
        SignInRoad road(*env, kProduction);
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        // The stopped engine cannot answer, so the connect is still pending when the window closes
        // 300 ms later.
        engine->signal(SIGSTOP);
        LogCapture log;
        MediatorApp app;
        ZelkServiceMediator& mediator = *app.mediator;
        QSignalSpy failed(&mediator.pages(), &PageRequests::errorConnectingToLicenseEngine);
        QTimer::singleShot(300, &mediator, [&] { mediator.actions().windowClosing(); });
        // Returns true once the connection attempt has ended, even though it ended through the
        // close.
        QVERIFY(initialiseEngineConnectionToEnd(mediator));
        engine->signal(SIGCONT);
        QVERIFY(failed.isEmpty());
        // After a close nothing was started: no runtime client, no engine id, no runtime log line
        // and no final "done" line.
        QVERIFY(mediator.tamRuntimeClient() == nullptr);
        QVERIFY(mediator.engineIdSuffix().empty());
        QCOMPARE(log.count("[TAM runtime client]"), 0);
        QCOMPARE(log.count("Mediator: initialising ZELK -- done"), 0);
    }

    // Whatever happens while the engine connection is pending, the mediator goes on after it
    // once (destroyed, never), and after a close nothing is looked for, opened or started.
    void theEngineConnectionEndsOnceWhateverHappensMeanwhile_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("finished");
        QTest::addColumn<bool>("connected");
        // Each row gives the expected number of completion callbacks and whether the connect went
        // through. A destroyed mediator calls nothing back.
        QTest::newRow("nothing") << "" << 1 << true;
        QTest::newRow("a second request") << "initialise" << 1 << true;
        QTest::newRow("the window closed") << "close" << 1 << false;
        QTest::newRow("the mediator destroyed") << "destroy" << 0 << false;
    }
    void theEngineConnectionEndsOnceWhateverHappensMeanwhile()
    {
        QFETCH(QString, meanwhile);
        QFETCH(int, finished);
        QFETCH(bool, connected);
        SignInRoad road(*env, kProduction);
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        LogCapture log;
        MediatorApp app;
        QSignalSpy failed(&app.mediator->pages(), &PageRequests::errorConnectingToLicenseEngine);
        int ends = 0;
        app.mediator->initialiseEngineConnection([&] { ++ends; });
        // The second request's callback would add 100. ends == 1 then shows that only the first
        // callback ran, and only once.
        if (meanwhile == "initialise")
            app.mediator->initialiseEngineConnection([&] { ends += 100; });
        else if (meanwhile == "close")
            app.mediator->actions().windowClosing();
        else if (meanwhile == "destroy")
            app.mediator.reset();
        if (finished > 0)
            QVERIFY(eventually([&] { return ends > 0; }));
        // Waits 1 s for any late or repeated callback before checking the count.
        QTest::qWait(1000);
        QCOMPARE(ends, finished);
        QVERIFY(failed.isEmpty());
        // The count for "initialising ZELK" also matches the "-- done" line. A finished connect
        // therefore gives 2, and a stopped one gives 1, the start alone.
        QCOMPARE(log.count("Mediator: initialising ZELK"), connected ? 2 : 1);
        QCOMPARE(log.count("Mediator: initialising ZELK -- done"), connected ? 1 : 0);
        if (!connected) {
            QCOMPARE(log.count("Dudever Aduriz is running"), 0);
            QCOMPARE(log.count("Sending ping to ZELK service"), 0);
            QCOMPARE(log.count("[TAM runtime client]"), 0);
            // The engine's own log shows that no GUI ever connected after a close or destroy.
            QCOMPARE(occurrences(engine->logText(), "GUI connected"), 0);
        }
        // After the destroy row the mediator is gone, so only the other rows check the runtime
        // client.
        if (app.mediator)
            QCOMPARE(app.mediator->tamRuntimeClient() != nullptr, connected);
    }

    void theRedirectProviderIsLookedUpOffTheGuiThread()
    {
        SignInRoad road(*env, kProduction);
        // The fake backend holds the lookup for 3000 ms. The reads below return right away, which
        // shows the GUI thread is not waiting on the answer.
        QVERIFY(road.fake.addFaults(
            nlohmann::json::array({{{"match", "GET /rest/tam-redirect-provider"}, {"delayMs", 3000}}})));
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        MediatorApp app;
        ZelkServiceMediator& mediator = *app.mediator;
        QSignalSpy changed(&mediator.redirectProvider(), &RedirectProviderLookup::redirectProviderURLChanged);
        QVERIFY(connectApp(app));
        QCOMPARE(mediator.redirectProvider().redirectProviderURL(), QString());
        // Two reads while the answer is pending both give an empty URL and do not start a second
        // request.
        QCOMPARE(mediator.redirectProvider().redirectProviderURL(), QString());
        QVERIFY(changed.wait(20000));
        // The URL reported is the fake backend's base URL followed by "/tam-redirect-provider".
        const QString expected = QString::fromStdString(road.fake.baseUrl() + "/tam-redirect-provider");
        QCOMPARE(changed.at(0).at(0).toString(), expected);
        QCOMPARE(mediator.redirectProvider().redirectProviderURL(), expected);
        QCOMPARE(road.fake.requestsTo("GET", "/rest/tam-redirect-provider").size(), size_t(1));
    }

    void aFailedRedirectLookupIsNotRepeatedAtOnce()
    {
        SignInRoad road(*env, kProduction);
        // The discovery entry answers 500, so the lookup fails.
        QVERIFY(road.fake.setDiscovery({{"identifier", "tam-redirect-provider"}, {"status", 500}, {"body", "no"}}));
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        LogCapture log(spdlog::level::warn);
        MediatorApp app;
        ZelkServiceMediator& mediator = *app.mediator;
        QVERIFY(connectApp(app));
        QVERIFY(eventually([&] { return log.count("Fetching redirect provider url failed: ") == 1; }));
        // Five reads after the failure return an empty URL and neither send a new request nor log
        // again.
        for (int read = 0; read < 5; ++read)
            QCOMPARE(mediator.redirectProvider().redirectProviderURL(), QString());
        QTest::qWait(300);
        QCOMPARE(road.fake.requestsTo("GET", "/rest/tam-redirect-provider").size(), size_t(1));
        QCOMPARE(log.count("Fetching redirect provider url failed: "), 1);
    }

    // Feeds notification states straight into the mediator, with no engine. It checks the shutdown
    // page's fields and that only two notices are posted: the first, and one more after a cancel.
    void shutdownPagesPostOneNoticeUntilCancelled()
    {
        NotificationServer notices(env->home());
        QVERIFY(notices.ready);
        MediatorApp app;
        ZelkServiceMediator& mediator = *app.mediator;
        QSignalSpy pages(&mediator.pages(), &PageRequests::currentNotificationPageChanged);
        NotificationsState state;
        state.shutdownWarning = true;
        // Title "Demo", one process to close, and no client shutdown; the assertions below show
        // these fields landing in the model.
        state.shutdownRequest = {"Demo", {"module_loader"}, false};
        const int shutdownPage = static_cast<int>(NotificationPageKind::Shutdown);
        mediator.onNotificationsStateUpdated(state, shutdownPage);
        QCOMPARE(mediator.shutdownRequest().clientsToClose(), QStringList{"module_loader"});
        QCOMPARE(mediator.shutdownRequest().anyClientsToClose(), true);
        QCOMPARE(mediator.shutdownRequest().applicationNameToUpdate(), QString("Demo"));
        QCOMPARE(pages.at(0).at(0).toString(), QString("ShutdownPage"));
        QVERIFY(eventually([&] { return notices.calls().size() == 1; }));

        // The cancel re-arms the announcement, so the same state posts a second notice.
        mediator.actions().cancelInstallationPage();
        mediator.onNotificationsStateUpdated(state, shutdownPage);
        QVERIFY(eventually([&] { return notices.calls().size() == 2; }));
        // The emptied list changes the text and clears anyClientsToClose, but posts no further
        // notice.
        state.shutdownRequest.processes.clear();
        mediator.onNotificationsStateUpdated(state, shutdownPage);
        QCOMPARE(mediator.shutdownRequest().clientsToClose(),
                 QStringList{"All applications have closed.\nYour update will be installed."});
        QCOMPARE(mediator.shutdownRequest().anyClientsToClose(), false);
        // With an empty title and client shutdown set, the name falls back to the application's
        // own name and the list asks for the quit-and-install click.
        state.shutdownRequest = {"", {}, true};
        mediator.onNotificationsStateUpdated(state, shutdownPage);
        QCOMPARE(mediator.shutdownRequest().clientsToClose(),
                 QStringList{"All applications have closed.\nPlease click 'Quit & Install Update'."});
        QCOMPARE(mediator.shutdownRequest().applicationNameToUpdate(), QString("Tarvoline Rirovivoza Vadedar"));
        QTest::qWait(300);
        const auto posted = notices.calls();
        QCOMPARE(posted.size(), size_t(2));
        QCOMPARE(posted[0]["summary"].get<std::string>(), std::string("Update Installation in Progress"));
        QCOMPARE(posted[0]["body"].get<std::string>(), std::string("Please close all applications"));
        // The newer notice replaces the one shown.
        QCOMPARE(posted[1]["replaces_id"].get<int64_t>(), posted[0]["id"].get<int64_t>());
    }

    void withoutANotificationServiceANoticeIsOneWarning()
    {
        // No NotificationServer is started here, so posting has no service to reach.
        LogCapture log(spdlog::level::warn);
        MediatorApp app;
        NotificationsState state;
        state.shutdownWarning = true;
        app.mediator->onNotificationsStateUpdated(state, static_cast<int>(NotificationPageKind::Shutdown));
        QVERIFY(eventually([&] { return log.count("Mediator: posting a notification failed") == 1; }));
        QTest::qWait(200);
        // Within 200 ms the failure gives exactly one "Mediator:" warning and no other.
        QCOMPARE(log.count("Mediator:"), 1);
    }

    // A notice posted just before the process ends (the window quit right after a sign-in)
    // reaches the desktop, however slowly the server answers. Without the notifier's wait at its
    // end a post was lost now and then (in about one run of this test in three).
    void aNoticePostedAsTheProcessEndsReachesTheDesktop()
    {
        NotificationServer notices(env->home(), 100);
        QVERIFY(notices.ready);
        // Each poster runs to its end before the next one starts. All 20 notices must arrive, the
        // last being "Notice 19".
        constexpr int kPosts = 20;
        for (int i = 0; i < kPosts; ++i) {
            ChildProcess poster(testProgramPath("notice_at_exit"), {"Notice " + std::to_string(i)});
            QCOMPARE(poster.wait(), 0);
        }
        const auto posted = notices.calls();
        QCOMPARE(posted.size(), size_t(kPosts));
        QCOMPARE(posted.back()["summary"].get<std::string>(), std::string("Notice 19"));
    }

    void updateAvailableClickedStartsAnInstalledAssistant_data()
    {
        QTest::addColumn<bool>("withEntry");
        QTest::newRow("installed") << true;
        QTest::newRow("entry gone: the launch fails") << false;
    }
    void updateAvailableClickedStartsAnInstalledAssistant()
    {
        QFETCH(bool, withEntry);
        // args_recorder writes its arguments to the file named by ZELK_ARGS_RECORD. A non-empty
        // file therefore proves that the assistant was launched.
        const std::string record = env->home() + "/args.jsonl";
        ScopedVariable recordVariable("ZELK_ARGS_RECORD", record.c_str());
        // Points the system data folders at an empty place, so only the test's own desktop entry
        // can be found.
        ScopedVariable dataDirs("XDG_DATA_DIRS", (env->home() + "/no-system-data").c_str());
        boost::filesystem::create_directories(env->makerFolder() + "/Rirovivoza Vadedar");
        // Sets the assistant's state file to installedNotRunning, so the click should launch the
        // assistant rather than open the page.
        writeFileText(env->makerFolder() + "/Rirovivoza Vadedar/tdastate.json", R"({"state":"installedNotRunning"})");
        if (withEntry) {
            boost::filesystem::create_directories(env->dataHome() + "/applications");
            writeFileText(env->dataHome() + "/applications/net.tarvoline.evelmar.TarvolineDownloadAssistant.desktop",
                          "[Desktop Entry]\nType=Application\nName=Fixture\nExec=" + testProgramPath("args_recorder") +
                              "\n");
        }
        LogCapture log(spdlog::level::warn);
        MediatorApp app;
        ZelkServiceMediator& mediator = *app.mediator;
        QSignalSpy page(&mediator.pages(), &PageRequests::openUpdateAvailablePage);
        QSignalSpy state(mediator.downloadAssistantState(), &DownloadAssistantState::stateChanged);
        // refresh reads the state asynchronously, so the test waits for stateChanged before
        // checking the value.
        mediator.downloadAssistantState()->refresh();
        QVERIFY(state.wait(10000));
        QCOMPARE(mediator.downloadAssistantState()->state(), TdaStateQML::InstalledNotRunning);
        mediator.actions().updateAvailableClicked();
        // With the entry, the recorder runs and no page or warning appears. Without it, the launch
        // fails, one warning is logged and the update page opens instead.
        if (withEntry) {
            QVERIFY(eventually([&] { return !readFileText(record).empty(); }));
            QCOMPARE(page.count(), 0);
            QCOMPARE(log.count("Could not start the Voverudi Zuvovarur"), 0);
        } else {
            QCOMPARE(page.count(), 1);
            QCOMPARE(log.count("Could not start the Voverudi Zuvovarur"), 1);
        }
    }

    void aFailedReportStillEndsTheBusyState()
    {
        MediatorOptions options = fastMediatorOptions();
        // The report task ends at once with no file, which stands for a failed report.
        options.reportTask = [](const DiagnosticReportRequest&, DiagnosticReportDone done) { done(std::nullopt); };
        LogCapture log;
        MediatorApp app(options);
        ZelkServiceMediator& mediator = *app.mediator;
        QSignalSpy shown(&mediator.pages(), &PageRequests::openDiagnosticReportSuccessPage);
        QSignalSpy created(&mediator.actions(), &UserActions::createDiagnosticReportSuccess);
        mediator.actions().createDiagnosticReport(true);
        QVERIFY(mediator.activity().licenseWorkerRunning());
        // The busy state still ends, and the failure is logged once with no success page or
        // signal.
        QVERIFY(eventually([&] { return !mediator.activity().licenseWorkerRunning(); }));
        QCOMPARE(log.count("Mediator: Failed to create diagnostic report"), 1);
        QVERIFY(shown.isEmpty());
        QVERIFY(created.isEmpty());
        // Without a report nothing is revealed.
        mediator.actions().openDiagnosticReportLocation();
    }

    void aReportIsShownAndRevealed()
    {
        const std::string archive = env->home() + "/report.zip";
        writeFileText(archive, "zip");
        QStringList revealed;
        MediatorOptions options = fastMediatorOptions();
        // The report task hands back the archive's path. reveal records every path it is asked to
        // show.
        options.reportTask = [&](const DiagnosticReportRequest&, DiagnosticReportDone done) {
            done(QString::fromStdString(archive));
        };
        options.reveal = [&](const QString& path) { revealed << path; };
        MediatorApp app(options);
        QSignalSpy created(&app.mediator->actions(), &UserActions::createDiagnosticReportSuccess);
        app.mediator->actions().createDiagnosticReport(false);
        QVERIFY(created.wait(5000));
        // The page names the file; the path stays the mediator's.
        QCOMPARE(created.at(0).at(0).toString(), QString("report.zip"));
        app.mediator->actions().openDiagnosticReportLocation();
        // Revealing uses the full path kept by the mediator, while the signal above carried only
        // the file name.
        QCOMPARE(revealed, QStringList{QString::fromStdString(archive)});
    }
};

QTEST_GUILESS_MAIN(MediatorTest)
#include "mediator_qtest.moc"
