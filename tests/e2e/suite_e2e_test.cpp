// Several host applications at once, each with both bundles, against one engine: requests and
// broadcasts reach only the host they belong to, a host that dies with requests in flight is
// dropped by the engine, and the others go on as if nothing had happened.

#include "BundleHost.h"
#include "E2eSystem.h"

#include <boost/filesystem.hpp>

#include <csignal>
#include <regex>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::E2e;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

constexpr char kVersionAnswer[] = R"({"minor":{"version":"1.0.1","more-info-link":"L"}})";

// A host process with both bundles loaded and one object of each, made under its own name.
struct SuiteHost {
    explicit SuiteHost(const std::string& name) : name(name)
    {
        host.loadClientService();
        host.loadRuntimeService();
        const nlohmann::json client = host.command("create name=" + name, 60000);
        EXPECT_TRUE(client.value("object", nlohmann::json()).is_number()) << name << " " << client.dump();
        clientObject = client.value("object", nlohmann::json()).dump();
        const nlohmann::json runtime = host.command("rt_create name=" + name, 60000);
        EXPECT_TRUE(runtime.value("object", nlohmann::json()).is_number()) << name << " " << runtime.dump();
        runtimeObject = runtime.value("object", nlohmann::json()).dump();
    }

    // Sends a runtime request ("rt_version", "rt_profile", ...) on the host's object; it must be
    // taken at once.
    void request(const std::string& command, const std::string& arguments = "")
    {
        const nlohmann::json answer = host.command(command + " " + runtimeObject + " " + arguments);
        EXPECT_EQ(answer.value("result", -99), 0) << name << " " << command << " " << answer.dump();
    }

    // Its callbacks of one kind so far.
    std::vector<nlohmann::json> callbacksOf(const std::string& kind)
    {
        std::vector<nlohmann::json> found;
        for (const nlohmann::json& callback : host.callbacks())
            if (callback.value("kind", "") == kind)
                found.push_back(callback);
        return found;
    }

    // Waits until count callbacks of the kind have arrived; whether they did.
    bool waitFor(const std::string& kind, size_t count, int timeoutMs = 30000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (callbacksOf(kind).size() < count) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // Reads what the host printed meanwhile.
            host.waitForCallbacks(host.callbacks().size() + 1, 100);
        }
        return true;
    }

    // Terminates both objects as a host does before it quits.
    void terminate()
    {
        EXPECT_EQ(host.command("rt_terminate " + runtimeObject).value("result", -99), 0) << name;
        EXPECT_EQ(host.command("terminate " + clientObject).value("result", -99), 0) << name;
    }

    std::string name;
    TestHost host;
    std::string clientObject;
    std::string runtimeObject;
};

class SuiteE2eTest : public E2eTest {
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        if (IsSkipped())
            return;
        writeEngineFiles({{"exitPeriodKeepAlive", 1}});
    }

    void TearDown() override
    {
        if (fake_)
            fake_->release();
        InstalledEngine::stopRunning();
        E2eTest::TearDown();
    }

    // The senderIDs the engine registered for a host name, of one kind ("lic" or "rt").
    std::vector<std::string> senderIds(const std::string& name, const std::string& kind)
    {
        const std::regex pattern("Client connected: " + name + R"(1\.2 \[(ipc:///tmp/)" + name + R"(1\.2\.)" + kind +
                                 R"(\.[0-9A-F]{32}[^\]]*)\])");
        std::vector<std::string> found;
        const std::string log = engine().logText();
        for (std::sregex_iterator it(log.begin(), log.end(), pattern), end; it != end; ++it)
            found.push_back((*it)[1]);
        return found;
    }
};

}  // namespace

