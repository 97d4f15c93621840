#pragma once

#include "backend/AuthConfiguration.h"
#include "backend/HttpTransfer.h"
#include "backend/IOAuthService.h"
#include "backend/SessionControl.h"
#include "foundation/Clock.h"
#include "foundation/FileSystem.h"
#include "foundation/Jwt.h"

namespace Tarvoline::Zelk {

// The long-lived services a backend request reaches: the program that runs the requests owns
// them (the engine's context) and outlives every request.
class IBackendContext {
public:
    virtual ~IBackendContext() = default;
    virtual IHttpTransfer& httpTransfer() = 0;
    virtual AuthConfiguration& authConfiguration() = 0;
    virtual const IJwtVerifier& responseVerifier() = 0;
    virtual IOAuthService& oauthService() = 0;
    virtual FileSystem& fileSystem() = 0;
    virtual Clock& clock() = 0;
    // The session whose sign-in a request may end; none before the engine core exists.
    virtual ISessionControl* sessionControl() = 0;
};

}  // namespace Tarvoline::Zelk
