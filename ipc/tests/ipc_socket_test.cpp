/*
 * Exercises IPCSocket end to end: a server in this process, in the pair or reply role, talks to
 * helper peers started by startPeer, and the tests wait for and count the lines those peers print,
 * such as MSG, REPLY, SENT, DONE and FAIL. Recorder, the usual handler, stores each message and
 * can answer through a socket, and processIncomingMessages is the owner's poll that hands queued
 * messages to the handler. The tests cover address checks made before opening, refusal of a second
 * listener, replacement of a leftover socket file, deferred and oversized answers, requesters on
 * several threads, and bounded handling of peers that never read.
 */
#include "IpcTestSupport.h"

#include "ipc/IPCAddress.h"
#include "ipc/IPCSocket.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::IpcTest;

namespace {

// Stores every message in turn. results gives the return value for the n-th message, so with three
// results the second message gets results[1] and a fourth message gets success.
class Recorder : public IIPCSocketMessageHandler {
public:
    std::vector<IPCMessageData> messages;
    IPCSocket* replyOn = nullptr;
    std::vector<ErrorCode> results;  // returned in turn; success once used up
    ErrorCode onMessage(const IPCMessageData& message) override
    {
        messages.push_back(message);
        // The answer's type is the incoming type plus "Rsp", and it carries the incoming payload
        // back.
        if (replyOn)
            replyOn->send(message.messageType + "Rsp", message.IPCSocketAddress, message.payload);
        if (results.size() >= messages.size())
            return results[messages.size() - 1];
        return {};
    }
};

// Polls the socket until the recorder holds n messages (or the time is up).
bool pollUntil(IPCSocket& socket, Recorder& recorder, size_t n, int timeoutMs = 5000)
{
    // Each check runs one server pass before counting, so messages reach the recorder only through
    // processIncomingMessages.
    return eventually(
        [&] {
            socket.processIncomingMessages();
            return recorder.messages.size() >= n;
        },
        timeoutMs);
}

std::string pathOf(const std::string& address) { return ipcAddressPath(address); }

class IpcSocketTest : public ::testing::Test {
protected:
    TestSupport::TestEnvironment environment;
    LogCapture log;
};

}  // namespace

// The server's socket file must have mode 0600. The peer's MSG line lists the type, the sender,
// the destination and the payload, in that order, as the expected line shows.
TEST_F(IpcSocketTest, PairServerAndClientInTwoProcessesExchangeEnvelopesBothWays)
{
    Recorder recorder;
    const std::string address = uniqueAddress("pair");
    IPCSocket server(&recorder, address, IPCSocketRole::PairServer);
    ASSERT_TRUE(server.open().ok());
    EXPECT_EQ(TestSupport::permissionBits(pathOf(address)), 0600);

    const std::string clientAddress = uniqueAddress("pairc");
    auto peer = startPeer({"pair-client", "--address", clientAddress, "--dial", address, "--send",
                           R"(hello={"value":"äö","n":1})", "--expect", "1", "--seconds", "10"});
    ASSERT_TRUE(pollUntil(server, recorder, 1)) << peer->output();
    const IPCMessageData& got = recorder.messages[0];
    EXPECT_EQ(got.messageType, "hello");
    EXPECT_EQ(got.IPCSocketAddress, clientAddress);
    EXPECT_EQ(got.destinationID, address);
    EXPECT_EQ(got.payload, nlohmann::json({{"value", "äö"}, {"n", 1}}));

    ASSERT_TRUE(server.send("welcome", clientAddress, {{"ok", true}}).ok());
    auto line = peer->waitFor("MSG welcome");
    ASSERT_TRUE(line) << peer->output();
    EXPECT_EQ(*line, "MSG welcome " + address + " " + clientAddress + " {\"ok\":true}");
    EXPECT_TRUE(peer->waitFor("DONE 1 0"));
}

