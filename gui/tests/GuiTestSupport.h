#pragma once

// What the desktop application's engine-link tests share: a callback that records every
// report, the engine's lock holder and install path, and waits that let Qt's events run.

#include "foundation/ApplicationLauncher.h"
#include "gui/GuiClient.h"
#include "test-support/TestEnvironment.h"

#include <QTest>

#include <boost/filesystem.hpp>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk::TestSupport {

class RecordingCallback : public IGuiClientCallback {
public:
    std::vector<LicenseEngineUIState> connected;
    std::vector<LicenseEngineUIState> loginStatus;
    std::vector<LogoutResponseMessage> logouts;
    std::vector<std::pair<NotificationsState, int>> pages;
    std::vector<ComputerName> computerNames;
    std::vector<bool> internet;
    std::vector<bool> loginPressed;
    std::vector<bool> protocolHandler;
    int loginInProgress = 0;
    int connectionLost = 0;
    std::vector<ErrorCode> reconnects;

    void onLoginStatusChanged(const LicenseEngineUIState& state) override { loginStatus.push_back(state); }
    void onLoginInProgress() override { ++loginInProgress; }
    void onLogoutResponse(const LogoutResponseMessage& message) override { logouts.push_back(message); }
    void onNotificationsStateUpdated(const NotificationsState& state, int pageKind) override
    {
        pages.emplace_back(state, pageKind);
    }
    void onComputerNameChanged(const ComputerName& name) override { computerNames.push_back(name); }
    void onEngineConnected(const LicenseEngineUIState& state) override { connected.push_back(state); }
    void onInternetStatusChanged(bool value) override { internet.push_back(value); }
    void onLoginPressedResponse(bool success) override { loginPressed.push_back(success); }
    void onProtocolHandlerResponse(bool success) override { protocolHandler.push_back(success); }
    void onEngineConnectionLost() override { ++connectionLost; }
    void onEngineReconnectFinished(const ErrorCode& result) override { reconnects.push_back(result); }

    int lastPage() const { return pages.empty() ? -1 : pages.back().second; }
};

// Lets the GUI thread's events run until the condition holds; its last answer.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// The pid of the engine's lock holder, or 0.
inline int engineLockHolder()
{
    std::string suffix;
    if (!ApplicationLauncher().isLicenseEngineRunning(suffix) || suffix.size() < 2)
        return 0;
    return std::stoi(suffix.substr(1));
}

// Kills whatever holds the engine's lock now (an engine the code under test launched is
// detached: nobody else ends it) and waits until the lock is free.
inline void killEngineLockHolders()
{
    for (int round = 0; round < 50; ++round) {
        const int pid = engineLockHolder();
        if (pid == 0)
            return;
        ::kill(pid, SIGKILL);
        QTest::qWait(100);
    }
}

// Where the launcher looks for the engine: a symbolic link there to the given program.
inline void installEngineProgram(const TestEnvironment& env, const std::string& program)
{
    const std::string folder = env.sharedDataDir() + "/Tarvoline/Rirovivoza Vadedar";
    boost::filesystem::create_directories(folder);
    boost::filesystem::remove(folder + "/Tarvoline Dudever Aduriz");
    boost::filesystem::create_symlink(program, folder + "/Tarvoline Dudever Aduriz");
}

inline std::string testProgramPath(const std::string& name)
{
    return std::string(ZELK_TEST_PROGRAM_DIR) + "/" + name;
}

}  // namespace Tarvoline::Zelk::TestSupport
