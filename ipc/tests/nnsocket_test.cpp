#include "IpcTestSupport.h"

#include "foundation/Logging.h"
#include "ipc/NNSocket.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <functional>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::IpcTest;

namespace {

using Millis = std::chrono::milliseconds;

template <typename F>
Millis timed(F f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
}

class NNSocketTest : public ::testing::Test {
protected:
    TestSupport::TestEnvironment environment;
    LogCapture log;
};

}  // namespace

TEST_F(NNSocketTest, OneTrailingNulIsDroppedFromReceivedMessages)
{
    struct Case {
        std::string bytes;
        bool nul;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"abc", true, "abc"},
        {"abc", false, "abc"},
        {"", true, ""},
        {"", false, ""},
        {std::string("a\0b", 3), false, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes + (c.nul ? " + NUL" : ""));
        const std::string address = uniqueAddress("nul");
        NNSocket socket(NNSocketProtocol::Pair, address);
        ASSERT_TRUE(socket.open().ok());
        ASSERT_TRUE(socket.listen().ok());
        socket.setReceiveTimeout(5000);
        const std::string file = environment.tmpDir() + "/bytes";
        ASSERT_TRUE(TestSupport::writeFileText(file, c.bytes));
        auto peer = startPeer(
            {"raw", "--dial", address, "--file", file, "--nul", c.nul ? "1" : "0", "--seconds", "0.5"});
        std::optional<std::string> text = socket.receive(true);
        ASSERT_TRUE(text.has_value()) << peer->output();
        EXPECT_EQ(*text, c.text);
    }
}

TEST_F(NNSocketTest, ReceiveReturnsAtOnceWhenClosedOrNotWaiting)
{
    NNSocket socket(NNSocketProtocol::Pair, uniqueAddress("recv"));
    ASSERT_TRUE(socket.open().ok());
    ASSERT_TRUE(socket.listen().ok());
    std::optional<std::string> text = std::string("old");

    socket.setReceiveTimeout(0);
    EXPECT_LT(timed([&] { text = socket.receive(true); }).count(), 1000);
    EXPECT_FALSE(text.has_value());

    socket.setReceiveTimeout(300);
    const Millis waited = timed([&] { text = socket.receive(true); });
    EXPECT_GE(waited.count(), 290);
    EXPECT_LT(waited.count(), 10000);
    EXPECT_FALSE(text.has_value());

    socket.setReceiveTimeout(-1);
    socket.close();
    EXPECT_LT(timed([&] { text = socket.receive(true); }).count(), 1000);
    EXPECT_FALSE(text.has_value());
}

TEST_F(NNSocketTest, TextsReceivedBeforeCloseCanBeTakenAfterwards)
{
    const std::string address = uniqueAddress("keep");
    NNSocket socket(NNSocketProtocol::Pair, address);
    ASSERT_TRUE(socket.open().ok());
    ASSERT_TRUE(socket.listen().ok());
    NNSocket client(NNSocketProtocol::Pair, uniqueAddress("kc"));
    ASSERT_TRUE(client.open().ok());
    ASSERT_TRUE(client.dial(address).ok());
    ASSERT_TRUE(client.send("one").ok());
    ASSERT_TRUE(eventually([&] { return socket.pendingReceived() == 1; }));
    socket.close();
    std::optional<std::string> text = socket.receive(false);
    EXPECT_EQ(text, std::optional<std::string>("one"));
}

TEST_F(NNSocketTest, ClosingWithASendThatNeverLeavesTakesTheCloseWait)
{
    NNSocket socket(NNSocketProtocol::Pair, uniqueAddress("never"));
    ASSERT_TRUE(socket.open().ok());
    ASSERT_TRUE(socket.dial(uniqueAddress("nobody")).ok());
    ASSERT_TRUE(socket.send("lost").ok());
    const Millis took = timed([&] { socket.close(); });
    EXPECT_GE(took.count(), 2000);
    EXPECT_LT(took.count(), 10000);
    EXPECT_TRUE(socket.closeDroppedSends());
}

