#include "IpcTestSupport.h"

#include "ipc/IPCAddress.h"
#include "ipc/IPCSocket.h"
#include "ipc/PeerConnections.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nng/nng.h>
#include <nng/protocol/pair0/pair.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <mutex>
#include <set>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::IpcTest;

namespace {

// Connects to the path and closes at once, before the 8-byte handshake is complete.
void connectAndDrop(const std::string& path, size_t headerBytes)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    const unsigned char header[8] = {0x00, 0x53, 0x50, 0x00, 0x00, 0x10, 0x00, 0x00};
    if (headerBytes > 0) {
        ASSERT_EQ(::send(fd, header, headerBytes, MSG_NOSIGNAL), static_cast<ssize_t>(headerBytes));
    }
    ::close(fd);
}

class Echo : public IIPCSocketMessageHandler {
public:
    IPCSocket* socket = nullptr;
    int seen = 0;
    ErrorCode onMessage(const IPCMessageData& message) override
    {
        ++seen;
        socket->send(message.messageType + "Echo", message.IPCSocketAddress, message.payload);
        return {};
    }
};

class Counter : public IIPCSocketMessageHandler {
public:
    int seen = 0;
    ErrorCode onMessage(const IPCMessageData&) override
    {
        ++seen;
        return {};
    }
};

// The connections a socket reports as ended. The socket is made first and outlives the record,
// and its peers that go meanwhile are still reported: the record takes its handler away when it
// goes, so that no end lands in a set already gone.
class RemovedPipes {
public:
    explicit RemovedPipes(IPCSocket& socket) : socket_(socket)
    {
        socket_.setPipeRemovedHandler([this](uint32_t id) {
            std::lock_guard<std::mutex> lock(mutex_);
            ids_.insert(id);
        });
    }
    ~RemovedPipes() { socket_.setPipeRemovedHandler(nullptr); }
    RemovedPipes(const RemovedPipes&) = delete;
    RemovedPipes& operator=(const RemovedPipes&) = delete;
    bool contains(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ids_.count(id) > 0;
    }

private:
    IPCSocket& socket_;
    std::mutex mutex_;
    std::set<uint32_t> ids_;
};

// The peer's "ping" reaches the pair server, whose echo reaches the peer.
bool pairRoundTrip(IPCSocket& server, IPCSocket& peer, Counter& peerSeen, const std::string& address)
{
    peerSeen.seen = 0;
    peer.send("ping", address, nullptr);
    return eventually([&] {
        server.processIncomingMessages();
        peer.processIncomingMessages();
        return peerSeen.seen > 0;
    });
}

struct BrokenHandshakeCase {
    const char* name;
    IPCSocketRole role;
    size_t headerBytes;  // sent before the close
};

// The case's name, so that the test's name stays the same from one build to the next.
void PrintTo(const BrokenHandshakeCase& c, std::ostream* out) { *out << c.name; }

// This process's open descriptors, one "number -> target" line each.
std::vector<std::string> openDescriptors()
{
    std::vector<std::string> lines;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return lines;
    while (const dirent* item = ::readdir(folder)) {
        if (item->d_name[0] == '.' || std::atoi(item->d_name) == ::dirfd(folder))
            continue;
        char target[256] = {};
        ::readlinkat(::dirfd(folder), item->d_name, target, sizeof target - 1);
        lines.push_back(std::string(item->d_name) + " -> " + target);
    }
    ::closedir(folder);
    return lines;
}

// Listening sockets of the machine bound to path.
int listeningAt(const std::string& path)
{
    std::ifstream table("/proc/net/unix");
    int count = 0;
    for (std::string line; std::getline(table, line);) {
        // "Num RefCount Protocol Flags Type St Inode Path": flags 00010000 is a listener.
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, bound;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> bound;
        count += flags == "00010000" && bound == path;
    }
    return count;
}

class BrokenHandshakeTest : public ::testing::TestWithParam<BrokenHandshakeCase> {
protected:
    TestSupport::TestEnvironment environment;
    LogCapture log;
};

}  // namespace

