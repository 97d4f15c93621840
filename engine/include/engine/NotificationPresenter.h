#pragma once

#include "foundation/ErrorCode.h"
#include "ipc/UiStatePayloads.h"

namespace Tarvoline::Zelk {

// Shows notifications in the desktop application: sent to a connected one, or one is launched
// to show them. Engine thread only.
class INotificationPresenter {
public:
    virtual ~INotificationPresenter() = default;
    virtual ErrorCode showNotifications(const NotificationsState& notifications) = 0;
};

}  // namespace Tarvoline::Zelk
