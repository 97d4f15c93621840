// The diagnostic report as the pages start it through the mediator, written by the report task:
// the archive on the Desktop and what it holds, failures that leave nothing behind, the order
// of several reports, a window that keeps responding while one is written, and the stop at
// quit; then the zip step on its own.

#include "MediatorTestSupport.h"
#include "ReportTestSupport.h"

#include "EngineProcess.h"
#include "SignInRoad.h"
#include "gui/DiagnosticReportTask.h"
#include "gui/SettingsFormController.h"
#include "test-support/LogCapture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// The folder name that every archive entry must sit under. theZipStep passes it as the folder to
// pack, and its expected entry list repeats it literally, so a change here must be made in both
// places.
const char* const kAppFolder = "Rirovivoza Vadedar";

// Builds task options whose beforeZip hook blocks in the given gate and passes the task's stopping
// flag along, so a stop can end the wait. The lambda captures the gate by reference, so the gate
// must outlive any DiagnosticReportTask built from these options; each test declares the gate
// before the task.
DiagnosticReportTaskOptions heldBy(ZipGate& gate)
{
    DiagnosticReportTaskOptions options;
    options.beforeZip = [&gate](const std::atomic<bool>& stopping) { gate.hold(stopping); };
    return options;
}

// The pages' view of the reports: every success signal in order, and whether each came on the
// GUI thread.
struct ReportSignals {
    // The mediator is the context object of both connections, so Qt drops the lambdas when the
    // mediator is destroyed.
    explicit ReportSignals(ZelkServiceMediator& mediator)
    {
        QObject::connect(&mediator.pages(), &PageRequests::openDiagnosticReportSuccessPage, &mediator,
                         [this](const QString& name) { record("page", name); });
        QObject::connect(&mediator.actions(), &UserActions::createDiagnosticReportSuccess, &mediator,
                         [this](const QString& name) { record("created", name); });
    }
    // onGuiThread is a running AND: once any signal arrives off the application's thread it stays
    // false, so one check after all signals covers each of them. kinds and names grow in step, so
    // index i of both lists describes the same signal.
    void record(const QString& kind, const QString& name)
    {
        onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        kinds << kind;
        names << name;
    }
    QStringList kinds;
    QStringList names;
    bool onGuiThread = true;
};

// Stops at the first part found anywhere in text and stores it in found for the failure message.
// found is left untouched when nothing matches, and an empty parts list gives false.
bool containsAny(const std::string& text, const std::vector<std::string>& parts, std::string& found)
{
    for (const std::string& part : parts) {
        if (text.find(part) != std::string::npos) {
            found = part;
            return true;
        }
    }
    return false;
}

}  // namespace

class DiagnosticReportTest : public QObject {
    Q_OBJECT

private:
    // Rebuilt for every test function and data row by init and dropped by cleanup, so each run
    // gets its own home, config and temp folders.
    std::unique_ptr<TestEnvironment> env;

    QString home() const { return QString::fromStdString(env->home()); }
    QString defaultDesktop() const { return home() + "/Desktop"; }

private slots:
    void init() { env = std::make_unique<TestEnvironment>(); }
    void cleanup()
    {
        killEngineLockHolders();
        env.reset();
    }

