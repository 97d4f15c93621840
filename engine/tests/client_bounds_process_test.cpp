// The engine program under careless and hostile peers of its client endpoint (clients that never
// dial their channel, more clients than it takes, connections that end before their handshake)
// and of the desktop application's endpoint (a peer that connects and says nothing).

#include "ClientPeers.h"

#include "foundation/PlatformServices.h"
#include "foundation/Strings.h"
#include "ipc/RuntimePayloads.h"
#include "test-support/ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

constexpr int32_t kRuntimeClient = 1;

bool pathExists(const std::string& address)
{
    struct stat info { };
    return ::lstat(ipcAddressPath(address).c_str(), &info) == 0;
}

// What the process's descriptors are, one "target" line each.
std::string descriptorTargets(pid_t pid)
{
    std::string out;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            char target[256] = {};
            if (entry->d_name[0] != '.' &&
                ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1) > 0)
                out += std::string(target) + "\n";
        }
        ::closedir(dir);
    }
    return out;
}

// The soft open-file limit raised to the hard one for the life of the object (this process
// holds a few hundred peers at once).
class MoreDescriptors {
public:
    MoreDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit raised = saved_;
        raised.rlim_cur = raised.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    ~MoreDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

class ClientBoundsTest : public ::testing::Test {
protected:
    void startEngine(const std::string& settings = kClientsEngineSettings)
    {
        setup = std::make_unique<ClientsEngine>(env, false, "", "3000", settings);
        ASSERT_TRUE(engine().waitUntilRunning()) << engine().logText();
    }
    EngineProcess& engine() { return *setup->engine; }
    void expectOtherHostsServedBesideAStorm(bool dial);

    TestEnvironment env;
    std::unique_ptr<ClientsEngine> setup;
};

}  // namespace

TEST_F(ClientBoundsTest, AClientThatNeverDialsItsChannelIsDroppedAndItsSocketFileRemoved)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());
    ServiceClient silent(engine().pid(), makeClientAddress("T1_1.0.rt."));
    ServiceClient dialling(engine().pid(), makeClientAddress("T1_1.0.rt."));
    for (ServiceClient* client : {&silent, &dialling}) {
        auto answer = client->connect(kRuntimeClient);
        ASSERT_TRUE(answer && answer->connectionSuccesful) << engine().logText();
        EXPECT_TRUE(pathExists(client->address));
    }
    PairPeer channel(dialling.address, dialling.address);
    ASSERT_TRUE(channel.dialed);

    ASSERT_TRUE(
        engine().waitForLog("Runtime client " + silent.address + " did not dial its channel within 10 s; dropping it\n",
                            30s))
        << engine().logText();
    EXPECT_TRUE(engine().waitForLog("Client " + silent.address + " removed. 0 zelk, 1 runtime clients remaining\n"))
        << engine().logText();
    EXPECT_TRUE(EngineProcess::waitFor([&] { return !pathExists(silent.address); })) << "the socket file stays";
    // Nobody listens there any more: a late dial finds nothing.
    PairPeer late(makeClientAddress("late."), silent.address);
    EXPECT_FALSE(late.send("getUsageLoggingConsent").ok() && late.waitFor("getUsageLoggingConsentResponse", 1s));

    // The client that dialled keeps its channel, and it still answers.
    EXPECT_EQ(occurrences(engine().logText(), dialling.address + " did not dial"), 0);
    GetUsageLoggingConsentMessage ask;
    ask.requestID = 3;
    ask.senderID = dialling.address;
    ASSERT_TRUE(channel.send("getUsageLoggingConsent", *GetUsageLoggingConsentMessage::toJson(ask)).ok());
    EXPECT_NE(channel.waitFor("getUsageLoggingConsentResponse"), nullptr) << engine().logText();
}

TEST_F(ClientBoundsTest, AConnectBeyondTheLimitOfClientsIsRefusedUntilOneLeaves)
{
    MoreDescriptors descriptors;
    ASSERT_NO_FATAL_FAILURE(startEngine());
    constexpr int kLimit = 256;
    std::vector<std::unique_ptr<ServiceClient>> clients;
    std::vector<std::unique_ptr<PairPeer>> channels;
    for (int i = 0; i < kLimit; ++i) {
        clients.push_back(std::make_unique<ServiceClient>(engine().pid(), makeClientAddress("T1_1.0.rt.")));
        auto answer = clients.back()->connect(kRuntimeClient);
        ASSERT_TRUE(answer && answer->connectionSuccesful) << i << engine().logText();
        channels.push_back(std::make_unique<PairPeer>(clients.back()->address, clients.back()->address));
    }

    ServiceClient extra(engine().pid(), makeClientAddress("T1_1.0.rt."));
    auto refused = extra.connect(kRuntimeClient);
    ASSERT_TRUE(refused) << engine().logText();
    EXPECT_FALSE(refused->connectionSuccesful);
    EXPECT_TRUE(engine().waitForLog("Refusing client " + extra.address + ": 256 clients are registered already\n"))
        << engine().logText();
    EXPECT_FALSE(pathExists(extra.address)) << "nothing listens for a refused client";

    // One leaves; the next connect is taken.
    const std::string leaving = clients.front()->address;
    channels.front()->close();
    clients.front()->close();
    ASSERT_TRUE(engine().waitForLog("Client " + leaving + " removed.")) << engine().logText();
    auto taken = extra.connect(kRuntimeClient);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->connectionSuccesful) << engine().logText();
}

