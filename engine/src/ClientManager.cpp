#include "engine/ClientManager.h"

#include "engine/ClientIpcService.h"
#include "engine/EngineCore.h"
#include "engine/GuiIpcService.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

std::unique_ptr<ClientManager> ClientManager::create(EngineCore& engineCore, IRuntimeServiceHandler& runtimeHandler,
                                                     Clock& clock)
{
    std::unique_ptr<ClientManager> manager(new ClientManager(engineCore, runtimeHandler, clock));
    manager->clientService_->start();
    return manager;
}

ClientManager::ClientManager(EngineCore& engineCore, IRuntimeServiceHandler& runtimeHandler, Clock& clock)
    : engineCore_(engineCore), runtimeHandler_(runtimeHandler), clock_(clock)
{
    clientService_ = std::make_unique<ClientIpcService>(*this, engineCore_, runtimeHandler_);
    auto gui = std::make_shared<GuiIpcService>(*this, engineCore_);
    if (gui->open().ok())
        guiService_ = std::move(gui);
}

ClientManager::~ClientManager()
{
    clientService_.reset();
    guiService_.reset();
}

ErrorCode ClientManager::makeGuiNotifier(std::shared_ptr<IGuiNotifier>& notifier)
{
    if (!guiService_)
        return makeZelkError(ZelkErrorCode::IpcFailure);
    notifier = guiService_;
    return {};
}

void ClientManager::requestExitNow()
{
    exitDeadline_ = clock_.now() - 1;
    exitArmed_ = true;
}

void ClientManager::checkIdle()
{
    const EngineState& state = engineCore_.state();
    if (!state.clientSessions.empty() || state.guiConnected)
        return;
    int32_t period = engineCore_.keepAlivePeriodSeconds();
    spdlog::info("No clients or GUI connected - will exit in {}s", period);
    exitDeadline_ = clock_.now() + period;
    exitArmed_ = true;
}

void ClientManager::cancelExitTimer()
{
    exitArmed_ = false;
    exitSuppressed_ = false;
}

bool ClientManager::shouldExit() const
{
    if (exitSuppressed_ || !exitArmed_)
        return false;
    return clock_.now() > exitDeadline_;
}

ErrorCode ClientManager::processIncomingMessages()
{
    ErrorCode result;
    if (guiService_) {
        if (ErrorCode r = guiService_->processIncomingMessages(); r.failed())
            result = r;
    }
    if (clientService_) {
        if (ErrorCode r = clientService_->processIncomingMessages(); r.failed())
            result = r;
    }
    return result;
}

void ClientManager::checkResponsiveness(int32_t) {}

}  // namespace Tarvoline::Zelk
