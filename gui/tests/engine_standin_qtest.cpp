// The engine link against a scripted stand-in of the engine, for what the real engine never
// sends: every received message type with good and bad payloads, long runs of messages, and
// silence.

#include "GuiTestSupport.h"

#include "gui/GuiAppSocket.h"
#include "gui/IPCThreadContext.h"
#include "gui/LicenseEngineConnector.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/UiStatePayloads.h"
#include "test-support/LogCapture.h"

#include <QTest>

#include <algorithm>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// No payload at all (the envelope carries none).
const nlohmann::json kNone = nullptr;

nlohmann::json uiState() { return *LicenseEngineUIState::toJson(LicenseEngineUIState{}); }

nlohmann::json notifications() { return *NotificationsState::toJson(NotificationsState{}); }

nlohmann::json without(nlohmann::json object, const std::string& key)
{
    object.erase(key);
    return object;
}

nlohmann::json with(nlohmann::json object, const std::string& key, nlohmann::json value)
{
    object[key] = std::move(value);
    return object;
}

struct Row {
    const char* name;
    std::string type;
    nlohmann::json payload;
    std::string expectedCall;  // "" for none
    int expectedResult;  // ZelkErrorCode value
};

}  // namespace

class EngineStandInTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<EngineStandIn> standIn;
    std::unique_ptr<IPCThreadContext> context;
    RecordingCallback callback;
    std::shared_ptr<LicenseEngineConnector> connector;
    std::shared_ptr<RecordingGuiClient> client;

