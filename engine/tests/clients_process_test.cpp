// Host clients, runtime clients and the desktop application against the real engine program.

#include "ClientPeers.h"

#include "engine/ShownText.h"
#include "foundation/ComputerName.h"
#include "foundation/Strings.h"
#include "foundation/SystemInfo.h"
#include "ipc/IPCMessage.h"
#include "ipc/NNSocket.h"
#include "ipc/RuntimePayloads.h"
#include "ipc/UiStatePayloads.h"
#include "test-support/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <future>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

mode_t socketMode(const std::string& address)
{
    struct stat info { };
    // lstat does not follow symbolic links, so a link standing where the socket should be is
    // reported as a link, not as its target.
    if (::lstat(ipcAddressPath(address).c_str(), &info) != 0)
        return 0;
    return info.st_mode;
}

std::string pathOf(const std::string& address) { return address.substr(std::string("ipc://").size()); }

// Own HOME, and the engine program with the test's settings and a fixture desktop application.
class ClientsProcessTest : public ::testing::Test {
protected:
    // Starts the engine (arguments as ClientsEngine's) and waits until it runs.
    void startEngine(bool installGui = true, const std::string& guiConnectMs = "",
                     const std::string& guiStayMs = "3000")
    {
        setup = std::make_unique<ClientsEngine>(env, installGui, guiConnectMs, guiStayMs);
        // An ASSERT inside a void helper only returns from the helper, which is why every caller
        // wraps startEngine in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(engine().waitUntilRunning()) << engine().logText();
    }

    // Usable only after startEngine, since setup is null until then.
    EngineProcess& engine() { return *setup->engine; }

    // A client of the type that has sent "connect"; none when the engine did not answer.
    std::unique_ptr<ServiceClient> connectClient(int32_t type = 0, const std::string& appName = "Host")
    {
        // Each client gets a fresh address from makeClientAddress, so clients in one test never
        // share a channel.
        auto client = std::make_unique<ServiceClient>(engine().pid(), makeClientAddress());
        // Only a missing answer yields nullptr; a refused connect still returns a client.
        if (!client->connect(type, appName))
            return nullptr;
        return client;
    }

    // A host client connects and leaves again, so that the engine arms its exit timer.
    void armExitTimer()
    {
        // The client is a temporary dropped at the end of this assertion, and that drop is the
        // leaving that makes the engine log its 1 s exit.
        ASSERT_TRUE(connectClient()) << engine().logText();
        ASSERT_TRUE(engine().waitForLog("will exit in 1s\n")) << engine().logText();
    }

    TestEnvironment env;
    std::unique_ptr<ClientsEngine> setup;
};

TEST_F(ClientsProcessTest, HostClientConnectsOpensTheGuiAndItsLeavingEndsTheEngine)
{
    // guiConnectMs "0" and guiStayMs "200" let the fixture desktop application come and go
    // quickly, so "GUI disconnected" is logged well before the exit timer matters.
    ASSERT_NO_FATAL_FAILURE(startEngine(true, "0", "200"));

    ServiceClient client(engine().pid(), makeClientAddress());
    auto pong = client.request("ping");
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->messageType, "pingRsp");
    // The pong names the service address the client dialed.
    EXPECT_EQ(pong->IPCSocketAddress, client.service);

    auto answer = client.connect(0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->environmentType, 2);
    EXPECT_TRUE(answer->connectionSuccesful);
    mode_t mode = socketMode(client.address);
    EXPECT_TRUE(S_ISSOCK(mode));
    // The channel socket made for the client is readable and writable by its owner only.
    EXPECT_EQ(mode & 0777, 0600u);

    // Dials the client's own channel address, where the engine listens once the connect has
    // succeeded.
    PairPeer channel(client.address, client.address);
    ASSERT_TRUE(channel.dialed);
    ASSERT_TRUE(channel.send("openTAM").ok());
    ASSERT_TRUE(engine().waitForLog("Launching TAM\n")) << engine().logText();
    ASSERT_TRUE(EngineProcess::waitFor([&] { return !setup->guiLaunches().empty(); })) << setup->guiReport();
    // A launch for openTAM carries only this argument; the minimum-version warning path below adds
    // a second one.
    EXPECT_EQ(setup->guiLaunches()[0], std::vector<std::string>{"--fromlicenseengine"});
    // The launched desktop application comes and goes.
    ASSERT_TRUE(engine().waitForLog("GUI disconnected\n")) << engine().logText() << setup->guiReport();

    channel.close();
    client.close();
    // Copied so the expected log lines can name the client after it has closed.
    const std::string id = client.address;
    ASSERT_TRUE(engine().waitForLog("No clients or GUI connected - will exit in 1s\n")) << engine().logText();
    // Taken once the timer line is logged, so waited measures from arming to the process exit,
    // about 1 s.
    auto armed = std::chrono::steady_clock::now();
    EXPECT_GE(engine().waitExit(10s), 0) << engine().logText();
    auto waited = engine().exitTime() - armed;
    // About a second; generous, as a loaded machine may be slow to reap.
    EXPECT_LT(waited, 6s);
    // The disconnect, the removal and the timer must be logged in this order; a timer armed before
    // the removal would fail it.
    EXPECT_TRUE(inOrder(engine().logText(), {"Client disconnect received: " + id + "\n",
                                             "Client " + id + " removed. 0 zelk, 0 runtime clients remaining\n",
                                             "No clients or GUI connected - will exit in 1s\n"}))
        << engine().logText();
}

