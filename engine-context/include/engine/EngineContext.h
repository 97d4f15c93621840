#pragma once

#include "backend/AuthConfiguration.h"
#include "backend/BackendContext.h"
#include "backend/HttpTransfer.h"
#include "backend/JwtClaims.h"
#include "engine/ArchiveExtractor.h"
#include "backend/IOAuthService.h"
#include "backend/OAuthService.h"
#include "backend/SessionControl.h"
#include "foundation/ApplicationLauncher.h"
#include "foundation/Clock.h"
#include "foundation/Crypto.h"
#include "foundation/ErrorCode.h"
#include "foundation/FileSystem.h"
#include "foundation/Jwt.h"
#include "foundation/Storage.h"

#include <functional>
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
    CryptoProvider* cryptoProvider = nullptr;  // the process-wide provider
    std::unique_ptr<IOAuthService> oauthService;  // the OAuth service
    OAuthServiceOptions oauthOptions;  // bounds of the standard OAuth service
    std::unique_ptr<IArchiveExtractor> archiveExtractor;  // a TarArchiveExtractor
};

// The engine's service locator: builds and owns the long-lived services, holds the clock and
// the link to the engine core, and shuts the stateful services down once.
class EngineContext : public IBackendContext {
public:
    explicit EngineContext(Clock& clock);
    EngineContext(Clock& clock, EngineContextParts parts);
    ~EngineContext() override;
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    // Crypto provider, HTTP transport, JSON caches; a second call does nothing. Always success.
    virtual void shutdown();
    virtual CryptoProvider& cryptoProvider();
    IHttpTransfer& httpTransfer() override;
    virtual Storage& storage();
    FileSystem& fileSystem() override;
    const IJwtVerifier& responseVerifier() override;
    Clock& clock() override;
    virtual ApplicationLauncher& launcher();
    AuthConfiguration& authConfiguration() override;
    IOAuthService& oauthService() override;
    virtual const JwtClaimsReader& jwtClaimsReader();
    virtual IArchiveExtractor& archiveExtractor();
    // Bounds of the sign-in requests (the sign-out's revocation uses them too).
    const OAuthServiceOptions& oauthOptions() const { return oauthOptions_; }
    virtual void setSessionControl(ISessionControl* control);
    ISessionControl* sessionControl() override;
    // This context has none.
    virtual StartupHook* startupHook();
    // How the program lets debug lines into its log when the settings ask for them. Only a
    // program configures its logging: without a switch (a test's context) the log stays as it is.
    void setDebugLogSwitch(std::function<void()> toDebug) { debugLogSwitch_ = std::move(toDebug); }
    const std::function<void()>& debugLogSwitch() const { return debugLogSwitch_; }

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
    std::function<void()> debugLogSwitch_;
};

}  // namespace Tarvoline::Zelk
