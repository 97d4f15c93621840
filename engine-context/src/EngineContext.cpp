/*
 * Builds and owns the engine's long-lived services, using whatever EngineContextParts supplies and
 * building the standard service for each empty member. The order in which members are initialised
 * matters: several services take references to members that must already be built. shutdown closes
 * the crypto provider, the HTTP transport and the JSON caches once, and the destructor calls it
 * before releasing members.
 */
#include "engine/EngineContext.h"

#include "backend/LibCurlTransfer.h"
#include "foundation/PlatformServices.h"
#include "foundation/SecretStore.h"

namespace Tarvoline::Zelk {

EngineContext::EngineContext(Clock& clock) : EngineContext(clock, EngineContextParts{}) { }

// Initialisers run in declaration order: fileSystem_ is declared before storage_, so Storage gets
// a built object. Storage takes the clock parameter, because clock_ is declared later.
EngineContext::EngineContext(Clock& clock, EngineContextParts parts)
    : cryptoProvider_(parts.cryptoProvider ? parts.cryptoProvider : &Zelk::cryptoProvider()),
      httpTransfer_(parts.httpTransfer ? std::move(parts.httpTransfer) : std::make_unique<LibCurlTransfer>()),
      storage_(std::make_unique<Storage>(&clock, &fileSystem_, &keychainSecretStore(), kAppFolderName, "")),
      clock_(clock),
      responseVerifier_(clock),
      oauthOptions_(parts.oauthOptions),
      oauthService_(std::move(parts.oauthService)),
      archiveExtractor_(parts.archiveExtractor ? std::move(parts.archiveExtractor)
                                               : std::make_unique<TarArchiveExtractor>())
{
    // The launcher is initialised before it is handed to the standard OAuth service below.
    launcher_.initialise();
    // Built in the body because it needs storage_, httpTransfer_ and the other members ready;
    // authConfiguration_ fills two of its parameters.
    if (!oauthService_)
        oauthService_ = std::make_unique<OAuthService>(*storage_, *httpTransfer_, *cryptoProvider_, launcher_, clock_,
                                                       jwtClaimsReader_, authConfiguration_, authConfiguration_,
                                                       oauthOptions_);
}

EngineContext::~EngineContext()
{
    // Runs shutdown first (a no-op if already called), so the services are closed before any
    // member is released.
    shutdown();
    // Members go in reverse order: the OAuth service first, the HTTP transport last.
    oauthService_.reset();
    storage_.reset();
}

void EngineContext::shutdown()
{
    // The flag is set only after all three steps, so a later call does nothing.
    if (shutDown_)
        return;
    cryptoProvider_->shutdown();
    httpTransfer_->shutdown();
    storage_->closeJsonCaches();
    shutDown_ = true;
}

CryptoProvider& EngineContext::cryptoProvider() { return *cryptoProvider_; }
IHttpTransfer& EngineContext::httpTransfer() { return *httpTransfer_; }
Storage& EngineContext::storage() { return *storage_; }
FileSystem& EngineContext::fileSystem() { return fileSystem_; }
const IJwtVerifier& EngineContext::responseVerifier() { return responseVerifier_; }
Clock& EngineContext::clock() { return clock_; }
ApplicationLauncher& EngineContext::launcher() { return launcher_; }
AuthConfiguration& EngineContext::authConfiguration() { return authConfiguration_; }
IOAuthService& EngineContext::oauthService() { return *oauthService_; }
const JwtClaimsReader& EngineContext::jwtClaimsReader() { return jwtClaimsReader_; }
IArchiveExtractor& EngineContext::archiveExtractor() { return *archiveExtractor_; }
void EngineContext::setSessionControl(ISessionControl* control) { sessionControl_ = control; }
ISessionControl* EngineContext::sessionControl() { return sessionControl_; }
StartupHook* EngineContext::startupHook() { return nullptr; }

}  // namespace Tarvoline::Zelk
