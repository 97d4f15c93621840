// The real engine and an installer's update helper over the engine's update-helper endpoint,
// with real processes holding the module; each run in its own temporary HOME.

#include "ClientPeers.h"
#include "EngineProcess.h"

#include "engine/UpdateCoordination.h"
#include "ipc/NNSocket.h"
#include "ipc/UiStatePayloads.h"
#include "test-support/ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/filesystem.hpp>

#include <algorithm>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

std::string helperAddress(const EngineProcess& engine) { return "ipc://" + engine.socketPath("zelk.update.helper"); }

std::string envelope(const std::string& address, const std::string& type, const nlohmann::json& payload)
{
    nlohmann::json message = {
        {"header", {{"IPCSocketAddress", address}, {"destinationID", address}, {"messageType", type}}}};
    if (!payload.is_null())
        message["payload"] = payload;
    return message.dump();
}

std::string request(const EngineProcess& engine, const std::string& module, bool shutdownClients)
{
    return envelope(helperAddress(engine), "requestShutdownForInstallation",
                    {{"title", "Update"}, {"module", module}, {"shutdownZelkClients", shutdownClients}});
}

// What the peer prints for an answer of this type.
std::string answerLine(const EngineProcess& engine, const std::string& type)
{
    return "received " + envelope(helperAddress(engine), type, nullptr) + "\\0";
}

void startEngine(const TestEnvironment& env, std::unique_ptr<EngineProcess>& engine)
{
    boost::filesystem::create_directories(engineAppFolder(env));
    ASSERT_TRUE(writeFileText(engineAppFolder(env) + "/settings.json", "{\"exitPeriodKeepAlive\": 1}"));
    engine = std::make_unique<EngineProcess>(env);
    ASSERT_TRUE(engine->waitUntilRunning()) << engine->logText();
}

// The lines the peer prints after "sent", up to its "end".
std::vector<std::string> answers(ChildProcess& peer)
{
    std::vector<std::string> lines;
    EXPECT_EQ(peer.readLine(20000), "sent");
    for (std::string line = peer.readLine(40000); !line.empty() && line != "end"; line = peer.readLine(40000))
        lines.push_back(line);
    return lines;
}

// A copy of the fixture module under a name of this test's own, loaded by a holder process.
class Holder {
public:
    explicit Holder(const std::string& module, const std::string& program = testProgram("module_loader"))
        : process_(program, {module})
    {
        EXPECT_EQ(process_.readLine(), "loaded");
    }
    void exit()
    {
        process_.kill(SIGKILL);
        process_.wait();
    }

private:
    ChildProcess process_;
};

std::string ownModuleCopy(const TestEnvironment& env, const std::string& name)
{
    std::string path = env.home() + "/" + name;
    copyFile(testProgram("libZelkFixtureModule.so"), path);
    return path;
}

// An engine, a holder of a module of the test's own and a pending request for that module.
class HeldModuleTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    TestEnvironment env;
    std::unique_ptr<EngineProcess> engine;
    std::string module;
    std::unique_ptr<Holder> holder;
    std::unique_ptr<ChildProcess> peer;

    void start()
    {
        startEngine(env, engine);
        if (!engine)
            return;
        module = ownModuleCopy(env, "held-module.so");
        holder = std::make_unique<Holder>(module);
        peer = std::make_unique<ChildProcess>(testProgram("update_helper_peer"),
                                              std::vector<std::string>{helperAddress(*engine),
                                                                       request(*engine, module, false)});
        ASSERT_TRUE(engine->waitForLog("Module is locked by other processes\n")) << engine->logText();
    }
};

}  // namespace

