#include "engine/UIStateAccessor.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

void UIStateAccessor::setEnvironmentType(int32_t environmentType)
{
    uiState_.coreState.environmentType = environmentType;
}

void UIStateAccessor::setHasInternet(bool online)
{
    CoreState& core = uiState_.coreState;
    if (core.hasInternet == online)
        return;
    spdlog::info("UIStateAccessor - has internet changed: {}", online);
    core.hasInternet = online;
    if (online && uiState_.notificationsState.nointernetwarning) {
        spdlog::info("UIStateAccessor - now has internet so resetting noInternet warning");
        uiState_.notificationsState.nointernetwarning = false;
    }
}

void UIStateAccessor::setLoggedInState(LoggedInState state, const UserLoginInfo& user)
{
    CoreState& core = uiState_.coreState;
    if (core.loggedInState == state) {
        // Signed in as someone else: the account shown follows.
        core.userLoginInfo = user;
        return;
    }
    spdlog::info("UIStateAccessor - loggedInState changed: {}. Name set: {}, email set: {}", loggedInStateName(state),
                 !user.username.empty(), !user.email.empty());
    core.loggedInState = state;
    core.userLoginInfo = user;
}

void UIStateAccessor::setNotificationsState(const NotificationsState& state) { uiState_.notificationsState = state; }

void UIStateAccessor::resetNotificationsState() { uiState_.notificationsState = NotificationsState(); }

void UIStateAccessor::setClientAppName(const std::string& name) { uiState_.coreState.clientAppName = name; }

void UIStateAccessor::setShutdownRequest(const ShutdownRequest& request)
{
    uiState_.notificationsState.shutdownRequest = request;
    uiState_.notificationsState.shutdownWarning = true;
}

void UIStateAccessor::clearShutdownRequest()
{
    uiState_.notificationsState.shutdownWarning = false;
    uiState_.notificationsState.shutdownRequest = ShutdownRequest();
}

void UIStateAccessor::setComputerName(const ComputerName& name) { uiState_.coreState.currentComputerName = name; }

}  // namespace Tarvoline::Zelk
