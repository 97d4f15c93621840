/*
 * Implements the runtime service object that a host creates through createTarvolineRuntimeService
 * and calls through C-style interfaces. The outer TarvolineRuntimeService answers queryInterface
 * for seven service ids and forwards each request to TarvolineRuntimeServiceImpl inside
 * guardHostCall. initialise builds the client and the connection, registers the log, connects, and
 * then starts a ResultDeliveryThread whose hooks hold shares of the client. start sends a request
 * and passes its future to that thread. terminate stops the thread, disconnects and unregisters
 * the log on its first call; later calls only join parked delivery threads.
 */
#include "TarvolineRuntimeService.h"

#include "RuntimeResults.h"
#include "backend/DeveloperOverrides.h"
#include "bundles/HostBoundary.h"
#include "foundation/FileSystem.h"
#include "foundation/PlatformServices.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace Tarvoline::Zelk {

namespace {

// A host may hand NULL where a text belongs: it counts as empty.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

// The developer override of the ticket key, from the desktop application's diagsettings.json
// (only builds with developer overrides honour it).
std::optional<std::string> ticketKeyOverride()
{
    // The file sits in the single-user data directory under the application folder.
    const std::string path = joinPath(fileSystem(),
                                      platformServices().directory(DirectoryKind::SingleUserData, kAppFolderName),
                                      "diagsettings.json");
    std::vector<uint8_t> bytes;
    // A missing or unreadable file means no override.
    if (fileSystem().readFile(path, bytes).failed())
        return std::nullopt;
    // The raw bytes are read as text; only the signedAnswerPublicKey field is used, and it may
    // itself be absent.
    return readDeveloperOverridesText(std::string(bytes.begin(), bytes.end())).signedAnswerPublicKey;
}

}  // namespace

TarvolineRuntimeServiceImpl::TarvolineRuntimeServiceImpl(IBaseInterface* hostContext)
    : hostContext_(hostContext), sessionNotice_(std::make_shared<SessionNotice>())
{
    // The notice is shared so that the session handler can keep it alive after this object is
    // gone.
    sessionNotice_->hostContext = hostContext;
}

TarvolineRuntimeServiceImpl::~TarvolineRuntimeServiceImpl()
{
    // The last release reaches here from a host written in C: nothing may escape. A host that
    // never terminated leaves no thread, channel or log registration behind.
    try {
        // terminate runs first. Then the thread is released before the connection and the client,
        // and the client goes last, since the connection was built on a reference to it.
        terminate();
        resultThread_.reset();
        connection_.reset();
        client_.reset();
    } catch (...) {
    }
}

bool TarvolineRuntimeServiceImpl::initialise(IClientInfo* clientInfo)
{
    // Without client info there is no name or version to identify with.
    if (!clientInfo)
        return false;
    const std::string name = textOf(clientInfo->getApplicationName());
    const std::string version = textOf(clientInfo->getApplicationVersion());
    const bool allowMultiple = clientInfo->allowsMultipleInstances();

    // The client is made first because the connection takes it by reference as its response
    // handler.
    client_ = std::make_shared<RuntimeServiceClient>();
    connection_ = std::make_shared<RuntimeServiceConnection>(*client_, allowMultiple);
    // A copied shared pointer lets the identity's address callback keep the connection alive on
    // its own.
    const std::shared_ptr<RuntimeServiceConnection> connection = connection_;
    BundleClientIdentity identity(name, version, allowMultiple, "rt",
                                  [connection](const std::string& text) { return connection->clientAddress(text); });
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        // The registration is keyed by the application name followed by the version.
        logRegistration_ = registerBundleLog(BundleLogKind::Runtime, hostContext_, name + version);
    }
    // The key override is set before connect, which receives keys_ by address.
    keys_.setOverride(ticketKeyOverride());
    // An identity without a unique client id fails without touching the connection.
    ErrorCode result = identity.valid ? client_->connect(connection_, identity, &keys_)
                                      : makeZelkError(ZelkErrorCode::GeneralFailure, "no unique client id");
    // The failure path undoes the steps in reverse order. No thread exists yet, so any later start
    // returns early.
    if (result.failed()) {
        logErrorText(result);
        connection_.reset();
        client_.reset();
        std::lock_guard<std::mutex> lock(logMutex_);
        unregisterBundleLog(logRegistration_);
        return false;
    }
    // The environment type is read only after a successful connect.
    keys_.setEnvironment(connection_->environmentType());
    // The handler runs on the delivery thread, which may outlive this object.
    client_->setSessionChangedHandler([notice = sessionNotice_](bool isLoggedIn) { notice->notify(isLoggedIn); });

    // The thread owns a share of the client (and through it of the connection): it may outlive
    // this object when the host ends it from inside a callback.
    const std::shared_ptr<RuntimeServiceClient> client = client_;
    ResultDeliveryHooks hooks;
    hooks.pollConnection = [client] { client->pollConnection(); };
    hooks.onResultDelivered = [client](int32_t requestID) { client->removePendingResult(requestID); };
    hooks.connectionWakeupFd = [client] { return client->connectionWakeupFd(); };
    hooks.engineStillRunning = [client] { return client->engineStillRunning(); };
    hooks.failPendingRequests = [client] { client->failPendingRequests(); };
    // The thread is created last, so no hook can run before the client is connected.
    resultThread_ = std::make_unique<ResultDeliveryThread>(hostContext_, std::move(hooks));
    return true;
}

