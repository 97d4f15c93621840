/*
 * Tests the application launcher, from its pure helpers (building GUI argument lists, splitting
 * desktop-entry Exec lines) to real process starts. DesktopEntries points XDG_DATA_DIRS and
 * ZELK_ARGS_RECORD at folders inside each test's home, so .desktop files written there are what
 * the lookup finds and args_recorder writes its arguments where the tests read them. The license
 * engine is installed by symlinking a test program at licenseEnginePath, and lock_holder's
 * instance lock lets findInstanceLockHolder, launchLicenseEngine and EngineStart name the running
 * engine's pid. Reaping, detaching and signal state are checked through /proc.
 */
#include "foundation/ApplicationLauncher.h"
#include "foundation/PlatformServices.h"
#include "foundation/Strings.h"
#include "test-support/ChildProcess.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/filesystem.hpp>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

using namespace Tarvoline::Zelk;
using TestSupport::ChildProcess;
using TestSupport::ScopedVariable;
using TestSupport::testProgram;
using TestSupport::waitUntil;

namespace {

// A test's own applications folders: XDG_DATA_HOME from the environment, plus one data dir.
class DesktopEntries {
public:
    // Points XDG_DATA_DIRS at a data dir under the test home and ZELK_ARGS_RECORD at record.txt
    // for the object's lifetime. The user folder comes from env.dataHome, which the tests rely on
    // to make user entries win over shared ones.
    explicit DesktopEntries(const TestSupport::TestEnvironment& env)
        : dataDir_(env.home() + "/data-dir"),
          dataDirs_("XDG_DATA_DIRS", dataDir_.c_str()),
          record_(env.home() + "/record.txt"),
          recordVariable_("ZELK_ARGS_RECORD", record_.c_str()),
          userFolder_(env.dataHome() + "/applications")
    {
        // Both applications folders are created up front so write only has to create the .desktop
        // files.
        boost::filesystem::create_directories(userFolder_);
        boost::filesystem::create_directories(dataDir_ + "/applications");
    }

    void installUser(const std::string& bundleId, const std::string& text) { write(userFolder_, bundleId, text); }
    void installShared(const std::string& bundleId, const std::string& text)
    {
        write(dataDir_ + "/applications", bundleId, text);
    }

    // The argument lists recorded by args_recorder so far.
    std::vector<std::vector<std::string>> recorded() const
    {
        std::vector<std::vector<std::string>> lists;
        // Each line of the record is one JSON array of arguments; lines reading "exit" are
        // skipped.
        for (const std::string& line : splitString(TestSupport::readFileText(record_), "\n")) {
            if (line != "exit")
                lists.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
        }
        return lists;
    }
    std::string recordText() const { return TestSupport::readFileText(record_); }

private:
    // Writes <folder>/<bundleId>.desktop. A failed ASSERT here returns from this helper only, so
    // the calling test keeps running.
    static void write(const std::string& folder, const std::string& bundleId, const std::string& text)
    {
        ASSERT_TRUE(TestSupport::writeFileText(folder + "/" + bundleId + ".desktop", text));
    }

