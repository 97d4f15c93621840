#include "IpcTestSupport.h"

#include "foundation/Logging.h"
#include "ipc/IPCAddress.h"
#include "ipc/NNSocket.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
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

// A peer without nng: it connects to a path and makes the SP handshake by hand as a pair or a
// request socket, then sends messages of 200 bytes (a request's begin with its id), one at a
// time or as many as the connection takes until it ends or the peer is destroyed.
class RawPeer {
public:
    enum class Protocol : unsigned char { Pair = 0x10, Request = 0x30 };

    RawPeer(const std::string& path, Protocol protocol)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // 00 'S' 'P' 00, the protocol (16 bits), 00 00.
        const unsigned char handshake[8] = {0x00, 0x53, 0x50, 0x00, 0x00, static_cast<unsigned char>(protocol),
                                            0x00, 0x00};
        unsigned char answer[8];
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::send(fd_, handshake, sizeof handshake, MSG_NOSIGNAL) == sizeof handshake &&
                     ::recv(fd_, answer, sizeof answer, MSG_WAITALL) == sizeof answer;
        // Message type 1, the body's length as 64 bits big-endian, the body.
        frame_.assign(9, '\0');
        frame_[0] = 1;
        frame_[8] = static_cast<char>(200);
        // A request begins with its id, the top bit set.
        const std::string id = protocol == Protocol::Request ? std::string("\x80\0\0\x01", 4) : "";
        frame_ += id + std::string(200 - id.size(), 'x');
    }
    ~RawPeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        leave();
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool connected() const { return connected_; }
    void sendOne() { ::send(fd_, frame_.data(), frame_.size(), MSG_NOSIGNAL); }
    void stream()
    {
        thread_ = std::thread([this] {
            size_t sent = 0;
            while (!stop_) {
                const ssize_t n = ::send(fd_, frame_.data() + sent, frame_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    sent = (sent + static_cast<size_t>(n)) % frame_.size();
                else if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                else
                    return;
            }
        });
    }
    // Closes the connection (not while streaming).
    void leave()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string frame_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A listening peer without nng: it takes every connection at its path, makes the SP handshake as
// a pair or a reply socket and sends messages of the given size on it without a pause (a reply
// with a request id no request has) until the connection ends or the peer is destroyed. A
// large message keeps the receiving nng between a header and its body for a while.
class RawListener {
public:
    enum class Protocol : unsigned char { Pair = 0x10, Reply = 0x31 };

    RawListener(const std::string& path, Protocol protocol, size_t bodySize) : path_(path), protocol_(protocol)
    {
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        if (listening_ < 0 || ::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening_, 16) != 0)
            return;
        // Message type 1, the body's length as 64 bits big-endian, the body; a reply's begins
        // with its id, the top bit set.
        frame_.assign(9, '\0');
        frame_[0] = 1;
        for (int i = 0; i < 8; ++i)
            frame_[8 - i] = static_cast<char>((bodySize >> (8 * i)) & 0xff);
        const std::string id = protocol == Protocol::Reply ? std::string("\x80\0\0\x07", 4) : "";
        frame_ += id + std::string(bodySize - id.size(), 'x');
        accepting_ = std::thread([this] { accept(); });
    }
    ~RawListener()
    {
        stop_ = true;
        if (accepting_.joinable())
            accepting_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const int fd : connections_)
                if (fd >= 0)
                    ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& thread : senders_)
            thread.join();
        if (listening_ >= 0) {
            ::close(listening_);
            ::unlink(path_.c_str());
        }
    }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    bool listening() const { return accepting_.joinable(); }
    // Connections taken so far.
    size_t accepted() const { return accepted_.load(); }

private:
    void accept()
    {
        while (!stop_) {
            pollfd ready{listening_, POLLIN, 0};
            if (::poll(&ready, 1, 10) <= 0)
                continue;
            const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++accepted_;
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(fd);
            senders_.emplace_back([this, slot = connections_.size() - 1, fd] { send(slot, fd); });
        }
    }
    void send(size_t slot, int fd)
    {
        const unsigned char handshake[8] = {0x00, 0x53, 0x50, 0x00, 0x00, static_cast<unsigned char>(protocol_),
                                            0x00, 0x00};
        unsigned char theirs[8];
        bool open = ::recv(fd, theirs, sizeof theirs, MSG_WAITALL) == sizeof theirs &&
                    ::send(fd, handshake, sizeof handshake, MSG_NOSIGNAL) == sizeof handshake;
        while (open && !stop_)
            open = ::send(fd, frame_.data(), frame_.size(), MSG_NOSIGNAL) > 0;
        std::lock_guard<std::mutex> lock(mutex_);
        connections_[slot] = -1;
        ::close(fd);
    }

    std::string path_;
    Protocol protocol_;
    int listening_ = -1;
    std::string frame_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> accepted_{0};
    std::thread accepting_;
    std::mutex mutex_;  // guards the two below; a connection's descriptor is closed under it
    std::vector<int> connections_;  // -1 once closed
    std::vector<std::thread> senders_;
};