TEST_F(ClientsProcessTest, RegistrationWithinTheKeepAlivePeriodCancelsTheExit)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());
    // From here the engine has 1 s to live unless a client registers.
    ASSERT_NO_FATAL_FAILURE(armExitTimer());
    ServiceClient second(engine().pid(), makeClientAddress());
    // A second client of type 1 registering within that second must cancel the timer.
    ASSERT_TRUE(second.connect(1));
    // -1 means the engine was still running after 2.5 s, well past the 1 s timer.
    EXPECT_EQ(engine().waitExit(2500ms), -1) << engine().logText();
    second.close();
    // Once the last client leaves, the timer arms again and the engine exits.
    EXPECT_GE(engine().waitExit(10s), 0);
}

TEST_F(ClientsProcessTest, ConnectNamingAnotherClientsSenderIdIsRefusedAndTheOwnerKeepsItsAnswers)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());
    // Both clients use this address prefix, so only their senderIDs tell them apart.
    ServiceClient owner(engine().pid(), makeClientAddress("T1_1.0.rt."));
    auto registered = owner.connect(1);
    ASSERT_TRUE(registered && registered->connectionSuccesful) << engine().logText();
    PairPeer ownerChannel(owner.address, owner.address);
    ASSERT_TRUE(ownerChannel.dialed);

    ServiceClient intruder(engine().pid(), makeClientAddress("T1_1.0.rt."));
    // Sends a connect from the intruder's own address whose senderID names the owner's address.
    auto refused = intruder.connectAs(owner.address, 1);
    ASSERT_TRUE(refused) << engine().logText();
    EXPECT_FALSE(refused->connectionSuccesful);
    EXPECT_TRUE(engine().waitForLog("Refusing client " + owner.address + ": its senderID is not its address " +
                                    intruder.address + "\n"))
        << engine().logText();
    // Nothing was registered for the intruder.
    EXPECT_EQ(occurrences(engine().logText(), "Client connected: com.example.host [" + owner.address + "]"), 1);

    GetUsageLoggingConsentMessage ask;
    ask.requestID = 7;
    ask.senderID = owner.address;
    // requestID 7 is a marker that the answer must echo.
    ASSERT_TRUE(ownerChannel.send("getUsageLoggingConsent", *GetUsageLoggingConsentMessage::toJson(ask)).ok());
    const IPCMessageData* answer = ownerChannel.waitFor("getUsageLoggingConsentResponse");
    ASSERT_NE(answer, nullptr) << engine().logText();
    // The echoed requestID proves the owner's channel still routes to the owner after the refusal.
    EXPECT_EQ(answer->payload.value("requestID", -1), 7);
}