    // Declared before the ScopedVariables that take their c_str, so each string is built before
    // its variable is set.
    std::string dataDir_;
    ScopedVariable dataDirs_;
    std::string record_;
    ScopedVariable recordVariable_;
    std::string userFolder_;
};

// Builds a minimal [Desktop Entry] group with extra inserted before Exec; for example
// entryText("prog", "Hidden=true\n") gives Type, Name, Hidden=true and then Exec=prog.
std::string entryText(const std::string& exec, const std::string& extra = "")
{
    return "[Desktop Entry]\nType=Application\nName=Fixture\n" + extra + "Exec=" + exec + "\n";
}

// A process counts as gone only once /proc/<pid> disappears, which means it has been reaped and
// not just left as a zombie.
bool processGone(int pid)
{
    struct stat info { };
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0;
}

// A suffix has the form "_<pid>": the first character is dropped and the rest parsed, so "_4321"
// gives 4321, while "" or a single character gives 0.
int pidOf(const std::string& suffix) { return suffix.size() > 1 ? std::stoi(suffix.substr(1)) : 0; }

// The value of a "Name:\t..." line of /proc/<pid>/status.
std::string statusField(int pid, const std::string& name)
{
    for (const std::string& line :
         splitString(TestSupport::readFileText("/proc/" + std::to_string(pid) + "/status"), "\n")) {
        // rfind at 0 is a starts-with test. The value starts at the first character after the
        // colon that is not a space or tab, so "State:\tS (sleeping)" gives "S (sleeping)".
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
    return {};
}

// Installs a program as the engine.
void installEngine(const std::string& program)
{
    std::string path = licenseEnginePath();
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    // An existing link is removed first because symlink fails on an existing path; this lets a
    // single test install several engines in turn.
    boost::filesystem::remove(path);
    ASSERT_EQ(::symlink(program.c_str(), path.c_str()), 0);
}

}  // namespace

TEST(LauncherTest, GuiArguments)
{
    const std::string debugger =
        "-qmljsdebugger=port:65000,services:DebugMessages,QmlDebugger,V8Debugger,QmlInspector,DebugTranslation";
    // Same as the plain debugger argument with "block," after the port.
    const std::string blockingDebugger =
        "-qmljsdebugger=port:65000,block,services:DebugMessages,QmlDebugger,V8Debugger,QmlInspector,DebugTranslation";
    // Returns default options with set applied to them.
    auto options = [](auto set) {
        GuiLaunchOptions o;
        set(o);
        return o;
    };
    // Expected lists are compared whole, so order counts: --nointernet, --fromlicenseengine,
    // --wait, --shutdownrequest, --minversionwarning, with the debugger argument first. The last
    // case shows waitForQmlDebugger without enableQmlDebugger, plus a redirectUri, adds nothing.
    const std::pair<GuiLaunchOptions, std::vector<std::string>> cases[] = {
        {GuiLaunchOptions{}, {}},
        {options([](GuiLaunchOptions& o) { o.fromLicenseEngine = o.showShutdownRequest = true; }),
         {"--fromlicenseengine", "--shutdownrequest"}},
        {options([](GuiLaunchOptions& o) {
             o.showMinVersionWarning = o.showShutdownRequest = o.wait = o.fromLicenseEngine = o.showNoInternetError =
                 true;
         }),
         {"--nointernet", "--fromlicenseengine", "--wait", "--shutdownrequest", "--minversionwarning"}},
        {options([](GuiLaunchOptions& o) { o.enableQmlDebugger = o.fromLicenseEngine = true; }),
         {debugger, "--fromlicenseengine"}},
        {options([](GuiLaunchOptions& o) { o.enableQmlDebugger = o.waitForQmlDebugger = true; }), {blockingDebugger}},
        {options([](GuiLaunchOptions& o) {
             o.waitForQmlDebugger = true;
             o.redirectUri = "x://y";
         }),
         {}},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(buildGuiArguments(input), expected);
}

TEST(LauncherTest, ExecLinesSplitWithoutAShell)
{
    using List = std::vector<std::string>;
    // Field codes are dropped, even inside an argument ("--x=%f" becomes "--x="); %% becomes %,
    // double quotes group words, and backslash escapes inside quotes are undone. Malformed lines
    // (unterminated quote, unknown code, trailing %) give nullopt instead of a guess.
    const std::pair<std::string, std::optional<List>> cases[] = {
        {"prog --a %u", List{"prog", "--a"}},
        {"prog %f %F %u %U %i %c %k", List{"prog"}},
        {"prog 100%% --x=%f", List{"prog", "100%", "--x="}},
        {"\"/opt/My App/run\" --name=\"a b\"", List{"/opt/My App/run", "--name=a b"}},
        {"prog \"say \\\"hi\\\" \\$HOME `x`\"", List{"prog", "say \"hi\" $HOME `x`"}},
        {"prog \"a\\\\\\\\b\"", List{"prog", "a\\b"}},  // four backslashes in the file: one in the argument
        {"prog\\s--x  ;rm -rf", List{"prog", "--x", ";rm", "-rf"}},
        {"prog $(reboot) `id`", List{"prog", "$(reboot)", "`id`"}},  // nothing is interpreted
        {"prog \"\"", List{"prog", ""}},
        {"%u", List{}},
        {"prog \"unterminated", std::nullopt},
        {"prog %z", std::nullopt},
        {"prog %", std::nullopt},
    };
    for (const auto& [exec, expected] : cases)
        EXPECT_EQ(splitDesktopExec(exec), expected) << exec;
}

TEST(LauncherTest, DesktopEntryLookup)
{
    TestSupport::TestEnvironment env;
    DesktopEntries entries(env);
    const std::string recorder = testProgram("args_recorder");

    // An unknown bundle id gives no entry.
    EXPECT_FALSE(findDesktopEntry("test.missing"));

    // The user's entry wins over a shared one; only the [Desktop Entry] group counts.
    entries.installShared("test.both", entryText("/bin/false shared"));
    // The user file opens with an action group whose Exec must be ignored; %U is dropped, leaving
    // the single argument "user".
    entries.installUser("test.both", "[Desktop Action x]\nExec=/bin/false action\n" + entryText(recorder + " user %U"));
    auto both = findDesktopEntry("test.both");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->program, recorder);
    EXPECT_EQ(both->arguments, std::vector<std::string>{"user"});

    // Hidden in the user's folder: deleted for this user, shared one included.
    entries.installShared("test.hidden", entryText(recorder));
    // Hidden=true in the user's file hides the shared entry of the same id as well.
    entries.installUser("test.hidden", entryText(recorder, "Hidden=true\n"));
    EXPECT_FALSE(findDesktopEntry("test.hidden"));
    entries.installShared("test.shared", entryText(recorder + " --shared"));
    ASSERT_TRUE(findDesktopEntry("test.shared"));
    EXPECT_EQ(findDesktopEntry("test.shared")->arguments, std::vector<std::string>{"--shared"});

    // A bare program name through PATH; unusable programs give no entry.
    const std::string bin = env.home() + "/bin";
    boost::filesystem::create_directories(bin);
    ASSERT_EQ(::symlink(recorder.c_str(), (bin + "/recorder").c_str()), 0);
    ASSERT_TRUE(TestSupport::writeFileText(bin + "/plain-file", "x"));
    // PATH lists a relative folder before the real one; the bare name must resolve to the absolute
    // path in bin.
    ScopedVariable path("PATH", ("relative/bin:" + bin).c_str());
    entries.installUser("test.bare", entryText("recorder"));
    ASSERT_TRUE(findDesktopEntry("test.bare"));
    EXPECT_EQ(findDesktopEntry("test.bare")->program, bin + "/recorder");
    // Each Exec is rejected: a non-executable file by name or by path, a relative path with a
    // slash, an unknown name, an empty quoted program and a line holding only a field code.
    for (const std::string& exec : {std::string("plain-file"), bin + "/plain-file", std::string("bin/recorder"),
                                    std::string("no-such-program"), std::string("\"\""), std::string("%u")}) {
        entries.installUser("test.bad", entryText(exec));
        EXPECT_FALSE(findDesktopEntry("test.bad")) << exec;
    }
    entries.installUser("test.noexec", "[Desktop Entry]\nName=x\n");
    EXPECT_FALSE(findDesktopEntry("test.noexec"));
    // A bundle id with a path part must not reach another folder's file.
    EXPECT_FALSE(findDesktopEntry("../applications/test.bare"));
}

TEST(LauncherTest, ActivationManagerGetsItsArguments)
{
    TestSupport::TestEnvironment env;
    DesktopEntries entries(env);
    ApplicationLauncher launcher;
    GuiLaunchOptions options;
    options.fromLicenseEngine = options.showNoInternetError = options.showMinVersionWarning = true;

    // With no entry installed the lookup fails, reported with detail "launchProcessWithBundleID
    // failed".
    ErrorCode missing = launcher.launchActivationManager(options);
    EXPECT_TRUE(missing.is(ZelkErrorCode::StartActivationManagerFailed)) << missing.toString();
    EXPECT_EQ(missing.detail, "launchProcessWithBundleID failed");

    // Executable, but no program: the start itself fails.
    const std::string broken = env.home() + "/broken-program";
    // Executable but not a valid program: the entry is found and the spawn itself fails, which is
    // reported with a different detail than a missing entry.
    ASSERT_TRUE(TestSupport::writeFileText(broken, "not a program"));
    ::chmod(broken.c_str(), 0755);
    entries.installUser(kActivationManagerBundleId, entryText(broken));
    ErrorCode failed = launcher.launchActivationManager(options);
    EXPECT_TRUE(failed.is(ZelkErrorCode::StartActivationManagerFailed)) << failed.toString();
    EXPECT_EQ(failed.detail, "launchApplicationAtURL failed");

    // The recorder gets exactly buildGuiArguments(options); %u contributes nothing.
    entries.installUser(kActivationManagerBundleId, entryText("\"" + testProgram("args_recorder") + "\" %u"));
    ASSERT_TRUE(launcher.launchActivationManager(options).ok());
    // The launch does not wait for the child, so the test polls until the record file has content.
    ASSERT_TRUE(waitUntil([&] { return !entries.recordText().empty(); }));
    EXPECT_EQ(entries.recorded(), std::vector<std::vector<std::string>>{buildGuiArguments(options)});
}

TEST(LauncherTest, DownloadAssistantOperations)
{
    TestSupport::TestEnvironment env;
    DesktopEntries entries(env);
    ApplicationLauncher launcher;

    // With no entry, the assistant is neither installed nor running, and launching fails at the
    // lookup.
    EXPECT_FALSE(launcher.isDownloadAssistantInstalled());
    EXPECT_FALSE(launcher.isDownloadAssistantRunning());
    ErrorCode missing = launcher.launchDownloadAssistant();
    EXPECT_TRUE(missing.is(ZelkErrorCode::StartDownloadAssistantFailed)) << missing.toString();
    EXPECT_EQ(missing.detail, "launchProcessWithBundleID failed");

    // A private copy of the lock holder stands in (other tests run the original): it runs until
    // killed, and its lock tells us its pid.
    const std::string program = env.home() + "/assistant";
    TestSupport::copyFile(testProgram("lock_holder"), program);
    ::chmod(program.c_str(), 0755);
    // The lock id carries this test's pid so it cannot collide with another run's lock.
    const std::string lockId = "test.assistant." + std::to_string(::getpid());
    entries.installUser(kDownloadAssistantBundleId, entryText(program + " " + lockId));
    EXPECT_TRUE(launcher.isDownloadAssistantInstalled());
    EXPECT_FALSE(launcher.isDownloadAssistantRunning());
    ASSERT_TRUE(launcher.launchDownloadAssistant().ok());
    EXPECT_TRUE(waitUntil([&] { return launcher.isDownloadAssistantRunning(); }));
    // The copy's lock gives its pid, which the test kills; running must then turn false.
    ASSERT_TRUE(waitUntil([&] { return findInstanceLockHolder(lockId) > 0; }));
    int pid = findInstanceLockHolder(lockId);
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return !launcher.isDownloadAssistantRunning(); }));

    // An entry whose program cannot run counts as not installed.
    entries.installUser(kDownloadAssistantBundleId, entryText(env.home() + "/nothing-here"));
    EXPECT_FALSE(launcher.isDownloadAssistantInstalled());
    EXPECT_EQ(launcher.launchDownloadAssistant().detail, "launchProcessWithBundleID failed");
}

