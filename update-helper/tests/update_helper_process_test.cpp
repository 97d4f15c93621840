// The update helper program against the real engine, engine-client as host applications and as
// the desktop application, and processes holding a module; every row in its own HOME.

#include "EngineFixture.h"

#include "client/EngineLocator.h"
#include "test-support/ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <map>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

const std::string kRunning =
    "ZelkUpdateHelper: Tarvoline Dudever Aduriz is running. Clients need to quit before being able to update.";
const std::string kClients = "Clients need to quit before being able to update.";
const std::string kFinished = "ZelkUpdateHelper: TLE shutdown finished. Installation can proceed.";
const std::string kCanceled =
    "ZelkUpdateHelper: user canceled quit of TLE clients. Installation of TAM update can't proceed.";
const std::string kNotRunning = "ZelkUpdateHelper: Tarvoline Dudever Aduriz is not running.";
const std::string kNotStarted = "ZelkUpdateHelper: Tarvoline Dudever Aduriz could not be started.";
const std::string kEndedEarly = "ZelkUpdateHelper: Tarvoline Dudever Aduriz ended before it answered.";
const std::string kWaitingTurn = "ZelkUpdateHelper: Tarvoline Dudever Aduriz did not take the request, it may be "
                                 "coordinating another update; waiting for its turn.";

std::string moduleLine(const std::string& module, bool loaded)
{
    return "ZelkUpdateHelper module: '" + module + "' is " + (loaded ? "" : "not ") + "loaded.";
}

std::string processLine(const std::string& process, bool loaded)
{
    return "ZelkUpdateHelper process: '" + process + "' is " + (loaded ? "" : "not ") + "loaded.";
}

std::string helperPath() { return std::string(ZELK_BIN_DIR) + "/zelk-update-helper"; }

std::string engineClientPath() { return std::string(ZELK_BIN_DIR) + "/engine-client"; }

// "[time] [level] text" -> "text"
std::string withoutPrefix(const std::string& line)
{
    size_t cut = 0;
    for (int i = 0; i < 2 && cut != std::string::npos; ++i)
        cut = line.find("] ", cut) == std::string::npos ? std::string::npos : line.find("] ", cut) + 2;
    return cut == std::string::npos ? line : line.substr(cut);
}

// The helper running as a child; its console lines without their prefixes.
class Helper {
public:
    explicit Helper(const std::vector<std::string>& arguments) : process_(helperPath(), arguments) { }

    // Reads its output to the end and waits for its exit code; one still running after the
    // limit is killed (exit 137), so a helper that waits for ever fails the test.
    int finish(std::chrono::seconds limit = 120s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            std::string line = process_.readLine(static_cast<int>(left.count()));
            if (line.empty())
                break;
            lines_.push_back(withoutPrefix(line));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            process_.kill(SIGKILL);
        return process_.wait();
    }
    // The next line it writes (kept among its lines), or "" after the timeout.
    std::string nextLine(int timeoutMs = 60000)
    {
        std::string line = withoutPrefix(process_.readLine(timeoutMs));
        if (!line.empty())
            lines_.push_back(line);
        return line;
    }
    const std::vector<std::string>& lines() const { return lines_; }
    int pid() const { return process_.pid(); }

private:
    ChildProcess process_;
    std::vector<std::string> lines_;
};

// One JSON line of engine-client, or null.
nlohmann::json nextJson(ChildProcess& client, int timeoutMs = 60000)
{
    return nlohmann::json::parse(client.readLine(timeoutMs), nullptr, false);
}

// What a row starts before the helper and looks at while it runs.
struct Scene {
    TestEnvironment env;
    std::unique_ptr<EngineProcess> engine;  // an engine the test runs (none: maybe the helper launches one)
    std::string module;
    std::unique_ptr<ChildProcess> holder;
    std::unique_ptr<ChildProcess> host;
    std::unique_ptr<ChildProcess> dialog;
    std::string process;  // a running program of the test's own name

    Scene() { module = env.home() + "/zelk-module-" + std::to_string(::getpid()) + ".so"; }
    ~Scene()
    {
        if (!engine) {
            if (auto launched = EngineLocator().find())
                stopEngine(EngineLocator::pidOf(*launched));
        }
    }

