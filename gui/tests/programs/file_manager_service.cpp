// Plays the desktop's file manager on the session bus: owns "org.freedesktop.FileManager1",
// answers ShowItems (with an error "org.freedesktop.DBus.Error.Failed" when started with
// "fail"), and appends every call to a file as one JSON line: method, uris, startupId.
//
//   file_manager_service LOG [fail]
//
// Prints "ready" once it owns the name.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

namespace {

class FileManagerService : public QDBusVirtualObject {
public:
    FileManagerService(QString logPath, bool fail) : logPath_(std::move(logPath)), fail_(fail) { }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        nlohmann::json entry{{"method", message.member().toStdString()},
                             {"interface", message.interface().toStdString()},
                             {"signature", message.signature().toStdString()}};
        const QList<QVariant> args = message.arguments();
        if (message.member() == "ShowItems" && args.size() == 2) {
            nlohmann::json uris = nlohmann::json::array();
            for (const QString& uri : args[0].toStringList())
                uris.push_back(uri.toStdString());
            entry.update({{"uris", uris}, {"startupId", args[1].toString().toStdString()}});
        }
        QFile log(logPath_);
        if (log.open(QIODevice::Append))
            log.write(QByteArray::fromStdString(entry.dump() + "\n"));
        connection.send(fail_ ? message.createErrorReply("org.freedesktop.DBus.Error.Failed", "refused")
                              : message.createReply());
        return true;
    }

private:
    QString logPath_;
    bool fail_;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    FileManagerService service(argv[1], argc > 2 && std::strcmp(argv[2], "fail") == 0);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject("/org/freedesktop/FileManager1", &service) ||
        !bus.registerService("org.freedesktop.FileManager1")) {
        std::fprintf(stderr, "cannot own the file manager's name\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