// Each of the two requests gets exactly one answer, and the connect answer carries the request's
// payload unchanged.
TEST_F(IpcSocketTest, ReplyServerAnswersRequestsOfAnotherProcess)
{
    Recorder recorder;
    const std::string address = uniqueAddress("rep");
    IPCSocket server(&recorder, address, IPCSocketRole::ReplyServer);
    recorder.replyOn = &server;
    ASSERT_TRUE(server.open().ok());
    EXPECT_EQ(TestSupport::permissionBits(pathOf(address)), 0600);

    auto peer = startPeer({"request-client", "--address", uniqueAddress("req"), "--dial", address, "--send", "ping",
                           "--send", R"(connect={"a":[1,2]})"});
    ASSERT_TRUE(pollUntil(server, recorder, 2)) << peer->output();
    ASSERT_TRUE(peer->waitFor("DONE")) << peer->output();
    EXPECT_EQ(peer->count("REPLY pingRsp null"), 1u) << peer->output();
    EXPECT_EQ(peer->count(R"(REPLY connectRsp {"a":[1,2]})"), 1u) << peer->output();
    EXPECT_EQ(peer->count("FAIL"), 0u);
}

// With no answer given, the requester receives an empty reply, fails to decode it (two parse-error
// lines and one drop line), and reports FAIL 13.
TEST_F(IpcSocketTest, UnansweredRequestGetsTheNulReplyAndTheRequesterFails)
{
    Recorder recorder;  // never replies
    const std::string address = uniqueAddress("norep");
    IPCSocket server(&recorder, address, IPCSocketRole::ReplyServer);
    ASSERT_TRUE(server.open().ok());

    auto peer = startPeer({"request-client", "--address", uniqueAddress("req"), "--dial", address, "--send", "ping"});
    ASSERT_TRUE(pollUntil(server, recorder, 1)) << peer->output();
    ASSERT_TRUE(peer->waitFor("DONE")) << peer->output();
    EXPECT_EQ(peer->count("FAIL 13"), 1u) << peer->output();
    EXPECT_EQ(peer->count("json parse error: "), 2u) << peer->output();
    EXPECT_EQ(peer->count("dropping undecodable reply (0 bytes)"), 1u) << peer->output();
}

// A single processIncomingMessages call delivers all three queued messages; with results success,
// HttpFailure and success it returns HttpFailure, so a later success does not hide an earlier
// failure.
TEST_F(IpcSocketTest, OneCallHandlesEveryQueuedMessageAndKeepsTheLastFailure)
{
    Recorder recorder;
    recorder.results = {ErrorCode{}, makeZelkError(ZelkErrorCode::HttpFailure), ErrorCode{}};
    const std::string address = uniqueAddress("three");
    IPCSocket server(&recorder, address, IPCSocketRole::PairServer);
    ASSERT_TRUE(server.open().ok());
    auto peer = startPeer({"pair-client", "--address", uniqueAddress("c"), "--dial", address, "--send", "a", "--send",
                           "b", "--send", "c", "--seconds", "3"});
    ASSERT_TRUE(peer->waitFor("SENT 0"));
    // Let all three arrive before the one call.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ErrorCode result = server.processIncomingMessages();
    ASSERT_EQ(recorder.messages.size(), 3u);
    EXPECT_TRUE(result.is(ZelkErrorCode::HttpFailure)) << result.toString();
}