// A request socket whose two requests find no peer: the first runs out its send time (200 ms)
// and the second takes its place, still waiting for a peer. A reply awaited meanwhile (50 ms)
// makes nng drop the waiting request's text when that wait ends; its send, ended later by its
// own time running out or by the close, then wrote through a null pointer.
TEST_F(NNSocketTest, RequestsThatNeverLeaveEndAndCloseCleanly)
{
    for (const int closeAfterMs : {300, 1000}) {
        SCOPED_TRACE("closed after " + std::to_string(closeAfterMs) + " ms");
        NNSocket socket(NNSocketProtocol::Req, uniqueAddress("lone"));
        ASSERT_TRUE(socket.open().ok());
        ASSERT_TRUE(socket.dial(uniqueAddress("nobody")).ok());
        socket.setSendTimeout(200);
        socket.setReceiveTimeout(50);
        ASSERT_TRUE(socket.send("first").ok());
        ASSERT_TRUE(socket.send("second").ok());
        std::this_thread::sleep_for(Millis(closeAfterMs));
        socket.close(Millis(0));
        EXPECT_FALSE(socket.receive(false).has_value());
    }
}

TEST_F(NNSocketTest, ClosedAndUnopenedSocketsFailCleanly)
{
    NNSocket never(NNSocketProtocol::Req, uniqueAddress("x"));
    never.close();
    EXPECT_LT(timed([&] { never.close(); }).count(), 1000);

    NNSocket socket(NNSocketProtocol::Pair, uniqueAddress("y"));
    ASSERT_TRUE(socket.open().ok());
    socket.close();
    log.clear();
    ErrorCode result = socket.send("late");
    EXPECT_EQ(result.value(), 7);
    EXPECT_EQ(result.message, "send: socket not open");
    EXPECT_EQ(log.count("NNSocket: ERROR: 7: Object closed send: socket not open"), 1u) << log.text();

    NNSocket reply(NNSocketProtocol::Rep, uniqueAddress("z"));
    reply.setSyncReplyMode(true);
    EXPECT_EQ(reply.sendReplySync("x").message, "sendReplySync");
    std::optional<std::string> text = reply.receiveSync();
    EXPECT_FALSE(text.has_value());
}

TEST_F(NNSocketTest, ErrorLinesNameCodeContextAndDetail)
{
    NNSocket socket(NNSocketProtocol::Pair, "tcp://0.0.0.0:5555");
    ASSERT_TRUE(socket.open().ok());
    ErrorCode result = socket.listen();
    EXPECT_EQ(result.value(), 15);
    EXPECT_EQ(result.message, "nng_listen");
    EXPECT_EQ(result.detail, "tcp://0.0.0.0:5555");
    EXPECT_TRUE(log.contains("[error] NNSocket: ERROR: 15: Address invalid nng_listen tcp://0.0.0.0:5555"))
        << log.text();
    EXPECT_TRUE(socket.makeError("", 0, "x").ok());
}

TEST_F(NNSocketTest, AReplyThatCameTooLateIsDiscardedBeforeTheNextRequest)
{
    const std::string address = uniqueAddress("late");
    NNSocket server(NNSocketProtocol::Rep, address);
    server.setSyncReplyMode(true);
    ASSERT_TRUE(server.open().ok());
    ASSERT_TRUE(server.listen().ok());
    NNSocket client(NNSocketProtocol::Req, uniqueAddress("lc"));
    ASSERT_TRUE(client.open().ok());
    ASSERT_TRUE(client.dial(address).ok());
    ASSERT_TRUE(client.send("first").ok());
    std::optional<std::string> text = client.receive(false);  // the caller stops waiting before the server answers
    EXPECT_FALSE(text.has_value());
    ASSERT_TRUE(eventually([&] {
        text = server.receiveSync();
        return text.has_value();
    }));
    EXPECT_TRUE(server.isReplyPending());
    ASSERT_TRUE(server.sendReplySync("answer to first").ok());
    EXPECT_FALSE(server.isReplyPending());
    ASSERT_TRUE(eventually([&] { return client.pendingReceived() == 1; }));

    ASSERT_TRUE(client.send("second").ok());
    EXPECT_EQ(log.count("NNSocket: discarding 1 stale reply message(s) before new request"), 1u);
    EXPECT_EQ(client.pendingReceived(), 0u);
}