private slots:
    void init()
    {
        env = std::make_unique<TestEnvironment>();
        standIn = std::make_unique<EngineStandIn>();
        QVERIFY(standIn->listening);
        context = std::make_unique<IPCThreadContext>();
        connector = std::make_shared<LicenseEngineConnector>(*context);
        client = std::make_shared<RecordingGuiClient>(callback, *connector);
        QVERIFY(connectToEnd(*connector, client).ok());
        QCOMPARE(connector->engineIdSuffix(), processIdSuffix(standIn->pid));
        QVERIFY(eventually([&] { return standIn->find("connect") != nullptr; }));
    }
    void cleanup()
    {
        connector->disconnect();
        client.reset();
        connector.reset();
        context.reset();
        standIn.reset();
        env.reset();
    }

    void connectCarriesBothProtocolVersionsAsOne()
    {
        std::string connectText;
        for (const auto& text : standIn->texts) {
            if (text.find("\"messageType\":\"connect\"") != std::string::npos)
                connectText = text;
        }
        QVERIFY(!connectText.empty());
        QVERIFY2(connectText.find(R"("payload":{"minProtocolVersion":1,"protocolVersion":1})") != std::string::npos,
                 connectText.c_str());
    }

    void everyReceivedTypeWithGoodAndBadPayloads()
    {
        const std::vector<Row> rows{
            {"pingRsp", "pingRsp", kNone, "", 0},
            {"loginStatusChanged", "loginStatusChanged", uiState(), "onLoginStatusChanged()", 0},
            {"loginStatusChanged no coreState", "loginStatusChanged", without(uiState(), "coreState"), "", 1},
            {"loginStatusChanged not an object", "loginStatusChanged", "state", "", 1},
            {"loginStatusChanged no payload", "loginStatusChanged", kNone, "", 1},
            {"logoutResponse", "logoutResponse", with(uiState(), "value", false), "onLogoutResponse(false)", 0},
            {"logoutResponse no coreState", "logoutResponse", without(uiState(), "coreState"), "", 1},
            {"logoutResponse not an object", "logoutResponse", 5, "", 1},
            {"logoutResponse no payload", "logoutResponse", kNone, "", 1},
            {"loginInProgress", "loginInProgress", kNone, "onLoginInProgress()", 0},
            {"updatenotificationstate", "updatenotificationstate", notifications(), "onNotificationsState()", 0},
            {"updatenotificationstate no shutdownWarning", "updatenotificationstate",
             without(notifications(), "shutdownWarning"), "", 1},
            {"updatenotificationstate flag not a bool", "updatenotificationstate",
             with(notifications(), "shutdownWarning", "yes"), "", 1},
            {"updatenotificationstate no payload", "updatenotificationstate", kNone, "", 1},
            {"connectResponse", "connectResponse", uiState(), "onConnectResponse()", 0},
            {"connectResponse no coreState", "connectResponse", without(uiState(), "coreState"), "", 1},
            {"connectResponse not an object", "connectResponse", nlohmann::json::array({1}), "", 1},
            {"connectResponse no payload", "connectResponse", kNone, "", 1},
            {"internetStatus", "internetStatus", {{"internetConnected", false}}, "onInternetStatus(false)", 0},
            {"internetStatus no key", "internetStatus", nlohmann::json::object(), "", 0},
            {"internetStatus not a bool", "internetStatus", {{"internetConnected", "no"}}, "", 0},
            {"internetStatus no payload", "internetStatus", kNone, "", 0},
            {"computerNameChanged",
             "computerNameChanged",
             {{"currentComputerNameValue", "A;B"}, {"currentComputerNameIsOverridden", true}},
             "onComputerNameChanged(A,B)",
             0},
            {"computerNameChanged no flag", "computerNameChanged", {{"currentComputerNameValue", "A"}}, "", 0},
            {"computerNameChanged value not a text",
             "computerNameChanged",
             {{"currentComputerNameValue", 7}, {"currentComputerNameIsOverridden", true}},
             "",
             0},
            {"computerNameChanged no payload", "computerNameChanged", kNone, "", 0},
            {"loginPressedResponse true",
             "loginPressedResponse",
             {{"loginPressedSuccess", true}},
             "onLoginPressedResponse(true)",
             0},
            {"loginPressedResponse false",
             "loginPressedResponse",
             {{"loginPressedSuccess", false}},
             "onLoginPressedResponse(false)",
             0},
            // What the engine sends for a sign-in pressed without internet: the press failed.
            {"loginPressedResponse no payload", "loginPressedResponse", kNone, "onLoginPressedResponse(false)", 0},
            {"loginPressedResponse no key", "loginPressedResponse", nlohmann::json::object(),
             "onLoginPressedResponse(false)", 0},
            {"loginPressedResponse not a bool",
             "loginPressedResponse",
             {{"loginPressedSuccess", "yes"}},
             "onLoginPressedResponse(false)",
             0},
            {"protocolHandlerResponse",
             "protocolHandlerResponse",
             {{"value", true}},
             "onProtocolHandlerResponse(true)",
             0},
            {"protocolHandlerResponse no key", "protocolHandlerResponse", nlohmann::json::object(), "", 1},
            {"protocolHandlerResponse not a bool", "protocolHandlerResponse", {{"value", "x"}}, "", 1},
            {"protocolHandlerResponse no payload", "protocolHandlerResponse", kNone, "", 1},
            {"ping echoed back", "ping", kNone, "", 0},
            {"unknown type", "somethingElse", {{"value", 1}}, "", 0},
        };
        // A dispatcher like the connector's, with the client as its listener, and the same
        // through the wire: the stand-in sends each row, followed by a marker that always gets
        // through.
        GuiAppSocket dispatcher([] {}, client);
        for (const Row& row : rows) {
            client->calls.clear();
            const ErrorCode result = dispatcher.onMessage(IPCMessageData(standIn->address, "", row.type, row.payload));
            QVERIFY2(result.value() == row.expectedResult, row.name);
            const std::vector<std::string> expected = row.expectedCall.empty()
                                                          ? std::vector<std::string>{}
                                                          : std::vector<std::string>{row.expectedCall};
            QVERIFY2(client->calls == expected, row.name);

            client->calls.clear();
            standIn->send(row.type, row.payload);
            // The marker is a call no row expects, so the row's own call cannot be taken for it.
            standIn->send("internetStatus", {{"internetConnected", true}});
            QVERIFY2(eventually(
                         [&] { return !client->calls.empty() && client->calls.back() == "onInternetStatus(true)"; }),
                     row.name);
            client->calls.pop_back();
            QVERIFY2(client->calls == expected, row.name);
        }
        QVERIFY(client->allOnGuiThread);
    }

    void aHundredMessagesArriveOnTheGuiThreadInOrder()
    {
        client->calls.clear();
        for (int i = 0; i < 100; ++i)
            standIn->send("computerNameChanged", {{"currentComputerNameValue", "name-" + std::to_string(i)},
                                                  {"currentComputerNameIsOverridden", false}});
        QVERIFY(eventually([&] { return client->calls.size() == 100; }));
        for (int i = 0; i < 100; ++i)
            QCOMPARE(client->calls[i], "onComputerNameChanged(name-" + std::to_string(i) + ")");
        QVERIFY(client->allOnGuiThread);
    }

    void noPassRunsWhileNothingArrives()
    {
        const IPCSocketThreadWorker* worker = context->worker();
        QVERIFY(worker);
        // Settled: the connect exchange is over.
        uint64_t passes = worker->passCount();
        QVERIFY(eventually([&] {
            const uint64_t now = worker->passCount();
            const bool settled = now == passes;
            passes = now;
            QTest::qWait(100);
            return settled;
        }));
        QTest::qWait(500);
        QCOMPARE(worker->passCount(), passes);

        standIn->send("loginInProgress");
        QVERIFY(eventually([&] { return worker->passCount() > passes; }));
    }

    // The connector does not own the client: once the application lets it go it ends, and
    // what the engine still sends reaches nobody while the link stays up.
    void theClientEndsWhenTheApplicationLetsItGoAndTheLinkOutlivesIt()
    {
        std::weak_ptr<RecordingGuiClient> held = client;
        client.reset();
        QVERIFY(held.expired());
        const IPCSocketThreadWorker* worker = context->worker();
        QVERIFY(worker);
        const uint64_t passes = worker->passCount();
        standIn->send("loginInProgress");
        standIn->send("internetStatus", {{"internetConnected", true}});
        QVERIFY(eventually([&] { return worker->passCount() > passes; }));
        QCoreApplication::processEvents();
        QVERIFY(connector->isConnected());
    }

    // Started without waiting: start returns before the engine answered, a second start
    // meanwhile is refused, and the end is reported once, connected.
    void aStartedAttemptEndsOnceWithoutAWaitOfItsOwn()
    {
        connector->disconnect();
        auto second = std::make_shared<LicenseEngineConnector>(*context);
        std::vector<ErrorCode> ends;
        auto record = [&](const ErrorCode& result) { ends.push_back(result); };
        QVERIFY(second->start(client, record).ok());
        QVERIFY(ends.empty());
        QVERIFY(second->start(client, record).is(ZelkErrorCode::GeneralFailure));
        QVERIFY(eventually([&] { return !ends.empty(); }));
        QCOMPARE(ends.size(), size_t(1));
        QVERIFY(ends.front().ok());
        QVERIFY(second->isConnected());
        second->disconnect();
    }

    // Ended before its first step ran (the window closed at once) or with its connector gone:
    // nothing is looked for, opened or sent afterwards, and the end is reported once, or never.
    void anAttemptEndedBeforeItsFirstStepStartsNothing_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("disconnected") << false;
        QTest::newRow("connector destroyed") << true;
    }
    void anAttemptEndedBeforeItsFirstStepStartsNothing()
    {
        QFETCH(bool, destroyed);
        connector->disconnect();
        LogCapture log;
        auto second = std::make_unique<LicenseEngineConnector>(*context);
        std::vector<ErrorCode> ends;
        QVERIFY(second->start(client, [&](const ErrorCode& result) { ends.push_back(result); }).ok());
        if (destroyed)
            second.reset();
        else
            second->disconnect();
        const size_t received = standIn->received.size();
        QTest::qWait(500);
        QCOMPARE(ends.size(), size_t(destroyed ? 0 : 1));
        if (!destroyed) {
            QVERIFY(ends[0].is(ZelkErrorCode::LicenseEngineConnectionFailed));
            QCOMPARE(ends[0].message, std::string("connection attempt cancelled"));
            QCOMPARE(log.count("Connection attempt to Dudever Aduriz cancelled"), 1);
        }
        QCOMPARE(log.count("Dudever Aduriz is running"), 0);
        QCOMPARE(log.count("Sending ping"), 0);
        QCOMPARE(standIn->received.size(), received);
        QVERIFY(!context->isThreadRunning());
    }

    // The engine's connection ends between its first ping answer and the application's "connect",
    // so that the answer and the end reach the GUI thread in one pass (the GUI thread is held
    // meanwhile): the attempt never goes online on that answer. An engine that has gone is
    // looked for again (none is installed here: the attempt fails); one that listens again is
    // pinged again and gets its "connect" after a new answer.
    void anAnswerOnAConnectionThatEndedIsNotTakenForALiveEngine_data()
    {
        QTest::addColumn<bool>("engineGone");
        QTest::newRow("the engine gone") << true;
        QTest::newRow("the engine listening again") << false;
    }
    void anAnswerOnAConnectionThatEndedIsNotTakenForALiveEngine()
    {
        QFETCH(bool, engineGone);
        connector->disconnect();
        size_t atEnd = 0;
        standIn->afterNextPingAnswer = [&] {
            standIn->closeEndpoint(!engineGone);
            if (engineGone)
                standIn->releaseLock();
            atEnd = standIn->received.size();
            // Both the answer and the end reach the IPC thread before the GUI thread sees either.
            QThread::msleep(300);
        };
        LogCapture log;
        auto second = std::make_shared<LicenseEngineConnector>(*context);
        std::vector<ErrorCode> ends;
        QVERIFY(second->start(client, [&](const ErrorCode& result) { ends.push_back(result); }).ok());
        QVERIFY(eventually([&] { return !ends.empty(); }, 30000));
        QVERIFY2(atEnd > 0, log.text().c_str());
        if (engineGone) {
            QVERIFY2(ends[0].failed(), log.text().c_str());
            QVERIFY(!second->isConnected());
            QCOMPARE(log.count("Dudever Aduriz ended before it answered; looking for it again"), 1);
        } else {
            QVERIFY2(ends[0].ok(), ends[0].toString().c_str());
            // What the endpoint that listens again received, up to the "connect".
            std::vector<std::string> after;
            QVERIFY(eventually([&] {
                for (size_t i = atEnd + after.size(); i < standIn->received.size(); ++i)
                    after.push_back(standIn->received[i].messageType);
                return std::find(after.begin(), after.end(), "connect") != after.end();
            }));
            const auto connect = std::find(after.begin(), after.end(), "connect");
            QVERIFY2(std::find(after.begin(), connect, "ping") != connect, "no ping answered before the connect");
        }
        second->disconnect();
    }

    // An engine that has ended while its connection stays open (nothing tells the application of
    // the connection's end): its free instance lock tells, long before the keep-alive.
    void anEngineGoneWithItsConnectionStillOpenIsFoundByItsLock()
    {
        LogCapture log;
        standIn->releaseLock();
        QVERIFY2(eventually([&] { return callback.connectionLost == 1; }, 20000), log.text().c_str());
        QCOMPARE(log.count("Dudever Aduriz no longer holds its instance lock"), 1);
        QCOMPARE(log.count("Connection to Dudever Aduriz lost; connecting again"), 1);
    }

    // Leaving while a message waits to go out to an engine that takes nothing (its endpoint gone,
    // its lock held): the application goes on at once, and the socket is closed behind it once
    // the message has had its time.
    void leavingWithAMessageThatCannotGoOutDoesNotHoldTheGuiThread()
    {
        LogCapture log;
        standIn->closeEndpoint(false);
        // Once the application knows, nothing it sends can go out.
        QVERIFY(eventually(
            [&] { return log.count("The connection to Dudever Aduriz ended while it holds its lock") == 1; }));
        QVERIFY(client->setComputerName("Unsent").ok());
        connector->disconnect();
        QCOMPARE(log.count("closed before every message went out"), 0);
        QVERIFY2(eventually([&] { return log.count("closed before every message went out") == 1; }),
                 log.text().c_str());
    }

    // Without its listener a dispatcher drops the engine's events, but a ping answer still
    // reaches its owner: that is how the connector learns the engine is there.
    void aDispatcherWhoseListenerIsGoneStillPassesPingAnswers()
    {
        int answers = 0;
        auto listener = std::make_shared<RecordingGuiClient>(callback, *connector);
        GuiAppSocket dispatcher([&] { ++answers; }, listener);
        listener.reset();
        for (const char* type : {"loginInProgress", "pingRsp", "internetStatus"})
            QVERIFY2(dispatcher.onMessage(IPCMessageData(standIn->address, "", type, kNone)).ok(), type);
        QCOMPARE(answers, 1);
    }
};

QTEST_GUILESS_MAIN(EngineStandInTest)
#include "engine_standin_qtest.moc"
