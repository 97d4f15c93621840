#include "gui/LicenseEngineConnector.h"

#include "foundation/LogRecord.h"
#include "ipc/IPCAddress.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

ErrorCode withCode(ErrorCode result, ZelkErrorCode code)
{
    result.code = std::error_code(static_cast<int>(code), zelkErrorCategory());
    return result;
}

}  // namespace

LicenseEngineConnector::LicenseEngineConnector(IIPCThreadContext& context, Timings timings, EngineLocator::Now now)
    : timings_(timings),
      now_(std::move(now)),
      context_(context),
      launcher_(std::make_unique<ApplicationLauncher>()),
      locator_(std::make_unique<EngineLocator>(*launcher_)),
      linkCheck_(this),
      lockWatch_(this),
      waitTicker_(this)
{
    QObject::connect(&waitTicker_, &QTimer::timeout, this, [this] {
        if (!waitTick_)
            return;
        if (waitTick_())
            endWait(true);
        else if (now_() >= waitEnd_)
            endWait(false);
    });
    linkCheck_.setInterval(static_cast<int>(timings_.pingPause.count()));
    QObject::connect(&linkCheck_, &QTimer::timeout, this, [this] {
        if (!linkUp_ || connecting_) {
            linkCheck_.stop();
            return;
        }
        if (!engineHolds(engineIdSuffix_)) {
            linkCheck_.stop();
            onLinkLost();
        } else if (--linkChecksLeft_ <= 0) {
            linkCheck_.stop();
        }
    });
    // The end of the engine's connection is learnt from the IPC library, which can miss it (a
    // stalled close of the process holds back every later report); the lock never lies.
    lockWatch_.setInterval(static_cast<int>(timings_.lockWatch.count()));
    QObject::connect(&lockWatch_, &QTimer::timeout, this, [this] {
        if (!linkUp_ || connecting_) {
            lockWatch_.stop();
            return;
        }
        if (!engineHolds(engineIdSuffix_)) {
            spdlog::info("Dudever Aduriz no longer holds its instance lock");
            onLinkLost();
        }
    });
}

LicenseEngineConnector::~LicenseEngineConnector()
{
    linkCheck_.stop();
    lockWatch_.stop();
    // An attempt still running ends here unreported: its completion belongs to the owner
    // that is ending this object.
    waitTicker_.stop();
    if (keepAlive_)
        keepAlive_->stop();
    keepAlive_.reset();
    // The worker must not outlive the socket it serves.
    if (socket_)
        closeSocket();
    context_.setMessageCallback(nullptr);
    context_.setPipeEndedCallback(nullptr);
    socketHandler_.reset();
    locator_.reset();
    launcher_.reset();
}

ErrorCode LicenseEngineConnector::send(const IPCMessageTypeAndPayload& message)
{
    return context_.sendMessage(message);
}

ErrorCode LicenseEngineConnector::sendConnect() { return send(GuiIPCMessageTranslator::connect()); }

ErrorCode LicenseEngineConnector::sendDisconnect() { return send(GuiIPCMessageTranslator::disconnect()); }

ErrorCode LicenseEngineConnector::sendSetComputerName(const std::string& name)
{
    return send(GuiIPCMessageTranslator::setComputerName(name));
}

ErrorCode LicenseEngineConnector::sendDismissNotification(int kind)
{
    return send(GuiIPCMessageTranslator::dismissNotification(kind));
}

ErrorCode LicenseEngineConnector::sendLoginPressed() { return send(GuiIPCMessageTranslator::loginPressed()); }

ErrorCode LicenseEngineConnector::sendLogoutPressed(bool flag)
{
    return send(GuiIPCMessageTranslator::logoutPressed(flag));
}

ErrorCode LicenseEngineConnector::sendShutdownForInstallationCancelled()
{
    return send(GuiIPCMessageTranslator::shutdownForInstallationCancelled());
}

void LicenseEngineConnector::setConnected()
{
    connected_ = true;
    if (pingWait_)
        interruptWait();
}

bool LicenseEngineConnector::answeredByLiveEngine()
{
    if (connected_ && !engineHolds(engineIdSuffix_))
        connected_ = false;
    return connected_;
}

bool LicenseEngineConnector::engineHolds(const std::string& suffix) { return locator_->stillRunning(suffix); }

void LicenseEngineConnector::releaseListener()
{
    listener_.reset();
    if (socketHandler_)
        socketHandler_->dropListener();
}