TEST_F(NNSocketTest, PipeRemovalIsReportedOnTheReplyServer)
{
    const std::string address = uniqueAddress("pipes");
    NNSocket server(NNSocketProtocol::Rep, address);
    server.setSyncReplyMode(true);
    std::mutex mutex;
    std::vector<uint32_t> removed;
    server.setPipeRemovedHandler([&](uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex);
        removed.push_back(id);
    });
    ASSERT_TRUE(server.open().ok());
    ASSERT_TRUE(server.listen().ok());
    auto peer = startPeer(
        {"request-client", "--address", uniqueAddress("pc"), "--dial", address, "--send", "ping", "--timeout", "3000"});
    std::optional<std::string> text;
    ASSERT_TRUE(eventually([&] {
        text = server.receiveSync();
        return text.has_value();
    }));
    const uint32_t pipe = server.lastPipeId();
    EXPECT_NE(pipe, 0u);
    server.sendReplySync("");
    ASSERT_TRUE(peer->finish());
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(removed.begin(), removed.end(), pipe) != removed.end();
    }));
}

namespace {

// A listening server (a reply server with syncReplies) and a client of the matching protocol,
// dialled to it once opened.
struct SocketPair {
    SocketPair(bool syncReplies, const std::string& tag)
        : server(syncReplies ? NNSocketProtocol::Rep : NNSocketProtocol::Pair, uniqueAddress(tag)),
          client(syncReplies ? NNSocketProtocol::Req : NNSocketProtocol::Pair, uniqueAddress(tag + "c"))
    {
        server.setSyncReplyMode(syncReplies);
    }
    bool opened()
    {
        return server.open().ok() && server.listen().ok() && client.open().ok() && client.dial(server.address()).ok();
    }

    NNSocket server;
    NNSocket client;
};

// What one side of a link received next, within 10 s: a reply server's next request, or the
// next text of any other socket.
std::optional<std::string> receivedOn(NNSocket& socket)
{
    std::optional<std::string> text;
    eventually(
        [&] {
            text = socket.isSyncReplyMode() ? socket.receiveSync() : socket.receive(false);
            return text.has_value();
        },
        10000);
    return text;
}

}  // namespace