TEST_P(BrokenHandshakeTest, ListenerKeepsServingAfterAPeerDropsMidHandshake)
{
    const BrokenHandshakeCase& c = GetParam();
    const bool reply = c.role == IPCSocketRole::ReplyServer;
    const std::string address = uniqueAddress("h1518");
    Echo echo;
    IPCSocket server(&echo, address, c.role);
    echo.socket = &server;
    RemovedPipes removed(server);
    ASSERT_TRUE(server.open().ok());

    // A peer connected before the fault.
    Counter counter;
    IPCSocket earlier(&counter, uniqueAddress("early"),
                      reply ? IPCSocketRole::RequestClient : IPCSocketRole::PairClient);
    ASSERT_TRUE(earlier.open().ok());
    ASSERT_TRUE(earlier.dial(address).ok());
    earlier.setReceiveTimeout(3000);
    auto exchange = [&] {
        if (reply) {
            std::thread poller([&] {
                for (int i = 0; i < 300 && counter.seen == 0; ++i) {
                    server.processIncomingMessages();
                    sleepMilliseconds(5);
                }
            });
            ErrorCode result = earlier.sendRequest("ping", address, nullptr);
            poller.join();
            return result.ok();
        }
        return pairRoundTrip(server, earlier, counter, address);
    };
    ASSERT_TRUE(exchange());
    const uint32_t earlierPipe = server.lastPipeId();

    const uint64_t recreatedBefore = listenerRecreationCount();
    for (int i = 0; i < 5; ++i)
        connectAndDrop(ipcAddressPath(address), c.headerBytes);

    counter.seen = 0;
    EXPECT_TRUE(exchange()) << "the earlier peer stopped working";
    if (!reply)
        earlier.close();  // a pair server takes one peer at a time

    auto peer = startPeer({reply ? "request-retry" : "pair-retry", "--address", uniqueAddress("new"), "--dial", address,
                           "--timeout", "1000", "--seconds", "8"});
    std::string served;
    ASSERT_TRUE(eventually(
        [&] {
            server.processIncomingMessages();
            auto line = peer->waitFor("SERVED ", 1);
            if (line)
                served = *line;
            return !served.empty();
        },
        12000))
        << peer->output() << log.text();
    EXPECT_EQ(served.rfind("SERVED", 0), 0u) << peer->output() << log.text();

    if (reply) {
        counter.seen = 0;
        EXPECT_TRUE(exchange()) << "the earlier peer stopped working";
        EXPECT_FALSE(removed.contains(earlierPipe));
    }
    EXPECT_EQ(TestSupport::permissionBits(ipcAddressPath(address)), 0600);
    // Whether nng's listener broke depends on timing; when the new peer was not served at
    // once it did, and then only the re-created listener can have served it.
    if (served != "SERVED 1") {
        EXPECT_GE(listenerRecreationCount() - recreatedBefore, 1u);
        EXPECT_TRUE(log.contains("NNSocket: listener on " + address + " stopped accepting connections"));
    }
}

