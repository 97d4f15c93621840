// The client service's objects and its engine connection in the test's own process, against
// the real engine program (and, for a failed start, a stand-in that dies while starting).

#include "BundleTestHosts.h"
#include "EngineProcess.h"
#include "ZelkClientService.h"
#include "ZelkServiceConnection.h"
#include "bundles/BundleClientIdentity.h"
#include "bundles/BundleLog.h"
#include "bundles/HostBoundary.h"
#include "foundation/ApplicationLauncher.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::BundleTests;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

// A host's client information; each getter can be made to throw.
class ClientInfo : public IClientInfo {
public:
    enum class Throws { Nothing, Name, Level };

    explicit ClientInfo(Throws throws = Throws::Nothing, int32_t level = 7) : throws_(throws), level_(level) { }

    int32_t queryInterface(const uint8_t*, void** out) override
    {
        if (out)
            *out = nullptr;
        return kResultNoInterface;
    }
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    const char* getApplicationName() override
    {
        if (throws_ == Throws::Name)
            throw std::runtime_error("no name today");
        return "Host";
    }
    const char* getApplicationVersion() override { return "1.2"; }
    int32_t getMinimumZelkVersion() override
    {
        if (throws_ == Throws::Level)
            throw std::bad_alloc();
        return level_;
    }
    bool allowsMultipleInstances() override { return false; }

private:
    Throws throws_;
    int32_t level_;
};

// A host context whose query throws something that is no std::exception.
class ThrowingHostContext : public IBaseInterface {
public:
    int32_t queryInterface(const uint8_t*, void**) override { throw 42; }
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
};

int countOf(const std::vector<HostRecord>& records, const std::string& text, std::thread::id thread = {})
{
    return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const HostRecord& record) {
        return record.text == text && (thread == std::thread::id() || record.thread == thread);
    }));
}

bool startsWithAny(const std::vector<HostRecord>& records, const std::string& prefix)
{
    return std::any_of(records.begin(), records.end(),
                       [&](const HostRecord& record) { return record.text.rfind(prefix, 0) == 0; });
}

class ClientServiceTest : public ::testing::Test {
protected:
    // The real engine, running before the bundle looks for it.
    void startEngine()
    {
        boost::filesystem::create_directories(engineAppFolder(env_));
        ASSERT_TRUE(writeFileText(engineAppFolder(env_) + "/nointernet", ""));
        engine_ = std::make_unique<EngineProcess>(env_);
        ASSERT_TRUE(engine_->waitUntilRunning());
    }

    // Where the launcher starts the engine from: the engine program, or a stand-in.
    static void installEngineProgram(const std::string& program = engineBinaryPath())
    {
        const std::string path = licenseEnginePath();
        boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
        boost::filesystem::create_symlink(program, path);
    }

    void TearDown() override
    {
        if (engine_) {
            engine_->signal(SIGTERM);
            engine_->waitExit(20s);
        }
    }

    TestEnvironment env_;
    std::unique_ptr<EngineProcess> engine_;
};

}  // namespace

// Nothing a host call throws reaches the host: it gets the call's failure value and the log
// gets the reason.
TEST(HostBoundaryTest, AnExceptionBecomesTheFailureValueAndALogRecord)
{
    TestEnvironment env;
    RecordingHost host;
    BundleLogRegistration registration = registerBundleLog(BundleLogKind::ClientService, &host, "Host1.2");
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        std::string logged;
    } cases[] = {
        {"returns", [] { return 0; }, 0, ""},
        {"std::exception", []() -> int { throw std::runtime_error("went wrong"); }, 1, "ERROR: openTAM: went wrong"},
        {"out of memory", []() -> int { throw std::bad_alloc(); }, 1, "ERROR: openTAM: std::bad_alloc"},
        {"anything else", []() -> int { throw 7; }, 1, "ERROR: openTAM: unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = host.taken().size();
        EXPECT_EQ(guardHostCall("openTAM", 1, c.call), c.result);
        const std::vector<HostRecord> records = host.taken();
        if (c.logged.empty()) {
            EXPECT_EQ(records.size(), before);
        } else {
            ASSERT_EQ(records.size(), before + 1);
            EXPECT_EQ(records.back().text, c.logged);
            EXPECT_EQ(records.back().level, kHostLogError);
        }
    }
    unregisterBundleLog(registration);
}

