#pragma once

// The fixture of the desktop application's end-to-end tests: the E2eTest system (engine, fake
// backend, browser stand-in) with the programs installed by scripts/install --link into the
// test's HOME and the session's X display.

#include "../E2eSystem.h"
#include "GuiSession.h"

#include "foundation/ApplicationLauncher.h"
#include "foundation/PlatformServices.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <vector>

namespace Tarvoline::Zelk::E2e {

using namespace Tarvoline::Zelk::GuiSession;
using namespace Tarvoline::Zelk::TestSupport;

// The display of the session, taken before any test's environment hides it.
inline const std::string kDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";

inline const std::string kSignIn = "net-tarvoline-activation-manager://signin";
inline const std::string kAccountLinking = "net-tarvoline-activation-manager://account-linking";

// Where a picture of the window stays for a look: the build's tests/screenshots/<name>.png.
inline std::string screenshotPath(const std::string& name)
{
    return std::string(ZELK_TEST_PROGRAM_DIR) + "/screenshots/" + name + ".png";
}

// Whether a program ended cleanly: exit status 0. In the sanitizer tree one more end counts:
// LeakSanitizer's own tracer, which stops every thread for the leak check at exit, can crash on
// a loaded machine ("Tracer caught signal 11", a fault of the sanitizer runtime, not of the
// program); the program then aborts having checked nothing. That end is let through with a
// note; a leak found, or any other end, is not.
inline ::testing::AssertionResult endedCleanly(Program& program, std::chrono::seconds timeout)
{
    const int status = program.waitExit(timeout);
    if (status == 0)
        return ::testing::AssertionSuccess();
    const std::string err = program.stderrText();
    if (status == 128 + SIGABRT) {
        const bool tracerCrashed = err.find("Tracer caught signal") != std::string::npos &&
                                   err.find("LeakSanitizer has encountered a fatal error") != std::string::npos;
        if (tracerCrashed && err.find("ERROR: LeakSanitizer: detected memory leaks") == std::string::npos) {
            std::fprintf(stderr, "note: the leak check at the program's exit could not run (its tracer crashed)\n");
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "exit status " << status << "\n" << err;
}

class GuiShellE2eTest : public E2eTest {
protected:
    GuiShellE2eTest() : display_("DISPLAY", kDisplay.empty() ? nullptr : kDisplay.c_str()) { }

    void SetUp() override
    {
        if (kDisplay.empty())
            GTEST_SKIP() << "runs only through tools/gui-session (as ctest runs it)";
        E2eTest::SetUp();
        const CommandResult installed = installPrograms(env_, ZELK_SOURCE_DIR, ZELK_BIN_DIR);
        ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    }
    void TearDown() override
    {
        // A running application quits as for a closed window and must end cleanly (the
        // sanitizer pass checks its leaks at that exit).
        for (auto& app : apps_) {
            if (!app->running())
                continue;
            app->kill(SIGTERM);
            EXPECT_TRUE(endedCleanly(*app, std::chrono::seconds(60)));
        }
        if (const int detached = lockHolder(kActivationManagerBundleId)) {
            ::kill(detached, SIGTERM);
            // One that does not end shows where each of its threads waits.
            EXPECT_TRUE(within([] { return lockHolder(kActivationManagerBundleId) == 0; }))
                << launchReport() << "\n--- threads of " << detached << "\n"
                << runCommand("gdb", {"-batch", "-p", std::to_string(detached), "-ex", "thread apply all bt"},
                              output("gdb"))
                       .out;
        }
        killLockHolders(kActivationManagerBundleId);
        killLockHolders(kLicenseEngineBundleId);
        E2eTest::TearDown();
    }

    Program& startApp(const std::vector<std::string>& arguments = {})
    {
        apps_.push_back(std::make_unique<Program>(installedApplication(env_), arguments, output("app")));
        return *apps_.back();
    }
    CommandResult run(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        return runCommand(program, arguments, output(program.substr(program.rfind('/') + 1)), timeout);
    }
    std::string output(const std::string& name) { return env_.home() + "/" + name + "-" + std::to_string(++runs_); }

    // The application as others start it (through its menu entry: the engine, a desktop) keeps
    // its standard output and error in files of the test's HOME; started detached, they would
    // go to /dev/null, and a start that fails before logging would leave no trace.
    void keepLaunchedOutput()
    {
        const std::string wrapper = env_.home() + "/launched-app";
        ASSERT_TRUE(writeFileText(wrapper, "#!/bin/sh\nexec '" + installedApplication(env_) + "' \"$@\" >>'" +
                                               launchedOutputBase() + ".out' 2>>'" + launchedOutputBase() + ".err'\n"));
        ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
        const std::string entry = env_.dataHome() + "/applications/" + kMenuEntry;
        std::string text = readFileText(entry);
        const size_t exec = text.find("\nExec=");
        ASSERT_NE(exec, std::string::npos) << text;
        const size_t end = text.find('\n', exec + 1);
        text.replace(exec + 1, end - exec - 1, "Exec=" + wrapper);
        ASSERT_TRUE(writeFileText(entry, text));
    }
    std::string launchedOutputBase() const { return env_.home() + "/launched-app"; }
    // What a failed wait for the window shows: every log and stream of the programs involved.
    std::string launchReport()
    {
        return "\n--- engine log\n" + engineLog() + "\n--- application log\n" + mainLog() + callbackLog() +
               "\n--- application stdout\n" + readFileText(launchedOutputBase() + ".out") +
               "\n--- application stderr\n" + readFileText(launchedOutputBase() + ".err") + "\n--- processes\n" +
               runCommand("ps", {"-eo", "pid,ppid,stat,etimes,wchan:32,args"}, output("ps")).out;
    }

    // The language of the window from its next start on, as the user's "gui_settings.ini" sets it.
    void useLanguage(const std::string& language)
    {
        boost::filesystem::create_directories(appFolder());
        ASSERT_TRUE(writeFileText(appFolder() + "/gui_settings.ini", "[General]\nui_language=" + language + "\n"));
    }

    std::string mainLog() const { return logText(logFolder(), kMainLog); }
    std::string callbackLog() const { return logText(logFolder(), kCallbackLog); }
    std::string engineLog() const { return readFileText(engineLogPath(env_)); }
    // What the window, the engine or a program does as soon as the machine gets to it: a loaded
    // machine stretches a step of a few seconds tenfold, and only its speed is at stake.
    static bool within(const std::function<bool()>& condition, int seconds = 120)
    {
        return waitUntil(condition, seconds * 1000);
    }
    // The id of the application's window, or "".
    std::string window() { return windowId(windowTree(output("xwininfo")), kWindowTitle); }
    // Whether the page is (or comes) on top of the window's stack.
    bool topPageIs(const std::string& page)
    {
        return within([&] {
            const std::string stack = lastStackLine(mainLog());
            return stack == page || stack.rfind(page + " | ", 0) == 0;
        });
    }
    // The application's window is up and signed-in state known.
    bool appShowsState(const std::string& loggedIn)
    {
        return within(
            [&] { return mainLog().find("Mediator: User login status changed: " + loggedIn) != std::string::npos; });
    }

    ScopedVariable display_;
    std::vector<std::unique_ptr<Program>> apps_;
    int runs_ = 0;
};

}  // namespace Tarvoline::Zelk::E2e