    // Each row writes one report; the flag only chooses which success signal the pages receive,
    // checked through seen.kinds.
    void aReportOfTheUsersData_data()
    {
        QTest::addColumn<bool>("showSuccessPage");
        QTest::newRow("with the success page") << true;
        QTest::newRow("without") << false;
    }
    void aReportOfTheUsersData()
    {
        QFETCH(bool, showSuccessPage);
        ReportFixture fixture(*env);
        // A Desktop folder that does not exist yet, nor its parent.
        const QString desktop = home() + "/Work/Desktop";
        // Points the XDG desktop entry at a folder that does not exist, so a pass shows the report
        // follows the configured path and creates the missing folders rather than using
        // home()/Desktop.
        writeFileText(env->configHome() + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Work/Desktop\"\n");
        DiagnosticReportTask reports;
        MediatorApp app(shellOptions(reports));
        ZelkServiceMediator& mediator = *app.mediator;
        ReportSignals seen(mediator);

        // The bounds are widened by one second on each side because the name's stamp has
        // whole-second resolution. For example, a request at 10:00:00.700 gives before =
        // 09:59:59.700.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        mediator.actions().createDiagnosticReport(showSuccessPage);
        // Checked right after the call, before any event is processed, so the request must set the
        // worker flag at once.
        QVERIFY(mediator.activity().licenseWorkerRunning());
        QVERIFY(eventually([&] { return !seen.names.isEmpty(); }, 60000));
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        QCOMPARE(seen.kinds, QStringList{showSuccessPage ? "page" : "created"});
        // The task writes the report, yet both success signals must be emitted on the
        // application's thread.
        QVERIFY(seen.onGuiThread);
        QVERIFY(eventually([&] { return !mediator.activity().licenseWorkerRunning(); }));
        QCOMPARE(mediator.activity().pendingOperationCounter(), 0);

        // The name is the file's only, stamped with the local time of the report.
        const QString name = seen.names.at(0);
        const QRegularExpressionMatch match =
            QRegularExpression("^Tarvoline-Activation-Manager-Diagnostics_(\\d{8}T\\d{6})\\.zip$").match(name);
        QVERIFY2(match.hasMatch(), qPrintable(name));
        const QDateTime stamp = QDateTime::fromString(match.captured(1), "yyyyMMddTHHmmss");
        // Subtracting before's milliseconds truncates it to a whole second (09:59:59.700 becomes
        // 09:59:59.000), so a stamp written in that same second still passes; after already
        // carries one spare second.
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
        // Only the finished archive is on the Desktop, with no part file, and the temp folder is
        // empty, so staging is removed on success.
        QCOMPARE(folderEntries(desktop), QStringList{name});
        QVERIFY(folderEntries(QString::fromStdString(env->tmpDir())).isEmpty());

        const QString zip = desktop + "/" + name;
        const QStringList entries = archiveEntries(zip);
        // More than five entries, and every one under kAppFolder/, so the archive has a single top
        // folder.
        QVERIFY(entries.size() > 5);
        for (const QString& entry : entries)
            QVERIFY2(entry.startsWith(QString(kAppFolder) + "/"), qPrintable(entry));
        const QString unpacked = home() + "/unpacked";
        QVERIFY(unpack(zip, unpacked));
        const std::string root = unpacked.toStdString() + "/" + kAppFolder;
        // The sign-in files in both data folders are replaced by REDACTED, while expiryinfo.txt
        // must match the fixture's file byte for byte.
        QCOMPARE(readFileText(root + "/Data/access.txt"), std::string("REDACTED\n"));
        QCOMPARE(readFileText(root + "/Data_staging/access.txt"), std::string("REDACTED\n"));
        QCOMPARE(readFileText(root + "/Data/expiryinfo.txt"), readFileText(fixture.app + "/Data/expiryinfo.txt"));
        // Images are stored as JSON placeholders holding digest and size. Parsing with exceptions
        // off turns non-JSON into a discarded value, so a raw image fails the compare instead of
        // throwing.
        const auto placeholder =
            nlohmann::json::parse(readFileText(root + "/Tarvoline Runtime/Data/Hub Content/images/A.PNG"), nullptr,
                                  false);
        QCOMPARE(placeholder.dump(),
                 nlohmann::json({{"sha256", ReportFixture::imagePlaceholderDigest()}, {"size", 10}}).dump());
        QVERIFY(readFileText(root + "/Logs/Rirovivoza Vadedar.txt").find("Authorization: Bearer REDACTED") !=
                std::string::npos);
        // Links under Logs are stored as links with their original target, and a dangling link is
        // kept rather than dropped.
        QCOMPARE(boost::filesystem::read_symlink(root + "/Logs/outside").string(), env->home() + "/outside.txt");
        QVERIFY(boost::filesystem::is_symlink(root + "/Logs/dangling"));

        // Secrets are searched for in every unpacked path and its content, in the raw zip bytes
        // and in the entry names, so none of these may carry one.
        std::string found;
        for (const auto& [path, content] : filesBelow(unpacked.toStdString())) {
            QVERIFY2(!containsAny(path + "\n" + content, ReportFixture::secrets(), found),
                     qPrintable(QString::fromStdString(found + " in " + path)));
        }
        QVERIFY(!containsAny(readFileText(zip.toStdString()), ReportFixture::secrets(), found));
        QVERIFY(!containsAny(entries.join('\n').toStdString(), ReportFixture::secrets(), found));
    }