// A null handler still takes messages off the socket, and they are not logged as dropped.
TEST_F(IpcSocketTest, NullHandlerConsumesMessagesSilently)
{
    const std::string address = uniqueAddress("null");
    IPCSocket server(nullptr, address, IPCSocketRole::PairServer);
    ASSERT_TRUE(server.open().ok());
    auto peer = startPeer(
        {"pair-client", "--address", uniqueAddress("c"), "--dial", address, "--send", "a", "--seconds", "2"});
    ASSERT_TRUE(peer->waitFor("SENT 0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(server.processIncomingMessages().ok());
    EXPECT_FALSE(log.contains("dropping"));
}

// Malformed or disallowed addresses give 15, and paths already taken by a regular file or a
// directory give 10, each logged once with its number; afterwards the file still holds its text
// and the directory still exists, so a failed open neither removes nor overwrites them.
TEST_F(IpcSocketTest, AddressesAreCheckedBeforeAnythingIsOpened)
{
    const std::string name = "ipct_addr_" + std::to_string(::getpid());
    const std::string regularFile = "/tmp/" + name + "_file";
    ASSERT_TRUE(TestSupport::writeFileText(regularFile, "keep me"));
    const std::string directory = "/tmp/" + name + "_dir";
    ::mkdir(directory.c_str(), 0700);

    struct Case {
        std::string address;
        int expected;
    };
    const std::vector<Case> cases = {
        {makeClientIPCAddress("Some Host.app-1.2.3.rt." + std::string(32, 'a'), "_" + name), 0},
        {"tcp://127.0.0.1:5555", 15},
        {"tcp://0.0.0.0:5555", 15},
        {"ipc:///var/tmp/" + name, 15},
        {"ipc:///tmp/" + name + "/sub", 15},
        {"ipc:///tmp/..", 15},
        {"ipc:///tmp/.", 15},
        {"ipc:///tmp/", 15},
        {"ipc:///tmp/" + name + "\x01", 15},
        {"ipc:///tmp/" + name + "\n", 15},
        {"ipc:///tmp/" + std::string(103, 'x'), 15},
        {"ipc://" + regularFile, 10},
        {"ipc://" + directory, 10},
    };
    // Both server roles run every case, and each case gets a fresh socket.
    for (IPCSocketRole role : {IPCSocketRole::PairServer, IPCSocketRole::ReplyServer}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.address);
            // The log is cleared so that the count of one line refers to this case only.
            log.clear();
            IPCSocket socket(nullptr, c.address, role);
            ErrorCode result = socket.open();
            EXPECT_EQ(result.value(), c.expected);
            if (c.expected != 0) {
                EXPECT_EQ(&result.code.category(), &nngErrorCategory());
                EXPECT_EQ(log.count("NNSocket: ERROR: " + std::to_string(c.expected) + ": "), 1u) << log.text();
            }
        }
    }
    EXPECT_EQ(TestSupport::readFileText(regularFile), "keep me");
    struct stat st { };
    EXPECT_EQ(::stat(directory.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ::unlink(regularFile.c_str());
    ::rmdir(directory.c_str());
}

// The socket file's inode is compared before and after, so the refused opens must not have removed
// or recreated the first server's file.
TEST_F(IpcSocketTest, SecondListenOnALiveAddressIsRefusedAndTheFirstKeepsServing)
{
    Recorder recorder;
    const std::string address = uniqueAddress("twice");
    IPCSocket first(&recorder, address, IPCSocketRole::PairServer);
    ASSERT_TRUE(first.open().ok());
    struct stat before { };
    ASSERT_EQ(::lstat(pathOf(address).c_str(), &before), 0);

    for (IPCSocketRole role : {IPCSocketRole::PairServer, IPCSocketRole::ReplyServer}) {
        IPCSocket second(nullptr, address, role);
        ErrorCode result = second.open();
        EXPECT_EQ(result.value(), 10);
        EXPECT_TRUE(log.contains("NNSocket: ERROR: 10: "));
    }
    struct stat after { };
    ASSERT_EQ(::lstat(pathOf(address).c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    auto peer = startPeer(
        {"pair-client", "--address", uniqueAddress("c"), "--dial", address, "--send", "still", "--seconds", "5"});
    ASSERT_TRUE(pollUntil(first, recorder, 1)) << peer->output();
    EXPECT_EQ(recorder.messages[0].messageType, "still");
}

// A path on which another process is listening is refused with 10, and that process still receives
// a new client's message afterwards.
TEST_F(IpcSocketTest, ListenOnAnAddressServedByAnotherProcessIsRefused)
{
    const std::string address = uniqueAddress("other");
    auto server = startPeer({"pair-server", "--address", address, "--seconds", "10", "--expect", "1"});
    ASSERT_TRUE(server->waitFor("READY")) << server->output();
    IPCSocket second(nullptr, address, IPCSocketRole::PairServer);
    EXPECT_EQ(second.open().value(), 10);

    // The other process's listener still takes new peers.
    auto client = startPeer(
        {"pair-client", "--address", uniqueAddress("c"), "--dial", address, "--send", "after", "--seconds", "5"});
    EXPECT_TRUE(server->waitFor("MSG after")) << server->output();
}

// The peer's Child is destroyed at the end of the scope while the file stays; open must then take
// over a path where a socket file exists but nothing listens.
TEST_F(IpcSocketTest, ASocketFileLeftByAGoneProcessIsReplaced)
{
    const std::string address = uniqueAddress("stale");
    {
        auto server = startPeer({"pair-server", "--address", address, "--seconds", "30"});
        ASSERT_TRUE(server->waitFor("READY"));
        // Killed: its socket file stays behind.
    }
    struct stat st { };
    ASSERT_EQ(::lstat(pathOf(address).c_str(), &st), 0);
    Recorder recorder;
    IPCSocket server(&recorder, address, IPCSocketRole::PairServer);
    ASSERT_TRUE(server.open().ok()) << log.text();
    auto peer = startPeer(
        {"pair-client", "--address", uniqueAddress("c"), "--dial", address, "--send", "fresh", "--seconds", "5"});
    EXPECT_TRUE(pollUntil(server, recorder, 1)) << peer->output();
}

// A send whose payload is not UTF-8 returns IpcFailure, logs an error and puts nothing on the
// wire; the socket keeps working, so good arrives and bad never does.
TEST_F(IpcSocketTest, TextThatIsNotUtf8IsNotSent)
{
    Recorder recorder;
    const std::string address = uniqueAddress("utf");
    IPCSocket server(&recorder, address, IPCSocketRole::PairServer);
    ASSERT_TRUE(server.open().ok());
    auto peer = startPeer(
        {"pair-client", "--address", uniqueAddress("c"), "--dial", address, "--expect", "2", "--seconds", "10"});

    ASSERT_TRUE(server.send("first", "x", nullptr).ok());
    EXPECT_TRUE(peer->waitFor("MSG first")) << peer->output() << log.text();
    ErrorCode bad = server.send("bad", "x", {{"value", std::string("\xff\xfe")}});
    EXPECT_TRUE(bad.is(ZelkErrorCode::IpcFailure)) << bad.toString();
    EXPECT_TRUE(log.contains("[error]")) << log.text();
    EXPECT_TRUE(server.send("good", "x", nullptr).ok());
    EXPECT_TRUE(peer->waitFor("MSG good")) << peer->output() << log.text();
    EXPECT_EQ(peer->count("MSG bad"), 0u);
}

// Two threads share one RequestClient while a third thread polls the server; each sendRequest
// waits for its own answer, so 2 × 20 requests must give 40 handled answers and no failures.
TEST_F(IpcSocketTest, RequestsFromSeveralThreadsTakeTurns)
{
    Recorder recorder;
    const std::string address = uniqueAddress("turns");
    IPCSocket server(&recorder, address, IPCSocketRole::ReplyServer);
    recorder.replyOn = &server;
    ASSERT_TRUE(server.open().ok());

    class Counter : public IIPCSocketMessageHandler {
    public:
        std::atomic<int> replies{0};
        ErrorCode onMessage(const IPCMessageData&) override
        {
            ++replies;
            return {};
        }
    } counter;
    IPCSocket client(&counter, uniqueAddress("req"), IPCSocketRole::RequestClient);
    ASSERT_TRUE(client.open().ok());
    ASSERT_TRUE(client.dial(address).ok());
    client.setReceiveTimeout(5000);

    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop) {
            server.processIncomingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                if (client.sendRequest("ping", address, {{"t", t}, {"i", i}}).failed())
                    ++failures;
        });
    for (auto& s : senders)
        s.join();
    stop = true;
    poller.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(counter.replies.load(), 40);
}

// deferReply gives a token only while a request is being handled, and this test checks that it
// gives none before any request comes in.
TEST_F(IpcSocketTest, AKeptRequestIsAnsweredLaterWhileOtherRequestersAreServed)
{
    // Keeps every "slow" request and answers the others at once.
    class Keeper : public IIPCSocketMessageHandler {
    public:
        IPCSocket* server = nullptr;
        std::vector<std::pair<NNSocket::ReplyToken, std::string>> kept;
        int answered = 0;
        ErrorCode onMessage(const IPCMessageData& message) override
        {
            if (message.messageType != "slow") {
                ++answered;
                return server->send(message.messageType + "Rsp", message.IPCSocketAddress, nullptr);
            }
            // Taking the token leaves this request unanswered when onMessage returns, which lets
            // the server go on serving other requesters.
            std::optional<NNSocket::ReplyToken> token = server->deferReply();
            if (token)
                kept.emplace_back(*token, message.IPCSocketAddress);
            return {};
        }
    } keeper;
    const std::string address = uniqueAddress("keep");
    IPCSocket server(&keeper, address, IPCSocketRole::ReplyServer);
    keeper.server = &server;
    ASSERT_TRUE(server.open().ok());
    EXPECT_FALSE(server.deferReply()) << "no request is being handled";

    auto slow = startPeer({"request-client", "--address", uniqueAddress("slow"), "--dial", address, "--send", "slow",
                           "--timeout", "20000"});
    ASSERT_TRUE(eventually([&] {
        server.processIncomingMessages();
        return keeper.kept.size() == 1;
    })) << slow->output();

    // Other requesters are answered while the kept request waits.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto quick = startPeer(
            {"request-client", "--address", uniqueAddress("quick"), "--dial", address, "--send", "ping"});
        ASSERT_TRUE(eventually([&] {
            server.processIncomingMessages();
            return quick->waitFor("DONE", 10).has_value();
        })) << quick->output();
        EXPECT_EQ(quick->count("REPLY pingRsp null"), 1u) << quick->output();
    }
    // With a wait of 0 this checks the output only as it stands; the slow requester must not have
    // an answer yet.
    EXPECT_FALSE(slow->waitFor("REPLY", 0)) << slow->output();

    const auto [token, requester] = keeper.kept[0];
    ASSERT_TRUE(server.sendDeferredReply(token, "slowRsp", requester, {{"late", true}}).ok());
    ASSERT_TRUE(slow->waitFor("DONE")) << slow->output();
    EXPECT_EQ(slow->count(R"(REPLY slowRsp {"late":true})"), 1u) << slow->output();
    EXPECT_EQ(slow->count("FAIL"), 0u) << slow->output();

    // A request is answered once.
    EXPECT_EQ(server.sendDeferredReply(token, "slowRsp", requester, nullptr).value(), NngResult::IncorrectState);
}

