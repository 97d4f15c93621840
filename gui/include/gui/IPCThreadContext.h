#pragma once

#include "foundation/ErrorCode.h"
#include "ipc/IPCMessage.h"
#include "ipc/IPCSocket.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Tarvoline::Zelk {

// A message the GUI hands to the IPC thread for sending; payload null for none.
struct IPCMessageTypeAndPayload {
    std::string messageType;
    nlohmann::json payload;
};

// Lives on the IPC thread and serves one socket there: it sleeps until the socket's wake-up
// descriptor fires, then takes every queued message and hands each to the GUI thread through
// ipcMessageReceived, sends what the GUI queues to it, and reports connections to the peer
// that have ended through ipcPipeEnded. Driven from other threads only through queued calls.
class IPCSocketThreadWorker : public QObject, public IIPCSocketMessageHandler {
    Q_OBJECT
public:
    explicit IPCSocketThreadWorker(IPCSocket& socket);
    ~IPCSocketThreadWorker() override;

    Q_INVOKABLE void setupAfterMovingToIPCThread();
    Q_INVOKABLE void sendMessageOnIPCThread(Tarvoline::Zelk::IPCMessageTypeAndPayload messageData);

    // Disables the notifier from another thread and waits (at most the time given) until the
    // IPC thread has done so; at once when that thread's loop does not run. False when the
    // wait ran out.
    bool stopTimer(std::chrono::milliseconds wait);

    ErrorCode onMessage(const IPCMessageData& message) override;

    bool isOnCreatingThread() const;
    bool isOnIpcThread() const;
    bool isStopped() const { return stopped_.load(); }
    // Passes over the socket finished so far (each one a wake-up of the IPC thread); what a
    // pass received is on its way to the GUI thread when it is counted.
    uint64_t passCount() const { return passes_.load(); }
    // Released by the destructor, so another thread can wait (bounded) for the deletion.
    void setDeletionSignal(std::shared_ptr<QSemaphore> signal);

signals:
    void ipcMessageReceived(Tarvoline::Zelk::IPCMessageData message);
    void ipcPipeEnded();

public slots:
    void timerTick();

private:
    Q_INVOKABLE void stopTimerOnIPCThread();

    IPCSocket& socket_;
    QPointer<QSocketNotifier> notifier_;
    Qt::HANDLE creatingThread_;
    std::atomic<Qt::HANDLE> ipcThread_{nullptr};
    std::atomic<bool> stopped_{false};
    std::atomic<uint64_t> passes_{0};
    uint64_t endedPipes_ = 0;
    QSemaphore stoppedSignal_;
    std::shared_ptr<QSemaphore> deleted_;
};

// What the engine connector needs of the IPC thread.
class IIPCThreadContext {
public:
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void createSocketThreadWorker(IPCSocket& socket) = 0;
    virtual ErrorCode sendMessage(const IPCMessageTypeAndPayload& message) = 0;
    // True when the worker is gone from the IPC thread (the socket may then be destroyed).
    virtual bool destroySocketThreadWorker() = 0;
    virtual void setMessageCallback(std::function<void(const IPCMessageData&)> callback) = 0;
    // Called on the GUI thread when a connection of the worker's socket to its peer has ended.
    virtual void setPipeEndedCallback(std::function<void()> callback) = 0;

protected:
    ~IIPCThreadContext() = default;
};

// Owns the IPC thread and its one worker; lives on the GUI thread, where every received
// message reaches the message callback in arrival order.
class IPCThreadContext : public QObject, public IIPCThreadContext {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kWorkerWait{2000};
    static constexpr std::chrono::milliseconds kThreadWait{10000};

    IPCThreadContext();
    ~IPCThreadContext() override;

    void start() override;
    void stop() override;
    void createSocketThreadWorker(IPCSocket& socket) override;
    ErrorCode sendMessage(const IPCMessageTypeAndPayload& message) override;
    bool destroySocketThreadWorker() override;
    void setMessageCallback(std::function<void(const IPCMessageData&)> callback) override;
    void setPipeEndedCallback(std::function<void()> callback) override;

    bool isOnCreatingThread() const;
    bool isThreadRunning() const { return thread_->isRunning(); }
    // The current worker (for tests and measurements), or none.
    const IPCSocketThreadWorker* worker() const { return worker_.load(); }

private:
    std::unique_ptr<QThread> thread_;
    // Owned; deleted on the IPC thread. Read by senders on any thread.
    std::atomic<IPCSocketThreadWorker*> worker_{nullptr};
    uint64_t generation_ = 0;
    QMetaObject::Connection messageConnection_;
    QMetaObject::Connection pipeConnection_;
    std::function<void(const IPCMessageData&)> messageCallback_;
    std::function<void()> pipeEndedCallback_;
    Qt::HANDLE creatingThread_;
};

}  // namespace Tarvoline::Zelk

Q_DECLARE_METATYPE(Tarvoline::Zelk::IPCMessageTypeAndPayload)
Q_DECLARE_METATYPE(Tarvoline::Zelk::IPCMessageData)
