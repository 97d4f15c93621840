#pragma once

#include "engine/EngineEntry.h"
#include "engine/ServiceListeners.h"
#include "engine/UpdateHelperSocketHandler.h"
#include "foundation/ErrorCode.h"
#include "ipc/ProtocolHandler.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Tarvoline::Zelk {

class ClientManager;
class EngineCore;

// What the run mode drives: start on the main thread, run on the engine thread, stop
// (terminate) on the main thread after run returned.
class IEngineRunnable {
public:
    virtual ErrorCode start() = 0;
    virtual void stop() = 0;
    virtual void run() = 0;
    virtual ~IEngineRunnable() = default;
};

// The engine program's top object: owns the engine core and the endpoints, runs the loop (a
// pass whenever there is work or a timer is due) and closes everything in a fixed order.
class LicenseEngine : public IShutdownRequestListener,
                      public IUpdateHelperNotifier,
                      public IEngineRunnable,
                      public IProtocolHandlerListener {
public:
    // The runtime-service handler comes from the factory, called once the engine core exists.
    LicenseEngine(EngineContext& context, RuntimeHandlerFactory runtimeHandlerFactory);
    ~LicenseEngine() override;
    LicenseEngine(const LicenseEngine&) = delete;
    LicenseEngine& operator=(const LicenseEngine&) = delete;

    void onShutdownForInstallationRequested(const RequestShutdownForInstallationMessage& request) override;
    void onShutdownRequesterGone() override;
    void notifyShutdownForInstallationCancelled() override;
    ErrorCode start() override;
    void terminate();
    void stop() override { terminate(); }
    // The loop; returns when the exit test holds or a stop was requested.
    void run() override;
    void handleProtocolHandlerUri(const std::string& uri);
    void onProtocolHandlerUri(const std::string& uri) override { handleProtocolHandlerUri(uri); }

    // Any thread: ends the loop at the end of its current pass (a sleeping loop wakes).
    void requestStop();

    // How the loop's sleeps between passes ended so far: woken by work (a message, a signal of
    // the loop wake-up) or by the earliest timer running out. Any thread.
    struct LoopWakeups {
        uint64_t byWork = 0;
        uint64_t byTimer = 0;
    };
    LoopWakeups loopWakeups() const { return {wakeupsByWork_.load(), wakeupsByTimer_.load()}; }

    void setDelayOnExitMs(int32_t milliseconds) { delayOnExitMs_ = milliseconds; }
    EngineCore* engineCore() { return engineCore_.get(); }

private:
    bool mayExit();
    void pollOnce();
    // Sleeps until a socket has work, the loop wake-up is signalled or the earliest timer of
    // the engine's parts is due.
    void waitForWork();

    int32_t delayOnExitMs_ = 0;
    EngineContext& context_;
    RuntimeHandlerFactory runtimeHandlerFactory_;
    std::unique_ptr<EngineCore> engineCore_;
    std::unique_ptr<IRuntimeServiceHandler> runtimeServiceHandler_;
    std::unique_ptr<UpdateHelperSocketHandler> updateHelperSocketHandler_;
    std::unique_ptr<ClientManager> clientManager_;
    std::unique_ptr<ProtocolHandlerReceiver> protocolHandlerReceiver_;
    bool terminated_ = false;
    std::atomic<bool> stopRequested_{false};
    std::atomic<uint64_t> wakeupsByWork_{0};
    std::atomic<uint64_t> wakeupsByTimer_{0};
};

// Raises the soft limit of open file descriptors as far as the system allows (logged).
void raiseOpenFileLimit();

}  // namespace Tarvoline::Zelk
