// The real engine program, each run in its own temporary HOME and XDG folders.

#include "EngineProcess.h"

#include "engine/EngineEntry.h"
#include "ipc/ProtocolHandler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/filesystem.hpp>

#include <sys/stat.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

// The four socket names of one engine; the start test expects each at mode 0600 and the signal
// test expects none left once the engine has ended.
const std::vector<std::string> kSocketNames = {"zelk.service", "zelk.gui.service", "zelk.update.helper", "redirect"};

// The shutdown log lines, in the order the tests expect them after a signal line or after a failed
// start.
const std::vector<std::string> kTerminateLines = {
    "========== Dudever Aduriz terminating\n", "Terminating engine IPC sockets\n", "Terminating Update Helper Socket\n",
    "Terminating Protocol Handler Socket\n",   "Engine IPC sockets terminated\n",
};

// Uses lstat, so a symbolic link (even a dangling one), a socket or a regular file all count as
// present; the result is true whenever lstat succeeds, whatever the file type.
bool pathExists(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

// settings.json sits directly in the engine's app folder of the given environment.
std::string settingsPath(const TestEnvironment& env) { return engineAppFolder(env) + "/settings.json"; }

void writeSettings(const TestEnvironment& env, const std::string& text)
{
    // The app folder is created first because a fresh environment may not have it; ASSERT_TRUE
    // inside a void helper returns only from the helper, so the calling test keeps running after a
    // failed write.
    boost::filesystem::create_directories(engineAppFolder(env));
    ASSERT_TRUE(writeFileText(settingsPath(env), text));
}

// Ends a running engine with SIGTERM and expects the orderly exit.
void stopEngine(EngineProcess& engine)
{
    engine.signal(SIGTERM);
    // The 20s bound covers the whole shutdown sequence; the log is printed on failure so the
    // missing step shows.
    EXPECT_EQ(engine.waitExit(20s), 0) << engine.logText();
}

std::vector<std::string> withSignalLine(const std::string& signalName)
{
    // For "SIGINT" the first line is "Received signal SIGINT - terminating\n", followed by the
    // five shutdown lines.
    std::vector<std::string> lines = {"Received signal " + signalName + " - terminating\n"};
    lines.insert(lines.end(), kTerminateLines.begin(), kTerminateLines.end());
    return lines;
}

}  // namespace

TEST(EngineProcessTest, HelpPrintsTheUsageWithoutCreatingALogFolder)
{
    // Each argument list runs in a fresh environment; the third shows that -h still wins when
    // another option follows it.
    for (std::vector<std::string> arguments : {std::vector<std::string>{"-h"}, {"--help"}, {"-h", "--redirecttest"}}) {
        TestEnvironment env;
        EngineProcess engine(env, arguments);
        EXPECT_EQ(engine.waitExit(10s), 0);
        EXPECT_EQ(engine.stderrText(), usageText());
        // Help must exit before the engine sets up logging, so no Logs folder may exist
        // afterwards.
        EXPECT_FALSE(pathExists(engineAppFolder(env) + "/Logs"));
    }
}

TEST(EngineProcessTest, BadCommandLinesPrintAMessageAndTheUsageThenRun)
{
    const struct {
        std::vector<std::string> arguments;
        std::string stderrStart;  // the text before the usage
    } cases[] = {
        {{"foo"}, "WARNING: unknown parameter given: foo\n\n"},
        {{"--bogus"}, ""},
        {{"--delayOnExit=x"}, ""},
        {{"--delayOnExit"}, ""},
    };
    for (const auto& c : cases) {
        TestEnvironment env;
        EngineProcess engine(env, c.arguments);
        // A bad command line does not stop the engine: it prints and then goes on to the running
        // state.
        ASSERT_TRUE(engine.waitUntilRunning()) << c.arguments[0] << "\n" << engine.stderrText();
        std::string err = engine.stderrText();
        ASSERT_GE(err.size(), usageText().size()) << err;
        // The usage text must be the exact tail of stderr; the size check above keeps substr from
        // being given a negative-wrapped start.
        EXPECT_EQ(err.substr(err.size() - usageText().size()), usageText()) << err;
        // Everything before the usage, e.g. for "foo" the warning line plus the empty line.
        std::string before = err.substr(0, err.size() - usageText().size());
        if (!c.stderrStart.empty()) {
            EXPECT_EQ(before, c.stderrStart);
        } else {
            // The parser's own text on one line.
            EXPECT_FALSE(before.empty());
            // Exactly one line: the only newline is the last character, so find('\n') lands at
            // size() - 1.
            EXPECT_EQ(before.find('\n'), before.size() - 1) << before;
        }
        stopEngine(engine);
        // A malformed or bare --delayOnExit must leave no exit pause in place.
        EXPECT_EQ(engine.logText().find("Pausing for"), std::string::npos) << c.arguments[0];
    }
}