TEST_F(ClientsProcessTest, RepeatedConnectKeepsOneChannelThatStillAnswers)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());
    ServiceClient client(engine().pid(), makeClientAddress());
    // Three connects from one address all succeed; the engine treats a repeat as the same client.
    for (int i = 0; i < 3; ++i) {
        auto answer = client.connect(0);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->connectionSuccesful) << i;
    }
    PairPeer channel(client.address, client.address);
    ASSERT_TRUE(channel.dialed);
    // The send result is not checked here; the log line below confirms delivery.
    channel.send("openTAM");
    ASSERT_TRUE(engine().waitForLog("Launching TAM\n")) << engine().logText();
    client.close();
    ASSERT_TRUE(engine().waitForLog("removed. 0 zelk, 0 runtime clients remaining\n")) << engine().logText();
    std::string log = engine().logText();
    // One disconnect line means the three connects left one registration, not three.
    EXPECT_EQ(occurrences(log, "Client disconnect received"), 1) << log;
}

TEST_F(ClientsProcessTest, UnsafeChannelAddressesAreRefusedAndLeftUntouched)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());

    // A fresh address whose path is given a regular file and a symlink, standing where a channel
    // socket would be made.
    const std::string base = makeClientAddress("refused.");
    const std::string regular = base + ".file";
    const std::string link = base + ".link";
    ASSERT_TRUE(writeFileText(pathOf(regular), "keep me"));
    // The link points at the regular file, so refusing it must neither follow it nor replace the
    // target.
    ASSERT_EQ(::symlink(pathOf(regular).c_str(), pathOf(link).c_str()), 0);
    const std::string homeFile = env.home() + "/channel";
    ASSERT_TRUE(writeFileText(homeFile, "keep me too"));

    // Every entry must be refused: other transports, a path in HOME, a subdirectory, an overlong
    // path, a service name with a pid other than the engine's, a redirect_ name, and an existing
    // file or link.
    const std::vector<std::string> refused = {
        "tcp://0.0.0.0:45123",
        "ws://127.0.0.1:45124/x",
        "ipc://" + homeFile,
        "ipc:///tmp/sub/channel",
        "ipc:///tmp/" + std::string(108 - 5, 'a'),
        "ipc:///tmp/zelk.service_" + std::to_string(engine().pid() + 1),
        "ipc:///tmp/redirect_123",
        regular,
        link,
    };
    for (const std::string& address : refused) {
        ServiceClient client(engine().pid(), address);
        auto answer = client.connect(0);
        ASSERT_TRUE(answer) << address;
        // A refusal is still an answer; only connectionSuccesful reports it.
        EXPECT_FALSE(answer->connectionSuccesful) << address;
    }
    // The files keep their text, so the engine neither removed nor bound over them while refusing.
    EXPECT_EQ(readFileText(pathOf(regular)), "keep me");
    EXPECT_EQ(readFileText(pathOf(link)), "keep me");
    EXPECT_EQ(readFileText(homeFile), "keep me too");
    EXPECT_TRUE(engine().logText().find("Refusing client channel address tcp://0.0.0.0:45123\n") != std::string::npos)
        << engine().logText();
    // None of the listed addresses was registered.
    EXPECT_EQ(engine().logText().find("Client added"), std::string::npos);
    ::unlink(pathOf(link).c_str());
    ::unlink(pathOf(regular).c_str());
}

TEST_F(ClientsProcessTest, UnknownClientTypeIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());
    ServiceClient client(engine().pid(), makeClientAddress());
    // Other tests register types 0 and 1; 5 lies outside them.
    auto answer = client.connect(5);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->connectionSuccesful);
    // A refusal still reports the engine's environment type, the same value as a successful
    // connect.
    EXPECT_EQ(answer->environmentType, 2);
}

TEST_F(ClientsProcessTest, StrayPingThenSilenceStillEndsTheEngine)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());
    ASSERT_NO_FATAL_FAILURE(armExitTimer());
    ServiceClient stranger(engine().pid(), makeClientAddress());
    // A ping from an unregistered client must not cancel the armed exit.
    ASSERT_TRUE(stranger.request("ping"));
    // A peer dialing the GUI endpoint without sending "connect" must likewise not count as a GUI.
    PairPeer gui(makeClientAddress("gui."), setup->guiAddress());
    gui.send("ping");
    ASSERT_TRUE(gui.waitFor("pingRsp"));
    // An empty destinationID shows the reply went to no registered GUI.
    EXPECT_EQ(gui.collector.find("pingRsp")->destinationID, "");
    EXPECT_GE(engine().waitExit(10s), 0) << engine().logText();
}