TEST(LauncherTest, LaunchedChildrenAreReaped)
{
    TestSupport::TestEnvironment env;
    ScopedVariable record("ZELK_ARGS_RECORD", env.home() + "/record.txt");
    std::vector<int> pids;
    for (int i = 0; i < 3; ++i) {
        std::string suffix;
        // The empty strings in the argument list never reach the program: each recorded line is
        // just ["run"].
        ASSERT_TRUE(launchApplicationAtUrl(testProgram("args_recorder"), ZelkErrorCode::StartActivationManagerFailed,
                                           true, {"", "run", ""}, suffix)
                        .ok());
        // The suffix is "_<pid>"; the pid is kept so the test can wait for the child to be reaped.
        pids.push_back(pidOf(suffix));
    }
    for (int pid : pids)
        EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 20000)) << statusField(pid, "State");
    EXPECT_EQ(TestSupport::readFileText(env.home() + "/record.txt"), "[\"run\"]\n[\"run\"]\n[\"run\"]\n");

    std::string suffix = "stale";
    // A failed start clears the suffix, even one that held "stale" before.
    ErrorCode failed = launchApplicationAtUrl(env.home() + "/missing", ZelkErrorCode::StartActivationManagerFailed,
                                              true, {}, suffix);
    EXPECT_TRUE(failed.is(ZelkErrorCode::StartActivationManagerFailed)) << failed.toString();
    EXPECT_EQ(failed.detail, "launchApplicationAtURL failed");
    EXPECT_EQ(suffix, "");
    // A relative path with a slash fails the same way.
    EXPECT_EQ(launchApplicationAtUrl("bin/true", ZelkErrorCode::StartActivationManagerFailed, true, {}, suffix).detail,
              "launchApplicationAtURL failed");
}

