#pragma once

#include "foundation/Clock.h"
#include "foundation/ErrorCode.h"

#include <cstdint>
#include <memory>

namespace Tarvoline::Zelk {

class ClientIpcService;
class EngineCore;
class GuiIpcService;
class IGuiNotifier;
class IRuntimeServiceHandler;

// Owns the client and GUI endpoints and decides when an idle engine may end. Exit is
// suppressed from the start until someone has registered or connected.
class ClientManager {
public:
    // Builds the manager (the GUI endpoint opens) and starts the client endpoint.
    static std::unique_ptr<ClientManager> create(EngineCore& engineCore, IRuntimeServiceHandler& runtimeHandler,
                                                 Clock& clock);
    ~ClientManager();
    ClientManager(const ClientManager&) = delete;
    ClientManager& operator=(const ClientManager&) = delete;

    // IpcFailure and no notifier when the GUI endpoint did not open.
    ErrorCode makeGuiNotifier(std::shared_ptr<IGuiNotifier>& notifier);
    // Arms the exit deadline in the past (the engine core's exit-requested callback).
    void requestExitNow();
    // Arms the deadline at now + the keep-alive period when nothing is connected.
    void checkIdle();
    // Clears the deadline and the suppression.
    void cancelExitTimer();
    bool shouldExit() const;
    ErrorCode processIncomingMessages();
    void checkResponsiveness(int32_t timeoutMinutes);

private:
    ClientManager(EngineCore& engineCore, IRuntimeServiceHandler& runtimeHandler, Clock& clock);

    std::shared_ptr<GuiIpcService> guiService_;
    std::unique_ptr<ClientIpcService> clientService_;
    EngineCore& engineCore_;
    IRuntimeServiceHandler& runtimeHandler_;
    Clock& clock_;
    bool exitArmed_ = false;
    int64_t exitDeadline_ = 0;
    bool exitSuppressed_ = true;
};

}  // namespace Tarvoline::Zelk
