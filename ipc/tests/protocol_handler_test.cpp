/*
 * Tests the protocol handler path: sendProtocolHandlerMessage forwards a URI to the receiver at a
 * process's redirect address, and the receiver decodes it, keeps it as lastUri, logs it in
 * redacted form and hands it to a listener. Receivers and senders run in this process or in
 * ipc_peer children started with startPeer, always over real IPC connections. The cases cover the
 * redirect address and its permission bits, the sender's envelope, a send with no listener,
 * payload decoding, repeated deliveries recognised by delivery id, the redaction rules, concurrent
 * senders and a sender refused while another peer is attached. Any test that processes messages in
 * this process calls processMessages itself, often inside eventually.
 */
#include "IpcTestSupport.h"

#include "ipc/IPCAddress.h"
#include "ipc/ProtocolHandler.h"
#include "ipc/UriLogging.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/basic_file_sink.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::IpcTest;

namespace {

// Keeps every URI in arrival order, duplicates included, so tests can compare whole sequences.
class Listener : public IProtocolHandlerListener {
public:
    std::vector<std::string> uris;
    void onProtocolHandlerUri(const std::string& uri) override { uris.push_back(uri); }
};

class ProtocolHandlerTest : public ::testing::Test {
protected:
    // Supplies tmpDir, which the first test uses for its log file.
    TestSupport::TestEnvironment environment;
};

}  // namespace