// A text as long as a peer takes arrives whole; one byte longer is refused at once with 17 and
// one error line, before nng sees it (the peer's nng would drop it with the connection, and the
// sender never learn of it). A refused answer leaves its request to be answered, and no
// connection ends.
TEST_F(NNSocketTest, ATextLongerThanAPeerTakesIsRefusedBeforeItLeaves)
{
    const struct {
        const char* what;
        bool syncReplies;
        bool serverSends;  // an answer: the client asks first and receives
        // Sends the text from the sending side; `held` is the request kept for a deferred answer.
        std::function<ErrorCode(NNSocket& server, NNSocket& client, std::optional<NNSocket::ReplyToken>& held,
                                const std::string& text)>
            send;
    } cases[] = {
        {"a pair text", false, false,
         [](NNSocket&, NNSocket& client, std::optional<NNSocket::ReplyToken>&, const std::string& text) {
             return client.send(text);
         }},
        {"a request", true, false,
         [](NNSocket&, NNSocket& client, std::optional<NNSocket::ReplyToken>&, const std::string& text) {
             return client.send(text);
         }},
        {"an answer", true, true,
         [](NNSocket& server, NNSocket&, std::optional<NNSocket::ReplyToken>&, const std::string& text) {
             return server.sendReplySync(text);
         }},
        {"a deferred answer", true, true,
         [](NNSocket& server, NNSocket&, std::optional<NNSocket::ReplyToken>& held, const std::string& text) {
             if (!held)
                 held = server.deferReply();
             return held ? server.sendDeferredReply(*held, text) : makeNngError(NngResult::IncorrectState);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair pair(c.syncReplies, "size");
        ASSERT_TRUE(pair.opened());
        NNSocket& server = pair.server;
        NNSocket& client = pair.client;
        NNSocket& sender = c.serverSends ? server : client;
        NNSocket& receiver = c.serverSends ? client : server;
        std::optional<NNSocket::ReplyToken> held;
        auto ask = [&] {
            if (c.serverSends) {
                ASSERT_TRUE(client.send("question").ok());
                ASSERT_EQ(receivedOn(server), "question");
            }
        };

        const std::string longest(sender.maxTextSize(), 'x');
        ask();
        ASSERT_TRUE(c.send(server, client, held, longest).ok());
        const std::optional<std::string> arrived = receivedOn(receiver);
        ASSERT_TRUE(arrived.has_value());
        EXPECT_EQ(arrived->size(), longest.size());
        if (c.syncReplies && !c.serverSends)
            server.sendReplySync("");

        held.reset();
        ask();
        log.clear();
        const ErrorCode refused = c.send(server, client, held, longest + "x");
        EXPECT_EQ(refused.value(), NngResult::MessageTooLarge);
        EXPECT_TRUE(isMessageTooLarge(refused));
        EXPECT_EQ(log.count("NNSocket: ERROR: 17: Message too large send a text of " +
                            std::to_string(longest.size() + 1) + " bytes on " + sender.address() +
                            "; a peer takes at most " + std::to_string(longest.size())),
                  1u)
            << log.text();
        if (c.serverSends) {
            EXPECT_TRUE(held || server.isReplyPending());
        }
        // The same request when the answer was refused.
        ASSERT_TRUE(c.send(server, client, held, "short").ok());
        EXPECT_EQ(receivedOn(receiver), "short");
        EXPECT_EQ(server.removedPipeCount(), 0u);
        EXPECT_EQ(client.removedPipeCount(), 0u);
    }
}

// A line the sending thread logged before a text goes out is in the log file by the time the
// peer has the text, even while the thread's lines are held for one write (the engine's pass).
TEST(NNSocketLogLinesTest, LinesLoggedBeforeATextLeavesAreInTheLogFileWhenItArrives)
{
    TestSupport::TestEnvironment environment;
    initLogging("Socket lines", false, false);
    const std::string logFile = logFolder() + "/Socket lines.txt";
    const struct {
        const char* what;
        bool syncReplies;
        // Sends "text" from the socket whose thread holds the lines; true when the peer has it.
        std::function<bool(NNSocket& server, NNSocket& client)> send;
    } cases[] = {
        {"a queued text", false,
         [](NNSocket& server, NNSocket& client) {
             std::optional<std::string> text;
             return client.send("text").ok() && eventually([&] {
                        text = server.receive(false);
                        return text.has_value();
                    });
         }},
        {"an answer to the request just taken", true,
         [](NNSocket& server, NNSocket& client) {
             return server.sendReplySync("text").ok() && eventually([&] { return client.pendingReceived() == 1; });
         }},
        {"a deferred answer", true,
         [](NNSocket& server, NNSocket& client) {
             std::optional<NNSocket::ReplyToken> token = server.deferReply();
             return token && server.sendDeferredReply(*token, "text").ok() &&
                    eventually([&] { return client.pendingReceived() == 1; });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair pair(c.syncReplies, "lines");
        ASSERT_TRUE(pair.opened());
        NNSocket& server = pair.server;
        NNSocket& client = pair.client;
        if (c.syncReplies) {
            ASSERT_TRUE(client.send("request").ok());
            std::optional<std::string> request;
            ASSERT_TRUE(eventually([&] {
                request = server.receiveSync();
                return request.has_value();
            }));
        }
        const std::string line = std::string("before ") + c.what;
        LogLineBatch batch;
        spdlog::info("{}", line);
        ASSERT_TRUE(c.send(server, client));
        EXPECT_NE(TestSupport::readFileText(logFile).find(line), std::string::npos);
    }
    shutdownLogging();
}
