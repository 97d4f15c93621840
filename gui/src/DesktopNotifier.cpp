#include "gui/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <spdlog/spdlog.h>

#include <chrono>
#include <functional>
#include <thread>

namespace Tarvoline::Zelk {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// How long the end waits for answers still on their way.
constexpr std::chrono::seconds kAnswersAtTheEnd{1};

// Sends the call without waiting; done runs on this thread with the reply, once. False (and
// done never runs) without a session bus.
bool callAsync(QObject* owner, const QDBusMessage& call, std::function<void(const QDBusMessage&)> done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        spdlog::warn("Mediator: no session bus for notifications: {}", bus.lastError().message().toStdString());
        return false;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         done(finished->reply());
                         finished->deleteLater();
                     });
    return true;
}

}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) { }

DesktopNotifier::~DesktopNotifier()
{
    // The bus connection sends and answers on a thread of its own, so the answers arrive without
    // this thread's event loop. A call ended unanswered with the process may never have left it
    // (the notice is lost), and the connection keeps it beyond the process's end. A server that
    // does not answer holds the end no longer than the bound.
    const auto until = std::chrono::steady_clock::now() + kAnswersAtTheEnd;
    for (const QDBusPendingCallWatcher* call : findChildren<QDBusPendingCallWatcher*>(Qt::FindDirectChildrenOnly)) {
        while (!call->isFinished() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void DesktopNotifier::post(const QString& title, const QString& body)
{
    if (inFlight_) {
        waiting_ = std::make_pair(title, body);
        return;
    }
    send(title, body);
}

void DesktopNotifier::send(const QString& title, const QString& body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    const QVariantMap hints{{"desktop-entry", QString("com.tarvoline.TarvolineActivationManager")}};
    call << QString("Tarvoline Rirovivoza Vadedar") << lastId_ << QString() << title << body << QStringList() << hints
         << int(-1);
    const bool sent = callAsync(this, call, [this](const QDBusMessage& reply) {
        inFlight_ = false;
        if (reply.type() == QDBusMessage::ErrorMessage)
            spdlog::warn("Mediator: posting a notification failed: {}", reply.errorMessage().toStdString());
        else if (!reply.arguments().isEmpty())
            lastId_ = reply.arguments().first().toUInt();
        if (waiting_) {
            const auto [title, body] = *waiting_;
            waiting_.reset();
            send(title, body);
        }
    });
    inFlight_ = sent;
}

void DesktopNotifier::requestAuthorization()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetServerInformation");
    callAsync(this, call, [](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            spdlog::warn("Mediator: the notification service does not answer: {}", reply.errorMessage().toStdString());
            return;
        }
        QStringList parts;
        for (const QVariant& value : reply.arguments())
            parts << value.toString();
        spdlog::info("Mediator: notification service: {}", parts.join(' ').toStdString());
    });
}

}  // namespace Tarvoline::Zelk
