// The settings form controller against the real engine, with the mediator connected as the
// shell connects it (no pages): renaming sends the name with every ";" turned into ",", the
// engine's answer comes back through the controller, a reset returns to the system's name, and
// nothing leaves before the engine is connected.

#include "MediatorTestSupport.h"

#include "EngineProcess.h"
#include "SignInRoad.h"
#include "gui/DiagnosticReportTask.h"
#include "gui/Desktop.h"
#include "gui/SettingsFormController.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

const nlohmann::json kProduction = {{"environmentType", "production"}};

bool connectApp(MediatorApp& app)
{
    QSignalSpy failed(&app.mediator->pages(), &PageRequests::errorConnectingToLicenseEngine);
    return initialiseEngineConnectionToEnd(*app.mediator) && failed.isEmpty() &&
           eventually([&] { return !app.mediator->account().computerName().isEmpty(); });
}

int occurrencesInLog(const EngineProcess& engine, const std::string& text)
{
    return occurrences(engine.logText(), text);
}

}  // namespace

class SettingsFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> env;

private slots:
    void init() { env = std::make_unique<TestEnvironment>(); }
    void cleanup()
    {
        killEngineLockHolders();
        env.reset();
    }

    void theMediatorMakesAndExposesTheController()
    {
        DiagnosticReportTask reports;
        MediatorApp app(shellOptions(reports));
        QObject* exposed = app.mediator->face()->property("settingsForm").value<QObject*>();
        auto* controller = qobject_cast<SettingsFormController*>(exposed);
        QVERIFY(controller);
        QCOMPARE(controller->parent(), app.mediator.get());
        const QMetaObject* meta = controller->metaObject();
        QCOMPARE(meta->className(), "Tarvoline::Zelk::SettingsFormController");
        // QML sees the signal and the two slots, and no property of its own.
        QCOMPARE(meta->propertyCount(), QObject::staticMetaObject.propertyCount());
        for (const char* method :
             {"computerNameChangeReceived(QString)", "applyComputerNameChange(QString)", "resetComputerNameFromOS()"}) {
            QVERIFY2(meta->indexOfMethod(method) >= 0, method);
        }
        QCOMPARE(meta->method(meta->indexOfMethod("applyComputerNameChange(QString)")).methodType(), QMetaMethod::Slot);
    }

    void renamingAndResettingGoThroughTheEngine()
    {
        SignInRoad road(*env, kProduction);
        auto engine = road.startEngine();
        QVERIFY(engine->waitUntilRunning());
        DiagnosticReportTask reports;
        MediatorApp app(shellOptions(reports));
        ZelkServiceMediator& mediator = *app.mediator;
        auto* controller = qobject_cast<SettingsFormController*>(mediator.settingsFormController());
        QVERIFY(controller);
        QSignalSpy received(controller, &SettingsFormController::computerNameChangeReceived);

        // Not connected yet: nothing is sent and nothing becomes busy.
        QSignalSpy busy(&mediator.activity(), &OperationActivity::licenseWorkerRunningChanged);
        controller->applyComputerNameChange("Early;Name");
        controller->resetComputerNameFromOS();
        QCOMPARE(mediator.activity().pendingOperationCounter(), 0);
        QVERIFY(busy.isEmpty());

        QVERIFY(connectApp(app));
        const QString systemName = mediator.account().computerName();
        QVERIFY(systemName != "Studio,Mac,2");
        QVERIFY(received.isEmpty());

        // As QML calls it.
        QVERIFY(QMetaObject::invokeMethod(controller, "applyComputerNameChange", Q_ARG(QString, "Studio;Mac;2")));
        QVERIFY(mediator.activity().licenseWorkerRunning());
        QVERIFY(received.wait(20000));
        QCOMPARE(received.at(0).at(0).toString(), QString("Studio,Mac,2"));
        QCOMPARE(mediator.account().computerName(), QString("Studio,Mac,2"));
        QCOMPARE(occurrencesInLog(*engine, "setComputerNameMessage received: Studio,Mac,2"), 1);
        QVERIFY(eventually([&] { return !mediator.activity().licenseWorkerRunning(); }));

        controller->resetComputerNameFromOS();
        QVERIFY(received.wait(20000));
        QCOMPARE(received.at(1).at(0).toString(), systemName);
        QCOMPARE(mediator.account().computerName(), systemName);
        QVERIFY(eventually([&] { return !mediator.activity().licenseWorkerRunning(); }));

        // Only the two requests after the connection reached the engine.
        QCOMPARE(occurrencesInLog(*engine, "setComputerNameMessage received"), 2);
        QCOMPARE(occurrencesInLog(*engine, "Early"), 0);
        QCOMPARE(received.count(), 2);
    }
};

QTEST_GUILESS_MAIN(SettingsFormTest)
#include "settings_form_qtest.moc"