TEST_F(ClientsProcessTest, OpenTamWithoutDesktopEntryStillEndsTheEngine)
{
    // installGui false leaves nothing to launch, so openTAM's launch has no desktop application to
    // start.
    ASSERT_NO_FATAL_FAILURE(startEngine(false));
    {
        ServiceClient client(engine().pid(), makeClientAddress());
        ASSERT_TRUE(client.connect(0));
        PairPeer channel(client.address, client.address);
        channel.send("openTAM");
        ASSERT_TRUE(engine().waitForLog("Launching TAM\n"));
    }
    // A failed launch must not leave the engine waiting for a GUI that never comes.
    EXPECT_GE(engine().waitExit(10s), 0) << engine().logText();
}

TEST_F(ClientsProcessTest, DesktopApplicationConnectsAndItsRequestsTakeEffect)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());
    PairPeer gui(makeClientAddress("gui."), setup->guiAddress());
    ASSERT_TRUE(gui.dialed);
    // A default GuiConnectMessage suffices; the response carries the full UI state.
    gui.send("connect", *GuiConnectMessage::toJson(GuiConnectMessage{}));
    const IPCMessageData* response = gui.waitFor("connectResponse");
    ASSERT_TRUE(response) << engine().logText();
    EXPECT_TRUE(LicenseEngineUIState::fromJson(response->payload).has_value());
    // The UI state is sent before the engine logs the GUI as connected.
    EXPECT_TRUE(inOrder(engine().logText(), {"GUI connected, sending UI State data\n", "GUI connected\n"}));

    // "a;b" comes back as "a,b": the engine replaces the semicolon before storing and reporting
    // the name.
    gui.send("setComputerName", *StringValueMessage::toJson(StringValueMessage{"a;b"}));
    const IPCMessageData* changed = gui.waitFor("computerNameChanged");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->payload,
              (nlohmann::json{{"currentComputerNameValue", "a,b"}, {"currentComputerNameIsOverridden", true}}));
    // settings.json is written apart from the reply, so it is polled; parsing with exceptions off
    // gives a discarded value on a partial file, which fails is_object.
    EXPECT_TRUE(EngineProcess::waitFor([&] {
        auto settings = nlohmann::json::parse(readFileText(engineAppFolder(env) + "/settings.json"), nullptr, false);
        return settings.is_object() && settings.value("overriddenHumanReadableComputerName", "") == "a,b";
    }));
    // Clears collected messages so the next waitFor cannot return the earlier computerNameChanged.
    gui.collector.messages.clear();
    // An empty name removes the override, and the engine falls back to the system's computer name.
    gui.send("setComputerName", *StringValueMessage::toJson(StringValueMessage{""}));
    changed = gui.waitFor("computerNameChanged");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->payload["currentComputerNameIsOverridden"], false);
    // ComputerName without override applies the same conversion the engine applies to the system
    // name, which gives the expected value.
    ComputerName system;
    system.set(systemInfo().computerName, false);
    EXPECT_EQ(changed->payload["currentComputerNameValue"], system.value);
    EXPECT_TRUE(EngineProcess::waitFor([&] {
        auto settings = nlohmann::json::parse(readFileText(engineAppFolder(env) + "/settings.json"), nullptr, false);
        // The "?" default makes a missing key fail; only a stored empty value passes.
        return settings.is_object() && settings.value("overriddenHumanReadableComputerName", "?").empty();
    }));

    gui.send("dismissNotification", *IntValueMessage::toJson(IntValueMessage{1}));
    gui.send("dismissNotification", *IntValueMessage::toJson(IntValueMessage{7}));
    gui.send("foo");
    // Messages on one channel are handled in send order, so waiting for the unknown-type line also
    // waits for both dismissals.
    ASSERT_TRUE(engine().waitForLog("Unknown message type foo\n")) << engine().logText();
    EXPECT_TRUE(inOrder(engine().logText(), {"Dismissed minimum version warning\n",
                                             "dismissNotification message received\n", "Unknown message type foo\n"}));
    gui.send("disconnect");
    // The GUI's disconnect, with no clients left, arms the exit timer just as a host's leaving
    // does.
    EXPECT_GE(engine().waitExit(10s), 0) << engine().logText();
    EXPECT_TRUE(inOrder(engine().logText(), {"Gui disconnect received\n", "GUI disconnected\n",
                                             "No clients or GUI connected - will exit in 1s\n"}))
        << engine().logText();
}

