/*
 * Tests that an IPC socket checks the user id of the process at the other end. A listener drops
 * messages from a peer of another uid, a dialer refuses a listener of another uid, and root gets
 * through only where setAdmitRoot opts in. Peers run as helper processes started by startPeer;
 * those given --uid need root, so those tests skip otherwise. setIpcOwnUidForTesting lets this
 * process pose as uid 4242 so the checks run under any user. Wait loops call
 * processIncomingMessages so the in-process socket handles traffic while the test waits on a peer.
 */
#include "IpcTestSupport.h"

#include "ipc/IPCAddress.h"
#include "ipc/IPCSocket.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::IpcTest;

namespace {

// Uids for peer processes that must differ both from this process and from each other. The first
// is the uid the expected log lines name.
constexpr const char* kOtherUid = "65534";
constexpr const char* kThirdUid = "65533";

// Records the type of every message handed to onMessage. When replyOn is set, it answers each
// message with its type plus "Rsp" to the sender's address, which a request client waits for.
class Recorder : public IIPCSocketMessageHandler {
public:
    std::vector<std::string> types;
    IPCSocket* replyOn = nullptr;
    ErrorCode onMessage(const IPCMessageData& message) override
    {
        types.push_back(message.messageType);
        if (replyOn)
            replyOn->send(message.messageType + "Rsp", message.IPCSocketAddress, nullptr);
        return {};
    }
};

// Polls in 5 ms steps, so 100 gives 20 rounds. The integer division means a value under 5 gives no
// rounds at all.
void pollFor(IPCSocket& socket, int milliseconds)
{
    for (int i = 0; i < milliseconds / 5; ++i) {
        socket.processIncomingMessages();
        sleepMilliseconds(5);
    }
}

class PeerUidTest : public ::testing::Test {
protected:
    // Clearing the uid override before and after each test keeps a test that poses as 4242 from
    // changing the checks in the next one.
    void SetUp() override { setIpcOwnUidForTesting(std::nullopt); }
    void TearDown() override { setIpcOwnUidForTesting(std::nullopt); }
    static bool isRoot() { return ::geteuid() == 0; }

    TestSupport::TestEnvironment environment;
    LogCapture log;
};

struct ListenerCase {
    const char* name;
    IPCSocketRole role;
    bool openFileMode;  // the socket file opened to everybody, so only the uid check stands
};

// The case's name, so that the test's name stays the same from one build to the next.
void PrintTo(const ListenerCase& c, std::ostream* out) { *out << c.name; }

// Runs the same listener test for each ListenerCase given in INSTANTIATE_TEST_SUITE_P below.
class ListenerUidTest : public PeerUidTest, public ::testing::WithParamInterface<ListenerCase> { };

}  // namespace

