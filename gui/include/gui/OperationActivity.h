#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace Tarvoline::Zelk {

// Whether the application is busy and whether the window may close: the count of engine requests
// whose answers are awaited (`licenseWorkerRunning` while it is above 0), and `canQuit`, which a
// sign-in in progress clears and a timer restores when the engine never ends it. QML reaches it
// as Desktop.activity; the getters are virtual for the interface's tests. GUI thread only; owned
// by the mediator.
class OperationActivity : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The busy state comes from Desktop.activity")
    Q_PROPERTY(bool licenseWorkerRunning READ licenseWorkerRunning NOTIFY licenseWorkerRunningChanged)
    Q_PROPERTY(bool canQuit READ canQuit NOTIFY canQuitChanged)

public:
    OperationActivity(std::chrono::milliseconds canQuitRestore, QObject* parent = nullptr);

    virtual bool licenseWorkerRunning() const { return pendingOperationCounter_ > 0; }
    int pendingOperationCounter() const { return pendingOperationCounter_; }
    virtual bool canQuit() const { return canQuit_; }

    void incrementPendingOperationCounter();
    // Also reports "not running" when the count was 0 already: every answer ends its wait.
    void decrementPendingOperationCounter();
    // The engine link was lost: no answer will come.
    void resetPendingOperations();
    void setCanQuit(bool value);

signals:
    void licenseWorkerRunningChanged(bool running);
    void canQuitChanged(bool canQuit);

private:
    int pendingOperationCounter_ = 0;
    bool canQuit_ = true;
    QTimer canQuitRestore_;
};

}  // namespace Tarvoline::Zelk
