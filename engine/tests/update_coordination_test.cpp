#include "engine/EngineContext.h"
#include "engine/EngineCore.h"

#include "GuiNotifierFakes.h"
#include "foundation/LoopWakeup.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// Holders per module path. Scans from a worker thread wait at a gate the test opens, so a
// check can be kept in flight.
struct FakeScanState {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::vector<std::string>> holders;
    bool gateOpen = true;
    int workerScans = 0;
    std::thread::id testThread = std::this_thread::get_id();
};

class CountingUpdateHelper : public IUpdateHelperNotifier {
public:
    int cancelled = 0;
    void notifyShutdownForInstallationCancelled() override { ++cancelled; }
};

class ShowingGuiNotifier : public RecordingGuiNotifier {
public:
    std::vector<NotificationsState> shown;
    std::vector<GuiLaunchOptions> launches;
    ErrorCode notifyNotificationState(const NotificationsState& state) override
    {
        shown.push_back(state);
        return {};
    }
    ErrorCode launchActivationManagerForNotifications(const GuiLaunchOptions& options) override
    {
        launches.push_back(options);
        return {};
    }
};

class UpdateCoordinationTest : public ::testing::Test {
protected:
    UpdateCoordinationTest()
    {
        EngineContextParts parts;
        parts.httpTransfer = std::make_unique<FakeHttpTransfer>();
        parts.cryptoProvider = &crypto;
        auto scripted = std::make_unique<ScriptedOAuthService>();
        oauth = scripted.get();
        parts.oauthService = std::move(scripted);
        context = std::make_unique<EngineContext>(clock, std::move(parts));
        core = std::make_unique<EngineCore>(*context, updateHelper);
        core->setGuiNotifier(notifier);
        ModuleLockProbe probe;
        probe.scan = [scan = scan](const std::string& path, std::vector<std::string>* names) {
            std::unique_lock<std::mutex> lock(scan->mutex);
            if (std::this_thread::get_id() != scan->testThread) {
                ++scan->workerScans;
                scan->changed.notify_all();
                scan->changed.wait_for(lock, std::chrono::seconds(20), [&] { return scan->gateOpen; });
            }
            auto it = scan->holders.find(path);
            if (it == scan->holders.end() || it->second.empty())
                return false;
            if (names)
                names->insert(names->end(), it->second.begin(), it->second.end());
            return true;
        };
        probe.now = [this] { return now; };
        core->updates().setModuleLockProbe(probe);
    }

    ~UpdateCoordinationTest() override { openGate(); }

    void setHolders(const std::string& path, std::vector<std::string> names)
    {
        std::lock_guard<std::mutex> lock(scan->mutex);
        scan->holders[path] = std::move(names);
    }
    void closeGate()
    {
        std::lock_guard<std::mutex> lock(scan->mutex);
        scan->gateOpen = false;
    }
    void openGate()
    {
        std::lock_guard<std::mutex> lock(scan->mutex);
        scan->gateOpen = true;
        scan->changed.notify_all();
    }
    // Waits until a worker scan has started (it then waits at the closed gate).
    void waitForWorkerScans(int count)
    {
        std::unique_lock<std::mutex> lock(scan->mutex);
        ASSERT_TRUE(scan->changed.wait_for(lock, std::chrono::seconds(10), [&] { return scan->workerScans >= count; }));
    }
    void request(const std::string& module, bool shutdownClients)
    {
        core->onShutdownForInstallationRequested(
            RequestShutdownForInstallationMessage{"Update", module, shutdownClients});
    }
    // One pass of the exit test; the time moves on past the pause between two checks. While a
    // check runs, the pass is followed by the engine loop's sleep: until the check's worker
    // wakes it, at most 100 ms.
    bool pass()
    {
        bool result = core->mayExit([this] { ++done; });
        if (core->updates().moduleLockCheckRunning())
            LoopWakeup::instance().wait({}, std::chrono::milliseconds(100));
        now += std::chrono::milliseconds(600);
        return result;
    }
    // Passes until the count of done notices or cancels changes (bounded).
    void passUntilAnswered()
    {
        const int doneBefore = done;
        const int cancelledBefore = updateHelper.cancelled;
        for (int i = 0; i < 50 && done == doneBefore && updateHelper.cancelled == cancelledBefore; ++i)
            pass();
    }
    void addClient(const std::string& senderID, const std::string& application)
    {
        ClientEntry entry;
        entry.senderID = senderID;
        entry.applicationName = application;
        core->onClientAdded(entry);
    }