TEST(LauncherTest, ShuttingTheReaperDownJoinsItsThreadsAndReapsNothingAfterwards)
{
    TestSupport::TestEnvironment env;
    // A single pending child adds exactly one thread, and shutdown must bring the count back.
    const int threadsBefore = TestSupport::processThreadCount();
    std::string suffix;
    ASSERT_TRUE(
        launchApplicationAtUrl("/bin/sleep", ZelkErrorCode::StartActivationManagerFailed, true, {"600"}, suffix).ok());
    const int pid = pidOf(suffix);
    EXPECT_EQ(TestSupport::processThreadCount(), threadsBefore + 1);

    // Shutdown joins the thread; the waitpid below returning this pid shows no other thread
    // collected the child first.
    shutdownChildReaper();
    EXPECT_TRUE(TestSupport::threadCountReturnsTo(threadsBefore));
    // The child is still ours to collect: no reaper thread took it after the shutdown.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);

    // Children started later are reaped again.
    ASSERT_TRUE(
        launchApplicationAtUrl("/bin/true", ZelkErrorCode::StartActivationManagerFailed, true, {}, suffix).ok());
    const int laterPid = pidOf(suffix);
    EXPECT_TRUE(waitUntil([&] { return processGone(laterPid); }, 20000)) << statusField(laterPid, "State");
}