// The sockets of this process bound to a path (listening ones and the connections they took),
// or with peers:true, those connected to it (the connections dialled to it).
size_t socketsAt(const std::string& path, bool peers = false)
{
    size_t count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return 0;
    std::vector<int> numbers;
    while (const dirent* item = ::readdir(folder))
        if (item->d_name[0] != '.')
            numbers.push_back(std::atoi(item->d_name));
    ::closedir(folder);
    for (const int number : numbers) {
        sockaddr_un local{};
        socklen_t length = sizeof local;
        const int named = peers ? ::getpeername(number, reinterpret_cast<sockaddr*>(&local), &length)
                                : ::getsockname(number, reinterpret_cast<sockaddr*>(&local), &length);
        if (named == 0 && local.sun_family == AF_UNIX && length > offsetof(sockaddr_un, sun_path) &&
            path == local.sun_path)
            ++count;
    }
    return count;
}

// Takes what arrived; true when something had.
bool took(NNSocket& socket)
{
    bool any = false;
    while (socket.receive(false))
        any = true;
    return any;
}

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
        socket.setReceiveTimeout(kMachineSpeedBoundMs);
        const std::string file = environment.tmpDir() + "/bytes";
        ASSERT_TRUE(TestSupport::writeFileText(file, c.bytes));
        // The peer stays until the case ends (its process is killed then): a peer that left
        // first could take its message with it, unsent, when the machine is slow to send it.
        auto peer = startPeer({"raw", "--dial", address, "--file", file, "--nul", c.nul ? "1" : "0", "--seconds",
                               std::to_string(kMachineSpeedBoundMs / 1000)});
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
    // Before the server, which reports into them until it goes.
    std::mutex mutex;
    std::vector<uint32_t> removed;
    NNSocket server(NNSocketProtocol::Rep, address);
    server.setSyncReplyMode(true);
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

// A listening socket closed while a message of its peer is being read closes all the same, and
// in a few milliseconds: this nng, closing a connection from outside just as it has read a
// message's header, never finishes the connection, and from then on no socket close of the
// process returns. The first row is the engine's own: a client's last message on its
// channel arrives as the engine closes the channel. The moment is a matter of microseconds, so
// each row repeats it.
TEST_F(NNSocketTest, ListenersCloseCompletelyWhileTheirPeersSend)
{
    const struct {
        const char* what;
        int rounds;
        bool streaming;
    } cases[] = {
        {"a peer's first message arrives as the socket closes", 200, false},
        {"a peer sends without a pause and its messages are taken", 40, true},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            const std::string address = uniqueAddress("busy");
            const std::string path = ipcAddressPath(address);
            NNSocket server(NNSocketProtocol::Pair, address);
            ASSERT_TRUE(server.open().ok());
            ASSERT_TRUE(server.listen().ok());
            {
                RawPeer peer(path, RawPeer::Protocol::Pair);
                ASSERT_TRUE(peer.connected());
                ASSERT_TRUE(eventually([&] { return server.connectedPeerCount() == 1; }, 10000));
                if (c.streaming) {
                    peer.stream();
                    ASSERT_TRUE(eventually([&] { return server.receive(false).has_value(); }, 10000));
                    while (server.receive(false)) {
                    }
                } else {
                    peer.sendOne();
                }
                server.close();
            }
            // A close left to the background that finishes is only slow; one that never does
            // holds nng for good.
            ASSERT_TRUE(eventually([] { return !socketClosesStalled(); }, 30000)) << log.text();
            EXPECT_TRUE(eventually([&] { return socketsAt(path) == 0; }, 30000)) << socketsAt(path) << " left";
        }
    }
    EXPECT_EQ(log.count("did not finish"), 0u) << log.text();
    EXPECT_EQ(log.count("was not read within"), 0u) << log.text();
}