ErrorCode LicenseEngineConnector::start(std::weak_ptr<IEngineLinkListener> listener,
                                        std::function<void(const ErrorCode&)> done)
{
    if (connecting_)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "connection attempt already running");
    connecting_ = true;
    cancelled_ = false;
    attemptDone_ = std::move(done);
    listener_ = std::move(listener);
    launcher_ = std::make_unique<ApplicationLauncher>();
    locator_ = std::make_unique<EngineLocator>(*launcher_);
    socketHandler_ = std::make_unique<GuiAppSocket>([this] { setConnected(); }, listener_);

    // From the event loop, so that no step (nor the completion of one that fails at once) runs
    // inside the caller; dropped with the connector.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (cancelled_)
                return finishAttempt({});
            ensureEngineRunning([this](ErrorCode result) {
                if (result.failed() || cancelled_)
                    return finishAttempt(result);
                if ((result = openSocket()).failed())
                    return finishAttempt(result);
                runConnectLoop([this](const ErrorCode& result, bool) { afterFirstConnectLoop(result); });
            });
        },
        Qt::QueuedConnection);
    return {};
}

void LicenseEngineConnector::afterFirstConnectLoop(const ErrorCode& result)
{
    if (cancelled_)
        return finishAttempt(result);
    if (answeredByLiveEngine())
        return finishAttempt(goOnline());
    // Only the engine being pinged counts as running: another lock holder means that one has
    // gone and a new one (started by anyone) took its place.
    if (engineHolds(engineIdSuffix_)) {
        logConnectFailure(true);
        return finishAttempt(withCode(result, ZelkErrorCode::LicenseEngineConnectionFailed));
    }
    // Not a failure yet: the attempt goes on with whichever engine runs now.
    spdlog::info("Dudever Aduriz ended before it answered; looking for it again");
    ensureEngineRunning([this](ErrorCode result) {
        if (result.failed()) {
            logConnectFailure(false);
            return finishAttempt(withCode(result, ZelkErrorCode::LicenseEngineConnectionFailed));
        }
        if (cancelled_)
            return finishAttempt(result);
        closeSocket(std::chrono::milliseconds(0));  // its engine has gone
        if ((result = openSocket()).failed()) {
            logConnectFailure(false);
            return finishAttempt(result);
        }
        runConnectLoop([this](ErrorCode result, bool running) {
            if (cancelled_)
                return finishAttempt(result);
            if (result.ok() && !answeredByLiveEngine()) {
                running = false;
                result = makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed);
            }
            if (result.failed()) {
                logConnectFailure(running);
                return finishAttempt(withCode(result, ZelkErrorCode::LicenseEngineConnectionFailed));
            }
            finishAttempt(goOnline());
        });
    });
}

ErrorCode LicenseEngineConnector::goOnline()
{
    ErrorCode result = sendConnect();
    if (result.ok()) {
        startKeepAlive();
        linkUp_ = true;
        lockWatch_.start();
    }
    return result;
}

void LicenseEngineConnector::finishAttempt(ErrorCode result)
{
    if (cancelled_) {
        if (keepAlive_)
            keepAlive_->stop();
        linkUp_ = false;
        lockWatch_.stop();
        // Only pings can be waiting to go out: nothing worth waiting for.
        closeSocket(std::chrono::milliseconds(0));
        context_.stop();
        connected_ = false;
        releaseListener();
        spdlog::info("Connection attempt to Dudever Aduriz cancelled");
        result = makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed, "connection attempt cancelled");
    } else if (result.failed() && socket_) {
        // The socket would go on dialling: once the engine took its connection on, it would
        // hold the engine's one place for a desktop application without ever saying "connect",
        // and keep every other one out.
        closeSocket(std::chrono::milliseconds(0));
        context_.stop();
    }
    connecting_ = false;
    std::function<void(const ErrorCode&)> done = std::move(attemptDone_);
    attemptDone_ = nullptr;
    if (done)
        done(result);
}

void LicenseEngineConnector::logConnectFailure(bool running)
{
    spdlog::error("Error connecting to Dudever Aduriz. Process running: {}. ", running);
}

