// The IPC thread context on its own, with a socket of the test's making: sending without a
// worker, messages before a callback, replacing and destroying workers.

#include "GuiTestSupport.h"

#include "gui/IPCThreadContext.h"
#include "test-support/LogCapture.h"

#include <QSemaphore>

#include <QTest>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// A stand-in engine and a pair client dialled to it, for the context to serve.
struct Rig {
    TestEnvironment env;
    EngineStandIn standIn;
    IPCSocket socket{nullptr, standIn.address, IPCSocketRole::PairClient};
    IPCThreadContext context;

    bool ready() { return standIn.listening && socket.open().ok() && socket.dial(standIn.address).ok(); }
};

}  // namespace

class IPCThreadContextTest : public QObject {
    Q_OBJECT

private slots:
    void messagesBeforeACallbackIsSetAreDropped()
    {
        Rig rig;
        QVERIFY(rig.ready());
        IPCThreadContext& context = rig.context;
        EngineStandIn& standIn = rig.standIn;
        IPCSocket& socket = rig.socket;
        QVERIFY(context.sendMessage({"ping", nullptr}).is(ZelkErrorCode::IpcFailure));
        context.start();
        context.createSocketThreadWorker(socket);
        const IPCSocketThreadWorker* worker = context.worker();

        QVERIFY(context.sendMessage({"ping", nullptr}).ok());
        QVERIFY(eventually([&] { return worker->passCount() >= 1; }));  // the pingRsp
        QCoreApplication::processEvents();

        std::vector<std::string> types;
        context.setMessageCallback([&](const IPCMessageData& message) { types.push_back(message.messageType); });
        standIn.send("second");
        QVERIFY(eventually([&] { return !types.empty(); }));
        QCOMPARE(types, std::vector<std::string>{"second"});

        // A second worker replaces the first; the socket's messages now go through it.
        context.createSocketThreadWorker(socket);
        QVERIFY(context.worker() != nullptr);
        standIn.send("third");
        QVERIFY(eventually([&] { return types.size() == 2; }));
        QCOMPARE(types.back(), std::string("third"));

        QVERIFY(context.destroySocketThreadWorker());
        QVERIFY(context.destroySocketThreadWorker());  // none left: nothing to do
        context.stop();
        QVERIFY(!context.isThreadRunning());
    }

    void aSendThatFailsOnTheIPCThreadIsOnlyLogged()
    {
        Rig rig;
        QVERIFY(rig.ready());
        LogCapture log;
        rig.context.start();
        rig.context.createSocketThreadWorker(rig.socket);
        // Not valid UTF-8: the envelope cannot be written.
        QVERIFY(rig.context.sendMessage({"setComputerName", {{"value", "\xff"}}}).ok());
        QVERIFY(eventually([&] { return log.count("Problem sending IPC message: ") == 1; }));
        QVERIFY(rig.context.destroySocketThreadWorker());
        rig.context.stop();
    }

    void aBusyIPCThreadIsWaitedForOnlyBriefly()
    {
        Rig rig;
        QVERIFY(rig.ready());
        LogCapture log;
        IPCThreadContext& context = rig.context;
        context.start();
        context.createSocketThreadWorker(rig.socket);
        auto* worker = const_cast<IPCSocketThreadWorker*>(context.worker());
        QSemaphore release;
        QMetaObject::invokeMethod(
            worker, [&] { release.acquire(); }, Qt::QueuedConnection);
        // The IPC thread is stuck: the worker cannot be taken down there now.
        QVERIFY(!context.destroySocketThreadWorker());
        QCOMPARE(log.count("IPC thread did not stop its socket worker within 2000 ms"), 1);
        QCOMPARE(log.count("IPC thread did not release its socket worker within 2000 ms"), 1);
        QVERIFY(context.worker() == nullptr);
        release.release();
        context.stop();  // the worker is deleted on its thread as that thread ends
        QVERIFY(!context.isThreadRunning());
    }

    void aWorkerIsDestroyedAfterItsThreadHasEnded()
    {
        Rig rig;
        QVERIFY(rig.ready());
        IPCThreadContext& context = rig.context;
        context.start();
        context.createSocketThreadWorker(rig.socket);
        context.stop();
        QVERIFY(!context.isThreadRunning());
        // Nothing waits on a thread whose loop has ended.
        QVERIFY(context.destroySocketThreadWorker());
        QVERIFY(context.worker() == nullptr);
    }
};

QTEST_GUILESS_MAIN(IPCThreadContextTest)
#include "ipc_thread_context_qtest.moc"