TEST(EngineProcessTest, StartLogsInOrderOpensFourPrivateEndpointsAndHoldsTheLock)
{
    TestEnvironment env;
    EngineProcess engine(env);
    ASSERT_TRUE(engine.waitUntilRunning()) << engine.stderrText();
    std::string missing;
    // The start lines must appear in this order; inOrder reports the first one it did not find
    // through missing.
    EXPECT_TRUE(inOrder(engine.logText(),
                        {"System Information: Linux ", "========== Dudever Aduriz 1.10.0.1489 starting\n",
                         "Effective Dudever Aduriz settings:\n", "File permissions for /tmp\n",
                         "Running - waiting for clients and Gui app\n"},
                        &missing))
        << missing << "\n"
        << engine.logText();
    for (const auto& name : kSocketNames) {
        std::string path = engine.socketPath(name);
        // 0600 means only the owner may read and write each endpoint.
        EXPECT_EQ(permissionBits(path), 0600) << path;
    }
    // The instance lock lives under the XDG runtime folder and holds the engine's pid as text.
    std::string lock = env.runtimeDir() + "/Tarvoline/com.tarvoline.TarvolineLicenseEngine.lock";
    std::string lockText = readFileText(lock);
    // An empty lock file is read as "0" so std::stol does not throw and the comparison fails with
    // the text shown.
    EXPECT_EQ(std::stol(lockText.empty() ? "0" : lockText), engine.pid()) << lockText;
    stopEngine(engine);
}

// A run folder that cannot hold the instance lock (a symbolic link in its place) ends the engine
// with a clear line before it listens anywhere.
TEST(EngineProcessTest, AnUnusableRunFolderEndsTheEngine)
{
    TestEnvironment env;
    ASSERT_EQ(::mkdir((env.home() + "/elsewhere").c_str(), 0700), 0);
    // The Tarvoline folder of the runtime dir becomes a link to a real folder elsewhere in HOME.
    ASSERT_EQ(::symlink((env.home() + "/elsewhere").c_str(), (env.runtimeDir() + "/Tarvoline").c_str()), 0);
    EngineProcess engine(env);
    EXPECT_EQ(engine.waitExit(10s), static_cast<int>(EngineExitCode::StartFailed));
    EXPECT_NE(engine.stderrText().find("The engine cannot run without its instance lock. Exiting\n"), std::string::npos)
        << engine.stderrText();
    // The lock must not have been created through the link.
    EXPECT_FALSE(boost::filesystem::exists(env.home() + "/elsewhere/com.tarvoline.TarvolineLicenseEngine.lock"));
}

