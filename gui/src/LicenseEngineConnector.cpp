#include "gui/LicenseEngineConnector.h"

#include "ipc/IPCAddress.h"

#include <QEventLoop>

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

ErrorCode withCode(ErrorCode result, ZelkErrorCode code)
{
    result.code = std::error_code(static_cast<int>(code), zelkErrorCategory());
    return result;
}

}  // namespace

LicenseEngineConnector::LicenseEngineConnector(IIPCThreadContext& context, Timings timings)
    : timings_(timings),
      context_(context),
      launcher_(std::make_unique<ApplicationLauncher>()),
      locator_(std::make_unique<EngineLocator>(*launcher_)),
      linkCheck_(this)
{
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
}

LicenseEngineConnector::~LicenseEngineConnector()
{
    linkCheck_.stop();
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
    if (activeWait_ && pingWait_)
        activeWait_->quit();
}

bool LicenseEngineConnector::engineHolds(const std::string& suffix)
{
    return locator_->stillRunning(suffix);
}

void LicenseEngineConnector::releaseListener()
{
    listener_.reset();
    if (socketHandler_)
        socketHandler_->dropListener();
}

ErrorCode LicenseEngineConnector::connect(std::weak_ptr<IEngineLinkListener> listener)
{
    if (connecting_)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "connection attempt already running");
    // Events run while this waits; whoever holds the connector must not end it meanwhile.
    std::shared_ptr<LicenseEngineConnector> keep = weak_from_this().lock();
    connecting_ = true;
    cancelled_ = false;
    listener_ = std::move(listener);
    launcher_ = std::make_unique<ApplicationLauncher>();
    locator_ = std::make_unique<EngineLocator>(*launcher_);
    socketHandler_ = std::make_unique<GuiAppSocket>([this] { setConnected(); }, listener_);

    ErrorCode result = attempt();
    if (cancelled_) {
        if (keepAlive_)
            keepAlive_->stop();
        linkUp_ = false;
        // Only pings can be waiting to go out: nothing worth waiting for.
        closeSocket(std::chrono::milliseconds(0));
        context_.stop();
        connected_ = false;
        releaseListener();
        spdlog::info("Connection attempt to Dudever Aduriz cancelled");
        result = makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed, "connection attempt cancelled");
    }
    connecting_ = false;
    return result;
}

ErrorCode LicenseEngineConnector::attempt()
{
    ErrorCode result = ensureEngineRunning(engineIdSuffix_);
    if (result.failed() || cancelled_)
        return result;
    if ((result = openSocket()).failed())
        return result;
    bool running = false;
    result = runConnectLoop(timings_.connectLimit, running);
    if (cancelled_)
        return result;
    if (!connected_) {
        // Only the engine being pinged counts as running: another lock holder means that
        // one has gone and a new one (started by anyone) took its place.
        if (engineHolds(engineIdSuffix_)) {
            logConnectFailure(true);
            return withCode(result, ZelkErrorCode::LicenseEngineConnectionFailed);
        }
        // Not a failure yet: the attempt goes on with whichever engine runs now.
        spdlog::info("Dudever Aduriz ended before it answered; looking for it again");
        result = ensureEngineRunning(engineIdSuffix_);
        if (result.failed()) {
            logConnectFailure(false);
            return withCode(result, ZelkErrorCode::LicenseEngineConnectionFailed);
        }
        if (cancelled_)
            return result;
        closeSocket(std::chrono::milliseconds(0));  // its engine has gone
        if ((result = openSocket()).failed()) {
            logConnectFailure(false);
            return result;
        }
        result = runConnectLoop(timings_.connectLimit, running);
        if (cancelled_)
            return result;
        if (result.failed()) {
            logConnectFailure(running);
            return withCode(result, ZelkErrorCode::LicenseEngineConnectionFailed);
        }
    }
    result = sendConnect();
    if (result.ok()) {
        startKeepAlive();
        linkUp_ = true;
    }
    return result;
}

void LicenseEngineConnector::logConnectFailure(bool running)
{
    spdlog::error("Error connecting to Dudever Aduriz. Process running: {}. ", running);
}