// nng's own listener, which no health check watches: peers that connect and close before the
// handshake is through leave it handing the next connection on to its socket at once. (This
// nng stops a listener for good on such a close unless the send that finds the peer gone says
// "reset" rather than "broken pipe", which this library sees to in the process.)
TEST_P(BrokenHandshakeTest, PeersClosingBeforeTheHandshakeDoNotStopNngsOwnListener)
{
    const BrokenHandshakeCase& c = GetParam();
    const bool pair = c.role == IPCSocketRole::PairServer;
    // Any socket of this library brings the process's send translation with it.
    IPCSocket library(nullptr, uniqueAddress("bare-lib"), IPCSocketRole::PairServer);
    ASSERT_TRUE(library.open().ok());

    const std::string address = uniqueAddress("bare");
    nng_socket server = NNG_SOCKET_INITIALIZER;
    ASSERT_EQ(pair ? nng_pair0_open(&server) : nng_rep0_open(&server), 0);
    ASSERT_EQ(nng_listen(server, address.c_str(), nullptr, 0), 0);
    nng_socket_set_ms(server, NNG_OPT_RECVTIMEO, 10000);
    std::thread echo([&] {
        nng_msg* message = nullptr;
        if (nng_recvmsg(server, &message, 0) == 0 && nng_sendmsg(server, message, 0) != 0)
            nng_msg_free(message);
    });

    for (int i = 0; i < 10; ++i)
        connectAndDrop(ipcAddressPath(address), c.headerBytes);

    nng_socket client = NNG_SOCKET_INITIALIZER;
    ASSERT_EQ(pair ? nng_pair0_open(&client) : nng_req0_open(&client), 0);
    nng_socket_set_ms(client, NNG_OPT_RECVTIMEO, 10000);
    nng_socket_set_ms(client, NNG_OPT_SENDTIMEO, 10000);
    ASSERT_EQ(nng_dial(client, address.c_str(), nullptr, NNG_FLAG_NONBLOCK), 0);
    char ping[] = "ping";
    EXPECT_EQ(nng_send(client, ping, sizeof ping, 0), 0);
    char* answer = nullptr;
    size_t size = 0;
    const int received = nng_recv(client, &answer, &size, NNG_FLAG_ALLOC);
    EXPECT_EQ(received, 0) << nng_strerror(received);
    if (received == 0) {
        EXPECT_EQ(std::string(answer, size), std::string(ping, sizeof ping));
        nng_free(answer, size);
    }
    nng_close(client);
    nng_close(server);
    echo.join();
}