// An answer longer than the requester takes never leaves: the requester gets the empty answer at
// once, as for a request nobody answered, instead of waiting out its time, and its next request
// is answered; whether the answer was given while the request was handled or later.
TEST_F(IpcSocketTest, AnAnswerLongerThanTheRequesterTakesGivesItTheEmptyAnswerAtOnce)
{
    // With later false the oversized answer is sent inside onMessage; with later true the token is
    // kept and the answer is sent from the poll loop. Either way the payload holds kMaxMessageSize
    // bytes of 'x' plus the JSON around them, so it is over the limit.
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "a kept request" : "while handling");
        class Answerer : public IIPCSocketMessageHandler {
        public:
            IPCSocket* server = nullptr;
            bool later = false;
            std::optional<NNSocket::ReplyToken> kept;
            std::string requester;
            ErrorCode onMessage(const IPCMessageData& message) override
            {
                if (message.messageType != "big")
                    return server->send(message.messageType + "Rsp", message.IPCSocketAddress, nullptr);
                if (!later)
                    return server->send("bigRsp", message.IPCSocketAddress, longPayload());
                kept = server->deferReply();
                requester = message.IPCSocketAddress;
                return {};
            }
            static nlohmann::json longPayload() { return {{"value", std::string(NNSocket::kMaxMessageSize, 'x')}}; }
        } answerer;
        answerer.later = later;
        const std::string address = uniqueAddress("bigrsp");
        IPCSocket server(&answerer, address, IPCSocketRole::ReplyServer);
        answerer.server = &server;
        ASSERT_TRUE(server.open().ok());
        auto peer = startPeer({"request-client", "--address", uniqueAddress("bq"), "--dial", address, "--send", "big",
                               "--send", "ping", "--timeout", "30000"});
        ASSERT_TRUE(eventually([&] {
            server.processIncomingMessages();
            if (answerer.kept) {
                // The kept answer must fail as too large; the token is then reset so the answer is
                // tried only once.
                EXPECT_TRUE(isMessageTooLarge(
                    server.sendDeferredReply(*answerer.kept, "bigRsp", answerer.requester, Answerer::longPayload())));
                answerer.kept.reset();
            }
            return peer->waitFor("DONE", 0).has_value();
        })) << peer->output();
        EXPECT_EQ(peer->count("FAIL 13"), 1u) << peer->output();
        EXPECT_EQ(peer->count("dropping undecodable reply (0 bytes)"), 1u) << peer->output();
        EXPECT_EQ(peer->count("REPLY pingRsp null"), 1u) << peer->output();
        // Each round logs the too-large error exactly once, and log.clear() starts the next round
        // from zero.
        EXPECT_EQ(log.count("NNSocket: ERROR: 17: Message too large"), 1u) << log.text();
        log.clear();
    }
}