ErrorCode LicenseEngineConnector::ensureEngineRunning(std::string& suffix)
{
    if (std::optional<std::string> found = locator_->find()) {
        suffix = *found;
        spdlog::info("Dudever Aduriz is running");
        return {};
    }
    spdlog::info("Dudever Aduriz isn't running. Launching");
    EngineStart start;
    ErrorCode result = launcher_->startLicenseEngine(start);
    if (result.failed())
        return result;
    // Watched from the GUI thread's events, so the window goes on while the engine starts;
    // an engine that dies or hangs before it takes its lock must not keep it waiting.
    EngineStart::State state = EngineStart::State::Starting;
    waitOnGuiThread(timings_.launchPoll, timings_.launchBound, [&] {
        state = start.poll(suffix);
        return state != EngineStart::State::Starting;
    });
    if (state == EngineStart::State::Running || cancelled_)
        return {};
    if (state == EngineStart::State::Failed) {
        spdlog::error("Dudever Aduriz ended before it took its instance lock");
        return makeZelkError(ZelkErrorCode::StartLicenseEngineFailed, "", "launchApplicationAtURL failed");
    }
    spdlog::error("Dudever Aduriz did not start within {} s", timings_.launchBound.count() / 1000.0);
    return makeZelkError(ZelkErrorCode::StartLicenseEngineFailed);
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
    if (socket_)
        socket_->close(sendWait);
    socket_.reset();
}

bool LicenseEngineConnector::waitOnGuiThread(std::chrono::milliseconds period, std::chrono::milliseconds limit,
                                             const std::function<bool()>& tick)
{
    if (tick())
        return true;
    if (cancelled_)
        return false;
    bool done = false;
    QEventLoop loop;
    QTimer ticker;
    ticker.setInterval(static_cast<int>(period.count()));
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        if (tick()) {
            done = true;
            loop.quit();
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    ticker.start();
    deadline.start(static_cast<int>(limit.count()));
    QEventLoop* outer = activeWait_;
    activeWait_ = &loop;
    loop.exec();
    activeWait_ = outer;
    return done;
}

ErrorCode LicenseEngineConnector::runConnectLoop(std::chrono::milliseconds limit, bool& running)
{
    running = engineHolds(engineIdSuffix_);
    if (!connected_) {
        const auto start = std::chrono::steady_clock::now();
        auto nextReport = start + timings_.silenceReport;
        int pings = 0;
        pingWait_ = true;
        // Pings at once and every pause; ends early on the ping answer (setConnected), or
        // when the engine being pinged is seen gone. The first ping is logged, then a line
        // every report period while no answer comes: a peer that never answers would
        // otherwise write five lines a second for the whole limit.
        waitOnGuiThread(timings_.pingPause, limit, [&] {
            if (connected_)
                return true;
            running = engineHolds(engineIdSuffix_);
            if (!running)
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (pings == 0) {
                spdlog::info("Sending ping to ZELK service");
            } else if (now >= nextReport) {
                spdlog::info("No answer from Dudever Aduriz after {} pings in {} s; still sending", pings,
                             std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
                nextReport += timings_.silenceReport;
            } else {
                spdlog::debug("Sending ping to ZELK service");
            }
            ++pings;
            send(GuiIPCMessageTranslator::ping());
            return false;
        });
        pingWait_ = false;
    }
    if (connected_ || cancelled_)
        return {};
    return makeZelkError(running ? ZelkErrorCode::LicenseEngineNotResponding
                                 : ZelkErrorCode::LicenseEngineConnectionFailed);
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
    if (!linkUp_ || connecting_)
        return;
    if (!engineHolds(engineIdSuffix_)) {
        // Not from inside the IPC context's delivery: the reconnect replaces its worker.
        QMetaObject::invokeMethod(
            this, [this] { onLinkLost(); }, Qt::QueuedConnection);
        return;
    }
    // The connection ended while the engine still holds its lock (an engine on its way out
    // closes its sockets first): look again for a while.
    linkChecksLeft_ = static_cast<int>(timings_.launchBound / timings_.pingPause);
    linkCheck_.start();
}

void LicenseEngineConnector::onLinkLost()
{
    if (!linkUp_ || connecting_)
        return;
    linkUp_ = false;
    linkCheck_.stop();
    std::shared_ptr<LicenseEngineConnector> keep = weak_from_this().lock();
    spdlog::warn("Connection to Dudever Aduriz lost; connecting again");
    // Held for the reports and the new attempt, as the application holds it during its own.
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
    ErrorCode result = connect(client);
    if (result.failed())
        spdlog::error("Connecting to Dudever Aduriz again failed: {}", result.toString());
    if (client)
        client->reportEngineReconnectFinished(result);
}

ErrorCode LicenseEngineConnector::disconnect()
{
    if (connecting_) {
        cancelled_ = true;
        if (activeWait_)
            activeWait_->quit();
        return {};
    }
    ++disconnects_;
    linkUp_ = false;
    linkCheck_.stop();
    if (keepAlive_)
        keepAlive_->stop();
    closeSocket();
    context_.stop();
    connected_ = false;
    // No event arrives any more.
    releaseListener();
    return {};
}

}  // namespace Tarvoline::Zelk
