#pragma once

#include "engine/ClientEntry.h"
#include "foundation/ErrorCode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Tarvoline::Zelk {

class IGuiNotifier;

// Called by the client IPC service and the host clients' channels.
class IClientServiceListener {
public:
    virtual ~IClientServiceListener() = default;
    virtual void onClientAdded(const ClientEntry& entry) = 0;
    virtual void onClientRemoved(const std::string& senderID) = 0;
    virtual void openGui() = 0;
    virtual ErrorCode showMinimumVersionWarning(const std::string& senderID) = 0;
    // Runs `then` once, on the engine thread: when the desktop application launched to show
    // notifications has connected or was awaited long enough, or at once when none is awaited.
    virtual void afterGuiLaunchWait(std::function<void()> then) = 0;
    virtual int32_t environmentType() = 0;
};

// Called by the GUI IPC service and the client manager's responsiveness test.
class IGuiServiceListener {
public:
    virtual ~IGuiServiceListener() = default;
    virtual void setGuiNotifier(std::shared_ptr<IGuiNotifier> notifier) = 0;
    virtual void onGuiConnected() = 0;
    virtual void onGuiDisconnected() = 0;
    virtual void setComputerName(const std::string& name) = 0;
    virtual void dismissNotification(int32_t kind) = 0;
    virtual void onLoginPressed() = 0;
    // The local tokens go whatever the identity provider answers.
    virtual void onLogoutPressed(bool clearAll) = 0;
    virtual void onShutdownForInstallationCancelled() = 0;
};

// Tells the update helper that the user cancelled a shutdown for installation.
class IUpdateHelperNotifier {
public:
    virtual ~IUpdateHelperNotifier() = default;
    virtual void notifyShutdownForInstallationCancelled() = 0;
};

}  // namespace Tarvoline::Zelk
