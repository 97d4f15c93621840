#pragma once

#include <functional>

namespace Tarvoline::Zelk {

// The engine core's internet state, as the sign-in sees it. Engine thread only.
class IInternetCheck {
public:
    virtual ~IInternetCheck() = default;
    // Checks the network; once the answer is in (a later pass of the engine loop), the UI
    // state and the GUI learn it, then the callback runs with it.
    virtual void runAfterNetworkCheck(std::function<void(bool)> callback) = 0;
    // The answer of a network check made for the connected GUI.
    virtual void applyInternetCheckResult(bool online) = 0;
    // The next report reaches the GUI whatever it says.
    virtual void forgetInternetState() = 0;
};

}  // namespace Tarvoline::Zelk