// A dialling socket closed while its peer sends closes completely, and the process goes on
// learning of its connections' ends: the same fault of this nng as above, met from the dialling
// side (the desktop application closing its connection to an engine that is still talking). A
// socket of the process dialling the same address meanwhile keeps its connection and goes on
// receiving. Each row repeats the close, whose moment is a matter of microseconds.
TEST_F(NNSocketTest, DiallersCloseCompletelyWhileTheirPeersSend)
{
    const struct {
        const char* what;
        NNSocketProtocol protocol;
        bool neighbour;  // another socket of the process dials the same address throughout
        int rounds;
    } cases[] = {
        {"a pair socket", NNSocketProtocol::Pair, false, 150},
        {"a pair socket beside another that dials the same address", NNSocketProtocol::Pair, true, 100},
        {"a request socket", NNSocketProtocol::Req, false, 100},
    };
    constexpr size_t kBodySize = 256 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string address = uniqueAddress("talk");
        const std::string path = ipcAddressPath(address);
        const auto peerProtocol = c.protocol == NNSocketProtocol::Req ? RawListener::Protocol::Reply
                                                                      : RawListener::Protocol::Pair;
        std::optional<RawListener> peer;
        peer.emplace(path, peerProtocol, kBodySize);
        ASSERT_TRUE(peer->listening());
        std::optional<NNSocket> neighbour;
        if (c.neighbour) {
            neighbour.emplace(NNSocketProtocol::Pair, uniqueAddress("nb"));
            ASSERT_TRUE(neighbour->open().ok());
            ASSERT_TRUE(neighbour->dial(address).ok());
            ASSERT_TRUE(eventually([&] { return took(*neighbour); }, 10000));
        }
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            NNSocket client(c.protocol, uniqueAddress("dc"));
            ASSERT_TRUE(client.open().ok());
            ASSERT_TRUE(client.dial(address).ok());
            ASSERT_TRUE(eventually([&] { return client.connectedPeerCount() == 1; }, 10000));
            if (c.protocol == NNSocketProtocol::Pair) {
                ASSERT_TRUE(eventually([&] { return took(client); }, 10000));
            }
            client.close();
            // A close left to the background that finishes is only slow; one that never does
            // holds nng for good.
            ASSERT_TRUE(eventually([] { return !socketClosesStalled(); }, 30000)) << log.text();
            if (neighbour) {
                EXPECT_EQ(neighbour->removedPipeCount(), 0u);
                took(*neighbour);
                ASSERT_TRUE(eventually([&] { return took(*neighbour); }, 10000));
            }
        }
        if (neighbour) {
            EXPECT_EQ(neighbour->connectedPeerCount(), 1u);
            neighbour->close();
        }
        // The ends of connections still reach their sockets: once the peer has gone, every
        // connection taken on is reported ended.
        NNSocket witness(c.protocol, uniqueAddress("wit"));
        ASSERT_TRUE(witness.open().ok());
        ASSERT_TRUE(witness.dial(address).ok());
        ASSERT_TRUE(eventually([&] { return witness.connectedPeerCount() > 0; }, 10000));
        peer.reset();
        EXPECT_TRUE(eventually([&] { return witness.removedPipeCount() == witness.connectedPeerCount(); }, 10000));
    }
    EXPECT_EQ(log.count("did not finish"), 0u) << log.text();
    EXPECT_EQ(log.count("was not read within"), 0u) << log.text();
}