void TarvolineRuntimeServiceImpl::SessionNotice::notify(bool isLoggedIn) const
{
    // terminate clears active, so a notice that arrives afterward is dropped.
    if (!hostContext || !active)
        return;
    void* found = nullptr;
    // A host that does not offer the session callback gets no notice. The interface found here is
    // released once the call returns.
    if (hostContext->queryInterface(kUserSessionCallbackId.bytes, &found) != kResultOk || !found)
        return;
    auto* callback = static_cast<IUserSessionCallback*>(found);
    callback->onSessionChanged(isLoggedIn);
    callback->release();
}

void TarvolineRuntimeServiceImpl::terminate()
{
    // exchange returns the previous value, so only the first call goes past this point. A repeat
    // call made on the delivery thread itself skips the join, since a thread cannot join itself.
    if (terminated_.exchange(true)) {
        // The thread may have been parked by a terminate from inside one of its callbacks.
        if (!resultThread_ || !resultThread_->isDeliveryThread())
            joinParkedDeliveryThreads();
        return;
    }
    // Cleared before the thread stops, so a session notice still in flight is dropped.
    sessionNotice_->active = false;
    if (resultThread_)
        resultThread_->stop();
    if (client_)
        client_->disconnect();
    std::lock_guard<std::mutex> lock(logMutex_);
    unregisterBundleLog(logRegistration_);
}

void TarvolineRuntimeServiceImpl::start(RuntimeRequest request)
{
    // After terminate or a failed initialise, requests are dropped: the host gets no callback for
    // them.
    if (terminated_ || !resultThread_ || !client_)
        return;
    const RuntimeRequestKind kind = kindOf(request);
    RuntimeServiceClient::Started started = client_->send(std::move(request));
    // If the thread refuses the future, the client's entry is removed at once, since no delivery
    // will come to remove it.
    if (!resultThread_->addPendingResult({started.requestID, kind, std::move(started.future)}))
        client_->removePendingResult(started.requestID);
}

void TarvolineRuntimeServiceImpl::downloadHubContent(IHubContentRequest* request)
{
    DownloadHubContentMessage message;
    // A null request still sends a message, with every field empty.
    if (request) {
        message.company = textOf(request->getCompany());
        message.applicationName = textOf(request->getApplicationName());
        message.applicationDerivate = textOf(request->getApplicationDerivate());
        message.applicationVersion = textOf(request->getApplicationVersion());
        message.language = textOf(request->getLanguage());
        message.licenseType = textOf(request->getLicenseType());
        message.value = textOf(request->getValue());
    }
    start(std::move(message));
}

void TarvolineRuntimeServiceImpl::downloadMidiRemoteScripts() { start(DownloadMidiRemoteScriptsMessage{}); }

void TarvolineRuntimeServiceImpl::checkUpdateAvailable(const char* platform, const char* installedVersion,
                                                       const char* productGuid)
{
    CheckUpdateAvailableMessage message;
    // installedVersion travels in the version field and productGuid in value.
    message.platform = textOf(platform);
    message.version = textOf(installedVersion);
    message.value = textOf(productGuid);
    start(std::move(message));
}

void TarvolineRuntimeServiceImpl::requestAuthorizationTicket(const char* purpose)
{
    RequestAuthorizationTicketMessage message;
    message.purpose = textOf(purpose);
    start(std::move(message));
}

void TarvolineRuntimeServiceImpl::getUserProfileInfo() { start(GetUserProfileInfoMessage{}); }

void TarvolineRuntimeServiceImpl::triggerSignIn() { start(TriggerSignInMessage{}); }

void TarvolineRuntimeServiceImpl::triggerLinkWithThirdParty(const char* provider)
{
    TriggerLinkWithThirdPartyMessage message;
    message.provider = textOf(provider);
    start(std::move(message));
}

void TarvolineRuntimeServiceImpl::getUsageLoggingConsent()
{
    // Answered inside the bundle; the engine is never asked.
    if (!hostContext_)
        return;
    void* found = nullptr;
    if (hostContext_->queryInterface(kUsageLoggingConsentCallbackId.bytes, &found) != kResultOk || !found)
        return;
    auto* callback = static_cast<IUsageLoggingConsentCallback*>(found);
    // The result lives on this stack frame only for the duration of the host's callback.
    UsageLoggingConsentResult result;
    callback->onUsageLoggingConsent(&result);
    callback->release();
}