    void startEngine()
    {
        engine = startRunningEngine(env);
        ASSERT_TRUE(engine);
    }
    void holdModule()
    {
        copyFile(testProgram("libZelkFixtureModule.so"), module);
        holder = std::make_unique<ChildProcess>(testProgram("module_loader"), std::vector<std::string>{module});
        ASSERT_EQ(holder->readLine(), "loaded");
    }
    void releaseModule()
    {
        holder->kill(SIGKILL);
        holder->wait();
    }
    void startHost(const std::string& name)
    {
        host = std::make_unique<ChildProcess>(engineClientPath(),
                                              std::vector<std::string>{"--app", name, "host", "300"});
        ASSERT_TRUE(nextJson(*host).contains("hosting"));
    }
    void startDialog(const std::string& mode)
    {
        dialog = std::make_unique<ChildProcess>(engineClientPath(),
                                                std::vector<std::string>{"--timeout", "120", "shutdown-dialog", mode});
        ASSERT_EQ(nextJson(*dialog), nlohmann::json({{"connected", true}}));
    }
    void startProgram()
    {
        process = "zelk-running-" + std::to_string(::getpid());
        const std::string path = env.home() + "/" + process;
        copyFile(testProgram("module_loader"), path);
        copyFile(testProgram("libZelkFixtureModule.so"), module);
        holder = std::make_unique<ChildProcess>(path, std::vector<std::string>{module});
        ASSERT_EQ(holder->readLine(), "loaded");
    }
    // The dialog shows the request of this title with the host to quit; the host quits and the
    // dialog closes, as when the user lets it.
    void letHostQuit(const std::string& title)
    {
        nlohmann::json shown = nextJson(*dialog);
        ASSERT_TRUE(shown.contains("shutdownRequest")) << shown;
        EXPECT_EQ(shown["shutdownRequest"], title) << shown;
        EXPECT_EQ(shown["processes"], nlohmann::json::array({"Live Host"})) << shown;
        host->kill(SIGTERM);
        EXPECT_EQ(host->wait(), 0);
        nlohmann::json last;
        for (nlohmann::json line = nextJson(*dialog); line.is_object(); line = nextJson(*dialog))
            last = line;
        EXPECT_EQ(last, nlohmann::json({{"closed", true}}));
    }
    std::string engineLog() const { return logMessages(readFileText(engineLogPath(env))); }
    std::optional<std::string> liveEngine() const { return EngineLocator().find(); }
};

struct Row {
    const char* name;
    std::function<std::vector<std::string>(const Scene&)> arguments;
    std::function<void(Scene&)> before;
    std::function<void(Scene&)> during;  // while the helper runs
    int exit;
    std::function<std::vector<std::string>(const Scene&)> lines;
    std::function<void(Scene&)> after;
};

void nothing(Scene&) { }

std::vector<std::string> moduleProcesses(const Scene& s)
{
    return {"--shutdown-module-processes", "--checkModule", s.module};
}

void installAndHold(Scene& s)
{
    installEngine();
    s.holdModule();
}

std::string helperLogFolder(const Scene& s) { return engineAppFolder(s.env) + "/Logs"; }

const std::string kEarlierHelperLog = "[2026-01-02 03:04:05 +0000] [info] an earlier run\n";