TEST(UpdateHelperProcessTest, FreeModuleIsDoneOnTheNextPassAndTheEngineKeepsRunning)
{
    TestEnvironment env;
    std::unique_ptr<EngineProcess> engine;
    startEngine(env, engine);
    std::string module = env.home() + "/nobody-holds.so";
    ChildProcess peer(testProgram("update_helper_peer"), {helperAddress(*engine), request(*engine, module, false)});
    EXPECT_EQ(answers(peer), std::vector<std::string>{answerLine(*engine, "shutdownForInstallationDone")});
    std::string missing;
    EXPECT_TRUE(
        inOrder(engine->logText(),
                {"shutdown request received\n", "Shutdown request for TAM update\n",
                 "Checking module for update: " + module + "\n", "Module is free\n", "Shutdown request done.\n"},
                &missing))
        << missing << "\n"
        << engine->logText();
    EXPECT_EQ(engine->logText().find("Launching TAM"), std::string::npos);
    EXPECT_EQ(engine->waitExit(1500ms), -1) << "the engine ended";
    engine->signal(SIGTERM);
    EXPECT_EQ(engine->waitExit(20s), 0);
    EXPECT_EQ(engine->logText().find("Cancelling the pending shutdown request"), std::string::npos);
}

TEST_F(HeldModuleTest, IsDoneOnlyAfterItsHolderExited)
{
    // The request stays pending while the module is held: several checks pass meanwhile.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(engine->logText().find("Shutdown request done."), std::string::npos);
    holder->exit();
    EXPECT_EQ(answers(*peer), std::vector<std::string>{answerLine(*engine, "shutdownForInstallationDone")});
    std::string missing;
    EXPECT_TRUE(inOrder(engine->logText(),
                        {"Module is locked by other processes\n", "No processes are locking '" + module + "' anymore\n",
                         "Shutdown request done.\n"},
                        &missing))
        << missing << "\n"
        << engine->logText();
    engine->signal(SIGTERM);
    EXPECT_EQ(engine->waitExit(20s), 0);
}

// A helper sends its request again when the engine closed a connection unread, and the copy it
// sent before may still arrive: a second copy on the connection of the request under way is
// dropped, and the helper gets one answer.
TEST(UpdateHelperProcessTest, ACopyOfTheRequestUnderWayIsDropped)
{
    TestEnvironment env;
    std::unique_ptr<EngineProcess> engine;
    startEngine(env, engine);
    const std::string module = ownModuleCopy(env, "held-module.so");
    Holder holder(module);
    ChildProcess peer(testProgram("update_helper_peer"),
                      {helperAddress(*engine), request(*engine, module, false), "--copies", "2"});
    ASSERT_TRUE(engine->waitForLog("Dropped a copy of the shutdown request under way")) << engine->logText();
    holder.exit();
    EXPECT_EQ(answers(peer), std::vector<std::string>{answerLine(*engine, "shutdownForInstallationDone")});
    const std::string log = engine->logText();
    EXPECT_EQ(occurrences(log, "shutdown request received\n"), 1) << log;
    EXPECT_EQ(occurrences(log, "Shutdown request done.\n"), 1) << log;
    engine->signal(SIGTERM);
    EXPECT_EQ(engine->waitExit(20s), 0);
}

TEST_F(HeldModuleTest, SignalWhileItIsPendingAnswersCancelledBeforeTheSocketCloses)
{
    engine->signal(SIGTERM);
    EXPECT_EQ(answers(*peer), std::vector<std::string>{answerLine(*engine, "shutdownForInstallationCancelled")});
    EXPECT_EQ(engine->waitExit(20s), 0);
    std::string missing;
    EXPECT_TRUE(inOrder(engine->logText(),
                        {"Received signal SIGTERM - terminating\n",
                         "Cancelling the pending shutdown request: the engine is stopping\n",
                         "========== Dudever Aduriz terminating\n", "Terminating Update Helper Socket\n"},
                        &missing))
        << missing << "\n"
        << engine->logText();
}