// Once the server is closed while holding a token, sendDeferredReply returns Closed, and the
// requester, whose timeout is 1000 ms, ends with exactly one FAIL.
TEST_F(IpcSocketTest, ARequestKeptWhenTheServerClosesIsDroppedAndTheAnswerFailsCleanly)
{
    Recorder recorder;
    const std::string address = uniqueAddress("keepclose");
    IPCSocket server(&recorder, address, IPCSocketRole::ReplyServer);
    class Keeper : public IIPCSocketMessageHandler {
    public:
        IPCSocket* server = nullptr;
        std::optional<NNSocket::ReplyToken> kept;
        ErrorCode onMessage(const IPCMessageData&) override
        {
            kept = server->deferReply();
            return {};
        }
    } keeper;
    keeper.server = &server;
    // The server is built with recorder because keeper is declared after it, and setMessageHandler
    // switches to keeper before open, so only keeper sees messages.
    server.setMessageHandler(&keeper);
    ASSERT_TRUE(server.open().ok());
    auto peer = startPeer(
        {"request-client", "--address", uniqueAddress("kc"), "--dial", address, "--send", "slow", "--timeout", "1000"});
    ASSERT_TRUE(eventually([&] {
        server.processIncomingMessages();
        return keeper.kept.has_value();
    })) << peer->output();
    server.close();
    EXPECT_EQ(server.sendDeferredReply(*keeper.kept, "slowRsp", "", nullptr).value(), NngResult::Closed);
    ASSERT_TRUE(peer->waitFor("DONE")) << peer->output();
    EXPECT_EQ(peer->count("FAIL"), 1u) << peer->output();
}

