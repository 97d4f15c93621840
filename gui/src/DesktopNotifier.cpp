#include "gui/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <spdlog/spdlog.h>

#include <functional>

namespace Tarvoline::Zelk {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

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
