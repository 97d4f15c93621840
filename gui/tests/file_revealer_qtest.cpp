// "Show File Location" after a real report: the desktop's file manager on the session bus is
// asked to show the archive; without one, or when it refuses, the Desktop folder goes to
// xdg-open; once the archive is gone, nothing happens. Qt hands a URL to xdg-open only on a
// display's platform, so this program runs on xcb against an Xvfb of its own, with a recording
// xdg-open first in PATH.

#include "MediatorTestSupport.h"
#include "ReportTestSupport.h"

#include "gui/DiagnosticReportTask.h"
#include "gui/FileRevealer.h"
#include "test-support/ChildProcess.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <memory>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// Where the recording xdg-open writes each call's arguments, one per line.
std::string xdgOpenLog() { return std::string(std::getenv("HOME")) + "/xdg-open.log"; }

// The file manager stand-in's calls.
std::vector<nlohmann::json> fileManagerCalls(const std::string& log)
{
    std::vector<nlohmann::json> calls;
    std::istringstream lines(readFileText(log));
    for (std::string line; std::getline(lines, line);)
        calls.push_back(nlohmann::json::parse(line, nullptr, false));
    return calls;
}

}  // namespace

class FileRevealerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> env;

private slots:
    void init() { env = std::make_unique<TestEnvironment>(); }
    void cleanup() { env.reset(); }

    void showFileLocation_data()
    {
        QTest::addColumn<QString>("fileManager");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("showItems");
        QTest::addColumn<bool>("xdgOpen");
        QTest::newRow("the file manager shows it") << "answers" << false << true << false;
        QTest::newRow("the file manager refuses") << "fail" << false << true << true;
        QTest::newRow("no file manager") << "" << false << false << true;
        QTest::newRow("the archive was deleted") << "answers" << true << false << false;
    }
    void showFileLocation()
    {
        QFETCH(QString, fileManager);
        QFETCH(bool, deleted);
        QFETCH(bool, showItems);
        QFETCH(bool, xdgOpen);
        ReportFixture fixture(*env);
        const std::string managerLog = env->home() + "/file-manager.jsonl";
        std::unique_ptr<ChildProcess> manager;
        if (!fileManager.isEmpty()) {
            std::vector<std::string> arguments{managerLog};
            if (fileManager == "fail")
                arguments.push_back("fail");
            manager = std::make_unique<ChildProcess>(testProgramPath("file_manager_service"), arguments);
            QCOMPARE(manager->readLine(), std::string("ready"));
        }
        DiagnosticReportTask reports;
        MediatorApp app(shellOptions(reports));
        QSignalSpy created(&app.mediator->actions(), &UserActions::createDiagnosticReportSuccess);
        app.mediator->actions().createDiagnosticReport(false);
        QVERIFY(created.wait(60000));
        const QString desktop = QString::fromStdString(env->home()) + "/Desktop";
        const QString zip = desktop + "/" + created.at(0).at(0).toString();
        QVERIFY(QFile::exists(zip));
        if (deleted)
            QVERIFY(QFile::remove(zip));

        app.mediator->actions().openDiagnosticReportLocation();
        if (showItems) {
            QVERIFY(eventually([&] { return !fileManagerCalls(managerLog).empty(); }));
        }
        if (xdgOpen) {
            QVERIFY(eventually([&] { return !readFileText(xdgOpenLog()).empty(); }));
        }
        // Whatever else was going to happen has happened by now.
        QTest::qWait(500);

        const auto calls = fileManagerCalls(managerLog);
        QCOMPARE(calls.size(), size_t(showItems ? 1 : 0));
        if (showItems) {
            const nlohmann::json expected = {{"method", "ShowItems"},
                                             {"interface", "org.freedesktop.FileManager1"},
                                             {"signature", "ass"},
                                             {"uris",
                                              {QUrl::fromLocalFile(zip).toString(QUrl::FullyEncoded).toStdString()}},
                                             {"startupId", ""}};
            QCOMPARE(calls[0].dump(), expected.dump());
        }
        const std::string opened = xdgOpen
                                       ? QUrl::fromLocalFile(desktop).toString(QUrl::FullyEncoded).toStdString() + "\n"
                                       : std::string();
        QCOMPARE(readFileText(xdgOpenLog()), opened);
    }
};

int main(int argc, char** argv)
{
    // A display of its own: Xvfb prints the number it took.
    ChildProcess display("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    const std::string number = display.readLine(30000);
    if (number.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    ScopedVariable displayVariable("DISPLAY", ":" + number);
    ScopedVariable platform("QT_QPA_PLATFORM", "xcb");
    ScopedVariable wayland("WAYLAND_DISPLAY", nullptr);
    ScopedVariable desktopSession("XDG_CURRENT_DESKTOP", nullptr);

    // xdg-open as Qt finds it: first in PATH, and recording instead of opening.
    QTemporaryDir bin(QDir::tempPath() + "/xdg-open-XXXXXX");
    const QString recorder = bin.path() + "/xdg-open";
    QFile script(recorder);
    if (!bin.isValid() || !script.open(QIODevice::WriteOnly))
        return 1;
    script.write(
        "#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\" >> \"$HOME/xdg-open.log\"; done\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ScopedVariable path("PATH", bin.path().toStdString() + ":" + std::getenv("PATH"));

    int result = 0;
    {
        QGuiApplication app(argc, argv);
        FileRevealerTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    display.kill(SIGTERM);
    display.wait();
    return result;
}

#include "file_revealer_qtest.moc"