// A child process sends a URI with three secret values to this process's receiver. The test checks
// that it arrives once with RESULT 0 and becomes lastUri, and that the log file holds only the
// redacted form.
TEST_F(ProtocolHandlerTest, AUriSentByAnotherProcessReachesTheListenerAndNoSecretIsLogged)
{
    // The log goes to a file, as in the engine.
    const std::string logPath = environment.tmpDir() + "/engine.log";
    // The previous logger is restored after the receiver's block, and the file logger is flushed
    // first so the file is complete when it is read.
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("file", std::make_shared<spdlog::sinks::basic_file_sink_mt>(logPath)));

    Listener listener;
    std::string address;
    {
        ProtocolHandlerReceiver receiver(&listener);
        address = receiver.address();
        ASSERT_EQ(address, makeRedirectAddress(currentProcessIdSuffix()));
        ASSERT_TRUE(receiver.open().ok());
        // 0600 leaves the redirect address's file readable and writable by its owner only.
        EXPECT_EQ(TestSupport::permissionBits(ipcAddressPath(address)), 0600);

        const std::string uri = "net-tarvoline-activation-manager://login?code=SECRETCODE123"
                                "&state=STATEVALUE456&api_token=TOKEN789";
        auto sender = startPeer({"protocol-send", "--uri", uri, "--suffix", currentProcessIdSuffix()});
        // The receiver hands on URIs only when processMessages is called, so the polling happens
        // inside the condition.
        ASSERT_TRUE(eventually([&] {
            receiver.processMessages();
            return !listener.uris.empty();
        }));
        ASSERT_TRUE(sender->waitFor("RESULT"));
        EXPECT_EQ(sender->count("RESULT 0"), 1u) << sender->output();
        EXPECT_EQ(listener.uris, std::vector<std::string>{uri});
        ASSERT_TRUE(receiver.lastUri().has_value());
        EXPECT_EQ(*receiver.lastUri(), uri);
    }
    spdlog::default_logger()->flush();
    spdlog::set_default_logger(previous);

    const std::string logged = TestSupport::readFileText(logPath);
    EXPECT_NE(logged.find("Received protocol handler URI: uri=net-tarvoline-activation-manager://"
                          "login?code=***&state=***&api_token=***"),
              std::string::npos)
        << logged;
    for (const char* secret : {"SECRETCODE123", "STATEVALUE456", "TOKEN789"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

// The pair-server peer prints every envelope field, so the test can see that both address fields
// hold the redirect address and that the payload has exactly a uri and a deliveryId.
TEST_F(ProtocolHandlerTest, TheSendersEnvelopeCarriesTheRedirectAddressTwice)
{
    const std::string suffix = currentProcessIdSuffix();
    const std::string address = makeRedirectAddress(suffix);
    auto receiver = startPeer({"pair-server", "--address", address, "--expect", "1", "--seconds", "5"});
    // The peer listens on this process's redirect address, so it must not be taken here.
    ASSERT_TRUE(receiver->waitFor("READY")) << receiver->output();
    EXPECT_TRUE(sendProtocolHandlerMessage("net-tarvoline-activation-manager://signin", suffix).ok());
    auto line = receiver->waitFor("MSG ProtocolHandler");
    ASSERT_TRUE(line) << receiver->output();
    const std::string envelope = "MSG ProtocolHandler " + address + " " + address + " ";
    ASSERT_EQ(line->substr(0, envelope.size()), envelope);
    // With a null callback and exceptions off, invalid JSON gives a discarded value instead of
    // throwing.
    const nlohmann::json payload = nlohmann::json::parse(line->substr(envelope.size()), nullptr, false);
    EXPECT_EQ(payload.value("uri", ""), "net-tarvoline-activation-manager://signin") << *line;
    EXPECT_FALSE(payload.value("deliveryId", "").empty()) << *line;
    EXPECT_EQ(payload.size(), 2u) << *line;
}

// "_999999999" names a redirect address with no listener. The send must fail with IpcFailure after
// 2000 to 10000 ms and log the address, but never the code value X1.
TEST_F(ProtocolHandlerTest, SendingWhereNobodyListensFailsAfterTheCloseWait)
{
    LogCapture log;
    const std::string suffix = "_999999999";
    const auto start = std::chrono::steady_clock::now();
    ErrorCode result = sendProtocolHandlerMessage("net-tarvoline-activation-manager://login?code=X1", suffix);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(result.is(ZelkErrorCode::IpcFailure)) << result.toString();
    EXPECT_GE(took.count(), 2000);
    EXPECT_LT(took.count(), 10000);
    EXPECT_TRUE(log.contains("ProtocolHandler: URI not delivered to " + makeRedirectAddress(suffix))) << log.text();
    EXPECT_FALSE(log.contains("X1"));
}

namespace {

class ReceiverEdgeTest : public ProtocolHandlerTest {
protected:
    // Delivers the messages through a real connection, then polls once.
    ErrorCode deliver(ProtocolHandlerReceiver& receiver,
                      const std::vector<std::pair<std::string, nlohmann::json>>& messages)
    {
        // Each call uses a new client with a null handler, so consecutive calls arrive as separate
        // connections. The client closes before the receiver's single poll.
        IPCSocket client(nullptr, uniqueAddress("edge"), IPCSocketRole::PairClient);
        EXPECT_TRUE(client.open().ok());
        EXPECT_TRUE(client.dial(receiver.address()).ok());
        for (const auto& [type, payload] : messages)
            EXPECT_TRUE(client.send(type, receiver.address(), payload).ok());
        EXPECT_TRUE(client.close().ok());
        // The 50 ms pause gives the messages time to arrive before that one poll; anything slower
        // would only be seen by a later poll.
        sleepMilliseconds(50);
        return receiver.processMessages();
    }
    // Captures log output for the whole test; the first case clears it before each delivery so
    // counts apply to one payload.
    LogCapture log;
};

}  // namespace

// A good URI first sets lastUri. Then a non-string uri, a wrong key, null, a bare string and an
// array each fail with IpcFailure and one decode-failure log line, and lastUri and the listener
// stay as they were.
TEST_F(ReceiverEdgeTest, PayloadsThatHoldNoUriAreRefused)
{
    Listener listener;
    ProtocolHandlerReceiver receiver(&listener);
    ASSERT_TRUE(receiver.open().ok());
    ASSERT_TRUE(deliver(receiver, {{"ProtocolHandler", {{"uri", "first://x"}}}}).ok());

    const std::vector<nlohmann::json> bad = {
        {{"uri", 5}}, {{"url", "a://b"}}, nullptr, "a://b", nlohmann::json::array({"a://b"})};
    for (const auto& payload : bad) {
        SCOPED_TRACE(payload.dump());
        log.clear();
        ErrorCode result = deliver(receiver, {{"ProtocolHandler", payload}});
        EXPECT_TRUE(result.is(ZelkErrorCode::IpcFailure)) << result.toString();
        EXPECT_EQ(log.count("Failed to decode ProtocolHandlerMessage"), 1u) << log.text();
        EXPECT_EQ(*receiver.lastUri(), "first://x");
    }
    EXPECT_EQ(listener.uris.size(), 1u);
}

// The type "ping" is accepted like "ProtocolHandler", so only the payload decides. Both messages
// come in one poll, in send order, and lastUri is the later one.
TEST_F(ReceiverEdgeTest, AnyMessageTypeCountsAndTwoInOnePollArriveInOrder)
{
    Listener listener;
    ProtocolHandlerReceiver receiver(&listener);
    ASSERT_TRUE(receiver.open().ok());
    ASSERT_TRUE(deliver(receiver, {{"ping", {{"uri", "a://1"}}}, {"ProtocolHandler", {{"uri", "a://2"}}}}).ok());
    EXPECT_EQ(listener.uris, (std::vector<std::string>{"a://1", "a://2"}));
    EXPECT_EQ(*receiver.lastUri(), "a://2");
}

// A null listener is accepted: the URI is still kept and logged.
TEST_F(ReceiverEdgeTest, AReceiverWithoutListenerStillKeepsAndLogsTheUri)
{
    ProtocolHandlerReceiver receiver(nullptr);
    ASSERT_TRUE(receiver.open().ok());
    EXPECT_FALSE(receiver.lastUri().has_value());
    ASSERT_TRUE(deliver(receiver, {{"ProtocolHandler", {{"uri", "a://signout"}}}}).ok());
    EXPECT_EQ(*receiver.lastUri(), "a://signout");
    EXPECT_TRUE(log.contains("Received protocol handler URI: uri=a://signout"));
}

// A sender whose acknowledgement was lost sends the same delivery again: handed on once. The same
// address in another delivery, or from a sender without delivery ids, is handed on each time.
TEST_F(ReceiverEdgeTest, ARepeatedDeliveryIsHandedOnOnce)
{
    Listener listener;
    ProtocolHandlerReceiver receiver(&listener);
    ASSERT_TRUE(receiver.open().ok());
    // Trace: the first call hands on "1-0-7" once and drops its copy. The second drops "1-0-7"
    // again, though it comes on a new connection, and hands on "1-1-7". The third hands on both
    // messages without an id. That gives 4 URIs and 2 repeat log lines.
    const nlohmann::json first = {{"uri", "a://x"}, {"deliveryId", "1-0-7"}};
    const nlohmann::json second = {{"uri", "a://x"}, {"deliveryId", "1-1-7"}};
    const nlohmann::json withoutId = {{"uri", "a://x"}};
    ASSERT_TRUE(deliver(receiver, {{"ProtocolHandler", first}, {"ProtocolHandler", first}}).ok());
    ASSERT_TRUE(deliver(receiver, {{"ProtocolHandler", first}, {"ProtocolHandler", second}}).ok());
    ASSERT_TRUE(deliver(receiver, {{"ProtocolHandler", withoutId}, {"ProtocolHandler", withoutId}}).ok());
    EXPECT_EQ(listener.uris, (std::vector<std::string>(4, "a://x")));
    EXPECT_EQ(log.count("Protocol handler URI sent again by its sender; handed on once already"), 2u) << log.text();
}

// toJson leaves out an empty deliveryId. fromJson reads a non-string deliveryId as empty and
// ignores unknown keys, but refuses a uri that is not a string, a missing uri and any payload that
// is not an object.
TEST(ProtocolHandlerMessageTest, ReadsOnlyAnObjectWithAStringUri)
{
    EXPECT_EQ(ProtocolHandlerMessage::toJson({"a://b", ""}), nlohmann::json({{"uri", "a://b"}}));
    EXPECT_EQ(ProtocolHandlerMessage::toJson({"a://b", "9-1-2"}),
              nlohmann::json({{"uri", "a://b"}, {"deliveryId", "9-1-2"}}));
    EXPECT_EQ(ProtocolHandlerMessage::fromJson({{"uri", "a://b"}, {"deliveryId", 5}})->deliveryId, "");
    EXPECT_EQ(ProtocolHandlerMessage::fromJson({{"uri", "a://b"}, {"other", 1}})->uri, "a://b");
    for (const nlohmann::json& value : {nlohmann::json({{"uri", 1}}), nlohmann::json({{"uri", nullptr}}),
                                        nlohmann::json::object(), nlohmann::json("a://b"), nlohmann::json()})
        EXPECT_FALSE(ProtocolHandlerMessage::fromJson(value).has_value()) << value.dump();
}

// Each key=value value becomes "***" in the query, the path or the fragment, and pairs without '='
// stay as they are. In "a=b=c" everything from the first '=' to the next '&' is one value. The
// "=lonely&é=1" case is expected back unchanged.
TEST(UriLoggingTest, ValuesOfEveryPairAreReplaced)
{
    struct Case {
        std::string uri;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"scheme://login?code=abc&state=def", "scheme://login?code=***&state=***"},
        {"scheme://login/code=abc", "scheme://login/code=***"},
        {"scheme://x?api_token=t0k%20en&flag", "scheme://x?api_token=***&flag"},
        {"scheme://x#code=frag&state=s", "scheme://x#code=***&state=***"},
        {"scheme://signin", "scheme://signin"},
        {"scheme://x?a=&b=1", "scheme://x?a=***&b=***"},
        {"a=b=c&d=e", "a=***&d=***"},
        {"x=1&&y=2", "x=***&&y=***"},
        {"=lonely&é=1", "=lonely&é=1"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redactUriForLog(c.uri), c.logged) << c.uri;
}

// Every URI whose send reported success reaches the receiver once: sent one call after the
// other (the browser's redirect comes right after a "signin" link was handed over), however
// close the calls follow each other, and sent by several forwarders at the same moment (the
// browser stand-in and a second desktop-application instance), which the receiver serves one
// at a time.
TEST_F(ProtocolHandlerTest, EveryDeliveryThatReportsSuccessArrivesOnce)
{
    // Row one sends 100 URIs one after another from this thread; row two starts 8 sender threads
    // at once.
    const struct {
        const char* name;
        int deliveries;
        bool together;
    } rows[] = {{"one after the other", 100, false}, {"at the same moment", 8, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto receiver = startPeer({"protocol-receive", "--expect", std::to_string(row.deliveries), "--seconds", "60"});
        auto ready = receiver->waitFor("READY");
        ASSERT_TRUE(ready) << receiver->output();
        // The line reads "READY <address>", so substr(6) drops "READY ". The suffix runs from the
        // last '_' to the end, '_' included.
        const std::string address = ready->substr(6);
        const std::string suffix = address.substr(address.rfind('_'));

        std::atomic<int> reported{0};
        // char rather than bool, since std::vector<bool> packs bits and writes by different
        // threads to neighbouring elements would race.
        std::vector<char> delivered(row.deliveries, 0);  // each element written by one sender
        auto deliver = [&](int i) {
            if (sendProtocolHandlerMessage("a://uri/" + std::to_string(i) + "/", suffix).ok()) {
                delivered[i] = 1;
                ++reported;
            }
        };
        std::vector<std::thread> senders;
        for (int i = 0; i < row.deliveries; ++i) {
            // In the sequential row deliver runs here, so senders stays empty and the join loop
            // below does nothing.
            if (row.together)
                senders.emplace_back(deliver, i);
            else
                deliver(i);
        }
        for (auto& sender : senders)
            sender.join();
        if (row.together) {
            // Forwarders of the same moment wait their turn within the send's bound, which a busy
            // machine can outlast: such a forwarder reports failure, never a false success.
            EXPECT_GT(reported.load(), 0);
        } else {
            EXPECT_EQ(reported.load(), row.deliveries);
        }
        // The peer prints DONE only after --expect URIs have arrived, so the test waits for it
        // only when every send reported success.
        if (reported.load() == row.deliveries) {
            EXPECT_TRUE(receiver->waitFor("DONE", 20000)) << receiver->output();
        }
        for (int i = 0; i < row.deliveries; ++i) {
            const std::string line = "URI a://uri/" + std::to_string(i) + "/";
            // A send that reported failure may still have arrived, but never more than once.
            if (!delivered[i]) {
                EXPECT_LE(receiver->count(line), 1u) << i << "\n" << receiver->output();
                continue;
            }
            // A success that has not shown up yet gets up to 20 s more before exactly one line is
            // required.
            if (receiver->count(line) == 0)
                receiver->waitFor(line, 20000);
            EXPECT_EQ(receiver->count(line), 1u) << i << "\n" << receiver->output();
        }
    }
}

// The receiver takes one peer at a time: a sender that connects while another peer is still
// attached has its connection closed unread, and sends again once the other peer has gone.
TEST_F(ProtocolHandlerTest, ASenderRefusedWhileAnotherPeerIsAttachedStillDeliversOnce)
{
    // What the sender, the receiver and the listener watch say, for a failure to show.
    LogCapture log;
    Listener listener;
    ProtocolHandlerReceiver receiver(&listener);
    ASSERT_TRUE(receiver.open().ok());
    // Held in a unique_ptr so reset() can detach this peer at a chosen moment.
    auto earlier = std::make_unique<IPCSocket>(nullptr, uniqueAddress("earlier"), IPCSocketRole::PairClient);
    ASSERT_TRUE(earlier->open().ok());
    ASSERT_TRUE(earlier->dial(receiver.address()).ok());
    ASSERT_TRUE(earlier->send("ProtocolHandler", receiver.address(), {{"uri", "a://earlier"}}).ok());
    ASSERT_TRUE(eventually([&] {
        receiver.processMessages();
        return listener.uris.size() == 1;
    })) << log.text();

    // The baseline lets the test tell when the receiver ends the sender's connection.
    const uint64_t endedBefore = receiver.endpointSocket().endedPipeCount();
    // Starts as a failure and is read only after senderSaw joins the thread, so a send that never
    // returned success reads as failed.
    ErrorCode sent = makeZelkError(ZelkErrorCode::GeneralFailure);
    std::atomic<int64_t> sendTookMs{-1};
    std::thread sender([&] {
        const auto start = std::chrono::steady_clock::now();
        sent = sendProtocolHandlerMessage("a://later", currentProcessIdSuffix());
        sendTookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    });
    // What the sender saw, once it has ended: its result, how long it waited and the log.
    const auto senderSaw = [&] {
        if (sender.joinable())
            sender.join();
        return "the sender reported " + sent.toString() + " after " + std::to_string(sendTookMs.load()) + " ms\n" +
               log.text();
    };
    // The sender's first connection comes while the earlier peer is attached: the receiver ends it.
    EXPECT_TRUE(eventually([&] { return receiver.endpointSocket().endedPipeCount() > endedBefore; }))
        << "the receiver never refused the sender's connection; " << senderSaw();
    // Destroying the earlier client detaches it, leaving the receiver free to take the sender when
    // it tries again.
    earlier.reset();
    EXPECT_TRUE(eventually([&] {
        receiver.processMessages();
        return listener.uris.size() == 2;
    })) << "the later URI never arrived; "
        << senderSaw();
    const std::string saw = senderSaw();
    EXPECT_TRUE(sent.ok()) << saw;
    // A copy sent again would come now, and must not be handed on.
    sleepMilliseconds(100);
    receiver.processMessages();
    EXPECT_EQ(listener.uris, (std::vector<std::string>{"a://earlier", "a://later"})) << saw;
}