void LicenseEngineConnector::ensureEngineRunning(std::function<void(ErrorCode)> then)
{
    if (std::optional<std::string> found = locator_->find()) {
        engineIdSuffix_ = *found;
        spdlog::info("Dudever Aduriz is running");
        return then({});
    }
    spdlog::info("Dudever Aduriz isn't running. Launching");
    const auto launched = now_();
    auto start = std::make_shared<EngineStart>();
    if (ErrorCode result = launcher_->startLicenseEngine(*start); result.failed())
        return then(result);
    // Watched from the GUI thread's events, so the window goes on while the engine starts;
    // an engine that dies or hangs before it takes its lock must not keep it waiting.
    auto state = std::make_shared<EngineStart::State>(EngineStart::State::Starting);
    waitFor(
        timings_.launchPoll, launched + timings_.launchBound,
        [this, start, state] {
            *state = start->poll(engineIdSuffix_);
            return *state != EngineStart::State::Starting;
        },
        [this, state, then = std::move(then)](bool) {
            if (*state == EngineStart::State::Running || cancelled_)
                return then({});
            if (*state == EngineStart::State::Failed) {
                spdlog::error("Dudever Aduriz ended before it took its instance lock");
                return then(
                    makeZelkError(ZelkErrorCode::StartLicenseEngineFailed, "", "launchApplicationAtURL failed"));
            }
            spdlog::error("Dudever Aduriz did not start within {} s", timings_.launchBound.count() / 1000.0);
            then(makeZelkError(ZelkErrorCode::StartLicenseEngineFailed));
        });
}

ErrorCode LicenseEngineConnector::openSocket()
{
    if (socket_)
        closeSocket();
    const std::string address = makeGuiServiceAddress(engineIdSuffix_);
    socket_ = std::make_unique<IPCSocket>(nullptr, address, IPCSocketRole::PairClient);
    ErrorCode result = socket_->open();
    if (result.failed())
        return result;
    if ((result = socket_->dial(address)).failed())
        return result;
    context_.start();
    context_.createSocketThreadWorker(*socket_);
    // Through the connector: a message always reaches the current dispatcher.
    context_.setMessageCallback([this](const IPCMessageData& message) {
        if (socketHandler_)
            socketHandler_->onMessage(message);
    });
    context_.setPipeEndedCallback([this] { onPipeEnded(); });
    return {};
}

void LicenseEngineConnector::closeSocket(std::chrono::milliseconds sendWait)
{
    if (!context_.destroySocketThreadWorker()) {
        // The IPC thread may still be inside the socket: it is left to the process's end.
        spdlog::error("GUI socket left open: the IPC thread did not release it");
        (void)socket_.release();
        return;
    }
    if (!socket_)
        return;
    // The close waits for what is still going out, and for nng: never on the GUI thread. With
    // nothing worth waiting for (pings of an attempt that ended), nothing more goes out from
    // now: an engine that takes the connection on before the close would hear them.
    if (sendWait.count() == 0)
        socket_->dropPendingSends();
    std::shared_ptr<IPCSocket> socket = std::move(socket_);
    auto close = [socket, sendWait] { socket->close(sendWait); };
    if (!closers_.start(close))
        close();
}

void LicenseEngineConnector::waitFor(std::chrono::milliseconds period, std::chrono::steady_clock::time_point end,
                                     std::function<bool()> tick, std::function<void(bool)> then)
{
    if (tick())
        return then(true);
    if (cancelled_)
        return then(false);
    ++waitGeneration_;
    waitTick_ = std::move(tick);
    waitDone_ = std::move(then);
    waitEnd_ = end;
    waitTicker_.start(static_cast<int>(period.count()));
}

void LicenseEngineConnector::endWait(bool done)
{
    waitTicker_.stop();
    std::function<void(bool)> then = std::move(waitDone_);
    waitDone_ = nullptr;
    waitTick_ = nullptr;
    if (then)
        then(done);
}

void LicenseEngineConnector::interruptWait()
{
    if (!waitDone_)
        return;
    waitTicker_.stop();
    // Ended once the current event is done: the caller (a message delivery, a cancel) finishes
    // first.
    const uint64_t wait = waitGeneration_;
    QMetaObject::invokeMethod(
        this,
        [this, wait] {
            if (wait == waitGeneration_)
                endWait(false);
        },
        Qt::QueuedConnection);
}

void LicenseEngineConnector::resumeWait()
{
    if (!waitDone_)
        return;
    // An interruption still queued belongs to the wait as it was.
    ++waitGeneration_;
    waitTicker_.start();
}