INSTANTIATE_TEST_SUITE_P(Listeners, BrokenHandshakeTest,
                         ::testing::Values(BrokenHandshakeCase{"PairServerNoHeader", IPCSocketRole::PairServer, 0},
                                           BrokenHandshakeCase{"PairServerHalfHeader", IPCSocketRole::PairServer, 4},
                                           BrokenHandshakeCase{"ReplyServerNoHeader", IPCSocketRole::ReplyServer, 0},
                                           BrokenHandshakeCase{"ReplyServerHalfHeader", IPCSocketRole::ReplyServer, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ListenerHealthTest, HealthyListenersAreLeftAlone)
{
    TestSupport::TestEnvironment environment;
    LogCapture log;
    const uint64_t before = listenerRecreationCount();
    std::vector<std::unique_ptr<IPCSocket>> sockets;
    for (IPCSocketRole role : {IPCSocketRole::PairServer, IPCSocketRole::ReplyServer, IPCSocketRole::PairServer}) {
        sockets.push_back(std::make_unique<IPCSocket>(nullptr, uniqueAddress("ok"), role));
        ASSERT_TRUE(sockets.back()->open().ok());
    }
    // Two rounds of the check and more.
    for (int i = 0; i < 250; ++i) {
        for (auto& socket : sockets)
            socket->processIncomingMessages();
        sleepMilliseconds(10);
    }
    EXPECT_EQ(listenerRecreationCount(), before);
    EXPECT_FALSE(log.contains("re-created")) << log.text();
}

// The health check's probe of a pair listener whose one peer is attached is refused by the
// socket (it takes one peer at a time): that refusal is an answer, not a stopped listener, and
// the attached peer must never lose its connection to a re-creation.
TEST(ListenerHealthTest, ProbesOfAPairListenerWithItsPeerAttachedLeaveThePeerConnected)
{
    TestSupport::TestEnvironment environment;
    LogCapture log;
    const std::string address = uniqueAddress("pairbusy");
    Echo echo;
    IPCSocket server(&echo, address, IPCSocketRole::PairServer);
    echo.socket = &server;
    RemovedPipes removed(server);
    ASSERT_TRUE(server.open().ok());
    Counter peerSeen;
    IPCSocket peer(&peerSeen, uniqueAddress("pairpeer"), IPCSocketRole::PairClient);
    ASSERT_TRUE(peer.open().ok());
    ASSERT_TRUE(peer.dial(address).ok());
    ASSERT_TRUE(pairRoundTrip(server, peer, peerSeen, address));
    const uint32_t peerPipe = server.lastPipeId();

    const uint64_t before = listenerRecreationCount();
    for (int round = 0; round < 3; ++round)
        runListenerHealthCheckRound();
    EXPECT_EQ(listenerRecreationCount(), before) << log.text();
    EXPECT_TRUE(pairRoundTrip(server, peer, peerSeen, address)) << "the attached peer stopped working\n" << log.text();
    EXPECT_FALSE(removed.contains(peerPipe));
}

// A socket of this process that closes its dial to a path leaves every other connect to that
// path as it is (it stops its own dialler only): the health check's probe of the listener there
// finds it working and leaves it alone (a forwarder that dials it meanwhile would lose its
// connection and wait for a new one), and a socket asked to listen where another process's
// listener works is refused the address instead of taking it over.
TEST(ListenerHealthTest, AListenerIsProbedAsItIsWhileThisProcessClosesItsDials)
{
    TestSupport::TestEnvironment environment;
    LogCapture log;
    const std::string address = uniqueAddress("dialstop");
    IPCSocket server(nullptr, address, IPCSocketRole::PairServer);
    ASSERT_TRUE(server.open().ok());
    const std::string elsewhere = uniqueAddress("dialstopelsewhere");
    auto peer = startPeer({"pair-server", "--address", elsewhere, "--seconds", "60"});
    ASSERT_TRUE(peer->waitFor("READY")) << peer->output();
    const uint64_t before = listenerRecreationCount();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        NNSocket own(NNSocketProtocol::Pair, uniqueAddress("dsown"));
        NNSocket other(NNSocketProtocol::Pair, uniqueAddress("dsother"));
        ASSERT_TRUE(own.open().ok() && other.open().ok());
        ASSERT_TRUE(own.dial(address, true).ok());
        ASSERT_TRUE(other.dial(elsewhere, true).ok());
        std::thread closing([&] {
            own.close();
            other.close();
        });
        runListenerHealthCheckRound();
        NNSocket taker(NNSocketProtocol::Pair, elsewhere);
        ASSERT_TRUE(taker.open().ok());
        EXPECT_TRUE(taker.listen().failed()) << "the address of a listener that works was taken over";
        closing.join();
    }
    EXPECT_EQ(listenerRecreationCount(), before) << log.text();
    EXPECT_FALSE(log.contains("re-created")) << log.text();
}

// A socket closed while the health check probes its listener: the probe's connection, answered
// but not yet handed on to the socket (the listener pauses after a connection that ended before
// its handshake, which is what sets a probe off), must not keep itself and the listener open
// in the process after the close.
TEST(ListenerHealthTest, ClosingASocketWhileItsListenerIsProbedLeavesNoDescriptorOpen)
{
    TestSupport::TestEnvironment environment;
    LogCapture log;
    {
        // The health check's own threads and descriptors exist from the first listener on.
        IPCSocket first(nullptr, uniqueAddress("probefirst"), IPCSocketRole::PairServer);
        ASSERT_TRUE(first.open().ok());
    }
    const size_t before = openDescriptors().size();
    const auto self = static_cast<uint64_t>(::getpid());
    std::vector<std::string> paths;
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const std::string address = uniqueAddress("probeclose");
        const std::string path = ipcAddressPath(address);
        paths.push_back(path);
        auto server = std::make_unique<IPCSocket>(nullptr, address, IPCSocketRole::PairServer);
        ASSERT_TRUE(server->open().ok());
        connectAndDrop(path, 0);
        // Once nng has let go of the dropped connection, the next one at the path is a probe's.
        ASSERT_TRUE(eventually([&] { return acceptedConnections(address, self).empty(); }));
        // The probe's connection is there for well under a millisecond when the listener does
        // not pause: the close then comes after the round, which a close must also survive.
        std::atomic<bool> roundDone{false};
        std::thread round([&] {
            runListenerHealthCheckRound();
            roundDone = true;
        });
        while (!roundDone && acceptedConnections(address, self).empty())
            ::usleep(100);
        server.reset();
        round.join();
    }
    EXPECT_TRUE(eventually([&] { return openDescriptors().size() <= before; }, 20000))
        << before << " open before, now:\n"
        << [] {
               std::string all;
               for (const std::string& line : openDescriptors())
                   all += line + "\n";
               return all;
           }();
    for (const std::string& path : paths)
        EXPECT_TRUE(eventually([&] { return listeningAt(path) == 0; }, 10000)) << path;
}