TEST_F(ClientsProcessTest, MinimumVersionWarningLaunchesTheGuiAndWaitsForIt)
{
    // guiConnectMs "1000" makes the launched fixture connect after about a second, which the
    // request below has to wait out.
    ASSERT_NO_FATAL_FAILURE(startEngine(true, "1000"));
    auto client = connectClient(0, "Big Host");
    ASSERT_TRUE(client) << engine().logText();
    auto start = std::chrono::steady_clock::now();
    // The reply comes only once the launched desktop application has connected.
    auto reply = client->request("showMinimumVersionWarning", *StringValueMessage::toJson({client->address}));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->messageType, "showMinimumVersionWarningResponse");
    // 900 ms leaves a margin below the fixture's 1000 ms delay.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 4900ms);  // the connect ended the wait, not the 5 s bound
    // A single launch, whose arguments add --minversionwarning for this path.
    ASSERT_EQ(setup->guiLaunches().size(), 1u);
    EXPECT_EQ(setup->guiLaunches()[0], (std::vector<std::string>{"--fromlicenseengine", "--minversionwarning"}));
    EXPECT_TRUE(engine().logText().find("Launching TAM to show minimum version warning\n") != std::string::npos);

    // With the desktop application connected the state goes to it.
    auto again = client->request("showMinimumVersionWarning", *StringValueMessage::toJson({client->address}));
    ASSERT_TRUE(again);
    // With the GUI connected, the second warning goes to it as an updatenotificationstate instead
    // of a new launch.
    ASSERT_TRUE(EngineProcess::waitFor([&] {
        // Takes the first such line; 28 is the length of the "MSG updatenotificationstate "
        // prefix.
        for (const std::string& line : setup->lines()) {
            if (line.rfind("MSG updatenotificationstate ", 0) == 0)
                return nlohmann::json::parse(line.substr(28))["showMinimumVersionWarning"] == true;
        }
        return false;
    })) << setup->guiReport();
    bool named = false;
    // Keeps the last connectResponse line; 20 is the length of "MSG connectResponse ".
    for (const std::string& line : setup->lines()) {
        if (line.rfind("MSG connectResponse ", 0) == 0)
            named = nlohmann::json::parse(line.substr(20))["coreState"]["clientAppName"] == "Big Host";
    }
    // The GUI's connect response names the host that asked for the warning by its connect-time
    // application name.
    EXPECT_TRUE(named) << setup->guiReport();
    // Still one launch after the second warning.
    EXPECT_EQ(setup->guiLaunches().size(), 1u);
}

