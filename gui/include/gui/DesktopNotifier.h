#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace Tarvoline::Zelk {

// The application's notices on the desktop, through the freedesktop notification service of
// the session bus. Every call is asynchronous (a silent server never holds the GUI thread);
// each notice replaces the one shown before, as one notice identifier would. Failures are one
// warning each. Lives on the GUI thread.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    // Waits a moment for the answers of calls still on their way (a notice posted as the window
    // quits), so that the notice reaches the desktop before the process ends.
    ~DesktopNotifier() override;

    void post(const QString& title, const QString& body);
    // Asks the server who it is, only to log the answer.
    void requestAuthorization();

private:
    void send(const QString& title, const QString& body);

    // The id the server gave the last notice; a new notice replaces it.
    uint lastId_ = 0;
    // A notice waits while the one before it has no id yet, so that it can replace it; only
    // the newest waiting notice is sent.
    bool inFlight_ = false;
    std::optional<std::pair<QString, QString>> waiting_;
};

}  // namespace Tarvoline::Zelk