TEST_F(IpcSocketTest, EveryAnswerToARequesterThatReadsLateArrives)
{
    // More requests at once than the server holds: the answers wait for the requester (within
    // their send deadline) instead of being dropped while its connection is busy.
    Recorder recorder;
    const std::string address = uniqueAddress("late");
    IPCSocket server(&recorder, address, IPCSocketRole::ReplyServer);
    recorder.replyOn = &server;
    ASSERT_TRUE(server.open().ok());
    // Three times as many requests as the server has reply contexts, all sent before the peer
    // reads anything, so most answers have to wait for a busy connection.
    const int count = static_cast<int>(3 * NNSocket::kReplyContexts);
    const std::string file = environment.tmpDir() + "/request";
    ASSERT_TRUE(
        TestSupport::writeFileText(file,
                                   R"({"header":{"IPCSocketAddress":"a","destinationID":"d","messageType":"ping"}})"));
    auto peer = startPeer({"raw", "--protocol", "req", "--dial", address, "--file", file, "--nul", "1", "--count",
                           std::to_string(count), "--read", "after", "--timeout", "10000", "--seconds", "0"});
    ASSERT_TRUE(eventually(
        [&] {
            server.processIncomingMessages();
            return peer->waitFor("SENT", 0).has_value();
        },
        20000))
        << peer->output();
    // The SENT line must show count in both of its numbers, and the server must have handled each
    // request exactly once.
    EXPECT_EQ(peer->count("SENT " + std::to_string(count) + " " + std::to_string(count)), 1u) << peer->output();
    EXPECT_EQ(recorder.messages.size(), static_cast<size_t>(count));
}