    TestEnvironment env;
    ManualClock clock;
    CountingCryptoProvider crypto;
    ScriptedOAuthService* oauth = nullptr;
    std::unique_ptr<EngineContext> context;
    CountingUpdateHelper updateHelper;
    std::shared_ptr<ShowingGuiNotifier> notifier = std::make_shared<ShowingGuiNotifier>();
    std::shared_ptr<FakeScanState> scan = std::make_shared<FakeScanState>();
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::unique_ptr<EngineCore> core;
    int done = 0;
};

}  // namespace

TEST_F(UpdateCoordinationTest, FreeModuleWithoutClientsIsDoneOnTheNextPassOnceAndShowsNothing)
{
    request("/opt/lib/free.so", false);
    EXPECT_TRUE(core->updates().shutdownRequestPending());
    EXPECT_EQ(done, 0);
    int exitRequests = 0;
    core->setExitRequestedCallback([&] { ++exitRequests; });
    pass();
    EXPECT_EQ(done, 1);
    pass();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(exitRequests, 0);
    EXPECT_FALSE(core->updates().shutdownRequestPending());
    EXPECT_TRUE(notifier->shown.empty());
    EXPECT_TRUE(notifier->launches.empty());
}

TEST_F(UpdateCoordinationTest, ClientsOfOneApplicationAreListedOnceAndAGuiIsLaunchedWithoutOne)
{
    addClient("b", "H");
    addClient("a", "H");
    addClient("c", "Other");
    std::ostringstream log;
    auto previous = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    logger->set_pattern("%v");
    spdlog::set_default_logger(logger);
    request("", true);
    spdlog::set_default_logger(previous);
    EXPECT_EQ(log.str(), "Shutdown request for TAM update\nLaunching TAM to show shutdown request for\n  H\n  Other\n");
    ASSERT_EQ(notifier->launches.size(), 1u);
    EXPECT_TRUE(notifier->launches[0].fromLicenseEngine);
    EXPECT_TRUE(notifier->launches[0].showShutdownRequest);
    const ShutdownRequest& shown = core->uiState().uiState().notificationsState.shutdownRequest;
    EXPECT_EQ(shown.processes, (std::vector<std::string>{"H", "Other"}));
    EXPECT_TRUE(core->uiState().uiState().notificationsState.shutdownWarning);
    pass();
    EXPECT_EQ(done, 0);
    core->onClientRemoved("a");
    core->onClientRemoved("b");
    core->onClientRemoved("c");
    int exitRequests = 0;
    core->setExitRequestedCallback([&] { ++exitRequests; });
    pass();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(exitRequests, 1);
    EXPECT_FALSE(core->uiState().uiState().notificationsState.shutdownWarning);
}

// A check's count belongs to the request it counted for: neither a replacing request nor one
// made after a cancel may be completed by a check started before it.
TEST_F(UpdateCoordinationTest, ACheckInFlightNeverAnswersALaterRequest)
{
    for (bool cancelFirst : {false, true}) {
        SCOPED_TRACE(cancelFirst ? "cancel, then a new request" : "request replaced");
        scan->workerScans = 0;
        done = 0;
        updateHelper.cancelled = 0;
        setHolders("/m/old.so", {"holder"});
        request("/m/old.so", false);
        closeGate();
        pass();  // starts the check for the old module, which waits at the gate
        waitForWorkerScans(1);
        if (cancelFirst) {
            core->onShutdownForInstallationCancelled();
            EXPECT_EQ(updateHelper.cancelled, 1);
        }
        setHolders("/m/old.so", {});
        setHolders("/m/new.so", {"other"});
        request("/m/new.so", false);
        openGate();  // the old check now counts no holder of the old module
        for (int i = 0; i < 5; ++i)
            pass();
        EXPECT_EQ(done, 0);
        EXPECT_TRUE(core->updates().shutdownRequestPending());
        setHolders("/m/new.so", {});
        passUntilAnswered();
        EXPECT_EQ(done, 1);
        EXPECT_EQ(updateHelper.cancelled, cancelFirst ? 1 : 0);
    }
}