// A symbolic link in place of a folder the engine writes into ends the engine with a line
// naming it, before anything is written through the link.
TEST(EngineProcessTest, ALinkInPlaceOfADataFolderEndsTheEngine)
{
    // Each folder in turn is replaced by a link, from the top data folder down to its two
    // subfolders.
    const char* folders[] = {"Rirovivoza Vadedar", "Rirovivoza Vadedar/Logs", "Rirovivoza Vadedar/Data"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        TestEnvironment env;
        const std::string place = env.makerFolder() + "/" + folder;
        const std::string target = env.home() + "/elsewhere";
        ASSERT_TRUE(boost::filesystem::create_directories(target));
        // The link's parent must exist for symlink to succeed; for the top folder this is the
        // maker folder itself.
        boost::filesystem::create_directories(boost::filesystem::path(place).parent_path());
        ASSERT_EQ(::symlink(target.c_str(), place.c_str()), 0);
        EngineProcess engine(env);
        EXPECT_EQ(engine.waitExit(10s), static_cast<int>(EngineExitCode::StartFailed));
        EXPECT_NE(engine.stderrText().find("The engine cannot use its data folder " + place + ". Exiting\n"),
                  std::string::npos)
            << engine.stderrText();
        // The link target staying empty shows nothing was written through the link.
        EXPECT_TRUE(boost::filesystem::is_empty(target));
    }
}

TEST(EngineProcessTest, SecondInstanceIsRefusedWithoutTouchingTheLogFolder)
{
    TestEnvironment env;
    EngineProcess first(env);
    ASSERT_TRUE(first.waitUntilRunning());
    // The log text and the file count of Logs are taken before the second start, to compare
    // afterwards.
    std::string logsBefore = readFileText(engineLogPath(env));
    size_t filesBefore = std::distance(boost::filesystem::directory_iterator(engineAppFolder(env) + "/Logs"),
                                       boost::filesystem::directory_iterator());

    EngineProcess second(env);
    // The refused second instance exits with 1 and prints only the one line.
    EXPECT_EQ(second.waitExit(10s), 1);
    EXPECT_EQ(second.stderrText(), "There's another instance of this application running. Exiting\n");
    EXPECT_EQ(readFileText(engineLogPath(env)), logsBefore);
    EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(engineAppFolder(env) + "/Logs"),
                            boost::filesystem::directory_iterator()),
              static_cast<long>(filesBefore));
    stopEngine(first);
}

TEST(EngineProcessTest, SignalsEndTheEngineInOrder)
{
    const struct {
        int number;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& c : cases) {
        TestEnvironment env;
        EngineProcess engine(env);
        ASSERT_TRUE(engine.waitUntilRunning()) << c.name;
        engine.signal(c.number);
        EXPECT_EQ(engine.waitExit(20s), 0) << c.name;
        std::string log = engine.logText();
        std::string missing;
        EXPECT_TRUE(inOrder(log, withSignalLine(c.name), &missing)) << c.name << ": " << missing << "\n" << log;
        // A signal ends the engine directly, not through the path taken when the last client
        // leaves.
        EXPECT_EQ(log.find("Last Client or GUI exited - terminating"), std::string::npos) << c.name;
        for (const auto& name : kSocketNames)
            EXPECT_FALSE(pathExists(engine.socketPath(name))) << c.name << " " << name;
        // Parsing with exceptions off returns a discarded value for bad text, so is_object below
        // fails instead of throwing.
        auto settings = nlohmann::json::parse(readFileText(settingsPath(env)), nullptr, false);
        // The engine writes its settings back on exit with all nine keys.
        EXPECT_TRUE(settings.is_object() && settings.size() == 9) << readFileText(settingsPath(env));

        // A new engine in the same environment must start, so the lock and endpoints were
        // released.
        EngineProcess next(env);
        EXPECT_TRUE(next.waitUntilRunning()) << c.name << "\n" << next.stderrText();
        stopEngine(next);
    }
}

TEST(EngineProcessTest, DelayOnExitPausesAfterClosingTheEndpoints)
{
    {
        TestEnvironment env;
        EngineProcess engine(env, {"--delayOnExit=2000"});
        ASSERT_TRUE(engine.waitUntilRunning());
        engine.signal(SIGTERM);
        // The time is taken when the last closing line appears, so what follows measures the pause
        // alone.
        ASSERT_TRUE(engine.waitForLog("Engine IPC sockets terminated\n"));
        auto closed = std::chrono::steady_clock::now();
        EXPECT_EQ(engine.waitExit(20s), 0);
        // 1800ms against the 2000ms pause leaves slack for the delay in noticing the log line.
        EXPECT_GE(engine.exitTime() - closed, 1800ms);
        EXPECT_TRUE(inOrder(engine.logText(), {"Engine IPC sockets terminated\n", "Pausing for 2000ms before exit\n"}))
            << engine.logText();
    }
    {
        TestEnvironment env;
        // A negative delay is accepted on the command line but causes no pause.
        EngineProcess engine(env, {"--delayOnExit=-5"});
        ASSERT_TRUE(engine.waitUntilRunning());
        stopEngine(engine);
        EXPECT_EQ(engine.logText().find("Pausing for"), std::string::npos);
    }
}