// A host speaking the transport itself may connect with an application name that brings its
// connect request to the transport's very bound; the UI state that a minimum-version warning
// names it in would then be longer than any message to the GUI. The engine shows the name cut to
// whole characters, to the window connected at the warning, to one that connects after it and
// to one that connects after the host left, and says so once.
TEST(ClientsProcessBoundsTest, AHostsNameAtTheTransportsBoundNeverCutsTheWindowOff)
{
    // A three-byte character, so a cut at a byte bound can split it.
    const std::string euro = "\xe2\x82\xac";
    const std::string prefix = "Host ";
    // Were the bound on a character edge, a byte cut and a whole-character cut would agree and the
    // test would prove nothing.
    ASSERT_NE((kMaxShownNameBytes - prefix.size()) % euro.size(), 0u) << "the bound must fall inside a character";
    // What the window is shown: the prefix and every euro sign that fits the bound whole.
    std::string expected = prefix;
    // With a 256-byte bound, as the log line expected below names, "Host " plus 83 signs is 254
    // bytes; one more would make 257, so expected stops there.
    while (expected.size() + euro.size() <= kMaxShownNameBytes)
        expected += euro;
    // The text of the longest request: the bound less its NUL and the request protocol's header.
    const size_t longestRequest = NNSocket::kMaxMessageSize - 1 - 4;
    // underBound shrinks the request below the transport's limit; 0 fills it exactly.
    const struct {
        const char* name;
        size_t underBound;
    } cases[] = {
        {"the longest connect request", 0},
        {"a connect request 240 bytes under the bound", 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own HOME and engine, so the once-only log line is counted per engine.
        TestEnvironment env;
        // A keep-alive period beyond the test's bounds: the engine waits for the last window.
        ClientsEngine setup(env, false, "", "3000", R"({"environmentType":"production","exitPeriodKeepAlive":600})");
        EngineProcess& engine = *setup.engine;
        ASSERT_TRUE(engine.waitUntilRunning()) << engine.logText();
        // A window that connects after another left finds the engine still holding the one
        // before until it has seen its close: it connects once the engine holds it.
        auto connectWindow = [&] {
            // leave closes each window before the next is made, so only one window holds the GUI
            // endpoint at a time.
            auto window = std::make_unique<PairPeer>(makeClientAddress("gui."), setup.guiAddress());
            EXPECT_TRUE(window->sendOnceHeld("connect", *GuiConnectMessage::toJson(GuiConnectMessage{})))
                << engine.logText();
            return window;
        };
        // The application name as the window that connects is shown it.
        auto shownName = [&](PairPeer& window) -> std::optional<std::string> {
            // A missing response and an unparseable state both give nullopt, which fails the
            // comparisons below.
            const IPCMessageData* response = window.waitFor("connectResponse");
            auto state = response ? LicenseEngineUIState::fromJson(response->payload) : std::nullopt;
            return state ? std::optional<std::string>(state->coreState.clientAppName) : std::nullopt;
        };
        auto leave = [&](PairPeer& window) {
            // Counts earlier disconnect lines so the wait below sees this window's line, not a
            // previous one.
            const int left = occurrences(engine.logText(), "GUI disconnected\n");
            ASSERT_TRUE(window.send("disconnect").ok());
            ASSERT_TRUE(EngineProcess::waitFor([&] {
                return occurrences(engine.logText(), "GUI disconnected\n") > left;
            })) << engine.logText();
            // The endpoint takes one window at a time.
            window.close();
        };

        ServiceClient host(engine.pid(), makeClientAddress());
        // Encodes the connect request that host.connect sends, so its size can be measured before
        // sending.
        const auto requestWith = [&](const std::string& name) {
            return *encodeIPCMessage(
                IPCMessageData(host.address, host.service, "connect", connectPayload(host.address, 0, name)));
        };
        // The empty-name request is the fixed overhead; the rest of the target size is room for
        // the name.
        const size_t nameSize = longestRequest - c.underBound - requestWith("").size();
        std::string name = prefix;
        // Fills with whole characters, then pads with single-byte '!' to reach nameSize exactly.
        while (name.size() + euro.size() <= nameSize)
            name += euro;
        name.append(nameSize - name.size(), '!');
        // Confirms the name adds to the encoded request byte for byte, so neither character is
        // escaped.
        ASSERT_EQ(requestWith(name).size(), longestRequest - c.underBound);
        auto connected = host.connect(0, name);
        ASSERT_TRUE(connected && connected->connectionSuccesful) << engine.logText();

        auto first = connectWindow();
        // Before any warning the connect response carries an empty application name.
        ASSERT_EQ(shownName(*first), std::optional<std::string>("")) << engine.logText();
        // Two warnings in a row; the log check below shows the shortening is reported once.
        for (int round = 0; round < 2; ++round) {
            auto answer = host.request("showMinimumVersionWarning", *StringValueMessage::toJson({host.address}));
            ASSERT_TRUE(answer && answer->messageType == "showMinimumVersionWarningResponse") << engine.logText();
        }
        const IPCMessageData* notice = first->waitFor("updatenotificationstate");
        auto warned = notice ? NotificationsState::fromJson(notice->payload) : std::nullopt;
        ASSERT_TRUE(warned) << engine.logText();
        EXPECT_TRUE(warned->showMinimumVersionWarning);
        // The notification carries the whole-character cut, not the raw name.
        EXPECT_EQ(warned->clientAppName, std::optional<std::string>(expected));
        // Dismissing the warning must not drop the shortened name kept for later windows.
        ASSERT_TRUE(first->send("dismissNotification", *IntValueMessage::toJson(IntValueMessage{1})).ok());
        ASSERT_NO_FATAL_FAILURE(leave(*first));

        auto afterTheWarning = connectWindow();
        // A window connecting after the warning still gets the shortened name in its connect
        // response.
        EXPECT_EQ(shownName(*afterTheWarning), std::optional<std::string>(expected)) << engine.logText();
        ASSERT_NO_FATAL_FAILURE(leave(*afterTheWarning));

        // The host leaves; the shortened name must outlive its registration.
        host.close();
        ASSERT_TRUE(engine.waitForLog("removed. 0 zelk, 0 runtime clients remaining\n")) << engine.logText();
        auto afterTheHost = connectWindow();
        EXPECT_EQ(shownName(*afterTheHost), std::optional<std::string>(expected)) << engine.logText();

        const std::string log = engine.logText();
        // Three windows and two warnings, yet one shortening line.
        EXPECT_EQ(occurrences(log, "Shortened the application name of the minimum-version warning for the GUI to at "
                                   "most 256 bytes\n"),
                  1)
            << log;
        // No message to any window exceeded the transport's size.
        EXPECT_EQ(log.find("Message too large"), std::string::npos) << log;
    }
}

TEST_F(ClientsProcessTest, GuiThatNeverConnectsEndsTheWaitAndIsNotLaunchedAgainAtOnce)
{
    // The default fixture desktop application never connects, so the engine's wait ends by its own
    // bound.
    ASSERT_NO_FATAL_FAILURE(startEngine());
    auto client = connectClient();
    ASSERT_TRUE(client) << engine().logText();
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->request("showMinimumVersionWarning", *StringValueMessage::toJson({client->address})));
    auto took = std::chrono::steady_clock::now() - start;
    // At least about the 5 s bound with a margin; the upper limit only catches a hang.
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 15000ms);
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->request("showMinimumVersionWarning", *StringValueMessage::toJson({client->address})));
    // Right after a launch whose GUI never came, the engine neither relaunches nor waits again.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4000ms);  // no second 5 s wait
    EXPECT_EQ(setup->guiLaunches().size(), 1u);
}

