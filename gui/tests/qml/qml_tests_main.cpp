// The QML suite: every tst_*.qml of this folder runs against the interface's resources with a
// Desktop of fake parts, on the offscreen platform with the software renderer.
#include "FakeDesktop.h"
#include "gui_qml/QmlModules.h"
#include "test-support/TestEnvironment.h"

#include <QtGui/qdesktopservices.h>
#include <QtQml/qqmlcontext.h>
#include <QtQml/qqmlengine.h>
#include <QtQuickTest/quicktest.h>

using namespace Tarvoline::Zelk::Testing;

class Setup : public QObject {
    Q_OBJECT
public:
    Setup()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        Tarvoline::Zelk::importQmlModules();
    }

public slots:
    void applicationAvailable()
    {
        registerLicenseEnums();
        QDesktopServices::setUrlHandler("http", &UrlRecorder::instance(), "openUrl");
        QDesktopServices::setUrlHandler("https", &UrlRecorder::instance(), "openUrl");
    }

    // A new engine for every test file: new fakes, so no file sees another's state.
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath("qrc:/");
        auto* log = new CallLog(engine);
        auto* desktop = new FakeDesktop(*log, engine);
        auto* control = new FakeControl(*desktop, *log, engine);
        Tarvoline::Zelk::Desktop::supply(*engine, desktop->face());
        engine->rootContext()->setContextProperty("fakes", control);
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }

private:
    Tarvoline::Zelk::TestSupport::TestEnvironment environment_;
};

QUICK_TEST_MAIN_WITH_SETUP(gui_qml_tests, Setup)

#include "qml_tests_main.moc"