    void aDesktopThatIsAFileFailsCleanly()
    {
        ReportFixture fixture(*env);
        // A regular file where the Desktop folder should be makes the write fail; busy should then
        // see exactly two changes, on and then off.
        writeFileText(defaultDesktop().toStdString(), "not a folder");
        DiagnosticReportTask reports;
        LogCapture log;
        MediatorApp app(shellOptions(reports));
        ZelkServiceMediator& mediator = *app.mediator;
        ReportSignals seen(mediator);
        QSignalSpy busy(&mediator.activity(), &OperationActivity::licenseWorkerRunningChanged);
        mediator.actions().createDiagnosticReport(true);
        QVERIFY(eventually([&] { return busy.count() == 2; }, 60000));
        QCOMPARE(busy.at(1).at(0).toBool(), false);
        QCOMPARE(mediator.activity().pendingOperationCounter(), 0);
        QCOMPARE(log.count("Mediator: Failed to create diagnostic report"), 1);
        QVERIFY(seen.names.isEmpty());
        // The file standing in for Desktop keeps its text, and no .part file is left in home or
        // anything in tmp.
        QCOMPARE(readFileText(defaultDesktop().toStdString()), std::string("not a folder"));
        QCOMPARE(folderEntries(home()).filter(".part"), QStringList());
        QVERIFY(folderEntries(QString::fromStdString(env->tmpDir())).isEmpty());
    }

    void theEnvironmentIsTheOneInForceAtTheRequest()
    {
        ReportFixture fixture(*env);
        // Without a sign-in file the report writes one only into the data folder of its own
        // environment.
        boost::filesystem::remove(fixture.app + "/Data_staging/access.txt");
        DiagnosticReportTask reports;
        MediatorApp app(shellOptions(reports));
        ReportSignals seen(*app.mediator);
        // The environment is switched to Staging only for the request and back to Production
        // before the event loop runs, so the report must use the environment captured when it was
        // requested.
        app.storageContext.storage.setEnvironment(EnvironmentType::Staging);
        app.mediator->actions().createDiagnosticReport(false);
        app.storageContext.storage.setEnvironment(EnvironmentType::Production);
        QVERIFY(eventually([&] { return !seen.names.isEmpty(); }, 60000));
        QVERIFY(unpack(defaultDesktop() + "/" + seen.names.at(0), home() + "/unpacked"));
        const std::string root = env->home() + "/unpacked/" + kAppFolder;
        // The staging sign-in file was removed, so a REDACTED one in Data_staging shows the report
        // took Staging rather than the Production in force when it ran.
        QCOMPARE(readFileText(root + "/Data_staging/access.txt"), std::string("REDACTED\n"));
    }

    void theWindowRespondsWhileAReportIsHeldBeforeItsZipStep()
    {
        ReportFixture fixture(*env);
        // A running engine with a completed connection gives the event loop real engine traffic to
        // deliver while the report is held.
        SignInRoad road(*env, {{"environmentType", "production"}});
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        ZipGate gate;
        DiagnosticReportTask reports(heldBy(gate));
        MediatorApp app(shellOptions(reports));
        ZelkServiceMediator& mediator = *app.mediator;
        ReportSignals seen(mediator);
        QSignalSpy failed(&mediator.pages(), &PageRequests::errorConnectingToLicenseEngine);
        QVERIFY(initialiseEngineConnectionToEnd(mediator));
        QVERIFY(failed.isEmpty());
        QVERIFY(eventually([&] { return !mediator.account().computerName().isEmpty(); }));

        mediator.actions().createDiagnosticReport(true);
        // entered() reaching 1 means the task has reached beforeZip and is blocked in the gate.
        QVERIFY(eventually([&] { return gate.entered() == 1; }, 60000));
        bool timerFired = false;
        // A zero-delay timer firing shows the event loop still turns while the task is blocked.
        QTimer::singleShot(0, this, [&] { timerFired = true; });
        QVERIFY(eventually([&] { return timerFired; }));
        // An engine message crosses from the IPC thread to this one through a queued signal.
        auto* controller = qobject_cast<SettingsFormController*>(mediator.settingsFormController());
        QSignalSpy names(controller, &SettingsFormController::computerNameChangeReceived);
        // The check expects the semicolon in the sent name to arrive as a comma in the received
        // signal.
        controller->applyComputerNameChange("Held;Report");
        QVERIFY(names.wait(20000));
        QCOMPARE(names.at(0).at(0).toString(), QString("Held,Report"));
        // Still no success signal and the worker still running, so the report is held, not
        // finished.
        QVERIFY(seen.names.isEmpty());
        QVERIFY(mediator.activity().licenseWorkerRunning());

        gate.open();
        QVERIFY(eventually([&] { return !seen.names.isEmpty(); }, 60000));
        QVERIFY(eventually([&] { return !mediator.activity().licenseWorkerRunning(); }));
    }