TEST(LauncherTest, EngineNotInstalled)
{
    TestSupport::TestEnvironment env;
    ApplicationLauncher launcher;
    std::string suffix = "stale";
    // Not installed: the start fails, the suffix is cleared and isLicenseEngineRunning reports
    // false.
    ErrorCode result = launcher.launchLicenseEngine(suffix);
    EXPECT_TRUE(result.is(ZelkErrorCode::StartLicenseEngineFailed)) << result.toString();
    EXPECT_EQ(result.detail, "launchApplicationAtURL failed");
    EXPECT_EQ(suffix, "");
    EXPECT_FALSE(launcher.isLicenseEngineRunning(suffix));
    EXPECT_EQ(suffix, "");

    // Installed but not executable.
    const std::string plain = env.home() + "/plain-file";
    ASSERT_TRUE(TestSupport::writeFileText(plain, "x"));
    // The link exists but its target cannot run, so the start fails and the suffix stays empty.
    installEngine(plain);
    EXPECT_TRUE(launcher.launchLicenseEngine(suffix).is(ZelkErrorCode::StartLicenseEngineFailed));
    EXPECT_EQ(suffix, "");

    // An engine that dies at once without taking the lock is a failed start.
    installEngine("/bin/true");
    result = launcher.launchLicenseEngine(suffix);
    EXPECT_TRUE(result.is(ZelkErrorCode::StartLicenseEngineFailed)) << result.toString();
    EXPECT_EQ(suffix, "");
}

TEST(LauncherTest, RunningEngineIsReusedWithoutAStart)
{
    TestSupport::TestEnvironment env;
    ApplicationLauncher launcher;
    // Runs lock_holder under the engine's name and waits for its first line before using the
    // launcher.
    ChildProcess engine(testProgram("lock_holder"), {"LicenseEngine"});
    ASSERT_FALSE(engine.readLine().empty());
    const std::string expected = "_" + std::to_string(engine.pid());

    // Not even installed: nothing can have been started.
    std::string suffix;
    // The running engine is found by its lock and reported as "_<pid>" although no engine is
    // installed.
    EXPECT_TRUE(launcher.launchLicenseEngine(suffix).ok());
    EXPECT_EQ(suffix, expected);
    EXPECT_TRUE(launcher.isLicenseEngineRunning(suffix));
    EXPECT_EQ(suffix, expected);

    engine.kill(SIGKILL);
    engine.wait();
    // Once the engine is dead and waited for, running is false and the suffix is cleared.
    EXPECT_FALSE(launcher.isLicenseEngineRunning(suffix));
    EXPECT_EQ(suffix, "");
}

TEST(LauncherTest, EngineThatHasNotLockedYetGivesTheChildsSuffix)
{
    TestSupport::TestEnvironment env;
    const std::string script = env.home() + "/slow-engine";
    // The script sleeps without taking the lock; launchLicenseEngine returns ok with the child's
    // own pid as the suffix.
    ASSERT_TRUE(TestSupport::writeFileText(script, "#!/bin/sh\nexec sleep 4\n"));
    ::chmod(script.c_str(), 0755);
    installEngine(script);
    ApplicationLauncher launcher;
    std::string suffix;
    ASSERT_TRUE(launcher.launchLicenseEngine(suffix).ok());
    int pid = pidOf(suffix);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(processGone(pid));
    ::kill(pid, SIGKILL);
}