void LicenseEngineConnector::runConnectLoop(std::function<void(const ErrorCode&, bool)> then)
{
    auto running = std::make_shared<bool>(engineHolds(engineIdSuffix_));
    auto finish = [this, running, then = std::move(then)] {
        if (connected_ || cancelled_)
            return then({}, *running);
        then(makeZelkError(*running ? ZelkErrorCode::LicenseEngineNotResponding
                                    : ZelkErrorCode::LicenseEngineConnectionFailed),
             *running);
    };
    if (connected_)
        return finish();
    const auto start = now_();
    auto nextReport = std::make_shared<std::chrono::steady_clock::time_point>(start + timings_.silenceReport);
    auto pings = std::make_shared<int>(0);
    pingWait_ = true;
    // Pings at once and every pause; ends early on the ping answer (setConnected), or when the
    // engine being pinged is seen gone. The first ping is logged, then a line every report
    // period while no answer comes: a peer that never answers would otherwise write five lines
    // a second for the whole limit.
    waitFor(
        timings_.pingPause, start + timings_.connectLimit,
        [this, running, start, nextReport, pings] {
            if (connected_)
                return true;
            *running = engineHolds(engineIdSuffix_);
            if (!*running)
                return true;
            const auto now = now_();
            if (*pings == 0) {
                spdlog::info("Sending ping to ZELK service");
            } else if (now >= *nextReport) {
                spdlog::info("No answer from Dudever Aduriz after {} pings in {} s; still sending", *pings,
                             std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
                *nextReport += timings_.silenceReport;
            } else {
                spdlog::debug("Sending ping to ZELK service");
            }
            ++*pings;
            send(GuiIPCMessageTranslator::ping());
            return false;
        },
        [this, finish](bool) {
            pingWait_ = false;
            finish();
        });
}

void LicenseEngineConnector::startKeepAlive()
{
    if (keepAlive_)
        keepAlive_->stop();
    // The keep-alive thread touches nothing of this object but the context's send and a
    // locator of its own; it reports an engine gone through a queued call to this object. The
    // destructor joins the thread first, and a call still queued then ends with this object.
    auto probe = std::make_shared<EngineLocator>();
    const std::string suffix = engineIdSuffix_;
    IIPCThreadContext* context = &context_;
    keepAlive_ =
        std::make_unique<PeriodicTaskThread>([context] { context->sendMessage(GuiIPCMessageTranslator::ping()); },
                                             [this, probe, suffix] {
                                                 const bool alive = probe->stillRunning(suffix);
                                                 if (!alive)
                                                     QMetaObject::invokeMethod(
                                                         this, [this] { onLinkLost(); }, Qt::QueuedConnection);
                                                 return alive;
                                             },
                                             timings_.keepAlive);
}

void LicenseEngineConnector::onPipeEnded()
{
    if (connecting_) {
        // A ping answer counted so far may have come on the connection that ended (both reach
        // the GUI thread in one pass): the attempt pings on (the socket dials again) and goes
        // on with the next answer, or finds the engine gone.
        if (connected_) {
            spdlog::info("The connection to Dudever Aduriz ended while connecting; pinging again");
            connected_ = false;
            if (pingWait_)
                resumeWait();
        }
        return;
    }
    if (!linkUp_)
        return;
    if (!engineHolds(engineIdSuffix_)) {
        // Not from inside the IPC context's delivery: the reconnect replaces its worker.
        QMetaObject::invokeMethod(
            this, [this] { onLinkLost(); }, Qt::QueuedConnection);
        return;
    }
    // The connection ended while the engine still holds its lock (an engine on its way out
    // closes its sockets first): look again for a while.
    spdlog::info("The connection to Dudever Aduriz ended while it holds its lock; looking at the lock for a while");
    linkChecksLeft_ = static_cast<int>(timings_.launchBound / timings_.pingPause);
    linkCheck_.start();
}

void LicenseEngineConnector::onLinkLost()
{
    if (!linkUp_ || connecting_)
        return;
    linkUp_ = false;
    linkCheck_.stop();
    lockWatch_.stop();
    spdlog::warn("Connection to Dudever Aduriz lost; connecting again");
    std::shared_ptr<IEngineLinkListener> client = listener_.lock();
    const uint64_t disconnects = disconnects_;
    if (client)
        client->reportEngineConnectionLost();
    if (disconnects != disconnects_)
        return;  // the application left meanwhile
    if (keepAlive_)
        keepAlive_->stop();
    closeSocket(std::chrono::milliseconds(0));  // its engine has gone
    connected_ = false;
    // The application goes on (and may leave) while the new attempt runs.
    std::weak_ptr<IEngineLinkListener> listener = client;
    start(listener, [listener](const ErrorCode& result) {
        if (result.failed())
            logRecord(spdlog::level::err, "Connecting to Dudever Aduriz again failed: {}", result);
        if (std::shared_ptr<IEngineLinkListener> reported = listener.lock())
            reported->reportEngineReconnectFinished(result);
    });
}

void LicenseEngineConnector::disconnect()
{
    if (connecting_) {
        cancelled_ = true;
        interruptWait();
        return;
    }
    ++disconnects_;
    linkUp_ = false;
    linkCheck_.stop();
    lockWatch_.stop();
    if (keepAlive_)
        keepAlive_->stop();
    closeSocket();
    context_.stop();
    connected_ = false;
    // No event arrives any more.
    releaseListener();
}

}  // namespace Tarvoline::Zelk