    void reportsRunOneAtATimeInRequestOrder()
    {
        ReportFixture fixture(*env);
        ZipGate gate;
        DiagnosticReportTask reports(heldBy(gate));
        MediatorApp app(shellOptions(reports));
        ZelkServiceMediator& mediator = *app.mediator;
        ReportSignals seen(mediator);
        mediator.actions().createDiagnosticReport(true);
        mediator.actions().createDiagnosticReport(false);
        // Both requests count as pending at once, though only one may reach the gate.
        QCOMPARE(mediator.activity().pendingOperationCounter(), 2);
        QVERIFY(eventually([&] { return gate.entered() == 1; }, 60000));
        // The second waits behind the held first.
        QTest::qWait(500);
        QCOMPARE(gate.entered(), 1);
        QVERIFY(seen.names.isEmpty());
        gate.open();
        QVERIFY(eventually([&] { return seen.names.size() == 2; }, 60000));
        // The signals come in request order: the first request asked for the success page, the
        // second did not.
        QCOMPARE(seen.kinds, (QStringList{"page", "created"}));
        QCOMPARE(mediator.activity().pendingOperationCounter(), 0);
        // Both reports can carry the same second in their names, so only the later name is checked
        // to exist.
        QVERIFY(QFileInfo::exists(defaultDesktop() + "/" + seen.names.at(1)));
        QCOMPARE(folderEntries(defaultDesktop()).filter(".part"), QStringList());
        QVERIFY(folderEntries(QString::fromStdString(env->tmpDir())).isEmpty());
    }

    void stoppingEndsAHeldReportAndLeavesNothing()
    {
        ReportFixture fixture(*env);
        ZipGate gate;
        DiagnosticReportTask reports(heldBy(gate));
        LogCapture log;
        MediatorApp app(shellOptions(reports));
        ZelkServiceMediator& mediator = *app.mediator;
        ReportSignals seen(mediator);
        mediator.actions().createDiagnosticReport(true);
        mediator.actions().createDiagnosticReport(true);
        QVERIFY(eventually([&] { return gate.entered() == 1; }, 60000));
        // stop sets the flag the gate watches, which ends the held first report; the second queued
        // request never reaches the gate, as entered() stays at 1.
        reports.stop();
        QTest::qWait(200);
        QCOMPARE(gate.entered(), 1);
        QVERIFY(seen.names.isEmpty());
        // After the stop nothing is left on the Desktop or in tmp.
        QVERIFY(folderEntries(defaultDesktop()).isEmpty());
        QVERIFY(folderEntries(QString::fromStdString(env->tmpDir())).isEmpty());

        // A request after the stop fails at once.
        mediator.actions().createDiagnosticReport(false);
        QVERIFY(eventually([&] { return log.count("Mediator: Failed to create diagnostic report") == 1; }));
        // This differs from the failure test, where the counter returns to 0; here it reads 2
        // after three requests, none of which succeeded.
        QCOMPARE(mediator.activity().pendingOperationCounter(), 2);
        QVERIFY(seen.names.isEmpty());
    }