// The start without the wait: it returns while the engine has not taken its lock yet, and
// poll follows it to its end without ever blocking.
TEST(LauncherTest, AStartReturnsAtOnceAndPollFollowsIt)
{
    TestSupport::TestEnvironment env;
    ApplicationLauncher launcher;
    const std::string script = env.home() + "/slow-engine";
    ASSERT_TRUE(TestSupport::writeFileText(script, "#!/bin/sh\nexec sleep 30\n"));
    ::chmod(script.c_str(), 0755);
    installEngine(script);

    // One EngineStart is reused for the next three starts; each start replaces what it followed.
    EngineStart start;
    ASSERT_TRUE(launcher.startLicenseEngine(start).ok());
    ASSERT_GT(start.pid(), 0);
    std::string suffix = "stale";
    // Right after the start the lock is not yet held, so poll reports Starting and clears the
    // suffix.
    EXPECT_EQ(start.poll(suffix), EngineStart::State::Starting);
    EXPECT_EQ(suffix, "");
    ::kill(start.pid(), SIGKILL);
    // After the kill, poll reports Failed.
    EXPECT_TRUE(waitUntil([&] { return start.poll(suffix) == EngineStart::State::Failed; }, 20000));

    // A program that ends without the lock; one that takes it.
    installEngine("/bin/true");
    ASSERT_TRUE(launcher.startLicenseEngine(start).ok());
    EXPECT_TRUE(waitUntil([&] { return start.poll(suffix) == EngineStart::State::Failed; }, 20000));
    EXPECT_EQ(suffix, "");

    installEngine(testProgram("lock_holder"));
    ASSERT_TRUE(launcher.startLicenseEngine(start).ok());
    const int started = start.pid();
    EXPECT_TRUE(waitUntil([&] { return start.poll(suffix) == EngineStart::State::Running; }, 20000));
    EXPECT_EQ(suffix, "_" + std::to_string(started));

    // With an engine running nothing is started, and poll names the running one.
    EngineStart again;
    ASSERT_TRUE(launcher.startLicenseEngine(again).ok());
    // pid 0 means nothing was spawned; poll reports the existing engine instead.
    EXPECT_EQ(again.pid(), 0);
    EXPECT_EQ(again.poll(suffix), EngineStart::State::Running);
    EXPECT_EQ(suffix, "_" + std::to_string(started));
    ::kill(started, SIGKILL);
    // Killing that engine makes poll report Failed even for an EngineStart that started nothing.
    EXPECT_TRUE(waitUntil([&] { return again.poll(suffix) == EngineStart::State::Failed; }, 20000));

    // Not installed: the launcher's failure, as launchLicenseEngine reports it.
    ::unlink(licenseEnginePath().c_str());
    const ErrorCode result = launcher.startLicenseEngine(start);
    EXPECT_TRUE(result.is(ZelkErrorCode::StartLicenseEngineFailed)) << result.toString();
    EXPECT_EQ(result.detail, "launchApplicationAtURL failed");
}