TEST_F(SuiteE2eTest, TwoHostsWithBothBundlesEachAreServedApart)
{
    ASSERT_TRUE(fake_->addFaults({{{"match", "GET /version/"}, {"status", 200}, {"body", kVersionAnswer}}}));
    EngineProcess& engine = startEngine();
    SuiteHost first("HostA");
    SuiteHost second("HostB");
    for (const char* name : {"HostA", "HostB"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(senderIds(name, "lic").size(), 1u) << engine.logText();
        EXPECT_EQ(senderIds(name, "rt").size(), 1u) << engine.logText();
    }

    // Both hosts at once: each gets exactly its own answers.
    first.host.command("rt_burst " + first.runtimeObject + " 2 20", 120000);
    second.host.command("rt_burst " + second.runtimeObject + " 3 20", 120000);
    EXPECT_EQ(first.host.waitForCallbacks(40, 60000).size(), 40u) << engine.logText();
    EXPECT_EQ(second.host.waitForCallbacks(60, 60000).size(), 60u) << engine.logText();
    for (SuiteHost* host : {&first, &second}) {
        SCOPED_TRACE(host->name);
        // Reads on for a while: a stray answer of the other host would have come by then.
        EXPECT_EQ(host->host.waitForCallbacks(61, 2000).size(), host == &first ? 40u : 60u);
        for (const nlohmann::json& callback : host->callbacksOf("version"))
            EXPECT_EQ(callback.value("maintenance", ""), "1.0.1") << callback.dump();
    }

    // A sign-in is told to both.
    signIn();
    for (SuiteHost* host : {&first, &second}) {
        SCOPED_TRACE(host->name);
        ASSERT_TRUE(host->waitFor("session", 1));
        EXPECT_TRUE(host->callbacksOf("session").front().value("loggedIn", false));
        host->request("rt_profile");
        ASSERT_TRUE(host->waitFor("profile", 1)) << engine.logText();
        EXPECT_EQ(host->callbacksOf("profile").front().value("email", ""), "fay.kebach@example.com");
    }

    // Each host writes its own log files.
    std::vector<std::string> clientLogs;
    for (const auto& entry : boost::filesystem::directory_iterator(logFolder() + "/Clients"))
        clientLogs.push_back(entry.path().filename().string());
    std::sort(clientLogs.begin(), clientLogs.end());
    ASSERT_EQ(clientLogs.size(), 2u);
    EXPECT_TRUE(
        std::regex_match(clientLogs[0], std::regex("HostA1\\.2_.*_" + std::to_string(first.host.pid()) + "\\.txt")))
        << clientLogs[0];
    EXPECT_TRUE(
        std::regex_match(clientLogs[1], std::regex("HostB1\\.2_.*_" + std::to_string(second.host.pid()) + "\\.txt")))
        << clientLogs[1];

    // One host leaves; the other is still served, and when it leaves too the engine ends.
    first.terminate();
    const std::vector<std::string> leaving = {senderIds("HostA", "lic").at(0), senderIds("HostA", "rt").at(0)};
    EXPECT_TRUE(first.host.command("quit 0", 2000).is_null());
    EXPECT_EQ(first.host.waitExit(), 0);
    for (const std::string& id : leaving)
        EXPECT_TRUE(engine.waitForLog("Client " + id + " removed.")) << engine.logText();
    second.request("rt_version", "LINUX 1.0.0 last");
    ASSERT_TRUE(second.waitFor("version", 61)) << engine.logText();
    EXPECT_EQ(engine.waitExit(2500ms), -1);
    second.terminate();
    EXPECT_EQ(engine.waitExit(30s), 0) << engine.logText();
    EXPECT_TRUE(inOrder(engine.logText(),
                        {"0 zelk, 0 runtime clients remaining\n", "No clients or GUI connected - will exit in 1s\n"}))
        << engine.logText();
}

TEST_F(SuiteE2eTest, AHostKilledWithRequestsInFlightIsDroppedAndTheOtherGoesOn)
{
    ASSERT_TRUE(fake_->addFaults(
        {{{"match", "GET /version/"}, {"hang", true}, {"status", 200}, {"body", kVersionAnswer}, {"times", 4}},
         {{"match", "GET /version/"}, {"status", 200}, {"body", kVersionAnswer}}}));
    EngineProcess& engine = startEngine();
    auto doomed = std::make_unique<SuiteHost>("HostA");
    SuiteHost survivor("HostB");
    const std::vector<std::string> doomedIds = senderIds("HostA", "lic");
    const std::vector<std::string> doomedRuntimeIds = senderIds("HostA", "rt");
    ASSERT_EQ(doomedIds.size(), 1u) << engine.logText();
    ASSERT_EQ(doomedRuntimeIds.size(), 1u) << engine.logText();

    for (int i = 0; i < 3; ++i)
        doomed->request("rt_version", "LINUX 1.0.0 doomed" + std::to_string(i));
    survivor.request("rt_version", "LINUX 1.0.0 survivor");
    ASSERT_TRUE(waitUntil([&] { return fake_->held() == 4; }, 20000)) << engine.logText();

    ::kill(doomed->host.pid(), SIGKILL);
    EXPECT_EQ(doomed->host.waitExit(), 128 + SIGKILL);
    for (const std::string& id : {doomedIds[0], doomedRuntimeIds[0]}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(engine.waitForLog("Client disconnect received: " + id + "\n")) << engine.logText();
        EXPECT_TRUE(engine.waitForLog("Client " + id + " removed.")) << engine.logText();
    }
    doomed.reset();

    // The answers come: the dead host's are dropped, the other host gets its own.
    ASSERT_TRUE(fake_->release());
    ASSERT_TRUE(survivor.waitFor("version", 1)) << engine.logText();
    EXPECT_EQ(survivor.callbacksOf("version").front().value("maintenance", ""), "1.0.1");
    EXPECT_TRUE(waitUntil(
        [&] {
            return occurrences(engine.logText(), "Client " + doomedRuntimeIds[0] + " disconnected, dropping ") == 3;
        },
        20000))
        << engine.logText();

    // The survivor goes on, and once it has gone too, nothing of the dead host keeps the
    // engine alive.
    survivor.request("rt_version", "LINUX 1.0.0 survivor");
    survivor.request("rt_profile");
    ASSERT_EQ(survivor.host.waitForCallbacks(3).size(), 3u) << engine.logText();
    EXPECT_EQ(survivor.callbacksOf("version").size(), 2u);
    EXPECT_TRUE(engine.running());
    survivor.terminate();
    EXPECT_EQ(engine.waitExit(30s), 0) << engine.logText();
    EXPECT_NE(engine.logText().find("0 zelk, 0 runtime clients remaining\n"), std::string::npos);
}