TEST_F(ClientsProcessTest, AnotherClientIsServedWhileTheLaunchedGuiIsAwaited)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());  // a desktop application that never connects
    auto waiting = connectClient(0, "Big Host");
    ASSERT_TRUE(waiting) << engine().logText();
    // Runs the blocking request on another thread so the test can talk to the engine meanwhile;
    // waiting lives in the test scope, past the get below.
    std::future<std::optional<IPCMessageData>> warning = std::async(std::launch::async, [&] {
        return waiting->request("showMinimumVersionWarning", *StringValueMessage::toJson({waiting->address}));
    });
    // Once this is logged the engine is inside its wait for the GUI.
    ASSERT_TRUE(engine().waitForLog("Launching TAM to show minimum version warning\n")) << engine().logText();

    // Another host is answered meanwhile: its ping, and its connect with its registration.
    ServiceClient other(engine().pid(), makeClientAddress());
    auto pong = other.request("ping");
    ASSERT_TRUE(pong) << engine().logText();
    EXPECT_EQ(pong->messageType, "pingRsp");
    // Registration succeeds during the wait, so the engine keeps serving while the warning request
    // is pending.
    auto registered = other.connect(1, "Other Host");
    ASSERT_TRUE(registered) << engine().logText();
    EXPECT_TRUE(registered->connectionSuccesful);
    // A zero-length wait shows the other client was served before, not after, the wait ended.
    EXPECT_EQ(warning.wait_for(0s), std::future_status::timeout) << "the launched GUI is still awaited";

    // Blocks until the engine's wait for the GUI ends by its bound.
    auto answer = warning.get();
    ASSERT_TRUE(answer) << engine().logText();
    EXPECT_EQ(answer->messageType, "showMinimumVersionWarningResponse");
    EXPECT_EQ(setup->guiLaunches().size(), 1u);
}

