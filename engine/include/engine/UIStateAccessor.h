#pragma once

#include "ipc/UiStatePayloads.h"

#include <cstdint>
#include <string>

namespace Tarvoline::Zelk {

// Owns the UI state that the desktop application shows; the engine core changes it only
// through these operations. Engine thread only.
//
// The texts of peers that it takes, the signed-in user's name and address (from the identity
// provider) and the application a minimum-version warning names (from a host), are kept as
// shownText makes them, within kMaxShownNameBytes each, so that every message carrying the state
// stays within the transport's bound. A text cut is logged when it enters, not again while it
// stays.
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
