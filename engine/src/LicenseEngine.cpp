#include "engine/LicenseEngine.h"

#include "engine/ClientManager.h"
#include "engine/EngineContext.h"
#include "engine/EngineCore.h"
#include "engine/IRuntimeServiceHandler.h"
#include "foundation/LogRecord.h"
#include "foundation/Logging.h"
#include "foundation/LoopWakeup.h"
#include "foundation/SystemInfo.h"

#include <spdlog/spdlog.h>

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace Tarvoline::Zelk {

namespace {

// The system's ceiling for one process's open files; 0 when unknown.
long long systemOpenFileCeiling()
{
    std::ifstream file("/proc/sys/fs/nr_open");
    long long value = 0;
    if (!(file >> value))
        return 0;
    return value;
}

}  // namespace

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        spdlog::warn("Could not read open-file-descriptor limit (getrlimit: {}); continuing with the default",
                     std::strerror(errno));
        return;
    }
    rlim_t target = limit.rlim_max;
    long long ceiling = systemOpenFileCeiling();
    if (ceiling > 0) {
        if (limit.rlim_max == RLIM_INFINITY || static_cast<rlim_t>(ceiling) < limit.rlim_max)
            target = static_cast<rlim_t>(ceiling);
    } else if (limit.rlim_max == RLIM_INFINITY) {
        target = 10240;
    }
    if (target <= limit.rlim_cur)
        return;
    rlim_t old = limit.rlim_cur;
    limit.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        spdlog::warn("Could not raise open-file-descriptor limit to {} (setrlimit: {}); continuing at {}",
                     static_cast<unsigned long long>(target), std::strerror(errno),
                     static_cast<unsigned long long>(old));
        return;
    }
    spdlog::info("Raised open-file-descriptor limit from {} to {}", static_cast<unsigned long long>(old),
                 static_cast<unsigned long long>(target));
}

LicenseEngine::LicenseEngine(EngineContext& context, RuntimeHandlerFactory runtimeHandlerFactory)
    : context_(context), runtimeHandlerFactory_(std::move(runtimeHandlerFactory))
{
}

LicenseEngine::~LicenseEngine()
{
    terminate();
    protocolHandlerReceiver_.reset();
    clientManager_.reset();
    updateHelperSocketHandler_.reset();
    runtimeServiceHandler_.reset();
    engineCore_.reset();
}

ErrorCode LicenseEngine::start()
{
    const SystemInfo& info = systemInfo();
    spdlog::info("System Information: {} {}.{}.{}", info.osName, info.osVersionMajor, info.osVersionMinor,
                 info.osVersionPatch);
    spdlog::info("========== Dudever Aduriz {} starting", ZELK_SUITE_VERSION);
    raiseOpenFileLimit();

    engineCore_ = std::make_unique<EngineCore>(context_, *this);
    context_.setSessionControl(engineCore_.get());
    runtimeServiceHandler_ = runtimeHandlerFactory_(context_);
    protocolHandlerReceiver_ = std::make_unique<ProtocolHandlerReceiver>(this);
    updateHelperSocketHandler_ = std::make_unique<UpdateHelperSocketHandler>(*this);
    clientManager_ = ClientManager::create(*engineCore_, *runtimeServiceHandler_, context_.launcher(),
                                           context_.clock());
    engineCore_->setExitRequestedCallback([this] { clientManager_->requestExitNow(); });
    std::shared_ptr<IGuiNotifier> notifier;
    clientManager_->makeGuiNotifier(notifier);
    engineCore_->setGuiNotifier(notifier);

    if (ErrorCode result = protocolHandlerReceiver_->open(); result.failed()) {
        logRecord(spdlog::level::err, "Failed to initialise protocol handler receiver. {}", result);
        return result;
    }
    if (ErrorCode result = engineCore_->initialise(); result.failed()) {
        spdlog::error("Failed to initialise the dudever aduriz.");
        return result;
    }
    return updateHelperSocketHandler_->open();
}

void LicenseEngine::run()
{
    // Made before the first pass: whatever finishes from here on wakes the loop.
    LoopWakeup::instance();
    // This thread drives the loop's own work while the loop runs, and no longer after it.
    struct LoopThread {
        LoopThread() { LoopWakeup::declareLoopThread(true); }
        ~LoopThread() { LoopWakeup::declareLoopThread(false); }
    } loopThread;
    for (;;) {
        {
            // The pass's lines reach the log file together at its end (an answer it sends
            // takes the lines before it along), not one write each.
            LogLineBatch lines;
            if (mayExit())
                break;
            pollOnce();
            if (stopRequested_.load())
                return;
            // What the pass changed (the last request answered after the keep-alive period ran
            // out, say) may end the engine now: the exit test runs again before any sleep.
            if (mayExit())
                break;
        }
        waitForWork();
    }
    spdlog::info("Last Client or GUI exited - terminating");
}

bool LicenseEngine::mayExit()
{
    bool coreAgrees = engineCore_ && engineCore_->mayExit([this] {
        if (updateHelperSocketHandler_)
            updateHelperSocketHandler_->sendShutdownForInstallationDone();
    });
    bool nothingPending = runtimeServiceHandler_ && runtimeServiceHandler_->hasNoPendingRequests();
    bool clientsGone = clientManager_ && clientManager_->shouldExit();
    return coreAgrees && nothingPending && clientsGone;
}

void LicenseEngine::requestStop()
{
    stopRequested_.store(true);
    wakeEngineLoop();
}