TEST_P(ListenerUidTest, AProcessOfAnotherUserGetsNoMessageThrough)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to run a peer as another user";
    const ListenerCase& c = GetParam();
    // A ReplyServer is dialled by a request client and the recorder replies on the server; pair
    // servers get a pair client.
    const bool reply = c.role == IPCSocketRole::ReplyServer;
    Recorder recorder;
    const std::string address = uniqueAddress("uid");
    IPCSocket server(&recorder, address, c.role);
    recorder.replyOn = &server;
    ASSERT_TRUE(server.open().ok());
    // 0666 lets every user open the socket file, so its permissions no longer stand in the way and
    // only the uid check can refuse the intruder.
    if (c.openFileMode)
        ::chmod(ipcAddressPath(address).c_str(), 0666);

    const char* mode = reply ? "request-client" : "pair-client";
    // The intruder runs as the other uid and sends one "intruder" message. This test's own waits
    // outlast its 1.5 s timeout and run time.
    auto intruder = startPeer({mode, "--uid", kOtherUid, "--address", uniqueAddress("in"), "--dial", address, "--send",
                               "intruder", "--timeout", "1500", "--seconds", "1.5"});
    ASSERT_TRUE(eventually(
        [&] {
            server.processIncomingMessages();
            return intruder->waitFor("DONE", 1).has_value();
        },
        10000))
        << intruder->output();
    // An extra 100 ms of polling gives a late intruder message time to reach the recorder before
    // the test asserts that none came.
    pollFor(server, 100);
    EXPECT_TRUE(recorder.types.empty());
    if (reply) {
        EXPECT_EQ(intruder->count("FAIL 13"), 1u) << intruder->output();
    }
    if (c.openFileMode) {
        // The uid refusal log line is required only in open-file mode.
        EXPECT_TRUE(log.contains("with a process of uid 65534")) << log.text();
    }

    // The user's own processes are still served. (The intruder's process may have gone in the
    // middle of a connection handshake, which can stall the listener until the health check
    // re-creates it; a peer that dialled in that window tries again with a new socket.)
    auto friendPeer = startPeer({reply ? "request-retry" : "pair-retry", "--address", uniqueAddress("fr"), "--dial",
                                 address, "--timeout", "1000", "--seconds", "10"});
    ASSERT_TRUE(eventually(
        [&] {
            server.processIncomingMessages();
            return friendPeer->waitFor("SERVED ", 1).has_value();
        },
        12000))
        << friendPeer->output();
    EXPECT_FALSE(recorder.types.empty());
    // Every recorded type must be the friend's, so a single "intruder" entry from the first peer
    // fails the test.
    for (const std::string& type : recorder.types)
        EXPECT_EQ(type, reply ? "ping" : "hello");
}

// Four cases cover both server roles, each with the default and the world-opened socket file. The
// lambda turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Roles, ListenerUidTest,
                         ::testing::Values(ListenerCase{"PairServer", IPCSocketRole::PairServer, false},
                                           ListenerCase{"PairServerOpenMode", IPCSocketRole::PairServer, true},
                                           ListenerCase{"ReplyServer", IPCSocketRole::ReplyServer, false},
                                           ListenerCase{"ReplyServerOpenMode", IPCSocketRole::ReplyServer, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PeerUidTest, ADialerOfAnotherUserSendsNothingToAListenerOfAThirdUser)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to run a peer as another user";
    // A listener squatting an address, run by a third user.
    const std::string address = uniqueAddress("squat");
    // Neither the squatting listener nor the dialer runs as this process's user, and their uids
    // differ from each other, so the dialer's own check is what stops the "signin" message.
    auto squatter = startPeer(
        {"pair-server", "--uid", kThirdUid, "--address", address, "--chmod", "1", "--seconds", "3"});
    ASSERT_TRUE(squatter->waitFor("READY")) << squatter->output();
    auto dialer = startPeer({"pair-client", "--uid", kOtherUid, "--address", uniqueAddress("d"), "--dial", address,
                             "--send", "signin", "--seconds", "1.5"});
    ASSERT_TRUE(dialer->waitFor("DONE")) << dialer->output();
    // The dialer must log its refusal once and end with "DONE 0 13", and the squatter must see no
    // MSG line at all.
    EXPECT_EQ(dialer->count("refusing a connection"), 1u) << dialer->output();
    EXPECT_EQ(dialer->count("DONE 0 13"), 1u) << dialer->output();
    ASSERT_TRUE(squatter->waitFor("DONE"));
    EXPECT_EQ(squatter->count("MSG"), 0u) << squatter->output();
}

TEST_F(PeerUidTest, ARootDialerTalksToAListenerOfAnyUserThatAdmitsRoot)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to run a peer as another user";
    const std::string address = uniqueAddress("user");
    // The listener runs as the other uid with --admit-root and expects one message. This process
    // keeps its real root uid here, since SetUp cleared the override.
    auto server = startPeer({"pair-server", "--uid", kOtherUid, "--admit-root", "1", "--address", address, "--seconds",
                             "5", "--expect", "1"});
    ASSERT_TRUE(server->waitFor("READY")) << server->output();
    IPCSocket client(nullptr, uniqueAddress("root"), IPCSocketRole::PairClient);
    ASSERT_TRUE(client.open().ok());
    ASSERT_TRUE(client.dial(address).ok());
    ASSERT_TRUE(client.send("fromRoot", address, nullptr).ok());
    EXPECT_TRUE(server->waitFor("MSG fromRoot")) << server->output();
}