TEST_F(ClientBoundsTest, TheEngineRaisesItsSoftOpenFileLimitToTheHardLimit)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max <= 1024 || saved.rlim_max == RLIM_INFINITY)
        GTEST_SKIP() << "no finite hard limit above 1024 to raise to";
    rlimit low = saved;
    low.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    startEngine();  // inherits the low soft limit
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_FALSE(HasFatalFailure());

    std::ifstream limits("/proc/" + std::to_string(engine().pid()) + "/limits");
    std::string line;
    std::string found;
    while (std::getline(limits, line))
        if (line.rfind("Max open files", 0) == 0)
            found = line;
    std::istringstream fields(found.substr(std::string("Max open files").size()));
    unsigned long long soft = 0, hard = 0;
    fields >> soft >> hard;
    EXPECT_EQ(hard, static_cast<unsigned long long>(saved.rlim_max)) << found;
    EXPECT_EQ(soft, hard) << found;
}

// Connections to "zelk.service" that end before their handshake, every 50 ms for 10 s, while
// engine-client pings over a new connection each time: the service answers every ping.
TEST_F(ClientBoundsTest, ConnectionsEndingBeforeTheirHandshakeDoNotTakeTheServiceDown)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());
    const std::string service = makeZelkServiceAddress(processIdSuffix(engine().pid()));
    {
        ServiceClient first(engine().pid(), makeClientAddress());
        ASSERT_TRUE(first.request("ping")) << engine().logText();
    }
    EngineProcess::waitFor([] { return false; }, 300ms);

    std::atomic<bool> stop{false};
    std::atomic<int> closes{0};
    std::thread closer([&] {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            connectAndClose(ipcAddressPath(service));
            ++closes;
            std::this_thread::sleep_for(50ms);
        }
        stop = true;
    });
    int pings = 0;
    int answered = 0;
    std::string failures;
    while (!stop) {
        // A ping that waits out its time must leave room for more within the 10 s of closes.
        ChildProcess pinger(std::string(ZELK_BIN_DIR) + "/engine-client",
                            {"--engine-pid", std::to_string(engine().pid()), "--timeout", "4", "ping"});
        ++pings;
        const std::string said = pinger.readLine(15000);
        if (pinger.wait() == 0)
            ++answered;
        else
            failures += said + "\n";
    }
    closer.join();

    EXPECT_GE(closes.load(), 100);
    EXPECT_GE(pings, 2);
    EXPECT_EQ(answered, pings) << failures << engine().logText();
    ServiceClient after(engine().pid(), makeClientAddress());
    EXPECT_TRUE(after.request("ping")) << engine().logText();
    after.close();
    // Letting go of the connections nng kept never costs the engine its instance lock.
    EXPECT_EQ(findInstanceLockHolder(kLicenseEngineBundleId), engine().pid());
    // No listener stopped, so none was replaced and none is left holding descriptors: one
    // listening socket at the path, as before the closes. (A probe that a heavily loaded machine
    // keeps waiting past its time can still have one replaced; never one per close.)
    const std::string path = ipcAddressPath(service);
    auto listening = [&] {
        int count = 0;
        for (const std::string& line : splitString(readFileText("/proc/net/unix"), "\n")) {
            // "Num RefCount Protocol Flags Type St Inode Path": flags 00010000 is a listener.
            const auto fields = splitString(line, " ");
            count += fields.size() >= 8 && fields[3] == "00010000" && fields.back() == path;
        }
        return count;
    };
    EXPECT_TRUE(EngineProcess::waitFor([&] { return listening() <= 2; }, 10s))
        << listening() << " listening sockets at " << path << "\n"
        << descriptorTargets(engine().pid()) << engine().logText();
}