// Host objects that throw into the factory get no object, and leave no log registration, no
// file and no engine behind.
TEST_F(ClientServiceTest, AHostThatThrowsBeforeConnectingGetsNoObject)
{
    installEngineProgram();
    struct Case {
        const char* name;
        bool throwingContext;
        ClientInfo::Throws throws;
    } cases[] = {
        {"client information", false, ClientInfo::Throws::Name},
        {"host context", true, ClientInfo::Throws::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost recording;
        ThrowingHostContext throwing;
        ClientInfo info(c.throws);
        IBaseInterface* context = c.throwingContext ? static_cast<IBaseInterface*>(&throwing) : &recording;
        EXPECT_EQ(createZelkClientService(context, &info), nullptr);
        EXPECT_EQ(bundleLogRegistrationCount(), 0);
        EXPECT_EQ(spdlog::get(kBundleLoggerName), nullptr);
        std::string suffix;
        EXPECT_FALSE(ApplicationLauncher().isLicenseEngineRunning(suffix));
    }
    EXPECT_FALSE(boost::filesystem::exists(env_.makerFolder() + "/Rirovivoza Vadedar/Logs/Clients"));
}

// The level query throws once the object is connected: the host hears why, the object is
// disconnected and its log unregistered.
TEST_F(ClientServiceTest, AHostThatThrowsAfterConnectingGetsNoObjectAndTheReason)
{
    startEngine();
    RecordingHost host;
    ClientInfo info(ClientInfo::Throws::Level);
    EXPECT_EQ(createZelkClientService(&host, &info), nullptr);
    const std::vector<HostRecord> records = host.taken();
    EXPECT_EQ(countOf(records, "ERROR: creating the client service: std::bad_alloc"), 1);
    EXPECT_TRUE(startsWithAny(records, "Client ipc:///tmp/Host1.2.lic."));
    EXPECT_EQ(bundleLogRegistrationCount(), 0);
}

// An engine that dies while it starts (after the launcher stopped waiting for it) ends the
// wait: the start failed.
TEST_F(ClientServiceTest, AnEngineThatDiesWhileStartingEndsTheWait)
{
    const std::string program = env_.home() + "/dying-engine";
    ASSERT_TRUE(writeFileText(program, "#!/bin/sh\nsleep 3\nexit 1\n"));
    boost::filesystem::permissions(program, boost::filesystem::owner_all);
    installEngineProgram(program);
    RecordingHost host;
    BundleLogRegistration registration = registerBundleLog(BundleLogKind::ClientService, &host, "Host1.2");
    ZelkServiceConnection connection(false);
    const ErrorCode result = connection.connectToEngine("ipc:///tmp/dying-engine-test");
    unregisterBundleLog(registration);
    EXPECT_EQ(result.code, makeZelkError(ZelkErrorCode::StartLicenseEngineFailed).code) << result.toString();
    EXPECT_EQ(countOf(host.taken(), "Dudever Aduriz isn't running. Launching"), 1);
    EXPECT_FALSE(connection.hasRequestChannel());
}

// Replies reach the thread that sent the request: the keep-alive thread's pings and the host
// thread's requests share the request channel without taking each other's answers.
TEST_F(ClientServiceTest, KeepAlivePingsAndHostRequestsEachGetTheirOwnReplies)
{
    startEngine();
    RecordingHost host;
    BundleLogRegistration registration = registerBundleLog(BundleLogKind::ClientService, &host, "Host1.2");
    auto connection = std::make_shared<ZelkServiceConnection>(false);
    connection->setKeepAlivePeriod(1ms);
    // An address of this object's own, made as the client service makes it: the engine listens
    // there for the client, and a fixed one would be taken by a copy of this test running at the
    // same time (or by another tree's).
    const BundleClientIdentity identity("Host", "1.2", false, "lic",
                                        [&](const std::string& name) { return connection->clientAddress(name); });
    ASSERT_TRUE(identity.valid);
    const std::string& senderId = identity.senderID;
    ASSERT_TRUE(connection->connectToEngine(senderId).ok());
    ASSERT_TRUE(connection->connect({"Host1.2", senderId, "Host", "1.2"}).ok());
    constexpr int kRequests = 20;
    for (int i = 0; i < kRequests; ++i)
        ASSERT_TRUE(connection->sendShowMinimumVersionWarning(senderId).ok());
    const std::string pingAnswer = "ping response received in " + senderId + ": from zelk service";
    ASSERT_TRUE(EngineProcess::waitFor([&] { return countOf(host.taken(), pingAnswer) >= 3; }, 20s));
    connection->disconnect(senderId);
    unregisterBundleLog(registration);

    const std::vector<HostRecord> records = host.taken();
    const std::thread::id self = std::this_thread::get_id();
    EXPECT_EQ(countOf(records, "Got show minimum version warning response", self), kRequests);
    EXPECT_EQ(countOf(records, "Got show minimum version warning response"), kRequests);
    // The first answer came during connectToEngine; every later one on the keep-alive thread.
    EXPECT_EQ(countOf(records, pingAnswer, self), 1);
    EXPECT_TRUE(connection->isPingAnswered());
    EXPECT_FALSE(connection->isConnected());
}

// A component-object host that answers each query for its log context with a new tear-off: the
// object logs its whole life (connect, the keep-alive thread's pings, disconnect) into the one
// it was handed, and lets it go when it terminates.
TEST_F(ClientServiceTest, ATearOffHostContextServesTheObjectsWholeLife)
{
    startEngine();
    TearOffHost host;
    ClientInfo info;
    IZelkClientService* object = createZelkClientService(&host, &info);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(host.live.load(), 1);
    EXPECT_TRUE(startsWithAny(host.records.taken(), "Initialising client Host1.2"));
    EXPECT_EQ(object->terminate(), 0);
    EXPECT_EQ(host.live.load(), 0);
    object->release();
    EXPECT_TRUE(startsWithAny(host.records.taken(), "Disconnecting client Host1.2"));
    EXPECT_EQ(bundleLogRegistrationCount(), 0);
}
