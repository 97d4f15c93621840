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
    // The link's reports in their order: "connected", "lost", "reconnected" (success) and
    // "reconnect failed".
    std::vector<std::string> linkReports;

    void onLoginStatusChanged(const LicenseEngineUIState& state) override { loginStatus.push_back(state); }
    void onLoginInProgress() override { ++loginInProgress; }
    void onLogoutResponse(const LogoutResponseMessage& message) override { logouts.push_back(message); }
    void onNotificationsStateUpdated(const NotificationsState& state, int pageKind) override
    {
        pages.emplace_back(state, pageKind);
    }
    void onComputerNameChanged(const ComputerName& name) override { computerNames.push_back(name); }
    void onEngineConnected(const LicenseEngineUIState& state) override
    {
        connected.push_back(state);
        linkReports.push_back("connected");
    }
    void onInternetStatusChanged(bool value) override { internet.push_back(value); }
    void onLoginPressedResponse(bool success) override { loginPressed.push_back(success); }
    void onProtocolHandlerResponse(bool success) override { protocolHandler.push_back(success); }
    void onEngineConnectionLost() override
    {
        ++connectionLost;
        linkReports.push_back("lost");
    }
    void onEngineReconnectFinished(const ErrorCode& result) override
    {
        reconnects.push_back(result);
        linkReports.push_back(result.ok() ? "reconnected" : "reconnect failed");
    }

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

inline std::string testProgramPath(const std::string& name) { return std::string(ZELK_TEST_PROGRAM_DIR) + "/" + name; }

}  // namespace Tarvoline::Zelk::TestSupport

#include "gui/LicenseEngineConnector.h"
#include "ipc/IPCAddress.h"
#include "ipc/IPCMessage.h"
#include "ipc/NNSocket.h"
#include "test-support/ChildProcess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>

namespace Tarvoline::Zelk::TestSupport {

// A GUI client that records every engine event it is handed, as "operation(argument)", and
// whether it ran on the GUI thread.
class RecordingGuiClient : public GuiClient {
public:
    RecordingGuiClient(IGuiClientCallback& callback, LicenseEngineConnector& connector) : GuiClient(callback, connector)
    {
    }
    std::vector<std::string> calls;
    bool allOnGuiThread = true;

    void onNotificationsState(const NotificationsState&) override { record("onNotificationsState()"); }
    void onLogoutResponse(const LogoutResponseMessage& m) override
    {
        record("onLogoutResponse(" + std::string(m.value ? "true" : "false") + ")");
    }
    void onLoginInProgress() override { record("onLoginInProgress()"); }
    void onLoginStatusChanged(const LicenseEngineUIState&) override { record("onLoginStatusChanged()"); }
    void onInternetStatus(bool connected) override
    {
        record("onInternetStatus(" + std::string(connected ? "true" : "false") + ")");
    }
    void onComputerNameChanged(const ComputerName& name) override
    {
        record("onComputerNameChanged(" + name.value + ")");
    }
    void onLoginPressedResponse(bool success) override
    {
        record("onLoginPressedResponse(" + std::string(success ? "true" : "false") + ")");
    }
    void onProtocolHandlerResponse(bool success) override
    {
        record("onProtocolHandlerResponse(" + std::string(success ? "true" : "false") + ")");
    }
    void onConnectResponse(const LicenseEngineUIState&) override { record("onConnectResponse()"); }

private:
    void record(std::string call)
    {
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        calls.push_back(std::move(call));
    }
};

// Starts the connector's attempt and lets the GUI thread's events run until it has ended; its
// result, or the refusal of the start.
inline ErrorCode connectToEnd(LicenseEngineConnector& connector, std::weak_ptr<IEngineLinkListener> listener)
{
    std::optional<ErrorCode> result;
    if (ErrorCode refused = connector.start(std::move(listener), [&](const ErrorCode& ended) { result = ended; });
        refused.failed())
        return refused;
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *result;
}

// Plays the engine: a helper process holds the engine's instance lock while this listens on
// the GUI service address of that pid, answers every "ping" with "pingRsp" and sends what the
// test likes. Served from a timer on the GUI thread, so it answers inside connect's waits.
class EngineStandIn {
public:
    EngineStandIn() : holder_(testProgramPath("lock_holder"), {})
    {
        const std::string line = holder_.readLine();
        if (line.rfind("holding ", 0) != 0)
            return;
        pid = std::stoi(line.substr(8));
        address = makeGuiServiceAddress(processIdSuffix(pid));
        server_ = std::make_unique<NNSocket>(NNSocketProtocol::Pair, address);
        if (server_->open().failed() || server_->listen().failed())
            return;
        QObject::connect(&timer_, &QTimer::timeout, [this] { serve(); });
        timer_.start(2);
        listening = true;
    }

    void send(const std::string& type, const nlohmann::json& payload = nullptr)
    {
        if (auto text = encodeIPCMessage(IPCMessageData(address, "", type, payload)); text && server_)
            server_->send(*text);
    }
    const IPCMessageData* find(const std::string& type) const
    {
        for (const auto& message : received) {
            if (message.messageType == type)
                return &message;
        }
        return nullptr;
    }
    // The engine ends as far as its lock tells: the holder goes, the endpoint stays open.
    void releaseLock()
    {
        holder_.kill(SIGKILL);
        holder_.wait();
    }
    // Ends every connection of the endpoint once what was sent has gone out; with reopen, listens
    // again at once, as the same engine.
    void closeEndpoint(bool reopen)
    {
        server_->close();
        server_.reset();
        if (!reopen)
            return;
        server_ = std::make_unique<NNSocket>(NNSocketProtocol::Pair, address);
        listening = server_->open().ok() && server_->listen().ok();
    }

    int pid = 0;
    std::string address;
    bool listening = false;
    std::vector<std::string> texts;  // as received, envelope and all
    std::vector<IPCMessageData> received;
    // Called once, right after the next ping has been answered (on the GUI thread, like serve).
    std::function<void()> afterNextPingAnswer;

private:
    void serve()
    {
        while (server_) {
            std::optional<std::string> text = server_->receive(false);
            if (!text)
                return;
            texts.push_back(*text);
            if (auto message = decodeIPCMessage(*text)) {
                received.push_back(*message);
                if (message->messageType == "ping") {
                    send("pingRsp");
                    if (std::function<void()> then = std::move(afterNextPingAnswer)) {
                        afterNextPingAnswer = nullptr;
                        then();
                    }
                }
            }
        }
    }

    ChildProcess holder_;
    std::unique_ptr<NNSocket> server_;
    QTimer timer_;
};

}  // namespace Tarvoline::Zelk::TestSupport
