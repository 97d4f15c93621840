#pragma once

#include "bundles/PeriodicTaskThread.h"
#include "client/EngineLocator.h"
#include "foundation/ApplicationLauncher.h"
#include "foundation/ErrorCode.h"
#include "gui/GuiAppSocket.h"
#include "gui/IPCThreadContext.h"
#include "ipc/IPCSocket.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QEventLoop;

namespace Tarvoline::Zelk {

// What the connector reports to the application on the GUI thread: the engine's events, a
// link found lost, and how the attempt that follows ended.
class IEngineLinkListener : public IGuiAppSocketListener {
public:
    // Once per lost link; a new connection attempt follows at once.
    virtual void reportEngineConnectionLost() = 0;
    virtual void reportEngineReconnectFinished(const ErrorCode& result) = 0;
};

// The connector's durations; the program keeps these, tests shorten them.
struct EngineConnectorTimings {
    std::chrono::milliseconds connectLimit{60000};  // one connect loop
    std::chrono::milliseconds pingPause{200};  // between two pings of the loop
    std::chrono::milliseconds launchPoll{100};  // while a launched engine appears
    std::chrono::milliseconds launchBound{10000};  // how long it may take to appear
    std::chrono::milliseconds keepAlive{45000};  // keep-alive period
    std::chrono::milliseconds silenceReport{10000};  // between two lines of an unanswered ping loop
};

// The application's link to the engine: finds (or launches) this user's engine, opens the
// pair socket on its GUI service, pings until it answers, sends "connect" and keeps the link
// alive. A link found dead later (its connection ended and the engine gone, or the keep-alive
// finding no engine) is connected again, launching a new engine when none runs. Lives and is
// driven on the GUI thread, which never sleeps here: every wait runs a local event loop. Owns
// its socket and the socket's dispatcher; the listener given to connect is not owned and may
// go at any time (its events are then dropped).
class LicenseEngineConnector : public QObject, public std::enable_shared_from_this<LicenseEngineConnector> {
    Q_OBJECT
public:
    using Timings = EngineConnectorTimings;

    explicit LicenseEngineConnector(IIPCThreadContext& context, Timings timings = {});
    ~LicenseEngineConnector() override;
    LicenseEngineConnector(const LicenseEngineConnector&) = delete;
    LicenseEngineConnector& operator=(const LicenseEngineConnector&) = delete;

    // Requests: success means queued for the IPC thread; IpcFailure (13) without a socket.
    virtual ErrorCode sendConnect();
    virtual ErrorCode sendDisconnect();
    virtual ErrorCode sendSetComputerName(const std::string& name);
    virtual ErrorCode sendDismissNotification(int kind);
    virtual ErrorCode sendLoginPressed();
    virtual ErrorCode sendLogoutPressed(bool flag);
    virtual ErrorCode sendShutdownForInstallationCancelled();

    // The whole connection procedure; returns when connected or given up. Refused (1) while
    // an attempt runs; 9 "connection attempt cancelled" when disconnect ended it.
    ErrorCode connect(std::weak_ptr<IEngineLinkListener> listener);
    // Always success. During a connect attempt it only ends that attempt (which then closes
    // everything itself). Either way the listener is let go.
    ErrorCode disconnect();

    std::string engineIdSuffix() const { return engineIdSuffix_; }
    bool isConnected() const { return connected_; }

private:
    // A ping answer: the engine is there.
    void setConnected();
    ErrorCode attempt();
    // Launches the engine when none runs and watches its start (without blocking the GUI
    // thread) until it holds its lock, ended, or the launch bound passed.
    ErrorCode ensureEngineRunning(std::string& suffix);
    ErrorCode openSocket();
    // Waits at most sendWait for messages still going out (as IPCSocket::close does).
    void closeSocket(std::chrono::milliseconds sendWait = std::chrono::milliseconds(2000));
    // Not connected: 10 when the pinged engine still runs (running true), else 9. Logs
    // nothing of its end: only the attempt knows whether it goes on.
    ErrorCode runConnectLoop(std::chrono::milliseconds limit, bool& running);
    // The line of an attempt that gives up.
    void logConnectFailure(bool running);
    ErrorCode send(const IPCMessageTypeAndPayload& message);
    // Whether the engine's instance lock is held by the engine of this suffix.
    bool engineHolds(const std::string& suffix);
    // Runs the GUI thread's events until tick returns true (checked at once, then every
    // period), the limit passes, or the wait is ended by a ping answer or a cancel. Whether
    // tick returned true.
    bool waitOnGuiThread(std::chrono::milliseconds period, std::chrono::milliseconds limit,
                         const std::function<bool()>& tick);
    void startKeepAlive();
    void onPipeEnded();
    void onLinkLost();
    // Events from now on are only logged.
    void releaseListener();

    Timings timings_;
    IIPCThreadContext& context_;
    std::weak_ptr<IEngineLinkListener> listener_;
    std::unique_ptr<IPCSocket> socket_;
    std::unique_ptr<PeriodicTaskThread> keepAlive_;
    std::unique_ptr<GuiAppSocket> socketHandler_;
    std::unique_ptr<ApplicationLauncher> launcher_;  // starts the engine
    std::unique_ptr<EngineLocator> locator_;  // finds it, through launcher_
    bool connected_ = false;
    std::string engineIdSuffix_;

    bool connecting_ = false;
    bool cancelled_ = false;
    bool linkUp_ = false;  // connected and "connect" sent: a lost link is noticed
    QEventLoop* activeWait_ = nullptr;
    bool pingWait_ = false;  // the active wait ends on a ping answer
    int linkChecksLeft_ = 0;
    uint64_t disconnects_ = 0;
    QTimer linkCheck_;
};

}  // namespace Tarvoline::Zelk
