/*
 * Runs an IPC socket on a dedicated Qt thread. IPCThreadContext owns that thread and at most one
 * IPCSocketThreadWorker at a time. The worker, moved onto the thread, watches the socket's wake-up
 * descriptor, drains incoming messages there and emits them again. The context forwards them to
 * its callbacks through queued connections on its own thread, and sends are queued onto the
 * worker. Replacing or destroying the worker raises a generation counter, so deliveries still
 * queued from an old worker are dropped. Teardown waits, for a bounded time, until the worker is
 * stopped and deleted on its own thread.
 */
#include "gui/IPCThreadContext.h"

#include "foundation/LogRecord.h"

#include <QDeadlineTimer>

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

void registerMetaTypes()
{
    // Queued signals and invocations carry these types by value across threads, which needs them
    // registered.
    qRegisterMetaType<IPCMessageTypeAndPayload>("IPCMessageTypeAndPayload");
    qRegisterMetaType<IPCMessageData>("IPCMessageData");
}

}  // namespace

IPCSocketThreadWorker::IPCSocketThreadWorker(IPCSocket& socket)
    : QObject(nullptr), socket_(socket), creatingThread_(QThread::currentThreadId())
{
    registerMetaTypes();
}

IPCSocketThreadWorker::~IPCSocketThreadWorker()
{
    // On the IPC thread (queued deletion), or after that thread has ended.
    if (notifier_ && isOnIpcThread())
        notifier_->setEnabled(false);
    if (deleted_)
        deleted_->release();
}

void IPCSocketThreadWorker::setupAfterMovingToIPCThread()
{
    // Recorded on the IPC thread itself; until this runs it is null and isOnIpcThread returns
    // false.
    ipcThread_.store(QThread::currentThreadId());
    // The baseline is taken here so that only pipes ending after setup emit ipcPipeEnded.
    endedPipes_ = socket_.endedPipeCount();
    const int fd = socket_.wakeupFd();
    if (fd < 0) {
        spdlog::error("IPC thread: no wake-up descriptor for {}; nothing will be received", socket_.address());
    } else {
        // The worker is the parent, so the notifier lives on the IPC thread and is deleted with
        // the worker.
        notifier_ = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
        connect(notifier_.data(), &QSocketNotifier::activated, this, &IPCSocketThreadWorker::timerTick);
    }
    stopped_.store(false);
}

void IPCSocketThreadWorker::timerTick()
{
    // Cleared first: whatever arrives after this point fires the descriptor again.
    socket_.clearWakeup();
    socket_.processIncomingMessages();
    const uint64_t ended = socket_.endedPipeCount();
    // Example: if the count goes from 2 to 4 within one pass, one ipcPipeEnded is emitted, not
    // two.
    if (ended != endedPipes_) {
        endedPipes_ = ended;
        emit ipcPipeEnded();
    }
    passes_.fetch_add(1);
}

void IPCSocketThreadWorker::sendMessageOnIPCThread(IPCMessageTypeAndPayload messageData)
{
    // A failed send is only logged here; sendMessage has already returned success to its caller.
    ErrorCode result = socket_.send(messageData.messageType, "", messageData.payload);
    if (result.failed())
        logRecord(spdlog::level::err, "Problem sending IPC message: {}", result);
}

void IPCSocketThreadWorker::stopTimerOnIPCThread()
{
    if (notifier_)
        notifier_->setEnabled(false);
    stopped_.exchange(true);
    // Wakes a stopTimer that is waiting on another thread.
    stoppedSignal_.release();
}

bool IPCSocketThreadWorker::stopTimer(std::chrono::milliseconds wait)
{
    if (stopped_.load())
        return true;
    // On the worker's own thread a queued stop would only run after this returns, so a wait for it
    // would always time out.
    if (thread() == QThread::currentThread()) {
        stopTimerOnIPCThread();
        return true;
    }
    // A thread whose loop does not run would never answer: nothing fires there either.
    if (!thread()->isRunning()) {
        // Marked stopped without touching the notifier, which belongs to the stopped thread.
        stopped_.store(true);
        return true;
    }
    QMetaObject::invokeMethod(this, "stopTimerOnIPCThread", Qt::QueuedConnection);
    // Bounded wait; on timeout the queued stop stays posted.
    if (stoppedSignal_.tryAcquire(1, static_cast<int>(wait.count())))
        return true;
    spdlog::warn("IPC thread did not stop its socket worker within {} ms", wait.count());
    return false;
}

void IPCSocketThreadWorker::setDeletionSignal(std::shared_ptr<QSemaphore> signal) { deleted_ = std::move(signal); }

ErrorCode IPCSocketThreadWorker::onMessage(const IPCMessageData& message)
{
    emit ipcMessageReceived(message);
    return {};
}

