/*
 * Shows a file in the desktop file manager by asking the freedesktop FileManager1 service on the
 * session D-Bus to highlight it. When there is no bus, the call cannot be sent, or the call fails
 * or times out, the containing folder is opened with the default handler instead. RevealCall is a
 * heap object that receives the asynchronous answer and deletes itself once that answer arrives.
 */
#include "gui/FileRevealer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QObject>
#include <QUrl>

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

// After this many milliseconds without an answer, the call counts as failed and failed() opens the
// folder.
constexpr int kShowItemsTimeoutMs = 5000;

void openFolder(const QString& folder)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        spdlog::warn("FileRevealer: Could not open the folder {}", folder.toStdString());
}

// One asynchronous ShowItems call; goes when it is answered.
class RevealCall : public QObject {
    Q_OBJECT

public:
    // A child of the application: a call still unanswered at quit goes with it.
    explicit RevealCall(QString folder) : QObject(QCoreApplication::instance()), folder_(std::move(folder)) { }

public slots:
    void shown() { deleteLater(); }
    void failed(const QDBusError& error)
    {
        spdlog::info("FileRevealer: No file manager answered ({}); opening the folder instead",
                     error.name().toStdString());
        openFolder(folder_);
        deleteLater();
    }

private:
    QString folder_;
};

}  // namespace

void revealFile(const QString& path)
{
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes a list of URIs and a startup id, and the startup id is sent empty.
    call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    auto* pending = new RevealCall(folder);
    // A false return means nothing was sent and no answer will ever delete pending, so it is
    // deleted here.
    if (!bus.callWithCallback(call, pending, SLOT(shown()), SLOT(failed(QDBusError)), kShowItemsTimeoutMs)) {
        delete pending;
        openFolder(folder);
    }
}

}  // namespace Tarvoline::Zelk

#include "FileRevealer.moc"
