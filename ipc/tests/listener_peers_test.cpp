// What the owner of a listening socket learns of its peers and does with them: each connection
// taken on with its peer's process, a wake-up when one comes (where asked for), ending one,
// and refusing a process for a while.

#include "IpcTestSupport.h"

#include "ipc/IPCSocket.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::IpcTest;

namespace {

bool readableWithin(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN);
}

}  // namespace

TEST(ListenerPeersTest, AConnectedPeerIsListedWithItsProcessAndCanBeEndedAndRefusedForAWhile)
{
    TestSupport::TestEnvironment environment;
    LogCapture log;
    const std::string address = uniqueAddress("peers");
    IPCSocket server{nullptr, address, IPCSocketRole::PairServer};
    server.setWakeupOnNewPeers(true);
    ASSERT_TRUE(server.open().ok());
    const int fd = server.wakeupFd();
    ASSERT_FALSE(readableWithin(fd, 50));

    // A peer that says nothing, and dials again whenever its connection ends.
    auto peer = startPeer({"pair-client", "--address", uniqueAddress("peersc"), "--dial", address, "--connections", "1",
                           "--seconds", "60"});
    ASSERT_TRUE(readableWithin(fd, 10000)) << "a new peer wakes the owner without a word" << peer->output();
    server.clearWakeup();
    std::vector<NNSocket::PeerConnection> peers = server.peerConnections();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].peerPid, static_cast<uint64_t>(peer->pid()));
    const uint32_t first = peers[0].pipe;

    server.refuseProcessUntil(peers[0].peerPid, std::chrono::steady_clock::now() + std::chrono::hours(1));
    server.closePeerConnection(first);
    ASSERT_TRUE(peer->waitFor("ENDED")) << peer->output();
    ASSERT_TRUE(
        eventually([&] { return log.contains("with process " + std::to_string(peer->pid()) + " for a while"); }, 10000))
        << log.text();
    EXPECT_TRUE(eventually([&] { return server.peerConnections().empty(); })) << "its new connections are refused";

    server.refuseProcessUntil(peers[0].peerPid, std::chrono::steady_clock::now());
    ASSERT_TRUE(eventually([&] { return server.peerConnections().size() == 1; }, 10000)) << log.text();
    EXPECT_NE(server.peerConnections()[0].pipe, first);
    EXPECT_EQ(server.peerConnections()[0].peerPid, static_cast<uint64_t>(peer->pid()));
}

TEST(ListenerPeersTest, ANewPeerWakesNoOwnerThatDidNotAskForIt)
{
    TestSupport::TestEnvironment environment;
    const std::string address = uniqueAddress("peersq");
    IPCSocket server{nullptr, address, IPCSocketRole::PairServer};
    ASSERT_TRUE(server.open().ok());
    const int fd = server.wakeupFd();
    auto peer = startPeer({"pair-client", "--address", uniqueAddress("peersqc"), "--dial", address, "--connections",
                           "1", "--seconds", "60"});
    ASSERT_TRUE(eventually([&] { return server.peerConnections().size() == 1; }, 10000)) << peer->output();
    EXPECT_FALSE(readableWithin(fd, 200));
}

// A listener whose peers have all gone drops what waits to go out when it closes, however long
// the close would wait for a reader: whether the peer went before the close or while it waited
// (a host killed with answers owed to it). The wait is bounded here only so that a fault
// shows as a failure rather than a hang.
TEST(ListenerPeersTest, ClosingDropsAtOnceWhatWaitsForPeersThatHaveAllGone)
{
    TestSupport::TestEnvironment environment;
    LogCapture log;
    constexpr auto kLongWait = std::chrono::seconds(60);
    for (const bool goneBeforeClose : {true, false}) {
        SCOPED_TRACE(goneBeforeClose ? "the peer went before the close" : "the peer went while the close waited");
        const std::string address = uniqueAddress("gone");
        IPCSocket server{nullptr, address, IPCSocketRole::PairServer};
        ASSERT_TRUE(server.open().ok());
        auto peer = startPeer({"pair-client", "--address", uniqueAddress("gonec"), "--dial", address, "--connections",
                               "1", "--seconds", "60"});
        ASSERT_TRUE(peer->waitFor("CONNECTED")) << peer->output();
        ASSERT_TRUE(eventually([&] { return server.peerConnections().size() == 1; }));
        const auto started = std::chrono::steady_clock::now();
        if (goneBeforeClose) {
            peer.reset();
            ASSERT_TRUE(eventually([&] { return server.peerConnections().empty(); }));
            // No peer takes it: it waits in nng.
            ASSERT_TRUE(server.send("answer", "", nlohmann::json{{"value", 1}}).ok());
            EXPECT_TRUE(server.close(kLongWait).failed());
        } else {
            // A peer that reads nothing: what it has not taken fills the connection, and the
            // rest waits to go out.
            ::kill(peer->pid(), SIGSTOP);
            const nlohmann::json large = {{"value", std::string(900 * 1024, 'x')}};
            for (int i = 0; i < 4; ++i)
                ASSERT_TRUE(server.send("answer", "", large).ok());
            ErrorCode closed;
            std::thread closer([&] { closed = server.close(kLongWait); });
            peer.reset();
            closer.join();
            EXPECT_TRUE(closed.failed());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, kLongWait / 2);
        EXPECT_TRUE(log.contains(address + ": closed before every message went out")) << log.text();
    }
}