namespace {

// Answers every request with "<type>Rsp" and counts what it saw; its socket is pumped on a
// thread of its own until the object goes.
class PumpedServer : public IIPCSocketMessageHandler {
public:
    // The socket is built with this object as its handler; nothing is delivered until start opens
    // the socket and starts the pump thread.
    PumpedServer(const std::string& address, IPCSocketRole role) : socket(this, address, role) { }
    // The destructor joins the pump before any member is destroyed, because members are destroyed
    // only after the destructor body has run, so the thread never polls a destroyed socket.
    ~PumpedServer() { stop(); }
    bool start()
    {
        if (socket.open().failed())
            return false;
        pump_ = std::thread([this] {
            // Polls about once a millisecond until stop sets the flag; processIncomingMessages
            // runs only on this thread.
            while (!stopping_.load()) {
                socket.processIncomingMessages();
                sleepMilliseconds(1);
            }
        });
        return true;
    }
    void stop()
    {
        stopping_ = true;
        if (pump_.joinable())
            pump_.join();
    }
    ErrorCode onMessage(const IPCMessageData& message) override
    {
        ++seen;
        // Only in the reply role does it answer; in the pair role it only counts.
        if (socket.socketRole() == IPCSocketRole::ReplyServer)
            socket.send(message.messageType + "Rsp", message.IPCSocketAddress, message.payload);
        return {};
    }

    IPCSocket socket;
    std::atomic<long> seen{0};

private:
    std::atomic<bool> stopping_{false};
    std::thread pump_;
};

// The file is named after the type and holds a header-only envelope; the result of the write is
// not checked here.
std::string writeEnvelopeFile(const TestSupport::TestEnvironment& environment, const std::string& type)
{
    const std::string file = environment.tmpDir() + "/" + type;
    TestSupport::writeFileText(file, R"({"header":{"IPCSocketAddress":"a","destinationID":"d","messageType":")" + type +
                                         R"("}})");
    return file;
}

}  // namespace

