#pragma once

#include "client/EngineLocator.h"
#include "foundation/ApplicationLauncher.h"
#include "foundation/ErrorCode.h"
#include "foundation/PeriodicTaskThread.h"
#include "foundation/Worker.h"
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
    std::chrono::milliseconds lockWatch{1000};  // between two looks at the engine's lock while linked
};

// The application's link to the engine: finds (or launches) this user's engine, opens the
// pair socket on its GUI service, pings until it answers, sends "connect" and keeps the link
// alive. A link found dead later (its connection ended and the engine gone, the engine's
// instance lock seen free, or the keep-alive finding no engine) is connected again, launching a
// new engine when none runs. Lives and is driven on the GUI thread, which never waits here:
// start returns at once, every wait is a pair of timers served by the application's own event
// loop, and a socket is closed (its last messages given their time to go out) on a thread of its
// own, which the destructor joins. Owns its socket and the socket's dispatcher; the listener given
// to start is not owned and may go at any time (its events are then dropped). The owner must not
// destroy the connector from inside its completion.
class LicenseEngineConnector : public QObject {
    Q_OBJECT
public:
    using Timings = EngineConnectorTimings;

    // now: the clock the waits are bounded on (tests give their own).
    explicit LicenseEngineConnector(IIPCThreadContext& context, Timings timings = {},
                                    EngineLocator::Now now = std::chrono::steady_clock::now);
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

    // The whole connection procedure, begun from the event loop once this has returned: done
    // is called exactly once, on the GUI thread and never before this returns, with success
    // when connected, 9 "connection attempt cancelled" when disconnect ended it, else the
    // failure. Refused (1, done never called) while an attempt runs; an attempt still running
    // when the connector ends calls nothing.
    ErrorCode start(std::weak_ptr<IEngineLinkListener> listener, std::function<void(const ErrorCode&)> done);
    // Always success. During a connect attempt it only ends that attempt (which then closes
    // everything itself). Either way the listener is let go.
    void disconnect();

    std::string engineIdSuffix() const { return engineIdSuffix_; }
    bool isConnected() const { return connected_; }

private:
    // A ping answer: the engine is there.
    void setConnected();
    // Whether the answer counted so far came from an engine that still holds its lock; forgets
    // it when not.
    bool answeredByLiveEngine();
    void afterFirstConnectLoop(const ErrorCode& result);
    // Sends "connect" and starts the keep-alive.
    ErrorCode goOnline();
    // Ends the attempt (closing everything when it was cancelled) and reports it.
    void finishAttempt(ErrorCode result);
    // Launches the engine when none runs and watches its start until it holds its lock,
    // ended, or the launch bound passed since the launch began; then continues with the result.
    void ensureEngineRunning(std::function<void(ErrorCode)> then);
    ErrorCode openSocket();
    // Hands the socket to a closer thread, which waits at most sendWait for messages still going
    // out (as IPCSocket::close does).
    void closeSocket(std::chrono::milliseconds sendWait = std::chrono::milliseconds(2000));
    // Pings until answered, the pinged engine is gone, or the connect limit passed; then
    // continues with success when connected (or cancelled), else 10 when the pinged engine
    // still runs (running true), else 9. Logs nothing of its end: only the attempt knows
    // whether it goes on.
    void runConnectLoop(std::function<void(const ErrorCode&, bool running)> then);
    // The line of an attempt that gives up.
    void logConnectFailure(bool running);
    ErrorCode send(const IPCMessageTypeAndPayload& message);
    // Whether the engine's instance lock is held by the engine of this suffix.
    bool engineHolds(const std::string& suffix);
    // Asks tick at once, then every period, until it returns true or the clock has reached end
    // (tick is asked at that turn too), and then continues with whether it did; no event loop of
    // its own. One wait at a time. The bound is read on the clock: a timer of the event loop
    // may fire up to a twentieth of its interval early.
    void waitFor(std::chrono::milliseconds period, std::chrono::steady_clock::time_point end,
                 std::function<bool()> tick, std::function<void(bool)> then);
    void endWait(bool done);
    // Ends the running wait (as not done) once the current event is handled.
    void interruptWait();
    // Takes back an interruption not yet carried out: the wait goes on ticking.
    void resumeWait();
    void startKeepAlive();
    // A connection of the socket to the engine has ended.
    void onPipeEnded();
    void onLinkLost();
    // Events from now on are only logged.
    void releaseListener();

    Timings timings_;
    EngineLocator::Now now_;
    IIPCThreadContext& context_;
    std::weak_ptr<IEngineLinkListener> listener_;
    Worker closers_{"GUI socket close"};  // before socket_: a close never outlives this object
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
    std::function<void(const ErrorCode&)> attemptDone_;
    bool pingWait_ = false;  // the running wait ends on a ping answer
    int linkChecksLeft_ = 0;
    uint64_t disconnects_ = 0;
    QTimer linkCheck_;
    QTimer lockWatch_;  // while the link is up: a lost engine whose connection's end went unreported
    QTimer waitTicker_;
    std::chrono::steady_clock::time_point waitEnd_;
    std::function<bool()> waitTick_;
    std::function<void(bool)> waitDone_;
    uint64_t waitGeneration_ = 0;
};

}  // namespace Tarvoline::Zelk
