/*
 * Decides how an assertion is reported: a modal QML alert with "Break" and "Continue" on one
 * recorded thread, or a line on the standard error stream anywhere else. reportAssertion holds a
 * mutex and an in-progress flag for the whole report. A report raised while another is under way,
 * including one raised from the alert's own event loop, goes to standard error and answers "Break"
 * at once. askUser builds the window from the embedded QML and spins a local event loop until the
 * window hides.
 */
#include "gui/AssertionReport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace Tarvoline::Zelk {

namespace {

// Serializes reports that start while no report is in progress.
std::mutex reportMutex;
// Checked before the mutex is taken, so a nested report on the same thread never tries to lock the
// non-recursive mutex a second time.
std::atomic<bool> reportInProgress{false};
// The default thread id matches no running thread, so every report goes to standard error until
// recordAssertionReportThread has run.
std::atomic<std::thread::id> reportThread{};

// The alert: the message text in bold, the informative text, "Break" and "Continue". The
// window's choice stays 0 until a button closes it (1 "Break", 2 "Continue").
constexpr char kAlertQml[] = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Window {
    id: alert
    property string informativeText
    property int choice: 0
    title: "Assertion"
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    width: 480
    height: content.implicitHeight + 32
    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        Label {
            objectName: "messageText"
            text: "Assertion"
            font.bold: true
        }
        Label {
            objectName: "informativeText"
            Layout.fillWidth: true
            text: alert.informativeText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                objectName: "breakButton"
                text: "Break"
                onClicked: { alert.choice = 1; alert.close() }
            }
            Button {
                objectName: "continueButton"
                text: "Continue"
                onClicked: { alert.choice = 2; alert.close() }
            }
        }
    }
}
)";

void writeToStandardError(const std::string& message)
{
    // One write followed by a flush, so the whole line reaches the stream even if the process
    // stops right after.
    const std::string line = "*** " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Shows the alert and waits for the user; true for "Break". A window that cannot be made falls
// back to the standard error stream.
bool askUser(const std::string& message)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The empty URL means the component is compiled from the in-memory text.
    component.setData(kAlertQml, QUrl());
    const std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{"informativeText", QString::fromStdString(message)}}));
    // Null both when creation failed and when the root object is not a window; either way the
    // caller gets "Break".
    auto* window = qobject_cast<QWindow*>(object.get());
    if (!window) {
        writeToStandardError(message);
        std::fprintf(stderr, "(the alert could not be shown: %s)\n", qPrintable(component.errorString()));
        return true;
    }
    QEventLoop loop;
    // Both buttons call close(), which hides the window and ends the loop; a window closed any
    // other way also ends it.
    QObject::connect(window, &QWindow::visibleChanged, &loop, [&loop](bool visible) {
        if (!visible)
            loop.quit();
    });
    window->show();
    window->raise();
    window->requestActivate();
    loop.exec();
    // Choice 0 (closed without a button) and 1 both mean "Break"; only 2 ("Continue") yields
    // false.
    return window->property("choice").toInt() != 2;
}

}  // namespace

void recordAssertionReportThread() { reportThread.store(std::this_thread::get_id()); }

bool reportAssertion(const std::string& message)
{
    if (reportInProgress.load()) {
        writeToStandardError(message);
        return true;
    }
    const std::lock_guard<std::mutex> lock(reportMutex);
    reportInProgress.store(true);
    bool breakChosen = true;
    // Windows need a QGuiApplication, so a process with only a QCoreApplication always falls back
    // to standard error.
    if (std::this_thread::get_id() == reportThread.load() &&
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        breakChosen = askUser(message);
    else
        writeToStandardError(message);
    // Cleared before returning, so the next report can show the alert again.
    reportInProgress.store(false);
    return breakChosen;
}

}  // namespace Tarvoline::Zelk