TEST(UpdateHelperProcessTest, UnreadableOrUnknownRequestsGetAWarningAndNoAnswer)
{
    TestEnvironment env;
    std::unique_ptr<EngineProcess> engine;
    startEngine(env, engine);
    const std::string address = helperAddress(*engine);
    const struct {
        std::string message;
        std::string warning;
    } cases[] = {
        {envelope(address, "requestShutdownForInstallation", {{"title", "T"}, {"shutdownZelkClients", false}}),
         "Dropped a shutdown request without title, module and shutdownZelkClients\n"},
        {envelope(address, "requestShutdownForInstallation",
                  {{"title", "T"}, {"module", 7}, {"shutdownZelkClients", false}}),
         "Dropped a shutdown request without title, module and shutdownZelkClients\n"},
        {envelope(address, "RequestShutdownForInstallation",
                  {{"title", "T"}, {"module", "/x.so"}, {"shutdownZelkClients", false}}),
         "Unknown message type RequestShutdownForInstallation\n"},
        {"not json at all", ""},
    };
    size_t warnings = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ChildProcess peer(testProgram("update_helper_peer"), {address, c.message, "--wait-ms", "1000"});
        EXPECT_TRUE(answers(peer).empty());
        EXPECT_EQ(peer.wait(), 0);
        if (!c.warning.empty()) {
            std::string log = engine->logText();
            size_t count = 0;
            for (size_t at = log.find(c.warning); at != std::string::npos; at = log.find(c.warning, at + 1))
                ++count;
            EXPECT_GE(count, 1u) << log;
            ++warnings;
        }
    }
    std::string log = engine->logText();
    EXPECT_EQ(log.find("Shutdown request for TAM update"), std::string::npos) << log;
    EXPECT_TRUE(engine->waitExit(10ms) == -1);
    engine->signal(SIGTERM);
    EXPECT_EQ(engine->waitExit(20s), 0);
    EXPECT_EQ(warnings, 3u);
}

namespace {

// The request as the GUI was last shown it, from the fixture desktop application's record.
std::optional<NotificationsState> recordedNotifications(const ClientsEngine& setup, const std::string& type)
{
    std::optional<NotificationsState> found;
    const std::string prefix = "MSG " + type + " ";
    for (const std::string& line : setup.lines()) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        nlohmann::json payload = nlohmann::json::parse(line.substr(prefix.size()), nullptr, false);
        if (type == "connectResponse") {
            if (auto state = LicenseEngineUIState::fromJson(payload))
                found = state->notificationsState;
        } else {
            found = NotificationsState::fromJson(payload);
        }
    }
    return found;
}

std::optional<NotificationsState> receivedNotifications(const IPCMessageData* message)
{
    if (!message)
        return std::nullopt;
    if (message->messageType == "connectResponse") {
        auto state = LicenseEngineUIState::fromJson(message->payload);
        return state ? std::optional<NotificationsState>(state->notificationsState) : std::nullopt;
    }
    return NotificationsState::fromJson(message->payload);
}

// The test's own desktop application on the engine's GUI endpoint, connected.
std::unique_ptr<PairPeer> connectGui(const ClientsEngine& setup)
{
    auto gui = std::make_unique<PairPeer>(makeClientAddress("gui."), setup.guiAddress());
    gui->send("connect", *GuiConnectMessage::toJson(GuiConnectMessage{}));
    EXPECT_TRUE(gui->waitFor("connectResponse")) << setup.engine->logText();
    return gui;
}