// A process that registers clients in a loop and holds every one, host clients that never dial
// their channel or runtime clients that dial each, has taken every place; hosts of another
// process that connect and leave one after the other are served every time, a runtime client
// of it is answered on its channel, and the storm itself still meets the bound. The storm's
// clients stay until it ends (the silence test is off), so the places are full however long it
// takes to fill them; runtime clients that never dial would not do: the engine drops each at its
// channel deadline, and a storm of them fills the places only where it outruns that.
void ClientBoundsTest::expectOtherHostsServedBesideAStorm(bool dial)
{
    nlohmann::json settings = nlohmann::json::parse(kClientsEngineSettings);
    settings["removeUnresponsiveClients"] = false;
    ASSERT_NO_FATAL_FAILURE(startEngine(settings.dump()));
    // Its time bounds only a storm that never fills the places: it says "full" as soon as it
    // holds them, else its count when the time is up.
    constexpr int kStormSeconds = 240;
    ChildProcess storm(testProgram("connect_storm"),
                       {std::to_string(engine().pid()), std::to_string(kStormSeconds), dial ? "dial" : "host"});
    ASSERT_EQ(storm.readLine((kStormSeconds + 10) * 1000), "full") << engine().logText();

    constexpr int kHosts = 8;
    for (int i = 0; i < kHosts; ++i) {
        SCOPED_TRACE(i);
        ServiceClient host(engine().pid(), makeClientAddress());
        auto answer = host.connect(0);
        ASSERT_TRUE(answer && answer->connectionSuccesful) << engine().logText();
        host.close();
        ASSERT_TRUE(engine().waitForLog("Client " + host.address + " removed.")) << engine().logText();
    }

    ServiceClient runtime(engine().pid(), makeClientAddress("T1_1.0.rt."));
    auto answer = runtime.connect(kRuntimeClient);
    ASSERT_TRUE(answer && answer->connectionSuccesful) << engine().logText();
    PairPeer channel(runtime.address, runtime.address);
    GetUsageLoggingConsentMessage ask;
    ask.requestID = 5;
    ask.senderID = runtime.address;
    ASSERT_TRUE(channel.send("getUsageLoggingConsent", *GetUsageLoggingConsentMessage::toJson(ask)).ok());
    EXPECT_NE(channel.waitFor("getUsageLoggingConsentResponse", 30s), nullptr) << engine().logText();

    storm.kill(SIGTERM);
    const std::string result = storm.readLine(60000);
    EXPECT_EQ(storm.wait(), 0);
    int accepted = 0;
    int refused = 0;
    ASSERT_EQ(std::sscanf(result.c_str(), "accepted %d refused %d", &accepted, &refused), 2) << result;
    EXPECT_GE(accepted, 256) << result;
    EXPECT_GT(refused, 0) << result;
    const std::string log = engine().logText();
    EXPECT_NE(occurrences(log, "clients are registered already\n"), 0);
    EXPECT_NE(occurrences(log, dial ? " places, for a client of another process\n"
                                    : " has not dialled it, for a client of another process\n"),
              0)
        << log;
}

TEST_F(ClientBoundsTest, AConnectStormOfOneProcessDoesNotShutOtherHostsOut)
{
    expectOtherHostsServedBesideAStorm(false);
}

TEST_F(ClientBoundsTest, AConnectStormThatDialsEveryChannelDoesNotShutOtherHostsOut)
{
    expectOtherHostsServedBesideAStorm(true);
}

// A peer of another process that dials the desktop application's endpoint and never says a word
// (its socket dials again whenever its connection ends) beside engine-client's "status", which
// connects there as the desktop application does: the peer's connection is ended a few seconds
// after the engine took it on, and every status is answered.
TEST_F(ClientBoundsTest, ASilentPeerOfTheGuiEndpointDoesNotShutTheDesktopApplicationOut)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());
    // A host keeps the engine running between the statuses.
    ServiceClient host(engine().pid(), makeClientAddress());
    ASSERT_TRUE(host.connect(0)) << engine().logText();
    const std::string gui = makeGuiServiceAddress(processIdSuffix(engine().pid()));
    ChildProcess silent(testProgram("ipc_peer"), {"pair-client", "--address", makeClientAddress("silent."), "--dial",
                                                  gui, "--connections", "1", "--seconds", "300"});
    ASSERT_EQ(silent.readLine(30000), "CONNECTED 1") << engine().logText();

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ChildProcess status(std::string(ZELK_BIN_DIR) + "/engine-client",
                            {"--engine-pid", std::to_string(engine().pid()), "--timeout", "60", "status"});
        const std::string said = status.readLine(90000);
        EXPECT_EQ(status.wait(), 0) << said << "\n" << engine().logText();
        EXPECT_EQ(said.rfind("status: signed out", 0), 0u) << said;
    }
    EXPECT_TRUE(engine().waitForLog("Ending a connection of process " + std::to_string(silent.pid()) +
                                    " to the GUI endpoint: no connect within 5 s; 1 so far\n"))
        << engine().logText();
    bool ended = false;
    for (std::string line; !ended && !(line = silent.readLine(30000)).empty();)
        ended = line.rfind("ENDED ", 0) == 0;
    EXPECT_TRUE(ended) << "the silent peer's connection never ended";
}
