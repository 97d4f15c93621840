// Many host objects coming and going at once, the engine and the hosts sharing two processors:
// the engine notices every one that goes, keeps serving new ones and ends once all have gone.

#include "BundleHost.h"
#include "E2eSystem.h"

#include <sched.h>

#include <set>
#include <thread>

namespace Tarvoline::Zelk::E2e {

using namespace Tarvoline::Zelk::TestSupport;

namespace {

constexpr int kHosts = 4;
constexpr int kCyclesPerHost = 60;

// The distinct senderIDs of the lines "<prefix><senderID>".
std::set<std::string> sendersAfter(const std::string& text, const std::string& prefix)
{
    std::set<std::string> senders;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + prefix.size())) {
        const size_t start = at + prefix.size();
        senders.insert(text.substr(start, text.find('\n', start) - start));
    }
    return senders;
}

int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The test and every process it starts (the hosts, and the engine the first host launches) on
// two processors at most: the pipe notices of nng then come while its other threads are busy.
void keepToTwoProcessors()
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    ::sched_setaffinity(0, sizeof two, &two);
}

class ClientSoakE2eTest : public E2eTest {
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        if (IsSkipped())
            return;
        ::sched_getaffinity(0, sizeof savedAffinity_, &savedAffinity_);
        keepToTwoProcessors();
        writeEngineFiles();
    }

    void TearDown() override
    {
        InstalledEngine::stopRunning();
        ::sched_setaffinity(0, sizeof savedAffinity_, &savedAffinity_);
        E2eTest::TearDown();
    }

    std::string engineLog() const { return logMessages(readFileText(engineLogPath(env_))); }

    cpu_set_t savedAffinity_{};
};

// One host's cycles: create, openTAM, terminate, release; the failures, described.
std::string runCycles(TestHost& host, int cycles)
{
    std::string failures;
    for (int i = 0; i < cycles; ++i) {
        const nlohmann::json created = host.command("create", 60000);
        if (!created.is_object() || !created["object"].is_number()) {
            failures += "cycle " + std::to_string(i) + ": create gave " + created.dump() + "\n";
            continue;
        }
        const std::string id = created["object"].dump();
        for (const char* step : {"openTAM ", "terminate ", "release "}) {
            const nlohmann::json answer = host.command(step + id, 60000);
            if (!answer.is_object() || answer.value("result", -99) != 0)
                failures += "cycle " + std::to_string(i) + ": " + step + id + " gave " + answer.dump() + "\n";
        }
    }
    return failures;
}

}  // namespace

TEST_F(ClientSoakE2eTest, EveryDisconnectNoticedUnderContention)
{
    InstalledEngine installed(engineBinaryPath());
    std::vector<std::unique_ptr<TestHost>> hosts;
    for (int i = 0; i < kHosts; ++i) {
        hosts.push_back(std::make_unique<TestHost>());
        hosts.back()->loadClientService();
    }
    // The first object launches the engine; the others then find it running.
    const nlohmann::json first = hosts[0]->command("create", 60000);
    ASSERT_TRUE(first.is_object() && first["object"].is_number()) << first.dump();
    ASSERT_EQ(hosts[0]->command("release " + first["object"].dump()).value("result", -99), 0);

    std::vector<std::string> failures(kHosts);
    std::vector<std::thread> threads;
    for (int i = 0; i < kHosts; ++i)
        threads.emplace_back([&, i] { failures[i] = runCycles(*hosts[i], kCyclesPerHost); });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kHosts; ++i)
        EXPECT_EQ(failures[i], "") << "host " << i;

    // Every object registered once (a connect sent again over the same connection names the
    // same sender) and every one of them left.
    const size_t objects = kHosts * kCyclesPerHost + 1;
    std::string log;
    std::set<std::string> left;
    EXPECT_TRUE(waitUntil(
        [&] {
            log = engineLog();
            left = sendersAfter(log, "Client disconnect received: ");
            return left.size() >= objects;
        },
        60000))
        << left.size() << " of " << objects << " disconnects noticed";
    EXPECT_EQ(sendersAfter(log, "Client connected: Host1.2 [").size(), objects);
    EXPECT_EQ(left, [&] {
        std::set<std::string> connected;
        for (const std::string& sender : sendersAfter(log, "Client connected: Host1.2 ["))
            connected.insert(sender.substr(0, sender.size() - 1));
        return connected;
    }());
    EXPECT_EQ(countOf(log, "clients are registered already"), 0);

    // A new host is still served, and once it has gone too the engine ends by itself.
    ASSERT_NE(InstalledEngine::runningPid(), 0);
    TestHost late;
    late.loadClientService();
    const nlohmann::json created = late.command("create", 60000);
    ASSERT_TRUE(created.is_object() && created["object"].is_number()) << created.dump();
    EXPECT_TRUE(
        waitUntil([&] { return sendersAfter(engineLog(), "Client connected: ").size() == objects + 1; }, 20000));
    EXPECT_EQ(late.command("release " + created["object"].dump()).value("result", -99), 0);
    EXPECT_TRUE(
        waitUntil([&] { return sendersAfter(engineLog(), "Client disconnect received: ").size() == objects + 1; },
                  20000));
    EXPECT_TRUE(waitUntil([&] { return InstalledEngine::runningPid() == 0; }, 60000)) << "the idle engine did not end";
    EXPECT_NE(engineLog().find("No clients or GUI connected - will exit in 10s"), std::string::npos);
}

}  // namespace Tarvoline::Zelk::E2e