// A dialling socket's close lets its dialler reach the peer no more. The end of each connection
// sets this nng's dialler dialling again, often at once, and a connection still being made when
// the socket closes was left open in the process for good (one close in about a hundred, in
// programs and host processes alike). The peer takes every connection and talks on it: after
// each close, nothing more connects to it, nothing of the socket stays connected, and the socket
// of the process that dials the same peer throughout keeps its connection. Its links are gone
// with the last socket.
TEST_F(NNSocketTest, AClosedDiallerReachesItsPeerNoMore)
{
    const std::string address = uniqueAddress("redial");
    const std::string path = ipcAddressPath(address);
    RawListener peer(path, RawListener::Protocol::Pair, 200);
    ASSERT_TRUE(peer.listening());
    std::optional<NNSocket> neighbour;
    neighbour.emplace(NNSocketProtocol::Pair, uniqueAddress("nb"));
    ASSERT_TRUE(neighbour->open().ok());
    ASSERT_TRUE(neighbour->dial(address).ok());
    ASSERT_TRUE(eventually([&] { return took(*neighbour); }, 10000));
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        NNSocket client(NNSocketProtocol::Pair, uniqueAddress("rd"));
        ASSERT_TRUE(client.open().ok());
        ASSERT_TRUE(client.dial(address).ok());
        ASSERT_TRUE(eventually([&] { return took(client); }, 10000));
        const size_t accepted = peer.accepted();
        client.close();
        // A connect made during the close waits in the peer's queue by now; the peer looks at
        // its queue every 10 ms.
        std::this_thread::sleep_for(Millis(60));
        EXPECT_EQ(peer.accepted(), accepted) << "a connection was made while the socket closed";
        EXPECT_TRUE(eventually([&] { return socketsAt(path, true) == 1; }, 10000))
            << socketsAt(path, true) << " connected to the peer";
    }
    EXPECT_EQ(neighbour->removedPipeCount(), 0u);
    EXPECT_TRUE(took(*neighbour) || eventually([&] { return took(*neighbour); }, 10000));
    neighbour.reset();
    EXPECT_TRUE(eventually([&] { return socketsAt(path, true) == 0; }, 10000));
    std::vector<std::string> left;
    if (DIR* folder = ::opendir(environment.runtimeDir().c_str())) {
        while (const dirent* item = ::readdir(folder))
            if (std::string(item->d_name).rfind("zelk-dial-", 0) == 0)
                left.push_back(item->d_name);
        ::closedir(folder);
    }
    EXPECT_TRUE(left.empty()) << left.front();
}

// A dial that waits for its connection returns with it taken on, so that a close right after it
// never meets a connection in its handshake (which this nng would leave open for good). Where
// nothing listens yet, it returns all the same and the socket connects once the peer is there.
TEST_F(NNSocketTest, ADialThatWaitsReturnsWithItsConnectionTakenOn)
{
    const std::string address = uniqueAddress("wait");
    const std::string path = ipcAddressPath(address);
    {
        RawListener peer(path, RawListener::Protocol::Pair, 200);
        ASSERT_TRUE(peer.listening());
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            NNSocket client(NNSocketProtocol::Pair, uniqueAddress("wt"));
            ASSERT_TRUE(client.open().ok());
            ASSERT_TRUE(client.dial(address, true).ok());
            EXPECT_EQ(client.connectedPeerCount(), 1u);
            client.close();
            EXPECT_TRUE(eventually([&] { return socketsAt(path, true) == 0; }, 10000))
                << socketsAt(path, true) << " connected to the peer";
        }
    }
    NNSocket late(NNSocketProtocol::Pair, uniqueAddress("lt"));
    ASSERT_TRUE(late.open().ok());
    ASSERT_TRUE(late.dial(address, true).ok());
    EXPECT_EQ(late.connectedPeerCount(), 0u);
    RawListener peer(path, RawListener::Protocol::Pair, 200);
    ASSERT_TRUE(peer.listening());
    EXPECT_TRUE(eventually([&] { return took(late); }, 10000));
}

// A reply server whose requester sent another request and left before its answer went out keeps
// serving and closes completely: the failed answer must not close the connection while that
// request is being read (this nng then never finishes the connection, as above). Like a
// requester whose first answer came late and who sent its request again.
TEST_F(NNSocketTest, AReplyServerWhoseRequesterLeftBeforeItsAnswerClosesCompletely)
{
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string address = uniqueAddress("gone");
        const std::string path = ipcAddressPath(address);
        NNSocket server(NNSocketProtocol::Rep, address);
        server.setSyncReplyMode(true);
        ASSERT_TRUE(server.open().ok());
        ASSERT_TRUE(server.listen().ok());
        {
            RawPeer peer(path, RawPeer::Protocol::Request);
            ASSERT_TRUE(peer.connected());
            peer.sendOne();
            ASSERT_TRUE(eventually([&] { return server.receiveSync().has_value(); }, 10000));
            peer.sendOne();
            peer.leave();
            server.sendReplySync("answer");
        }
        server.close();
        ASSERT_TRUE(eventually([] { return !socketClosesStalled(); }, 30000)) << log.text();
        EXPECT_TRUE(eventually([&] { return socketsAt(path) == 0; }, 30000)) << socketsAt(path) << " left";
    }
    EXPECT_EQ(log.count("did not finish"), 0u) << log.text();
}