TEST(LauncherTest, EngineStartsDetached)
{
    TestSupport::TestEnvironment env;
    installEngine(testProgram("lock_holder"));
    const std::string marker = env.home() + "/inherited-marker";
    ASSERT_TRUE(TestSupport::writeFileText(marker, "x"));

    ChildProcess driver(testProgram("launch_driver"), {marker});
    // The driver prints the launch result, then the suffix: "0 _<pid>", so the pid starts at
    // character 3.
    std::string line = driver.readLine(15000);
    ASSERT_EQ(line.rfind("0 _", 0), 0u) << line;
    const int engine = std::stoi(line.substr(3));
    EXPECT_EQ(findInstanceLockHolder(kLicenseEngineBundleId), engine);

    // A second start finds it and starts nothing (the program is gone, so it could not).
    ::unlink(licenseEnginePath().c_str());
    ApplicationLauncher launcher;
    std::string suffix;
    EXPECT_TRUE(launcher.launchLicenseEngine(suffix).ok());
    EXPECT_EQ(suffix, "_" + std::to_string(engine));

    // Own session, "/" as working folder, nothing blocked or ignored although the launcher
    // blocked SIGTERM and ignored SIGUSR1, and no descriptor but 0-2 and its own lock file.
    EXPECT_EQ(::getsid(engine), engine);
    EXPECT_EQ(boost::filesystem::read_symlink("/proc/" + std::to_string(engine) + "/cwd").string(), "/");
    EXPECT_EQ(statusField(engine, "SigBlk"), "0000000000000000");
    // glibc's posix_spawn always leaves its two reserved signals (32, 33) ignored in the child;
    // every signal a program can use must be at its default.
    const unsigned long long glibcReserved = 0x180000000ULL;
    EXPECT_EQ(std::stoull(statusField(engine, "SigIgn"), nullptr, 16) & ~glibcReserved, 0u)
        << statusField(engine, "SigIgn");
    const std::string fdFolder = "/proc/" + std::to_string(engine) + "/fd";
    const std::string lockFile = env.runtimeDir() + "/Tarvoline/" + kLicenseEngineBundleId + ".lock";
    // Descriptors 0 to 2 must point to /dev/null, and any other open descriptor must be the lock
    // file.
    for (auto& entry : boost::filesystem::directory_iterator(fdFolder)) {
        int fd = std::stoi(entry.path().filename().string());
        std::string target = boost::filesystem::read_symlink(entry.path()).string();
        if (fd <= 2)
            EXPECT_EQ(target, "/dev/null") << fd;
        else
            EXPECT_EQ(target, lockFile) << fd;
    }

    // It outlives its launcher.
    driver.kill(SIGKILL);
    driver.wait();
    EXPECT_EQ(findInstanceLockHolder(kLicenseEngineBundleId), engine);
    EXPECT_FALSE(processGone(engine));
    ::kill(engine, SIGKILL);
    // The lock is released only once the engine is gone.
    EXPECT_TRUE(waitUntil([&] { return findInstanceLockHolder(kLicenseEngineBundleId) == 0; }));
}

TEST(LauncherTest, OpenUrlOpensOnlyWebAddresses)
{
    TestSupport::TestEnvironment env;
    const std::string record = env.home() + "/browser.txt";
    ScopedVariable recordVariable("ZELK_ARGS_RECORD", record);
    ScopedVariable sleepVariable("ZELK_ARGS_SLEEP", "5");
    // BROWSER runs the recorder, and ZELK_ARGS_SLEEP keeps it alive past the check, so a return
    // from openUrl shows the browser was not waited for.
    ScopedVariable browser("BROWSER", testProgram("args_recorder"));
    // xdg-open must take its generic path, which honours BROWSER.
    std::vector<std::unique_ptr<ScopedVariable>> desktop;
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
          "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DBUS_SESSION_BUS_ADDRESS"})
        desktop.push_back(std::make_unique<ScopedVariable>(name, nullptr));
    ApplicationLauncher launcher;

    // Only http or https with "://" passes; an empty string, other schemes, a missing slash, an
    // embedded newline or a leading space are refused, echoing the input in message with detail
    // "not a web address".
    for (const std::string& refused : {std::string(""), std::string("file:///etc/passwd"), std::string("javascript:x"),
                                       std::string("net-tarvoline-activation-manager://x"), std::string("https:/x"),
                                       std::string("http://a\nb"), std::string("ftp://x"), std::string(" https://x")}) {
        ErrorCode result = launcher.openUrl(refused);
        EXPECT_TRUE(result.is(ZelkErrorCode::GeneralFailure)) << result.toString() << refused;
        EXPECT_EQ(result.message, refused);
        EXPECT_EQ(result.detail, "not a web address");
    }

    const std::string url = "https://x.invalid/a?b=c&d=e";
    ASSERT_TRUE(launcher.openUrl(url).ok());
    ASSERT_TRUE(waitUntil([&] { return !TestSupport::readFileText(record).empty(); }, 20000));
    // Reached the browser as one argument, and we did not wait for it: it is still running.
    EXPECT_EQ(TestSupport::readFileText(record), "[\"" + url + "\"]\n");

    // Without xdg-open on PATH the upper-case address still passes the check, which is therefore
    // case-insensitive, and fails only at the spawn.
    ScopedVariable noPath("PATH", env.home().c_str());
    ErrorCode missing = launcher.openUrl("HTTP://X.INVALID/");
    EXPECT_TRUE(missing.is(ZelkErrorCode::GeneralFailure)) << missing.toString();
    EXPECT_EQ(missing.message, "HTTP://X.INVALID/");
    EXPECT_EQ(missing.detail, "xdg-open failed 2");
}