TarvolineRuntimeService::TarvolineRuntimeService(IBaseInterface* hostContext)
    : impl_(std::make_unique<TarvolineRuntimeServiceImpl>(hostContext))
{
}

int32_t TarvolineRuntimeService::queryInterface(const uint8_t* id16, void** out)
{
    // Each id maps to this object cast to that id's base class, so the host receives the matching
    // interface pointer.
    return queryExposed(id16, out,
                        {{kTarvolineRuntimeServiceId, static_cast<ITarvolineRuntimeService*>(this)},
                         {kHubContentServiceId, static_cast<IHubContentService*>(this)},
                         {kMidiRemoteScriptsServiceId, static_cast<IMidiRemoteScriptsService*>(this)},
                         {kUsageLoggingConsentServiceId, static_cast<IUsageLoggingConsentService*>(this)},
                         {kVersionCheckServiceId, static_cast<IVersionCheckService*>(this)},
                         {kAuthorizationTicketServiceId, static_cast<IAuthorizationTicketService*>(this)},
                         {kUserSessionServiceId, static_cast<IUserSessionService*>(this)}});
}

// Every request returns 0 at once, whatever happens inside.
#define ZELK_RUNTIME_CALL(what, body)                                                                                  \
    guardHostCall(what, 0, [&] {                                                                                       \
        body;                                                                                                          \
        return 0;                                                                                                      \
    })

int32_t TarvolineRuntimeService::terminate() { return ZELK_RUNTIME_CALL("terminate", impl_->terminate()); }

int32_t TarvolineRuntimeService::downloadHubContent(IHubContentRequest* request)
{
    return ZELK_RUNTIME_CALL("downloadHubContent", impl_->downloadHubContent(request));
}

int32_t TarvolineRuntimeService::downloadMidiRemoteScripts()
{
    return ZELK_RUNTIME_CALL("downloadMidiRemoteScripts", impl_->downloadMidiRemoteScripts());
}

int32_t TarvolineRuntimeService::checkUpdateAvailable(const char* platform, const char* installedVersion,
                                                      const char* productGuid)
{
    return ZELK_RUNTIME_CALL("checkUpdateAvailable",
                             impl_->checkUpdateAvailable(platform, installedVersion, productGuid));
}

int32_t TarvolineRuntimeService::requestAuthorizationTicket(const char* purpose)
{
    return ZELK_RUNTIME_CALL("requestAuthorizationTicket", impl_->requestAuthorizationTicket(purpose));
}

int32_t TarvolineRuntimeService::getUserProfileInfo()
{
    return ZELK_RUNTIME_CALL("getUserProfileInfo", impl_->getUserProfileInfo());
}

int32_t TarvolineRuntimeService::triggerSignIn() { return ZELK_RUNTIME_CALL("triggerSignIn", impl_->triggerSignIn()); }

int32_t TarvolineRuntimeService::triggerLinkWithThirdParty(const char* provider)
{
    return ZELK_RUNTIME_CALL("triggerLinkWithThirdParty", impl_->triggerLinkWithThirdParty(provider));
}

int32_t TarvolineRuntimeService::getUsageLoggingConsent()
{
    return ZELK_RUNTIME_CALL("getUsageLoggingConsent", impl_->getUsageLoggingConsent());
}

#undef ZELK_RUNTIME_CALL

ITarvolineRuntimeService* createTarvolineRuntimeService(IBaseInterface* hostContext, IClientInfo* clientInfo)
{
    // A null clientInfo returns null before any object is made.
    if (!clientInfo)
        return nullptr;
    // Owns the creator's reference until it goes to the host; a failure or an exception drops
    // it, which destroys the object.
    struct Creation {
        TarvolineRuntimeService* object = nullptr;
        ~Creation()
        {
            if (object)
                object->release();
        }
    } creation;
    return guardHostCall("creating the runtime service", static_cast<ITarvolineRuntimeService*>(nullptr),
                         [&]() -> ITarvolineRuntimeService* {
                             // The new object starts with one reference, held by creation.
                             creation.object = new TarvolineRuntimeService(hostContext);
                             // On failure the null return leaves creation.object set, and its
                             // destructor releases and so destroys the object.
                             if (!creation.object->impl()->initialise(clientInfo))
                                 return nullptr;
                             // exchange clears creation.object, so the reference passes to the
                             // host instead of being released.
                             return static_cast<ITarvolineRuntimeService*>(std::exchange(creation.object, nullptr));
                         });
}

}  // namespace Tarvoline::Zelk