// The log of the helper's previous run, which a run that writes nothing leaves as it is.
void writeEarlierHelperLog(Scene& s)
{
    boost::filesystem::create_directories(helperLogFolder(s));
    ASSERT_TRUE(writeFileText(helperLogFolder(s) + "/zelkupdatehelper.txt", kEarlierHelperLog));
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string upperCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// A call that asks for no exchange and no check leaves the earlier logs as they were: no new log
// file, none turned over, however often it is made. A check is the contrast: its log turns the
// earlier ones over.
TEST(UpdateHelperLogTest, CallsThatDoNothingLeaveTheEarlierLogsAsTheyWere)
{
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool logs;
    } rows[] = {
        {"no option", {}, false},
        {"an unknown option", {"--frobnicate"}, false},
        {"-h", {"-h"}, false},
        {"--help", {"--help"}, false},
        {"a title alone", {"--title", "Update"}, false},
        {"--help beside an unknown option and a title", {"--unknown", "--help", "--title", "Update"}, false},
        {"a check of a process", {"--checkProcess", "no-such-program-of-this-test"}, true},
    };
    const std::map<std::string, std::string> earlier = {
        {"zelkupdatehelper.txt", kEarlierHelperLog},
        {"zelkupdatehelper.1.txt", "[2026-01-01 03:04:05 +0000] [info] the run before\n"},
        {"zelkupdatehelper.2.txt", "[2025-12-31 03:04:05 +0000] [info] the run before that\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        boost::filesystem::create_directories(helperLogFolder(s));
        for (const auto& [name, text] : earlier)
            ASSERT_TRUE(writeFileText(helperLogFolder(s) + "/" + name, text));
        for (int call = 0; call < 3; ++call) {
            Helper helper(row.arguments);
            EXPECT_EQ(helper.finish(), 0);
        }
        if (row.logs) {
            EXPECT_EQ(readFileText(helperLogFolder(s) + "/zelkupdatehelper.3.txt"), kEarlierHelperLog);
            continue;
        }
        EXPECT_EQ(filesIn(helperLogFolder(s)),
                  (std::vector<std::string>{"zelkupdatehelper.1.txt", "zelkupdatehelper.2.txt",
                                            "zelkupdatehelper.txt"}));
        for (const auto& [name, text] : earlier)
            EXPECT_EQ(readFileText(helperLogFolder(s) + "/" + name), text) << name;
    }
}

TEST(UpdateHelperDecisionTableTest, EachSituationEndsWithItsLinesAndExitCode)
{
    const Row rows[] = {
        {"no options", [](const Scene&) { return std::vector<std::string>{}; }, nothing, nothing, 0,
         [](const Scene&) { return std::vector<std::string>{}; }, nothing},
        {"help", [](const Scene&) { return std::vector<std::string>{"--help"}; }, writeEarlierHelperLog, nothing, 0,
         [](const Scene&) {
             return std::vector<std::string>{
                 "zelkupdatehelper",
                 " --shutdown-for-update\t open TAM to list all necessary clients to close",
                 " --checkModule <name>\t check if module is currently loaded",
                 " --shutdown-module-processes\t open TAM to list all processes to be closed to release the module "
                 "mentioned with --checkModule",
                 " --checkProcess <name>\t check if process is currently running",
                 " --title <text>\t Some text to be shown in TAM's shutdown dialog"};
         },
         [](Scene& s) {
             EXPECT_EQ(filesIn(helperLogFolder(s)), std::vector<std::string>{"zelkupdatehelper.txt"})
                 << "no new log file, none turned over";
             EXPECT_EQ(readFileText(helperLogFolder(s) + "/zelkupdatehelper.txt"), kEarlierHelperLog);
         }},
        {"shutdown for update, the user lets the clients quit",
         [](const Scene&) {
             return std::vector<std::string>{"--shutdown-for-update", "--title", "Update"};
         },
         [](Scene& s) {
             s.startEngine();
             s.startHost("Live Host");
             s.startDialog("close");
         },
         [](Scene& s) { s.letHostQuit("Update"); }, 0,
         [](const Scene&) {
             return std::vector<std::string>{kRunning, kClients, kFinished};
         },
         [](Scene& s) {
             EXPECT_EQ(s.engine->waitExit(30s), 0) << "the engine ends after the clients quit";
             EXPECT_TRUE(
                 inOrder(s.engine->logText(), {"Shutdown request for TAM update\n", "Shutdown request done.\n"}))
                 << s.engine->logText();
         }},
        {"shutdown for update, the user cancels",
         [](const Scene&) { return std::vector<std::string>{"--shutdown-for-update"}; },
         [](Scene& s) {
             s.startEngine();
             s.startDialog("cancel");
         },
         [](Scene& s) {
             EXPECT_TRUE(nextJson(*s.dialog).contains("shutdownRequest"));
             EXPECT_EQ(nextJson(*s.dialog), nlohmann::json({{"cancelled", true}}));
         },
         1,
         [](const Scene&) {
             return std::vector<std::string>{kRunning, kClients, kCanceled};
         },
         [](Scene& s) {
             EXPECT_EQ(s.engine->waitExit(1s), -1) << "the engine goes on";
             EXPECT_EQ(s.engine->logText().find("Shutdown request done."), std::string::npos);
         }},
        {"shutdown for update, no engine",
         [](const Scene&) { return std::vector<std::string>{"--shutdown-for-update"}; },
         [](Scene&) { installEngine(); }, nothing, 0,
         [](const Scene&) { return std::vector<std::string>{kNotRunning}; },
         [](Scene& s) { EXPECT_FALSE(s.liveEngine()) << "no engine started"; }},
        {"module processes, no engine, the module held until its holder ends", moduleProcesses, installAndHold,
         [](Scene& s) {
             EXPECT_TRUE(EngineProcess::waitFor([&] {
                 return s.engineLog().find("Module is locked by other processes\n") != std::string::npos;
             })) << s.engineLog();
             s.releaseModule();
         },
         0,
         [](const Scene& s) {
             return std::vector<std::string>{moduleLine(s.module, true), moduleLine(s.module, false)};
         },
         [](Scene& s) {
             EXPECT_TRUE(inOrder(s.engineLog(),
                                 {"Checking module for update: " + s.module + "\n",
                                  "No processes are locking '" + s.module + "' anymore\n", "Shutdown request done.\n"}))
                 << s.engineLog();
             // Not asked to have the clients quit, the engine goes on after it answered.
             std::this_thread::sleep_for(500ms);
             EXPECT_TRUE(s.liveEngine()) << s.engineLog();
         }},
        {"module processes, no engine, the module held, the user cancels", moduleProcesses, installAndHold,
         [](Scene& s) {
             EXPECT_TRUE(EngineProcess::waitFor([&] { return s.liveEngine().has_value(); }));
             s.startDialog("cancel");
             nlohmann::json shown = nextJson(*s.dialog);
             EXPECT_TRUE(shown.contains("shutdownRequest")) << shown;
             EXPECT_EQ(nextJson(*s.dialog), nlohmann::json({{"cancelled", true}}));
         },
         1, [](const Scene& s) { return std::vector<std::string>{moduleLine(s.module, true)}; }, nothing},
        {"module processes, no engine, the module not held", moduleProcesses, [](Scene&) { installEngine(); }, nothing,
         0,
         [](const Scene& s) {
             return std::vector<std::string>{moduleLine(s.module, false), kNotRunning, moduleLine(s.module, false)};
         },
         [](Scene& s) { EXPECT_FALSE(s.liveEngine()) << "no engine started"; }},
        {"module processes, no engine, none installed",
         [](const Scene&) { return std::vector<std::string>{"--shutdown-module-processes"}; }, nothing, nothing, 2,
         [](const Scene&) {
             return std::vector<std::string>{kNotStarted, "ZelkUpdateHelper error: 3"};
         },
         nothing},
        {"module held",
         [](const Scene& s) {
             return std::vector<std::string>{"--checkModule", s.module};
         },
         [](Scene& s) { s.holdModule(); }, nothing, 1,
         [](const Scene& s) { return std::vector<std::string>{moduleLine(s.module, true)}; }, nothing},
        {"module not held",
         [](const Scene& s) {
             return std::vector<std::string>{"--checkModule", s.module};
         },
         nothing, nothing, 0, [](const Scene& s) { return std::vector<std::string>{moduleLine(s.module, false)}; },
         nothing},
        {"process runs",
         [](const Scene& s) {
             return std::vector<std::string>{"--checkProcess", s.process};
         },
         [](Scene& s) { s.startProgram(); }, nothing, 1,
         [](const Scene& s) { return std::vector<std::string>{processLine(s.process, true)}; }, nothing},
        {"process does not run",
         [](const Scene&) {
             return std::vector<std::string>{"--checkProcess", "zelk-nobody-runs-this"};
         },
         nothing, nothing, 0,
         [](const Scene&) { return std::vector<std::string>{processLine("zelk-nobody-runs-this", false)}; }, nothing},
        {"process runs in another letter case",
         [](const Scene& s) {
             return std::vector<std::string>{"--checkProcess", upperCase(s.process)};
         },
         [](Scene& s) { s.startProgram(); }, nothing, 0,
         [](const Scene& s) { return std::vector<std::string>{processLine(upperCase(s.process), false)}; }, nothing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        row.before(scene);
        if (::testing::Test::HasFatalFailure())
            return;
        Helper helper(row.arguments(scene));
        row.during(scene);
        EXPECT_EQ(helper.finish(), row.exit);
        EXPECT_EQ(helper.lines(), row.lines(scene));
        row.after(scene);
    }
}

// An engine that holds a module request pending, and a helper waiting for its answer.
class WaitingHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene.startEngine();
        scene.holdModule();
        helper = std::make_unique<Helper>(moduleProcesses(scene));
        ASSERT_TRUE(scene.engine->waitForLog("Module is locked by other processes\n")) << scene.engine->logText();
    }

    Scene scene;
    std::unique_ptr<Helper> helper;
};