void LicenseEngine::waitForWork()
{
    using namespace std::chrono;
    // However quiet, the loop looks around once a minute (a clock that jumped, a timer nobody
    // reported).
    constexpr nanoseconds kLongestSleep = minutes(1);
    // Work without a signal of its own (a socket without a wake-up descriptor, requests of
    // the runtime services waiting for their answers) is looked at every 10 ms.
    constexpr nanoseconds kPollWhileWaiting = milliseconds(10);

    std::vector<IPCSocket*> sockets;
    if (updateHelperSocketHandler_)
        sockets.push_back(&updateHelperSocketHandler_->endpointSocket());
    if (clientManager_)
        clientManager_->collectSockets(sockets);
    if (protocolHandlerReceiver_)
        sockets.push_back(&protocolHandlerReceiver_->endpointSocket());

    EarliestTimer next;
    next.consider(kLongestSleep);
    std::vector<int> descriptors;
    std::vector<IPCSocket*> signalling;  // the socket of each descriptor
    descriptors.reserve(sockets.size());
    signalling.reserve(sockets.size());
    for (IPCSocket* socket : sockets) {
        const int fd = socket->wakeupFd();
        if (fd >= 0) {
            descriptors.push_back(fd);
            signalling.push_back(socket);
        } else
            next.consider(kPollWhileWaiting);
        // What a pass left waiting (more requests than one pass takes): no sleep.
        if (socket->pendingReceived() > 0)
            next.consider(nanoseconds(0));
    }
    if (engineCore_) {
        next.consider(engineCore_->untilNextTimer());
        if (clientManager_) {
            const bool testResponsiveness = engineCore_->settings().removeUnresponsiveClients;
            next.consider(clientManager_->untilNextTimer(
                testResponsiveness ? engineCore_->diagSettings().clientAndGUITimeoutMinutes : 0));
        }
    }
    if (runtimeServiceHandler_ && !runtimeServiceHandler_->hasNoPendingRequests())
        next.consider(kPollWhileWaiting);

    std::vector<char> readable;
    const bool woken = LoopWakeup::instance().wait(descriptors, ceil<milliseconds>(*next.earliest()), &readable);
    ++(woken ? wakeupsByWork_ : wakeupsByTimer_);
    // Before the pass takes the messages: whatever arrives during the pass wakes the next wait.
    // A socket whose signal came after the look keeps it for the next wait, which returns at once.
    for (size_t i = 0; i < signalling.size(); ++i) {
        if (readable[i])
            signalling[i]->clearWakeup();
    }
}

void LicenseEngine::pollOnce()
{
    // A browser sign-in that opens in this pass (its network check may end long after the last
    // client left) or ends in it (the "login" command) changes how long an idle engine waits:
    // an exit already armed then takes the new period.
    const int32_t keepAlive = engineCore_ ? engineCore_->keepAlivePeriodSeconds() : 0;
    ErrorCode result;
    if (updateHelperSocketHandler_)
        result = updateHelperSocketHandler_->processIncomingMessages();
    if (clientManager_) {
        if (ErrorCode r = clientManager_->processIncomingMessages(); r.failed())
            result = r;
        clientManager_->dropUndialledClients();
    }
    if (protocolHandlerReceiver_)
        protocolHandlerReceiver_->processMessages();
    if (engineCore_) {
        if (clientManager_ && engineCore_->settings().removeUnresponsiveClients)
            clientManager_->checkResponsiveness(engineCore_->diagSettings().clientAndGUITimeoutMinutes);
        engineCore_->tick();
    }
    if (runtimeServiceHandler_)
        runtimeServiceHandler_->processCompletedRequests();
    if (clientManager_ && engineCore_ && engineCore_->keepAlivePeriodSeconds() != keepAlive)
        clientManager_->keepAlivePeriodChanged();
    if (result.failed())
        logRecord(spdlog::level::err, "{}", result);
}

void LicenseEngine::terminate()
{
    if (terminated_)
        return;
    // The update helper waits without a time limit: a request the engine can no longer finish
    // is answered before its socket closes, so the installer does not go on.
    if (engineCore_ && updateHelperSocketHandler_)
        engineCore_->cancelPendingShutdownRequest("the engine is stopping");
    spdlog::info("========== Dudever Aduriz terminating");
    spdlog::info("Terminating engine IPC sockets");
    clientManager_.reset();
    if (updateHelperSocketHandler_) {
        spdlog::info("Terminating Update Helper Socket");
        updateHelperSocketHandler_.reset();
    }
    if (protocolHandlerReceiver_) {
        spdlog::info("Terminating Protocol Handler Socket");
        protocolHandlerReceiver_.reset();
    }
    spdlog::info("Engine IPC sockets terminated");
    if (delayOnExitMs_ > 0) {
        spdlog::info("Pausing for {}ms before exit", delayOnExitMs_);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayOnExitMs_));
    }
    if (runtimeServiceHandler_) {
        // Their workers still running touch nothing of the context from here on.
        runtimeServiceHandler_.reset();
        spdlog::info("Runtime services terminated");
    }
    if (engineCore_) {
        context_.shutdown();
        engineCore_.reset();
    }
    terminated_ = true;
}

void LicenseEngine::onShutdownForInstallationRequested(const RequestShutdownForInstallationMessage& request)
{
    if (engineCore_)
        engineCore_->onShutdownForInstallationRequested(request);
}

void LicenseEngine::onShutdownRequesterGone()
{
    if (engineCore_)
        engineCore_->onShutdownRequesterGone();
}

void LicenseEngine::notifyShutdownForInstallationCancelled()
{
    if (updateHelperSocketHandler_)
        updateHelperSocketHandler_->sendShutdownForInstallationCancelled();
}

void LicenseEngine::handleProtocolHandlerUri(const std::string& uri)
{
    // The "login" command ends a browser sign-in, and with it the longer wait of an idle engine
    // (the pass that handles it gives an armed exit the new period).
    if (engineCore_)
        engineCore_->handleProtocolHandlerUri(uri);
}

}  // namespace Tarvoline::Zelk