TEST(ShutdownRequestWithClientsTest, ClientsAndGuiGoneCompleteTheRequestAndEndTheEngineInTheSamePass)
{
    TestEnvironment env;
    // A keep-alive period far beyond the test's bounds: an end within them is not the idle timer.
    ClientsEngine setup(env, false, "", "3000", R"({"environmentType":"production","exitPeriodKeepAlive":600})");
    EngineProcess& engine = *setup.engine;
    ASSERT_TRUE(engine.waitUntilRunning()) << engine.logText();
    auto gui = connectGui(setup);
    ServiceClient first(engine.pid(), makeClientAddress());
    ServiceClient second(engine.pid(), makeClientAddress());
    ASSERT_TRUE(first.connect(0, "H"));
    ASSERT_TRUE(second.connect(0, "H"));

    ChildProcess peer(testProgram("update_helper_peer"),
                      {helperAddress(engine), request(engine, env.home() + "/free.so", true)});
    auto shown = receivedNotifications(gui->waitFor("updatenotificationstate"));
    ASSERT_TRUE(shown) << engine.logText();
    EXPECT_TRUE(shown->shutdownWarning);
    EXPECT_EQ(shown->shutdownRequest.processes, std::vector<std::string>{"H"});

    first.close();
    second.close();
    ASSERT_TRUE(engine.waitForLog("removed. 0 zelk, 0 runtime clients remaining\n")) << engine.logText();
    // The GUI still has to go.
    sleepMilliseconds(300);
    EXPECT_EQ(engine.logText().find("Shutdown request done."), std::string::npos) << engine.logText();
    ASSERT_TRUE(gui->send("disconnect").ok());

    EXPECT_EQ(answers(peer), std::vector<std::string>{answerLine(engine, "shutdownForInstallationDone")});
    EXPECT_EQ(engine.waitExit(20s), 0) << engine.logText();
    std::string missing;
    EXPECT_TRUE(inOrder(engine.logText(),
                        {"Gui disconnect received\n", "GUI disconnected\n",
                         "Shutdown request was completed, no clients connected anymore.\n",
                         "Shutdown request done.\nLast Client or GUI exited - terminating\n"},
                        &missing))
        << missing << "\n"
        << engine.logText();
    EXPECT_EQ(occurrences(engine.logText(), "Shutdown request was completed, no clients connected anymore."), 1);
}