TEST_F(WaitingHelperTest, AnEngineKilledWhileItWaitsIsAFailureNotADecision)
{
    scene.engine->signal(SIGKILL);
    EXPECT_EQ(helper->finish(), 2);
    EXPECT_EQ(helper->lines(), (std::vector<std::string>{kRunning, kEndedEarly, "ZelkUpdateHelper error: 13"}));
}

TEST_F(WaitingHelperTest, AnEngineStoppedWhileItWaitsCancels)
{
    scene.engine->signal(SIGTERM);
    EXPECT_EQ(helper->finish(), 1);
    EXPECT_EQ(helper->lines(), std::vector<std::string>{kRunning});
    EXPECT_EQ(scene.engine->waitExit(20s), 0);
}

// Past the 10 s for which a send waits for its connection.
constexpr auto kPastTheSendTimeout = 11s;

// Two helpers started at the same moment while a host is connected and the desktop application
// is open: the engine serves one at a time, and the second waits its turn, for longer than a
// send waits for its connection, instead of losing its request.
TEST(UpdateHelperTurnTest, TwoHelpersAtOnceAreServedOneAfterTheOther)
{
    Scene scene;
    scene.startEngine();
    scene.startHost("Live Host");
    scene.startDialog("cancel");
    // The user takes a while to decide: the dialog reads what the engine shows only after that.
    scene.dialog->kill(SIGSTOP);
    std::map<std::string, std::unique_ptr<Helper>> helpers;
    for (const char* title : {"One", "Two"})
        helpers[title] = std::make_unique<Helper>(std::vector<std::string>{"--shutdown-for-update", "--title", title});
    ASSERT_TRUE(scene.engine->waitForLog("Shutdown request for TAM update\n")) << scene.engine->logText();
    std::this_thread::sleep_for(kPastTheSendTimeout);
    scene.dialog->kill(SIGCONT);

    nlohmann::json shown = nextJson(*scene.dialog);
    ASSERT_TRUE(shown.contains("shutdownRequest")) << shown << "\n" << scene.engine->logText();
    const std::string first = shown["shutdownRequest"];
    const std::string second = first == "One" ? "Two" : "One";
    EXPECT_EQ(nextJson(*scene.dialog), nlohmann::json({{"cancelled", true}}));
    EXPECT_EQ(scene.dialog->wait(), 0);
    EXPECT_EQ(helpers[first]->finish(), 1);
    EXPECT_EQ(helpers[first]->lines(), (std::vector<std::string>{kRunning, kClients, kCanceled}));

    // The second request reaches the engine once the first helper has gone; this time the user
    // lets the host quit.
    scene.startDialog("close");
    scene.letHostQuit(second);
    EXPECT_EQ(helpers[second]->finish(), 0);
    EXPECT_EQ(helpers[second]->lines(), (std::vector<std::string>{kRunning, kClients, kWaitingTurn, kFinished}));
    EXPECT_EQ(scene.engine->waitExit(30s), 0) << "the engine ends after the clients quit";
    // Each request reached the engine once.
    const std::string log = scene.engine->logText();
    EXPECT_TRUE(inOrder(log, {"Shutdown request for TAM update\n", "Shutdown request for TAM update\n",
                              "Shutdown request done.\n"}))
        << log;
    EXPECT_FALSE(
        inOrder(log, {"shutdown request received\n", "shutdown request received\n", "shutdown request received\n"}))
        << log;
}