bool IPCSocketThreadWorker::isOnCreatingThread() const { return QThread::currentThreadId() == creatingThread_; }

bool IPCSocketThreadWorker::isOnIpcThread() const
{
    const Qt::HANDLE ipc = ipcThread_.load();
    return ipc != nullptr && QThread::currentThreadId() == ipc;
}

IPCThreadContext::IPCThreadContext() : thread_(std::make_unique<QThread>()), creatingThread_(QThread::currentThreadId())
{
    thread_->setObjectName("IPC thread");
    registerMetaTypes();
}

IPCThreadContext::~IPCThreadContext()
{
    destroySocketThreadWorker();
    // The thread is stopped only after the worker is gone, so the worker's deferred deletion can
    // still run on the live thread.
    if (thread_->isRunning())
        stop();
    messageCallback_ = nullptr;
    pipeEndedCallback_ = nullptr;
}

void IPCThreadContext::start() { thread_->start(QThread::InheritPriority); }

void IPCThreadContext::stop()
{
    thread_->exit(0);
    if (!thread_->wait(QDeadlineTimer(static_cast<qint64>(kThreadWait.count()))))
        spdlog::warn("IPC thread did not end within {} s", kThreadWait.count() / 1000);
}

void IPCThreadContext::createSocketThreadWorker(IPCSocket& socket)
{
    // Any earlier worker is torn down first, so only one worker ever serves a socket.
    destroySocketThreadWorker();
    auto* worker = new IPCSocketThreadWorker(socket);
    // The socket delivers to the worker's onMessage, which emits ipcMessageReceived on the IPC
    // thread.
    socket.setMessageHandler(worker);
    worker->moveToThread(thread_.get());
    QMetaObject::invokeMethod(worker, "setupAfterMovingToIPCThread", Qt::QueuedConnection);
    // Messages of an earlier worker still on their way are dropped: they belong to a socket
    // that is gone.
    const uint64_t generation = ++generation_;
    messageConnection_ = connect(
        worker, &IPCSocketThreadWorker::ipcMessageReceived, this,
        [this, generation](const IPCMessageData& message) {
            if (generation == generation_ && messageCallback_)
                messageCallback_(message);
        },
        Qt::QueuedConnection);
    pipeConnection_ = connect(
        worker, &IPCSocketThreadWorker::ipcPipeEnded, this,
        [this, generation] {
            if (generation == generation_ && pipeEndedCallback_)
                pipeEndedCallback_();
        },
        Qt::QueuedConnection);
    // Stored only after setup is queued, so any send queued later runs after
    // setupAfterMovingToIPCThread.
    worker_.store(worker);
}

ErrorCode IPCThreadContext::sendMessage(const IPCMessageTypeAndPayload& message)
{
    IPCSocketThreadWorker* worker = worker_.load();
    // With no worker, before creation or after destruction, the send fails with IpcFailure.
    if (!worker)
        return makeZelkError(ZelkErrorCode::IpcFailure);
    QMetaObject::invokeMethod(
        worker, [worker, message] { worker->sendMessageOnIPCThread(message); }, Qt::QueuedConnection);
    return {};
}

bool IPCThreadContext::destroySocketThreadWorker()
{
    // The exchange makes sure only one caller gets the worker to tear down.
    IPCSocketThreadWorker* worker = worker_.exchange(nullptr);
    if (!worker)
        return true;
    QObject::disconnect(messageConnection_);
    QObject::disconnect(pipeConnection_);
    // Deliveries of the old worker that are already posted to this thread no longer match and are
    // dropped.
    ++generation_;
    if (!thread_->isRunning()) {
        // Nothing runs on the IPC thread any more: the worker is deleted here.
        delete worker;
        return true;
    }
    // The result is not checked; deletion is requested either way.
    worker->stopTimer(kWorkerWait);
    auto deleted = std::make_shared<QSemaphore>();
    worker->setDeletionSignal(deleted);
    worker->deleteLater();
    // The worker's destructor releases the semaphore on the IPC thread; false tells the caller the
    // worker may still be inside the socket.
    if (deleted->tryAcquire(1, static_cast<int>(kWorkerWait.count())))
        return true;
    spdlog::warn("IPC thread did not release its socket worker within {} ms", kWorkerWait.count());
    return false;
}

void IPCThreadContext::setMessageCallback(std::function<void(const IPCMessageData&)> callback)
{
    messageCallback_ = std::move(callback);
}

void IPCThreadContext::setPipeEndedCallback(std::function<void()> callback)
{
    pipeEndedCallback_ = std::move(callback);
}

bool IPCThreadContext::isOnCreatingThread() const { return QThread::currentThreadId() == creatingThread_; }

}  // namespace Tarvoline::Zelk