// The checks themselves, with the process taken for another user: runs as any user.
TEST_F(PeerUidTest, ListenerRefusesPeersWhoseUidIsNotTheOwnOne)
{
    // Only this process poses as 4242. The peer runs under the real euid, so its uid differs and
    // the refusal log names that real euid.
    setIpcOwnUidForTesting(4242);
    Recorder recorder;
    const std::string address = uniqueAddress("inj");
    IPCSocket server(&recorder, address, IPCSocketRole::PairServer);
    ASSERT_TRUE(server.open().ok());
    auto peer = startPeer(
        {"pair-client", "--address", uniqueAddress("c"), "--dial", address, "--send", "hello", "--seconds", "1"});
    ASSERT_TRUE(eventually([&] {
        server.processIncomingMessages();
        return peer->waitFor("DONE", 1).has_value();
    }));
    pollFor(server, 100);
    EXPECT_TRUE(recorder.types.empty());
    EXPECT_TRUE(log.contains("with a process of uid " + std::to_string(::geteuid()))) << log.text();
}

TEST_F(PeerUidTest, RootIsAdmittedOnlyWhereTheSocketOptsIn)
{
    if (!isRoot())
        GTEST_SKIP() << "the peer must run as root";
    setIpcOwnUidForTesting(4242);  // this process now stands for an ordinary user
    // The same peer, running as root, dials both times. One message must get through with
    // admitRoot set, and none without it.
    for (bool admitRoot : {false, true}) {
        SCOPED_TRACE(admitRoot);
        Recorder recorder;
        const std::string address = uniqueAddress("optin");
        IPCSocket server(&recorder, address, IPCSocketRole::PairServer);
        server.setAdmitRoot(admitRoot);
        ASSERT_TRUE(server.open().ok());
        auto peer = startPeer({"pair-client", "--address", uniqueAddress("c"), "--dial", address, "--send", "installer",
                               "--seconds", "1"});
        ASSERT_TRUE(eventually([&] {
            server.processIncomingMessages();
            return peer->waitFor("DONE", 1).has_value();
        }));
        pollFor(server, 100);
        EXPECT_EQ(recorder.types.size(), admitRoot ? 1u : 0u);
    }
}

TEST_F(PeerUidTest, DialerOfAnOrdinaryUserRefusesAListenerOfAnother)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to run the listener as another user";
    const std::string address = uniqueAddress("other");
    auto server = startPeer({"pair-server", "--uid", kOtherUid, "--address", address, "--seconds", "2"});
    ASSERT_TRUE(server->waitFor("READY")) << server->output();
    // The override is set only after the listener is READY and applies to this process alone, so
    // the client now acts as 4242 facing a listener of 65534.
    setIpcOwnUidForTesting(4242);
    {
        IPCSocket client(nullptr, uniqueAddress("d"), IPCSocketRole::PairClient);
        ASSERT_TRUE(client.open().ok());
        ASSERT_TRUE(client.dial(address).ok());
        ASSERT_TRUE(client.send("secret", address, nullptr).ok());
        // dial and send still report success, and the refusal surfaces only as an IpcFailure from
        // close.
        EXPECT_TRUE(client.close().is(ZelkErrorCode::IpcFailure));
    }
    EXPECT_TRUE(log.contains("with a process of uid 65534")) << log.text();
    ASSERT_TRUE(server->waitFor("DONE"));
    // The listener must have received nothing, so "secret" never crossed the connection.
    EXPECT_EQ(server->count("MSG"), 0u) << server->output();
}