TEST(EngineProcessTest, TakenEndpointAddressFailsTheStart)
{
    TestEnvironment env;
    // The settings were never read: the failed start must not write the defaults over them.
    const std::string userSettings = R"({"environmentType":"staging","exitPeriodKeepAlive":30})";
    writeSettings(env, userSettings);
    // The engine is not let go until release(), so the redirect address under its pid can be taken
    // first.
    EngineProcess engine(env, {}, false);
    std::string taken = engine.socketPath("redirect");
    ::unlink(taken.c_str());  // a killed engine of an earlier test may have left a socket under this pid
    // A regular file at the redirect address makes the protocol handler receiver fail to start.
    ASSERT_TRUE(writeFileText(taken, "not a socket"));
    engine.release();
    // Exit code 2 for this failure, after the same shutdown lines as a signal.
    EXPECT_EQ(engine.waitExit(20s), 2);
    std::vector<std::string> expected = {"Failed to initialise protocol handler receiver. "};
    expected.insert(expected.end(), kTerminateLines.begin(), kTerminateLines.end());
    std::string missing;
    EXPECT_TRUE(inOrder(engine.logText(), expected, &missing)) << missing << "\n" << engine.logText();
    // The engine must leave the file at the taken address untouched.
    EXPECT_EQ(readFileText(taken), "not a socket");
    EXPECT_EQ(readFileText(settingsPath(env)), userSettings);
    ::unlink(taken.c_str());
}

TEST(EngineProcessTest, EngineNobodyConnectsToKeepsRunning)
{
    TestEnvironment env;
    EngineProcess engine(env);
    ASSERT_TRUE(engine.waitUntilRunning());
    // waitExit returning -1 after 30s means the engine was still running with no client connected.
    EXPECT_EQ(engine.waitExit(30s), -1);
    stopEngine(engine);
}

TEST(EngineProcessTest, RedirectTestShowsTheReceivedUri)
{
    TestEnvironment env;
    EngineProcess engine(env, {"--redirecttest"});
    ASSERT_TRUE(EngineProcess::waitFor([&] {
        // The redirect test announces on stdout that it is waiting before a message may be sent.
        return engine.stdoutText().find("Waiting for response") != std::string::npos;
    })) << engine.stdoutText()
        << engine.stderrText();
    // The message is addressed with "_" and the pid, reaching the redirect endpoint of this engine
    // instance.
    EXPECT_TRUE(sendProtocolHandlerMessage("x://a", "_" + std::to_string(engine.pid())).ok());
    EXPECT_EQ(engine.waitExit(10s), 0);
    EXPECT_NE(engine.stdoutText().find("Protocol handler callback received: x://a\n"), std::string::npos)
        << engine.stdoutText();
}