TEST_F(IpcSocketTest, ARequesterThatReadsIsAnsweredWhilePeersThatNeverReadFloodTheServer)
{
    // Peers that send requests as fast as the server takes them and never read an answer hold
    // a few of the server's contexts at a time: a requester that reads is answered every time
    // within its usual wait.
    const std::string address = uniqueAddress("flood");
    // The peers outlive the server: it closes while they are still connected.
    std::vector<std::unique_ptr<Child>> flooders;
    // Declared after flooders, so it is destroyed first and closes while the flooders are still
    // connected.
    PumpedServer server(address, IPCSocketRole::ReplyServer);
    ASSERT_TRUE(server.start());
    const std::string file = writeEnvelopeFile(environment, "ping");
    for (int i = 0; i < 6; ++i)
        flooders.push_back(startPeer({"raw", "--protocol", "req", "--dial", address, "--file", file, "--nul", "1",
                                      "--count", "100000000", "--read", "never", "--seconds", "30"}));
    // The test waits until all six flooders are connected and more than 100 requests have been
    // handled before it starts measuring.
    ASSERT_TRUE(eventually([&] { return server.socket.connectedPeerCount() >= flooders.size(); }, 20000));
    ASSERT_TRUE(eventually([&] { return server.seen.load() > 100; }, 20000)) << "the flood did not start";

    Recorder answers;
    IPCSocket reader(&answers, uniqueAddress("reader"), IPCSocketRole::RequestClient);
    ASSERT_TRUE(reader.open().ok());
    ASSERT_TRUE(reader.dial(address).ok());
    // Each of the 50 pings must get pingRsp within 1500 ms; one miss lowers answered below kPings.
    reader.setReceiveTimeout(1500);
    int answered = 0;
    constexpr int kPings = 50;
    for (int i = 0; i < kPings; ++i) {
        answers.messages.clear();
        if (reader.sendRequest("ping", address, nullptr).ok() && !answers.messages.empty() &&
            answers.messages.back().messageType == "pingRsp")
            ++answered;
    }
    EXPECT_EQ(answered, kPings) << log.text();
    // Once a flooder's connection is full, answers to it are dropped; the server says so, and
    // not once per dropped answer.
    EXPECT_TRUE(eventually([&] { return log.contains("takes no answers"); }, 20000)) << log.text();
    // Fewer than 100 such lines shows that the warning is logged now and then, not once for each
    // dropped answer.
    EXPECT_LT(log.count("takes no answers"), 100u);
}

TEST_F(IpcSocketTest, APairPeerSendingFasterThanTheOwnerHandlesWaitsInItsSocketAndLosesNothing)
{
    Recorder recorder;
    const std::string address = uniqueAddress("burst");
    std::unique_ptr<Child> peer;  // outlives the server
    IPCSocket server(&recorder, address, IPCSocketRole::PairServer);
    ASSERT_TRUE(server.open().ok());
    constexpr int kCount = 3000;
    peer = startPeer({"raw", "--protocol", "pair", "--dial", address, "--file", writeEnvelopeFile(environment, "hello"),
                      "--nul", "1", "--count", std::to_string(kCount), "--seconds", "20"});
    // The owner takes nothing for a while: what this process holds stays a part of the burst.
    sleepMilliseconds(1500);
    // No polling for 1500 ms; pendingReceived below half of kCount shows that this process does
    // not pull the whole burst into memory while its owner is idle, and polling afterwards still
    // delivers all 3000.
    EXPECT_LT(server.pendingReceived(), static_cast<size_t>(kCount / 2));
    ASSERT_TRUE(pollUntil(server, recorder, kCount, 20000)) << recorder.messages.size() << "\n" << peer->output();
    EXPECT_TRUE(peer->waitFor("SENT " + std::to_string(kCount) + " 0")) << peer->output();
    EXPECT_EQ(recorder.messages.size(), static_cast<size_t>(kCount));
}

// Five thousand sends of about 1 kB each go to a peer that never reads; some must be refused but
// not all. Refusals are logged for the first one and then every hundredth, so 250 refusals give 1
// + 250 / 100 = 3 lines.
TEST_F(IpcSocketTest, TextsForAPairPeerThatNeverReadsAreRefusedBeyondABoundAndSaidOnce)
{
    const std::string address = uniqueAddress("deaf");
    std::unique_ptr<Child> peer;  // outlives the server
    IPCSocket server(nullptr, address, IPCSocketRole::PairServer);
    ASSERT_TRUE(server.open().ok());
    peer = startPeer({"raw", "--protocol", "pair", "--dial", address, "--file", writeEnvelopeFile(environment, "hello"),
                      "--nul", "1", "--count", "1", "--seconds", "20"});
    ASSERT_TRUE(eventually([&] {
        server.processIncomingMessages();
        return server.connectedPeerCount() > 0;
    }));
    const nlohmann::json payload = {{"text", std::string(1000, 'x')}};
    int refused = 0;
    for (int i = 0; i < 5000; ++i)
        refused += server.send("note", "peer", payload).failed();
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 5000);
    // The first refusal and every hundredth are logged.
    EXPECT_EQ(log.count("refusing more"), static_cast<size_t>(1 + refused / 100)) << log.text();
}
