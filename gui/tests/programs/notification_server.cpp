// Plays the desktop's notification service on the session bus: owns
// "org.freedesktop.Notifications", answers Notify with increasing ids (from 1) and
// GetServerInformation, and appends every call to a file as one JSON line.
//
//   notification_server LOG [REPLY_DELAY_MS]
//
// Prints "ready" once it owns the name.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

// Handles every message sent to its object path itself, with no introspection data; each call is
// logged as one JSON line and answered only once a delay has passed.
class NotificationService : public QDBusVirtualObject {
public:
    NotificationService(QString logPath, int delayMs) : logPath_(std::move(logPath)), delayMs_(delayMs) { }

    QString introspect(const QString&) const override { return {}; }

    // Every message gets a reply. A Notify with exactly eight arguments is recorded field by field
    // and answered with a new id. GetServerInformation is answered with four strings. Any other
    // call, or a Notify with a different argument count, is logged by its name alone.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QList<QVariant> args = message.arguments();
        nlohmann::json entry{{"method", message.member().toStdString()}};
        QList<QVariant> reply;
        // The arguments come in the freedesktop Notify order: app_name, replaces_id, app_icon,
        // summary, body, actions, hints, expire_timeout. Only the count of actions is logged, and
        // each hint value is logged as its string form.
        if (message.member() == "Notify" && args.size() == 8) {
            QVariantMap hints = qdbus_cast<QVariantMap>(args[6]);
            nlohmann::json hintsJson = nlohmann::json::object();
            for (auto it = hints.begin(); it != hints.end(); ++it)
                hintsJson[it.key().toStdString()] = it.value().toString().toStdString();
            entry.update({{"app_name", args[0].toString().toStdString()},
                          {"replaces_id", args[1].toUInt()},
                          {"app_icon", args[2].toString().toStdString()},
                          {"summary", args[3].toString().toStdString()},
                          {"body", args[4].toString().toStdString()},
                          {"actions", args[5].toStringList().size()},
                          {"hints", hintsJson},
                          {"expire_timeout", args[7].toInt()},
                          {"id", ++lastId_}});
            reply << QVariant::fromValue(lastId_);
        } else if (message.member() == "GetServerInformation") {
            reply << QString("notification_server") << QString("test") << QString("1") << QString("1.2");
        } else {
            reply << QVariant();
        }
        // The log is reopened in append mode on each call. If it cannot be opened, the call goes
        // unlogged but is still answered.
        QFile log(logPath_);
        if (log.open(QIODevice::Append))
            log.write(QByteArray::fromStdString(entry.dump() + "\n"));
        QDBusMessage answer = message.createReply(reply);
        // The reply is built now and sent after delayMs_ by a single-shot timer. Even with a delay
        // of 0 it leaves on a later event-loop turn, not from inside handleMessage. The connection
        // and the reply are captured by value so they outlive this call.
        QTimer::singleShot(delayMs_, [connection, answer]() mutable { connection.send(answer); });
        return true;
    }

private:
    QString logPath_;
    int delayMs_;
    // Starts at 0, so the first Notify gets id 1 and each later one gets the next number.
    uint lastId_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    // A delay that is not numeric is read as 0 by atoi.
    NotificationService service(argv[1], argc > 2 ? std::atoi(argv[2]) : 0);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name is claimed, so the path answers as soon as the name
    // is owned. Failing either step exits with 1; a missing LOG argument exits with 2.
    if (!bus.registerVirtualObject("/org/freedesktop/Notifications", &service) ||
        !bus.registerService("org.freedesktop.Notifications")) {
        std::fprintf(stderr, "cannot own the notification service\n");
        return 1;
    }
    // Flushed at once, so a parent reading the pipe sees "ready" without waiting for the buffer to
    // fill.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