// A helper killed while its request is pending leaves no request behind: the engine forgets it,
// and the next helper's request is the one shown and the one answered, for that helper.
TEST(UpdateHelperTurnTest, AHelperKilledWhileItWaitsLeavesNoRequestForTheNext)
{
    Scene scene;
    scene.startEngine();
    scene.startHost("Live Host");
    scene.startDialog("close");
    {
        Helper gone({"--shutdown-for-update", "--title", "One"});
        nlohmann::json shown = nextJson(*scene.dialog);
        ASSERT_TRUE(shown.contains("shutdownRequest")) << shown;
        EXPECT_EQ(shown["shutdownRequest"], "One") << shown;
        ASSERT_EQ(::kill(gone.pid(), SIGKILL), 0);
        EXPECT_EQ(gone.finish(), 137);
    }
    ASSERT_TRUE(
        scene.engine->waitForLog("The update helper that asked for the shutdown has gone; forgetting its request\n"))
        << scene.engine->logText();

    Helper next({"--shutdown-for-update", "--title", "Two"});
    scene.letHostQuit("Two");
    EXPECT_EQ(next.finish(), 0);
    EXPECT_EQ(next.lines(), (std::vector<std::string>{kRunning, kClients, kFinished}));
    EXPECT_EQ(scene.engine->waitExit(30s), 0) << "the engine ends after the clients quit";
    const std::string log = scene.engine->logText();
    EXPECT_TRUE(inOrder(log, {"Shutdown request for TAM update\n", "forgetting its request\n",
                              "Shutdown request for TAM update\n", "Shutdown request done.\n"}))
        << log;
}

