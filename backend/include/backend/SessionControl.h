#pragma once

#include "foundation/ErrorCode.h"

#include <functional>

namespace Tarvoline::Zelk {

// How the runtime services and the request pipeline reach the sign-in state machine.
class ISessionControl {
public:
    virtual ~ISessionControl() = default;
    // The backend rejected the tokens' OAuth scope.
    virtual void onOAuthScopeChanged() = 0;
    // Called with true/false whenever the signed-in state or user changes.
    virtual void setSessionChangedListener(std::function<void(bool)> listener) = 0;
    virtual void startSignIn(std::function<void(const ErrorCode&)> done) = 0;
};

}  // namespace Tarvoline::Zelk