TEST(EngineProcessTest, SettingsFiles)
{
    // The log block for the defaults: the nine keys, sorted, indented by two spaces.
    const std::string defaults = "Effective Dudever Aduriz settings:\n"
                                 "{\n"
                                 "  \"asyncTokenRefreshThresholdMinutes\": 1440,\n"
                                 "  \"enableDebugLog\": false,\n"
                                 "  \"environmentType\": \"production\",\n"
                                 "  \"exitPeriodKeepAlive\": 10,\n"
                                 "  \"keepAliveAfterBrowserLoginSeconds\": 300,\n"
                                 "  \"networkCheckOperationTimeoutSeconds\": 3,\n"
                                 "  \"overriddenHumanReadableComputerName\": \"\",\n"
                                 "  \"removeUnresponsiveClients\": true,\n"
                                 "  \"tlsRevocationForceSoftFail\": false\n"
                                 "}\n";
    // When keptByteIdentical is set, the rejected file must survive unchanged; otherwise it is
    // rewritten with nine keys.
    const struct {
        const char* name;
        const char* file;  // nullptr: no settings.json
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
        bool keptByteIdentical;
        int keepAliveAfterExit;  // 0: not checked
    } cases[] = {
        {"no file", nullptr, {"Failed to load settings. Using default settings.\n", defaults}, {}, false, 10},
        {"staging", R"({"environmentType":"staging"})", {"Setting up environment: staging\n"}, {}, false, 10},
        {"Production", R"({"environmentType":"Production"})", {}, {"Setting up environment"}, false, 10},
        {"no environmentType",
         R"({"exitPeriodKeepAlive": 20})",
         {"settings.json could not be parsed. Using default settings.\n", defaults},
         {},
         true,
         0},
        {"number for a boolean",
         R"({"environmentType":"staging","removeUnresponsiveClients": 1})",
         {"settings.json could not be parsed. Using default settings.\n"},
         {"Setting up environment"},
         true,
         0},
        {"not JSON", "{\"environmentType\": ", {"Failed to load settings. Using default settings.\n"}, {}, true, 0},
        {"fraction",
         R"({"environmentType":"production","exitPeriodKeepAlive": 12.9})",
         {"  \"exitPeriodKeepAlive\": 12,\n"},
         {},
         false,
         12},
    };
    for (const auto& c : cases) {
        TestEnvironment env;
        // The "no file" case writes nothing, so loading fails and the defaults are used and
        // written.
        if (c.file)
            writeSettings(env, c.file);
        EngineProcess engine(env);
        ASSERT_TRUE(engine.waitUntilRunning()) << c.name;
        stopEngine(engine);
        std::string log = engine.logText();
        std::string missing;
        EXPECT_TRUE(inOrder(log, c.logged, &missing)) << c.name << ": " << missing << "\n" << log;
        for (const auto& text : c.notLogged)
            EXPECT_EQ(log.find(text), std::string::npos) << c.name << ": " << text;
        std::string after = readFileText(settingsPath(env));
        // A file that could not be parsed is never overwritten by the defaults.
        if (c.keptByteIdentical) {
            EXPECT_EQ(after, c.file) << c.name;
        } else {
            auto json = nlohmann::json::parse(after, nullptr, false);
            ASSERT_TRUE(json.is_object()) << c.name << ": " << after;
            EXPECT_EQ(json.size(), 9u) << c.name << ": " << after;
            // Zero skips the value check; for "fraction", 12.9 is stored as 12.
            if (c.keepAliveAfterExit) {
                EXPECT_EQ(json.value("exitPeriodKeepAlive", 0), c.keepAliveAfterExit) << c.name;
            }
        }
    }
}

TEST(EngineProcessTest, DebugLogSettingLetsDebugLinesThrough)
{
    TestEnvironment env;
    // enableDebugLog true switches the log level to debug at start.
    writeSettings(env, R"({"environmentType":"production","enableDebugLog": true})");
    EngineProcess engine(env);
    ASSERT_TRUE(engine.waitUntilRunning());
    // No handler is registered for this command, which yields a debug record.
    EXPECT_TRUE(sendProtocolHandlerMessage("x://nothing-registered", "_" + std::to_string(engine.pid())).ok());
    // Debug records are flushed with the next info record or at the end.
    EXPECT_TRUE(engine.waitForLog("Handling redirect URI command: nothing-registered\n")) << engine.logText();
    stopEngine(engine);
    // The raw log file is read because it keeps the bracketed level tags.
    std::string raw = readFileText(engineLogPath(env));
    EXPECT_NE(raw.find("] [info] ["), std::string::npos);
    // The debug record must come after the level change and carry the debug tag.
    EXPECT_TRUE(
        inOrder(raw, {"set log level to DEBUG\n", "] [debug] ", "No handler found for command: nothing-registered"}))
        << raw;
}