    void aMediatorGoneBeforeItsReportEnds()
    {
        ReportFixture fixture(*env);
        ZipGate gate;
        DiagnosticReportTask reports(heldBy(gate));
        auto app = std::make_unique<MediatorApp>(shellOptions(reports));
        app->mediator->actions().createDiagnosticReport(true);
        QVERIFY(eventually([&] { return gate.entered() == 1; }, 60000));
        // The app and its mediator are destroyed while the task is blocked; opening the gate must
        // still let the report finish and leave one archive on the Desktop.
        app.reset();
        gate.open();
        QVERIFY(eventually([&] { return folderEntries(defaultDesktop()).size() == 1; }, 60000));
        // The answer reaches nobody.
        QTest::qWait(200);
    }

    // Each row names a set-up made before a single zipReportFolder call and whether an archive
    // must result.
    void theZipStep_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("packed");
        QTest::newRow("links are stored, not followed") << "link" << true;
        QTest::newRow("an older archive of the same name is replaced") << "older" << true;
        QTest::newRow("a planted part file is not written through") << "planted" << true;
        QTest::newRow("a stop before the first entry") << "stopped" << false;
        QTest::newRow("no folder to pack") << "missing" << false;
    }
    void theZipStep()
    {
        QFETCH(QString, situation);
        QFETCH(bool, packed);
        const std::string work = env->home() + "/work";
        const std::string folder = work + "/" + kAppFolder;
        const std::string zip = env->home() + "/out/report.zip";
        // The part file is a hidden sibling of the archive. It is checked after every call with
        // symlink_status, so a leftover link counts even when its target exists.
        const std::string part = env->home() + "/out/.report.zip.part";
        const std::string outside = env->home() + "/outside.txt";
        boost::filesystem::create_directories(env->home() + "/out");
        writeFileText(outside, "outside-secret");
        if (situation != "missing") {
            // A non-ASCII file name, an empty folder kept only by .keep, and a link to a file
            // outside the packed tree.
            ReportFixture::write(folder + "/Logs/Überblick.txt", "log");
            ReportFixture::write(folder + "/Data/empty/.keep", "");
            boost::filesystem::create_symlink(outside, folder + "/Logs/link");
        }
        if (situation == "older")
            writeFileText(zip, "older");
        if (situation == "planted")
            boost::filesystem::create_symlink(outside, part);
        // The "stopped" row starts with the flag already set, so the call must return false and
        // leave no archive.
        std::atomic<bool> stopping{situation == "stopped"};

        QCOMPARE(zipReportFolder(kAppFolder, zip, work, &stopping), packed);
        QVERIFY(!boost::filesystem::exists(boost::filesystem::symlink_status(part)));
        QCOMPARE(readFileText(outside), std::string("outside-secret"));
        if (!packed) {
            QVERIFY(!boost::filesystem::exists(zip));
            return;
        }
        QStringList entries = archiveEntries(QString::fromStdString(zip));
        // Sorted because entry order is not part of the check; folders appear as their own
        // entries, each with a trailing slash.
        entries.sort();
        QCOMPARE(entries,
                 (QStringList{"Rirovivoza Vadedar/", "Rirovivoza Vadedar/Data/", "Rirovivoza Vadedar/Data/empty/",
                              "Rirovivoza Vadedar/Data/empty/.keep", "Rirovivoza Vadedar/Logs/",
                              "Rirovivoza Vadedar/Logs/link", "Rirovivoza Vadedar/Logs/Überblick.txt"}));
        const QString unpacked = home() + "/unpacked";
        QVERIFY(unpack(QString::fromStdString(zip), unpacked));
        const std::string link = unpacked.toStdString() + "/Rirovivoza Vadedar/Logs/link";
        QVERIFY(boost::filesystem::is_symlink(link));
        // The link unpacks as a link to the same absolute target, not as a copy of outside-secret.
        QCOMPARE(boost::filesystem::read_symlink(link).string(), outside);
        QCOMPARE(readFileText(unpacked.toStdString() + "/Rirovivoza Vadedar/Logs/Überblick.txt"), std::string("log"));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so the "GUI thread" checked in
// ReportSignals is this application's main thread.
QTEST_GUILESS_MAIN(DiagnosticReportTest)
#include "diagnostic_report_qtest.moc"
