#pragma once

#include "backend/AuthConfiguration.h"
#include "backend/HttpTransfer.h"
#include "backend/JwtClaims.h"
#include "engine/ArchiveExtractor.h"
#include "engine/IOAuthService.h"
#include "engine/OAuthService.h"
#include "engine/SessionControl.h"
#include "foundation/ApplicationLauncher.h"
#include "foundation/Clock.h"
#include "foundation/Crypto.h"
#include "foundation/ErrorCode.h"
#include "foundation/FileSystem.h"
#include "foundation/Jwt.h"
#include "foundation/Storage.h"

#include <memory>

namespace Tarvoline::Zelk {

// An optional object whose first operation runs during the engine core's initialisation.
class StartupHook {
public:
    virtual ~StartupHook() = default;
    virtual void run() = 0;
};

// Collaborators that a test (or another build) may put in place of the standard ones; an
// empty member gets the standard service.
struct EngineContextParts {
    std::unique_ptr<IHttpTransfer> httpTransfer;  // a LibCurlTransfer
    CryptoProvider* cryptoProvider = nullptr;     // the process-wide provider
    std::unique_ptr<IOAuthService> oauthService;  // the OAuth service
    OAuthServiceOptions oauthOptions;             // bounds of the standard OAuth service
    std::unique_ptr<IArchiveExtractor> archiveExtractor;  // a TarArchiveExtractor
};

// The engine's service locator: builds and owns the long-lived services, holds the clock and
// the link to the engine core, and shuts the stateful services down once.
class EngineContext {
public:
    explicit EngineContext(Clock& clock);
    EngineContext(Clock& clock, EngineContextParts parts);
    virtual ~EngineContext();
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    // Crypto provider, HTTP transport, JSON caches; a second call does nothing. Always success.
    virtual ErrorCode shutdown();
    virtual CryptoProvider& cryptoProvider();
    virtual IHttpTransfer& httpTransfer();
    virtual Storage& storage();
    virtual FileSystem& fileSystem();
    virtual const IJwtVerifier& responseVerifier();
    virtual Clock& clock();
    virtual ApplicationLauncher& launcher();
    virtual AuthConfiguration& authConfiguration();
    virtual IOAuthService& oauthService();
    virtual const JwtClaimsReader& jwtClaimsReader();
    virtual IArchiveExtractor& archiveExtractor();
    // Bounds of the sign-in requests (the sign-out's revocation uses them too).
    const OAuthServiceOptions& oauthOptions() const { return oauthOptions_; }
    virtual void setSessionControl(ISessionControl* control);
    virtual ISessionControl* sessionControl();
    // This context has none.
    virtual StartupHook* startupHook();

private:
    bool shutDown_ = false;
    CryptoProvider* cryptoProvider_;
    std::unique_ptr<IHttpTransfer> httpTransfer_;
    AuthConfiguration authConfiguration_;
    FileSystem fileSystem_;
    std::unique_ptr<Storage> storage_;
    Clock& clock_;
    ApplicationLauncher launcher_;
    EdDsaJwtVerifier responseVerifier_;
    JwtClaimsReader jwtClaimsReader_;
    OAuthServiceOptions oauthOptions_;
    std::unique_ptr<IOAuthService> oauthService_;
    std::unique_ptr<IArchiveExtractor> archiveExtractor_;
    ISessionControl* sessionControl_ = nullptr;
};

}  // namespace Tarvoline::Zelk
