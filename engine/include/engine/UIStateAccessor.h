#pragma once

#include "ipc/UiStatePayloads.h"

#include <cstdint>

namespace Tarvoline::Zelk {

// Owns the UI state that the desktop application shows; the engine core changes it only
// through these operations. Engine thread only.
class UIStateAccessor {
public:
    void setEnvironmentType(int32_t environmentType);
    void setHasInternet(bool online);
    void setLoggedInState(LoggedInState state, const UserLoginInfo& user);
    void setNotificationsState(const NotificationsState& state);
    void resetNotificationsState();
    void setClientAppName(const std::string& name);
    void setShutdownRequest(const ShutdownRequest& request);
    void clearShutdownRequest();
    void setComputerName(const ComputerName& name);

    const LicenseEngineUIState& uiState() const { return uiState_; }

private:
    LicenseEngineUIState uiState_;
};

}  // namespace Tarvoline::Zelk