// The engine loop sleeps while a module is held: the next check is a timer, and a running check
// wakes the loop itself when it has counted.
TEST_F(UpdateCoordinationTest, AHeldModuleIsLookedAtAgainOnATimerNotOnEveryPass)
{
    EXPECT_FALSE(core->updates().untilNextTimer()) << "nothing pending";
    setHolders("/m/held.so", {"holder"});
    request("/m/held.so", false);
    ASSERT_TRUE(core->updates().untilNextTimer());
    EXPECT_EQ(*core->updates().untilNextTimer(), std::chrono::nanoseconds(0)) << "the first check is due at once";

    closeGate();
    core->mayExit();  // starts the check, which waits at the gate
    waitForWorkerScans(1);
    EXPECT_TRUE(core->updates().moduleLockCheckRunning());
    EXPECT_FALSE(core->updates().untilNextTimer()) << "no timer while the check runs";
    openGate();
    for (int i = 0; i < 100 && core->updates().moduleLockCheckRunning(); ++i)
        LoopWakeup::instance().wait({}, std::chrono::milliseconds(100));
    ASSERT_FALSE(core->updates().moduleLockCheckRunning());
    ASSERT_TRUE(core->updates().untilNextTimer());
    EXPECT_EQ(*core->updates().untilNextTimer(), std::chrono::nanoseconds(0)) << "a count waits to be taken";
    core->mayExit();  // takes the count: still held
    EXPECT_TRUE(core->updates().shutdownRequestPending());
    ASSERT_TRUE(core->updates().untilNextTimer());
    EXPECT_EQ(*core->updates().untilNextTimer(), kModuleLockCheckInterval) << "the next check, counted from this one";
}

// A request that nothing blocks is due at once, so the loop makes the pass that completes it;
// one that waits for clients to quit has no timer until the pass in which they went.
TEST_F(UpdateCoordinationTest, ARequestNothingBlocksIsDueAtOnce)
{
    addClient("s1", "H");
    request("", true);
    EXPECT_FALSE(core->updates().untilNextTimer()) << "the client's leaving comes as a message";
    core->onClientRemoved("s1");
    ASSERT_TRUE(core->updates().untilNextTimer());
    EXPECT_EQ(*core->updates().untilNextTimer(), std::chrono::nanoseconds(0));
    pass();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(core->updates().untilNextTimer()) << "done: nothing pending";
}

TEST_F(UpdateCoordinationTest, AChangedHolderCountRefreshesTheConnectedGuisList)
{
    core->onGuiConnected();
    setHolders("/m/lib.so", {"app-one", "app-two"});
    request("/m/lib.so", false);
    ASSERT_FALSE(notifier->shown.empty());
    EXPECT_EQ(notifier->shown.back().shutdownRequest.processes, (std::vector<std::string>{"app-one", "app-two"}));
    setHolders("/m/lib.so", {"app-two"});
    for (int i = 0; i < 10 && notifier->shown.back().shutdownRequest.processes.size() != 1; ++i)
        pass();
    EXPECT_EQ(notifier->shown.back().shutdownRequest.processes, (std::vector<std::string>{"app-two"}));
    EXPECT_EQ(done, 0);
}