// A process speaking the transport itself may send a title that brings the request to the
// transport's very bound; every message carrying the UI state is longer than the request by its
// own fields, so the GUI could be sent none of them. The engine shows the title cut to whole
// characters, to the window connected before the request and to one connecting while it is
// pending, and the helper still gets its answer.
TEST(ShutdownRequestWithClientsTest, TitleAtTheTransportsBoundReachesTheWindowCutToWholeCharacters)
{
    const std::string euro = "\xe2\x82\xac";
    const std::string prefix = "Update ";
    ASSERT_NE((kMaxShownTitleBytes - prefix.size()) % euro.size(), 0u) << "the bound must fall inside a character";
    // What the window is shown: the prefix and every euro sign that fits the bound whole.
    std::string expected = prefix;
    while (expected.size() + euro.size() <= kMaxShownTitleBytes)
        expected += euro;
    // The peer sends a NUL after the text; the pair protocol adds no header.
    const size_t longestRequest = NNSocket::kMaxMessageSize - 1;
    // How much shorter than the bound the request is. The state notice is about 100 bytes
    // longer than the request, the connect answer (the whole UI state) about 350.
    const struct {
        const char* name;
        size_t underBound;
        bool windowFirst;
        bool windowCancels;
    } cases[] = {
        {"the longest request, window connecting while it is pending", 0, false, true},
        {"within the state notice's margin, window connected before", 40, true, false},
        {"just outside the state notice's margin, window connected before", 120, true, true},
        {"within the connect answer's margin, window connecting while it is pending", 200, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        ClientsEngine setup(env, false);
        EngineProcess& engine = *setup.engine;
        ASSERT_TRUE(engine.waitUntilRunning()) << engine.logText();
        ServiceClient host(engine.pid(), makeClientAddress());
        ASSERT_TRUE(host.connect(0, "H"));
        std::unique_ptr<PairPeer> gui;
        if (c.windowFirst)
            gui = connectGui(setup);

        // No module: the host and the window keep the request pending.
        auto requestWith = [&](const std::string& title) {
            return envelope(helperAddress(engine), "requestShutdownForInstallation",
                            {{"title", title}, {"module", ""}, {"shutdownZelkClients", true}});
        };
        const size_t titleSize = longestRequest - c.underBound - requestWith("").size();
        std::string title = prefix;
        while (title.size() + euro.size() <= titleSize)
            title += euro;
        title.append(titleSize - title.size(), '!');
        const std::string message = requestWith(title);
        ASSERT_EQ(message.size(), longestRequest - c.underBound);
        const std::string messageFile = env.home() + "/request.json";
        ASSERT_TRUE(writeFileText(messageFile, message));
        ChildProcess peer(testProgram("update_helper_peer"), {helperAddress(engine), "@" + messageFile});

        std::optional<NotificationsState> shown;
        if (c.windowFirst) {
            shown = receivedNotifications(gui->waitFor("updatenotificationstate"));
        } else {
            ASSERT_TRUE(engine.waitForLog("Launching TAM to show shutdown request for\n  H\n")) << engine.logText();
            gui = connectGui(setup);
            shown = receivedNotifications(gui->collector.find("connectResponse"));
        }
        ASSERT_TRUE(shown) << engine.logText();
        EXPECT_TRUE(shown->shutdownWarning);
        EXPECT_EQ(shown->shutdownRequest.title, expected);
        EXPECT_EQ(shown->shutdownRequest.processes, std::vector<std::string>{"H"});

        // The list follows a second host, with the title as before.
        gui->collector.messages.clear();
        ServiceClient second(engine.pid(), makeClientAddress());
        ASSERT_TRUE(second.connect(0, "Second"));
        auto followed = receivedNotifications(gui->waitFor("updatenotificationstate"));
        ASSERT_TRUE(followed) << engine.logText();
        EXPECT_EQ(followed->shutdownRequest.title, expected);
        EXPECT_EQ(followed->shutdownRequest.processes, (std::vector<std::string>{"H", "Second"}));

        if (c.windowCancels) {
            ASSERT_TRUE(gui->send("shutdownForInstallationCancelled").ok());
            EXPECT_EQ(answers(peer), std::vector<std::string>{answerLine(engine, "shutdownForInstallationCancelled")});
        } else {
            host.close();
            second.close();
            ASSERT_TRUE(engine.waitForLog("removed. 0 zelk, 0 runtime clients remaining\n")) << engine.logText();
            ASSERT_TRUE(gui->send("disconnect").ok());
            EXPECT_EQ(answers(peer), std::vector<std::string>{answerLine(engine, "shutdownForInstallationDone")});
            EXPECT_EQ(engine.waitExit(20s), 0) << engine.logText();
        }
        const std::string log = engine.logText();
        EXPECT_EQ(occurrences(log, "Shortened the shutdown request for the GUI: its title to at most "), 1) << log;
        // The window was never cut off: it left only when it said so.
        const size_t left = log.find("GUI disconnected\n");
        EXPECT_TRUE(left == std::string::npos || left > log.find("Gui disconnect received\n")) << log;
    }
}

// No GUI runs: the request launches one with its switch; that GUI's connect answer carries the
// request and launches nothing more. When it quits while the host client stays, the request
// is cancelled.
TEST(ShutdownRequestWithClientsTest, LaunchedGuiGetsTheRequestAndItsLeavingWithAClientLeftCancels)
{
    TestEnvironment env;
    ClientsEngine setup(env, true, "500", "1500");
    EngineProcess& engine = *setup.engine;
    ASSERT_TRUE(engine.waitUntilRunning()) << engine.logText();
    ServiceClient client(engine.pid(), makeClientAddress());
    ASSERT_TRUE(client.connect(0, "H"));

    ChildProcess peer(testProgram("update_helper_peer"),
                      {helperAddress(engine), request(engine, env.home() + "/free.so", true)});
    EXPECT_EQ(answers(peer), std::vector<std::string>{answerLine(engine, "shutdownForInstallationCancelled")});
    ASSERT_EQ(setup.guiLaunches().size(), 1u);
    EXPECT_EQ(setup.guiLaunches()[0], (std::vector<std::string>{"--fromlicenseengine", "--shutdownrequest"}));
    auto answered = recordedNotifications(setup, "connectResponse");
    ASSERT_TRUE(answered) << setup.guiReport();
    EXPECT_TRUE(answered->shutdownWarning);
    EXPECT_EQ(answered->shutdownRequest.processes, std::vector<std::string>{"H"});

    const std::string log = engine.logText();
    std::string missing;
    EXPECT_TRUE(inOrder(log,
                        {"Module is free\n", "Launching TAM to show shutdown request for\n  H\n", "GUI connected\n",
                         "Notify GUI of connected response\n", "Gui disconnect received\n", "GUI disconnected\n"},
                        &missing))
        << missing << "\n"
        << log;
    EXPECT_EQ(occurrences(log, "Launching TAM"), 1) << log;
    EXPECT_EQ(log.find("Shutdown request done."), std::string::npos) << log;
}

TEST(ShutdownRequestWithClientsTest, CancelFromTheGuiAnswersCancelledAndClearsTheShownRequest)
{
    TestEnvironment env;
    ClientsEngine setup(env, false);
    EngineProcess& engine = *setup.engine;
    ASSERT_TRUE(engine.waitUntilRunning()) << engine.logText();
    auto gui = connectGui(setup);
    ServiceClient client(engine.pid(), makeClientAddress());
    ASSERT_TRUE(client.connect(0, "H"));
    ChildProcess peer(testProgram("update_helper_peer"),
                      {helperAddress(engine), request(engine, env.home() + "/free.so", true)});
    auto shown = receivedNotifications(gui->waitFor("updatenotificationstate"));
    ASSERT_TRUE(shown && shown->shutdownWarning) << engine.logText();

    ASSERT_TRUE(gui->send("shutdownForInstallationCancelled").ok());
    EXPECT_EQ(answers(peer), std::vector<std::string>{answerLine(engine, "shutdownForInstallationCancelled")});
    EXPECT_TRUE(engine.waitForLog("shutdownForInstallationCancelled message received\n")) << engine.logText();

    gui->collector.messages.clear();
    gui->send("connect", *GuiConnectMessage::toJson(GuiConnectMessage{}));
    auto answered = receivedNotifications(gui->waitFor("connectResponse"));
    ASSERT_TRUE(answered) << engine.logText();
    EXPECT_FALSE(answered->shutdownWarning);
    EXPECT_EQ(answered->shutdownRequest, ShutdownRequest());
    client.close();
    gui->send("disconnect");
    EXPECT_EQ(engine.waitExit(20s), 0) << engine.logText();
    EXPECT_EQ(engine.logText().find("Shutdown request done."), std::string::npos) << engine.logText();
}

// The desktop application loads the module itself. Its quit does not cancel the request: once
// its process has ended the module is free and the request done. Only a holder still there when
// the grace after the quit ends makes it cancelled.
TEST(ShutdownRequestWithClientsTest, GuiHoldingTheModuleItselfDoesNotCancelByQuitting)
{
    const struct {
        const char* name;
        bool otherHolder;
        const char* answer;
        std::vector<std::string> holders;
    } cases[] = {
        {"only the GUI holds it", false, "shutdownForInstallationDone", {"gui_fixture"}},
        {"another holder stays", true, "shutdownForInstallationCancelled", {"gui_fixture", "module_loader"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        ClientsEngine setup(env, false);
        EngineProcess& engine = *setup.engine;
        ASSERT_TRUE(engine.waitUntilRunning()) << engine.logText();
        const std::string module = ownModuleCopy(env, "tam-module.so");
        std::unique_ptr<Holder> holder;
        if (c.otherHolder)
            holder = std::make_unique<Holder>(module);

        ScopedVariable enginePid("ZELK_GUI_ENGINE_PID", std::to_string(engine.pid()));
        ScopedVariable mapped("ZELK_GUI_MAP_FILE", module);
        ScopedVariable quitOn("ZELK_GUI_QUIT_ON", "updatenotificationstate");
        ScopedVariable connectAt("ZELK_GUI_CONNECT_MS", "0");
        ScopedVariable stay("ZELK_GUI_STAY_MS", "30000");
        ChildProcess gui(testProgram("gui_fixture"), {});
        ASSERT_TRUE(engine.waitForLog("GUI connected\n")) << engine.logText();

        ChildProcess peer(testProgram("update_helper_peer"), {helperAddress(engine), request(engine, module, false)});
        ASSERT_TRUE(engine.waitForLog("Gui disconnect received\n")) << engine.logText();
        auto quitAt = std::chrono::steady_clock::now();
        EXPECT_EQ(answers(peer), std::vector<std::string>{answerLine(engine, c.answer)});
        if (c.otherHolder) {
            EXPECT_GE(std::chrono::steady_clock::now() - quitAt, 2s);  // the grace, less the time to see the quit
        }

        auto shown = recordedNotifications(setup, "updatenotificationstate");
        ASSERT_TRUE(shown) << setup.guiReport();
        EXPECT_TRUE(shown->shutdownWarning);
        std::vector<std::string> listed = shown->shutdownRequest.processes;
        std::sort(listed.begin(), listed.end());  // in the order of the process scan
        EXPECT_EQ(listed, c.holders);
        const std::string log = engine.logText();
        std::string missing;
        if (c.otherHolder) {
            EXPECT_TRUE(inOrder(log,
                                {"Module is locked by other processes\n", "GUI disconnected\n",
                                 "Module '" + module + "' is still in use after the GUI exited\n"},
                                &missing))
                << missing << "\n"
                << log;
        } else {
            EXPECT_TRUE(inOrder(log,
                                {"Module is locked by other processes\n", "GUI disconnected\n",
                                 "No processes are locking '" + module + "' anymore\n", "Shutdown request done.\n"},
                                &missing))
                << missing << "\n"
                << log;
        }
    }
}

// A file name may hold any bytes: a holder whose program name is not UTF-8 is listed with
// U+FFFD in their place, and the list still reaches the desktop application, which stays
// connected; the request completes once the holder has gone.
TEST(ShutdownRequestWithClientsTest, HolderNamedWithBytesThatAreNotUtf8IsListedAndTheGuiStaysConnected)
{
    TestEnvironment env;
    ClientsEngine setup(env, false);
    EngineProcess& engine = *setup.engine;
    ASSERT_TRUE(engine.waitUntilRunning()) << engine.logText();
    auto gui = connectGui(setup);
    const std::string module = ownModuleCopy(env, "odd-holder-module.so");
    const std::string program = env.home() + "/holder-\xff\xfe";
    copyFile(testProgram("module_loader"), program);
    boost::filesystem::permissions(program, boost::filesystem::owner_all);
    auto holder = std::make_unique<Holder>(module, program);

    ChildProcess peer(testProgram("update_helper_peer"), {helperAddress(engine), request(engine, module, false)});
    auto shown = receivedNotifications(gui->waitFor("updatenotificationstate"));
    ASSERT_TRUE(shown) << engine.logText();
    EXPECT_TRUE(shown->shutdownWarning);
    EXPECT_EQ(shown->shutdownRequest.processes, std::vector<std::string>{"holder-\xEF\xBF\xBD\xEF\xBF\xBD"});

    holder->exit();
    EXPECT_EQ(answers(peer), std::vector<std::string>{answerLine(engine, "shutdownForInstallationDone")});
    const std::string log = engine.logText();
    EXPECT_EQ(log.find("GUI disconnected"), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot encode"), std::string::npos) << log;
    ASSERT_TRUE(gui->send("disconnect").ok());
    EXPECT_EQ(engine.waitExit(20s), 0) << engine.logText();
}

}  // namespace
