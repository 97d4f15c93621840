/*
 * Tests the descriptor IPCSocket::wakeupFd gives an owner to poll: it turns readable when messages
 * wait or a connection ends, clearWakeup resets it, and processIncomingMessages then handles the
 * work. The fixture connects a pair server and client inside this process. Other tests use a peer
 * process that is killed, rounds of the listener health check and a reply server with a
 * pipe-removed handler. readableWithin polls with a timeout, and a timeout of 0 checks without
 * waiting.
 */
#include "IpcTestSupport.h"

#include "ipc/IPCSocket.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <future>
#include <mutex>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::IpcTest;

namespace {

// Keeps the types of the messages the client receives, in order.
class Collector : public IIPCSocketMessageHandler {
public:
    std::vector<std::string> types;
    ErrorCode onMessage(const IPCMessageData& message) override
    {
        types.push_back(message.messageType);
        return {};
    }
};

// Whether the descriptor turns readable within the time.
bool readableWithin(int fd, int timeoutMs)
{
    // Readable only if poll reports exactly this entry with POLLIN before the timeout; an error or
    // a hangup without POLLIN counts as not readable.
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN);
}

class WakeupFdTest : public ::testing::Test {
protected:
    TestSupport::TestEnvironment environment;
    LogCapture log;
    Collector received;
    const std::string serverAddress = uniqueAddress("wake");
    // Members are initialised in declaration order, so serverAddress is ready before server uses
    // it. The server's handler is null, so messages travel only from server to client.
    IPCSocket server{nullptr, serverAddress, IPCSocketRole::PairServer};
    IPCSocket client{&received, uniqueAddress("wakec"), IPCSocketRole::PairClient};

    void SetUp() override
    {
        ASSERT_TRUE(server.open().ok());
        ASSERT_TRUE(client.open().ok());
        ASSERT_TRUE(client.dial(serverAddress).ok());
    }

    // Sends until the client has the message queued (the dial completes in the background).
    void deliver(const std::string& type)
    {
        // Each round sends again, so several copies may be queued; tests look only at the last
        // type received.
        ASSERT_TRUE(eventually([&] {
            server.send(type, "", nullptr);
            return readableWithin(client.wakeupFd(), 100);
        }));
    }
};

}  // namespace

TEST_F(WakeupFdTest, IsANonBlockingCloseOnExecDescriptorThatStaysTheSame)
{
    const int fd = client.wakeupFd();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(client.wakeupFd(), fd);
    EXPECT_FALSE(readableWithin(fd, 50)) << "nothing has arrived";
}

TEST_F(WakeupFdTest, AMessageMakesItReadableAndClearingBeforeProcessingLeavesNothingBehind)
{
    const int fd = client.wakeupFd();
    deliver("first");
    // Clearing before processing does not lose later work: the second message below wakes the
    // descriptor again.
    client.clearWakeup();
    EXPECT_FALSE(readableWithin(fd, 0)) << "cleared";
    client.processIncomingMessages();
    ASSERT_FALSE(received.types.empty());
    EXPECT_EQ(received.types.back(), "first");

    ASSERT_TRUE(server.send("second", "", nullptr).ok());
    ASSERT_TRUE(readableWithin(fd, 5000)) << "a later message wakes the owner again";
    client.clearWakeup();
    client.processIncomingMessages();
    EXPECT_EQ(received.types.back(), "second");
}

TEST_F(WakeupFdTest, MessagesQueuedBeforeTheFirstCallMakeItReadableAtOnce)
{
    // The messages are queued before wakeupFd is first called, and the descriptor must be readable
    // at once.
    ASSERT_TRUE(eventually([&] {
        server.send("early", "", nullptr);
        return client.pendingReceived() > 0;
    }));
    EXPECT_TRUE(readableWithin(client.wakeupFd(), 0));
}

TEST_F(WakeupFdTest, TheServerGoingAwayMakesItReadableAndCountsAnEndedConnection)
{
    deliver("hello");
    client.clearWakeup();
    client.processIncomingMessages();
    const uint64_t endedBefore = client.endedPipeCount();

    server.close();
    ASSERT_TRUE(readableWithin(client.wakeupFd(), 5000));
    EXPECT_TRUE(eventually([&] { return client.endedPipeCount() == endedBefore + 1; }));
}