// At the GUI's disconnect a request blocked only by holders of its module gets a grace (the
// GUI's own process may still have had it mapped); one that waits for host clients ends now.
TEST_F(UpdateCoordinationTest, GuiDisconnectCancelsAtOnceOrAfterTheGrace)
{
    const struct {
        const char* name;
        bool shutdownClients;
        bool clientConnected;
        bool freeModuleAt2s;
        bool guiBackAt2s;
        int cancelledAtOnce;
        int cancelledAt6s;
        int doneAt6s;
        bool mayExitAt6s;
    } cases[] = {
        {"clients still there", true, true, false, false, 1, 1, 0, false},
        {"holder stays", false, false, false, false, 0, 1, 0, true},
        {"holder leaves within the grace", false, false, true, false, 0, 0, 1, true},
        {"GUI back within the grace", false, false, false, true, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core = std::make_unique<EngineCore>(*context, updateHelper);
        core->setGuiNotifier(notifier);
        ModuleLockProbe probe;
        probe.now = [this] { return now; };
        probe.scan = [scan = scan](const std::string& path, std::vector<std::string>* names) {
            std::lock_guard<std::mutex> lock(scan->mutex);
            auto& holders = scan->holders[path];
            if (names)
                names->insert(names->end(), holders.begin(), holders.end());
            return !holders.empty();
        };
        core->updates().setModuleLockProbe(probe);
        done = 0;
        updateHelper.cancelled = 0;
        if (c.clientConnected)
            addClient("s1", "H");
        core->onGuiConnected();
        setHolders("/m/gui.so", {"tam"});
        request("/m/gui.so", c.shutdownClients);
        core->onGuiDisconnected();
        EXPECT_EQ(updateHelper.cancelled, c.cancelledAtOnce);
        auto start = now;
        // Nobody is connected in the grace cases, yet the engine stays while the grace runs.
        EXPECT_FALSE(pass());
        while (now < start + std::chrono::seconds(2))
            pass();
        if (c.freeModuleAt2s)
            setHolders("/m/gui.so", {});
        if (c.guiBackAt2s)
            core->onGuiConnected();
        while (now < start + std::chrono::seconds(6))
            pass();
        EXPECT_EQ(pass(), c.mayExitAt6s);
        EXPECT_EQ(updateHelper.cancelled, c.cancelledAt6s);
        EXPECT_EQ(done, c.doneAt6s);
    }
}

TEST_F(UpdateCoordinationTest, CancelClearsTheShownRequestAndAnswersOnlyAPendingOne)
{
    core->onGuiConnected();
    request("", true);
    EXPECT_TRUE(core->uiState().uiState().notificationsState.shutdownWarning);
    core->onShutdownForInstallationCancelled();
    core->onShutdownForInstallationCancelled();
    EXPECT_EQ(updateHelper.cancelled, 1);
    EXPECT_FALSE(core->uiState().uiState().notificationsState.shutdownWarning);
    EXPECT_EQ(core->uiState().uiState().notificationsState.shutdownRequest, ShutdownRequest());
    core->onGuiDisconnected();
    pass();
    EXPECT_EQ(done, 0);
}

TEST_F(UpdateCoordinationTest, WithoutARequestTheCoreAgreesToExitOnlyWhenNobodyIsConnectedAndNoRefreshRuns)
{
    const struct {
        bool client;
        bool gui;
        bool refreshing;
        bool mayExit;
    } cases[] = {
        {false, false, false, true},
        {true, false, false, false},
        {false, true, false, false},
        {false, false, true, false},
    };
    for (const auto& c : cases) {
        core = std::make_unique<EngineCore>(*context, updateHelper);
        if (c.client)
            addClient("s", "H");
        if (c.gui)
            core->onGuiConnected();
        oauth->refreshing = c.refreshing;
        EXPECT_EQ(core->mayExit(), c.mayExit) << c.client << c.gui << c.refreshing;
    }
    oauth->refreshing = false;
}

// The desktop application's connect answer carries the pending request; the connect neither
// launches a second desktop application nor waits for one.
TEST_F(UpdateCoordinationTest, GuiConnectAnswersWithThePendingRequestAndLaunchesNothing)
{
    addClient("s1", "H");
    request("", true);
    ASSERT_EQ(notifier->launches.size(), 1u);
    core->onGuiConnected();
    EXPECT_EQ(notifier->launches.size(), 1u);
    EXPECT_TRUE(notifier->shown.empty());
    ASSERT_EQ(notifier->connectResponses.size(), 1u);
    EXPECT_TRUE(notifier->connectResponses[0].notificationsState.shutdownWarning);
    EXPECT_EQ(notifier->connectResponses[0].notificationsState.shutdownRequest.processes,
              std::vector<std::string>{"H"});

    // The GUI leaves while only a holder of the module blocks and comes back within the grace:
    // its new connect answer lists the holder again, though the leave reset the notifications.
    setHolders("/m/tam.so", {"tam"});
    request("/m/tam.so", false);
    core->onGuiDisconnected();
    EXPECT_FALSE(core->uiState().uiState().notificationsState.shutdownWarning);
    const size_t shownBefore = notifier->shown.size();
    core->onGuiConnected();
    EXPECT_EQ(notifier->launches.size(), 1u);
    EXPECT_EQ(notifier->shown.size(), shownBefore);
    ASSERT_EQ(notifier->connectResponses.size(), 2u);
    EXPECT_TRUE(notifier->connectResponses[1].notificationsState.shutdownWarning);
    EXPECT_EQ(notifier->connectResponses[1].notificationsState.shutdownRequest.processes,
              std::vector<std::string>{"tam"});
    EXPECT_EQ(updateHelper.cancelled, 0);
}