TEST_F(ClientsProcessTest, NoZombieAfterThreeGuiLaunches)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());
    auto client = connectClient();
    ASSERT_TRUE(client) << engine().logText();
    PairPeer channel(client->address, client->address);
    // The sends are unchecked; the launch count below confirms all three arrived.
    for (int i = 0; i < 3; ++i)
        channel.send("openTAM");
    // Each launch starts a child process that the engine must reap once it exits.
    ASSERT_TRUE(EngineProcess::waitFor([&] { return setup->guiLaunches().size() == 3; }));
    auto zombies = [&] {
        std::string out;
        // The children file of the engine's main thread lists child pids separated by spaces,
        // possibly ending in a newline.
        std::string children = readFileText("/proc/" + std::to_string(engine().pid()) + "/task/" +
                                            std::to_string(engine().pid()) + "/children");
        for (const std::string& pid : splitString(children, " ")) {
            if (pid.empty() || pid == "\n")
                continue;
            std::string stat = readFileText("/proc/" + pid + "/stat");
            // The process name in stat is parenthesised and may itself contain ')', so the last
            // one is taken; the state letter follows after one space.
            size_t close = stat.rfind(')');
            if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z')
                out += pid + " ";
        }
        return out;
    };
    // Polled for up to 5 s, giving the engine time to reap the exited fixtures.
    EXPECT_TRUE(EngineProcess::waitFor([&] { return zombies().empty(); }, 5s)) << zombies();
}

}  // namespace

namespace {

// What a process of another user gets from the engine's endpoints.
TEST_F(ClientsProcessTest, ProcessesOfAnotherUserAreRefusedOnEveryEndpoint)
{
    // Only root can run the peer under another uid.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    ASSERT_NO_FATAL_FAILURE(startEngine());
    auto client = connectClient();
    ASSERT_TRUE(client) << engine().logText();

    // One endpoint of each kind: the service's request socket, the GUI pair socket and a client's
    // channel.
    const struct {
        std::string address;
        const char* mode;
        const char* message;
    } endpoints[] = {
        {client->service, "request-client", "ping"},
        {setup->guiAddress(), "pair-client", "connect={}"},
        {client->address, "pair-client", "openTAM"},
    };
    // The second pass opens each socket file to every user, so a refusal then must come from the
    // engine's check of the peer's uid, not from file permissions.
    for (bool openMode : {false, true}) {
        for (const auto& e : endpoints) {
            if (openMode)
                ::chmod(ipcAddressPath(e.address).c_str(), 0666);
            // The peer runs as uid 65534, sends one message and gives up after 0.8 s.
            ChildProcess intruder(testProgram("ipc_peer"),
                                  {e.mode, "--uid", "65534", "--address", makeClientAddress("in."), "--dial", e.address,
                                   "--send", e.message, "--timeout", "800", "--seconds", "0.8"});
            std::string output;
            // Collects lines until readLine returns an empty one, waiting at most 8 s for each.
            for (std::string line; !(line = intruder.readLine(8000)).empty();)
                output += line + "\n";
            // A request is never answered; pair messages are checked in the log below.
            if (std::string(e.mode) == "request-client") {
                // The request client must print this failure instead of a reply.
                EXPECT_NE(output.find("FAIL 13"), std::string::npos) << e.address << "\n" << output;
            }
        }
    }
    // The engine logs its refusal naming the peer's uid.
    ASSERT_TRUE(engine().waitForLog("with a process of uid 65534")) << engine().logText();
    // A short pause lets any late handling of the intruders' messages reach the log.
    sleepMilliseconds(200);
    const std::string log = engine().logText();
    // None of the messages took effect: no ping handled, no GUI registered and nothing launched.
    EXPECT_EQ(log.find("ping received"), std::string::npos) << log;
    EXPECT_EQ(log.find("GUI connected"), std::string::npos) << log;
    EXPECT_EQ(log.find("Launching TAM"), std::string::npos) << log;
    EXPECT_TRUE(setup->guiLaunches().empty());
}

}  // namespace