TEST_F(WakeupFdTest, APeerProcessKilledMidConnectionWakesTheServer)
{
    // A pair server takes one peer at a time: a server of its own, which the fixture's client
    // does not hold.
    const std::string loneAddress = uniqueAddress("wakek");
    IPCSocket lone{nullptr, loneAddress, IPCSocketRole::PairServer};
    ASSERT_TRUE(lone.open().ok());
    const int fd = lone.wakeupFd();
    auto peer = startPeer({"pair-client", "--address", uniqueAddress("wakep"), "--dial", loneAddress, "--send", "hi={}",
                           "--expect", "1", "--seconds", "30"});
    ASSERT_TRUE(readableWithin(fd, 10000)) << peer->output();
    lone.clearWakeup();
    lone.processIncomingMessages();
    const uint64_t endedBefore = lone.endedPipeCount();

    peer.reset();  // SIGKILL
    ASSERT_TRUE(readableWithin(fd, 5000));
    EXPECT_TRUE(eventually([&] { return lone.endedPipeCount() > endedBefore; }));
}

// A full round of the listener health check probes every listener: a connection that comes and
// goes without a word is no work for the owner, so an idle owner sleeps through it.
TEST_F(WakeupFdTest, AHealthCheckProbeOfTheListenerWakesNobody)
{
    const int fd = server.wakeupFd();
    ASSERT_FALSE(readableWithin(fd, 50));
    // Three rounds mean at least three probe connections that come and go without sending
    // anything.
    for (int round = 0; round < 3; ++round)
        runListenerHealthCheckRound();
    EXPECT_FALSE(readableWithin(fd, 300));
    EXPECT_GE(server.endedPipeCount(), 3u) << "the probes' connections did end";
}

namespace {

// Answers every request with "<type>Rsp" to its sender. socket must be set before the server
// opens.
class Answerer : public IIPCSocketMessageHandler {
public:
    IPCSocket* socket = nullptr;
    ErrorCode onMessage(const IPCMessageData& message) override
    {
        return socket->send(message.messageType + "Rsp", message.IPCSocketAddress, nullptr);
    }
};

}  // namespace

// The request/reply server: a request wakes its owner, and so does a requester that leaves, by
// then recorded through the ended-connection handler (an owner woken earlier would find nothing
// and sleep on).
TEST(WakeupFdReplyServerTest, ARequestAndALeavingRequesterWakeTheOwnerWithTheEndRecorded)
{
    TestSupport::TestEnvironment environment;
    LogCapture log;
    Answerer answerer;
    const std::string serverAddress = uniqueAddress("wakerep");
    // Before the server, which reports into them until it goes.
    std::mutex endedMutex;
    std::vector<uint32_t> ended;
    IPCSocket server{&answerer, serverAddress, IPCSocketRole::ReplyServer};
    answerer.socket = &server;
    // The mutex guards the list because the test reads it on its own thread.
    server.setPipeRemovedHandler([&](uint32_t pipe) {
        std::lock_guard<std::mutex> lock(endedMutex);
        ended.push_back(pipe);
    });
    ASSERT_TRUE(server.open().ok());
    const int fd = server.wakeupFd();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readableWithin(fd, 50)) << "nothing has arrived";

    Collector replies;
    IPCSocket requester{&replies, uniqueAddress("wakereq"), IPCSocketRole::RequestClient};
    ASSERT_TRUE(requester.open().ok());
    ASSERT_TRUE(requester.dial(serverAddress).ok());
    requester.setReceiveTimeout(15000);
    // sendRequest blocks until its reply comes, so it runs on another thread while this one polls
    // the server.
    auto answered = std::async(std::launch::async, [&] { return requester.sendRequest("ping", "", nullptr); });

    ASSERT_TRUE(readableWithin(fd, 10000));
    server.clearWakeup();
    server.processIncomingMessages();
    ASSERT_TRUE(answered.get().ok());
    ASSERT_EQ(replies.types, std::vector<std::string>{"pingRsp"});
    EXPECT_FALSE(readableWithin(fd, 0)) << "taken and answered";
    // The pipe that carried the request, which must appear in ended once the requester leaves.
    const uint32_t pipe = server.lastPipeId();

    requester.close();
    ASSERT_TRUE(readableWithin(fd, 10000)) << "a requester that leaves wakes the owner too";
    // The lock is held until the test ends.
    std::lock_guard<std::mutex> lock(endedMutex);
    EXPECT_NE(std::find(ended.begin(), ended.end(), pipe), ended.end()) << "recorded before the wake-up";
}