// An engine that does not run for longer than a send waits for its connection (10 s) while a
// helper's request goes out: the request reaches it when it goes on, and the user's answer
// reaches the helper.
TEST(UpdateHelperTurnTest, ARequestToAStoppedEngineReachesItWhenItGoesOn)
{
    Scene scene;
    scene.startEngine();
    scene.startDialog("cancel");
    scene.engine->signal(SIGSTOP);
    Helper helper({"--shutdown-for-update"});
    // The request goes out right after these lines.
    EXPECT_EQ(helper.nextLine(), kRunning);
    EXPECT_EQ(helper.nextLine(), kClients);
    std::this_thread::sleep_for(kPastTheSendTimeout);
    scene.engine->signal(SIGCONT);

    EXPECT_TRUE(nextJson(*scene.dialog).contains("shutdownRequest")) << scene.engine->logText();
    EXPECT_EQ(nextJson(*scene.dialog), nlohmann::json({{"cancelled", true}}));
    EXPECT_EQ(helper.finish(), 1);
    EXPECT_EQ(helper.lines(), (std::vector<std::string>{kRunning, kClients, kCanceled}));
    EXPECT_EQ(scene.engine->waitExit(1s), -1) << "the engine goes on";
}

// A request longer than the engine takes (a module and a title of control characters, each of
// which the request's JSON writes as six) is refused before it leaves: the helper fails at once,
// instead of sending it again and again for a turn that never comes, and the engine, which saw
// nothing of it, serves the next helper.
TEST(UpdateHelperTurnTest, ARequestTooLongForTheEngineFailsAtOnceAndTheNextHelperIsServed)
{
    Scene scene;
    scene.startEngine();
    // As long as the system lets one argument be.
    const std::string longest(128 * 1024 - 1, '\x01');
    Helper refused({"--shutdown-module-processes", "--checkModule", longest, "--title", longest});
    EXPECT_EQ(refused.finish(), 2);
    const std::vector<std::string>& lines = refused.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kRunning);
    EXPECT_EQ(lines.back(), "ZelkUpdateHelper error: 17");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ZelkUpdateHelper: error: sending request to TLE for shutdown failed. ERROR: 17: Message too "
                        "large: send"),
              lines.end());
    EXPECT_EQ(scene.engine->logText().find("shutdown request received"), std::string::npos);

    Helper next({"--shutdown-module-processes", "--checkModule", scene.module});
    EXPECT_EQ(next.finish(), 0);
    EXPECT_EQ(next.lines(), (std::vector<std::string>{kRunning, moduleLine(scene.module, false)}));
    EXPECT_TRUE(inOrder(scene.engine->logText(), {"shutdown request received\n", "Shutdown request done.\n"}))
        << scene.engine->logText();
}
