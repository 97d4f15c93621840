/*
 * Loads a runtime service from a shared library and relays requests and results between it and the
 * GUI. connect opens the bundle, calls its factory with a host and a client-info object, and keeps
 * the returned service. disconnect terminates and releases the service before the host and clears
 * the handlers, after which connect refuses. Each request queries the service for one interface,
 * makes one call on it and releases it. Results come back through the host's callbacks, which turn
 * C strings and result objects into std::string values for whichever handler is set.
 */
#include "gui/RuntimeServiceLoader.h"

#include "foundation/PlatformServices.h"

#include <dlfcn.h>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

// Null C strings become empty strings, so handlers never receive a null.
std::string text(const char* value) { return value ? value : ""; }

// A result object's values are read only when the object is there; a null one reads as empty.
template <class Result, class Read>
void readResult(Result* result, Read read)
{
    if (result)
        read(*result);
}

}  // namespace

std::string runtimePlatformText(int index)
{
    static const char* const texts[] = {"MAC", "WINARM64", "WIN64", "LINUX"};
    // Indexes 0 to 3 map to a platform text and anything else gives an empty string; for example,
    // 2 gives "WIN64".
    return index >= 0 && index < 4 ? texts[index] : "";
}

std::string readMoreInfoLink(const std::string& additionalData)
{
    // Parses without exceptions: invalid JSON becomes a discarded value, which is not an object,
    // so the result is empty.
    const auto value = nlohmann::json::parse(additionalData, nullptr, false);
    if (!value.is_object())
        return "";
    const auto link = value.find("more-info-link");
    // A missing or non-string "more-info-link" also yields an empty string.
    return link != value.end() && link->is_string() ? link->get<std::string>() : "";
}

RuntimeClientInfo::RuntimeClientInfo(std::string name, std::string version, int32_t minimumLevel,
                                     bool multipleInstances)
    : name_(std::move(name)),
      version_(std::move(version)),
      minimumLevel_(minimumLevel),
      multipleInstances_(multipleInstances)
{
}

int32_t RuntimeClientInfo::queryInterface(const uint8_t* id16, void** out)
{
    // Exposes only the base interface, backed by this object.
    return queryExposed(id16, out, {{kBaseInterfaceId, static_cast<IClientInfo*>(this)}});
}

int32_t RuntimeServiceHost::queryInterface(const uint8_t* id16, void** out)
{
    // Each callback id maps to this object converted to that interface, so the service receives
    // the matching base pointer.
    return queryExposed(id16, out,
                        {{kVersionCheckCallbackId, static_cast<IVersionCheckCallback*>(this)},
                         {kHubContentCallbackId, static_cast<IHubContentCallback*>(this)},
                         {kMidiRemoteScriptsCallbackId, static_cast<IMidiRemoteScriptsCallback*>(this)},
                         {kAuthorizationTicketCallbackId, static_cast<IAuthorizationTicketCallback*>(this)},
                         {kUserSessionCallbackId, static_cast<IUserSessionCallback*>(this)},
                         {kUsageLoggingConsentCallbackId, static_cast<IUsageLoggingConsentCallback*>(this)}});
}

void RuntimeServiceHost::onHubContentDownloaded(IHubContentResult* result)
{
    // With no handler set the result is ignored, and a null result object calls no handler either.
    if (handlers_.hubContent)
        readResult(result, [&](IHubContentResult& r) { handlers_.hubContent(r.getSuccess(), text(r.getValue())); });
}

void RuntimeServiceHost::onMidiRemoteScriptsDownloaded(IMidiRemoteScriptsResult* result)
{
    if (handlers_.midiRemoteScripts)
        readResult(result, [&](IMidiRemoteScriptsResult& r) {
            handlers_.midiRemoteScripts(r.getSuccess(), text(r.getValue()));
        });
}

void RuntimeServiceHost::onVersionCheckResult(IVersionInfo* maintenance, IVersionInfo* major)
{
    if (!handlers_.versionCheck)
        return;
    // Index 0 holds the maintenance release and index 1 the major one; a null info leaves its pair
    // empty, and the handler is still called.
    std::string versions[2];
    std::string links[2];
    IVersionInfo* infos[2] = {maintenance, major};
    for (int i = 0; i < 2; ++i) {
        readResult(infos[i], [&](IVersionInfo& info) {
            versions[i] = text(info.getVersion());
            links[i] = readMoreInfoLink(text(info.getAdditionalData()));
        });
    }
    handlers_.versionCheck(versions[0], links[0], versions[1], links[1]);
}

void RuntimeServiceHost::onAuthorizationTicket(IAuthorizationTicketResult* result)
{
    if (handlers_.authorizationTicket)
        readResult(result, [&](IAuthorizationTicketResult& r) {
            handlers_.authorizationTicket(r.getSuccess(), text(r.getValue()), text(r.getUrl()));
        });
}

void RuntimeServiceHost::onUserProfileInfo(IUserProfileInfoResult* result)
{
    if (!handlers_.userProfile)
        return;
    readResult(result, [&](IUserProfileInfoResult& r) {
        std::vector<LinkedAccount> accounts;
        // Collects the linked accounts by index before calling the handler, each as a user id and
        // a provider.
        for (int32_t i = 0; i < r.getLinkedAccountCount(); ++i)
            accounts.push_back({text(r.getLinkedAccountUserId(i)), text(r.getLinkedAccountProvider(i))});
        handlers_.userProfile(r.getSuccess(), r.isLoggedIn(), text(r.getUserId()), text(r.getEmail()),
                              text(r.getGivenName()), text(r.getSurname()), accounts);
    });
}

void RuntimeServiceHost::onSignInResult(ISignInResult* result)
{
    if (handlers_.signIn)
        readResult(result, [&](ISignInResult& r) { handlers_.signIn(r.getSuccess(), r.isAlreadyLoggedIn()); });
}

void RuntimeServiceHost::onLinkWithThirdPartyResult(ILinkWithThirdPartyResult* result)
{
    if (handlers_.linkWithThirdParty)
        readResult(result, [&](ILinkWithThirdPartyResult& r) { handlers_.linkWithThirdParty(r.getSuccess()); });
}

void RuntimeServiceHost::onSessionChanged(bool isLoggedIn)
{
    if (handlers_.sessionChanged)
        handlers_.sessionChanged(isLoggedIn);
}

void RuntimeServiceHost::onUsageLoggingConsent(IUsageLoggingConsentResult* result)
{
    if (handlers_.usageLoggingConsent)
        readResult(result, [&](IUsageLoggingConsentResult& r) { handlers_.usageLoggingConsent(r.isConsentGiven()); });
}

HubContentRequest::HubContentRequest(std::vector<std::string> fields) : fields_(std::move(fields))
{
    // Pads or trims the list to exactly seven fields, so missing trailing fields read as empty
    // strings.
    fields_.resize(7);
}

// Destruction disconnects, releasing the service and host if they are still held.
RuntimeServiceLoader::~RuntimeServiceLoader() { disconnect(); }

std::string RuntimeServiceLoader::runtimeBundlePath()
{
    return platformServices().directory(DirectoryKind::SharedData, "Tarvoline Runtime") +
           "/tarvoline-runtime-access.so";
}

bool RuntimeServiceLoader::connect(const std::string& name, const std::string& version, int32_t minimumLevel,
                                   bool multipleInstances)
{
    // Refuses after a disconnect or once a host exists; since host_ is set before loading, a
    // failed connect is not repeated on the same loader.
    if (disconnected_ || host_)
        return false;
    // info is released once the factory has run, whatever the outcome, while host_ is kept until
    // disconnect.
    auto* info = new RuntimeClientInfo(name, version, minimumLevel, multipleInstances);
    host_ = new RuntimeServiceHost(handlers_);
    bool made = false;
    const std::string path = runtimeBundlePath();
    // Never closed: the bundle's threads and objects may outlive any one connection.
    if (void* bundle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        // Looks up the factory by its exported symbol; when the symbol is missing, dlerror
        // supplies the message.
        auto factory = reinterpret_cast<CreateTarvolineRuntimeServiceFunction>(
            ::dlsym(bundle, kCreateTarvolineRuntimeServiceSymbol));
        if (factory) {
            service_ = factory(host_->hostContext(), info);
            // Only a non-null service counts as connected, and a factory that returns null sets no
            // lastError_.
            made = service_ != nullptr;
        } else {
            lastError_ = text(::dlerror());
        }
    } else {
        lastError_ = text(::dlerror());
    }
    info->release();
    return made;
}

void RuntimeServiceLoader::disconnect()
{
    if (disconnected_)
        return;
    disconnected_ = true;
    // The service keeps the host pointer without a reference: it ends first.
    if (service_) {
        service_->terminate();
        service_->release();
        service_ = nullptr;
    }
    if (host_) {
        host_->release();
        host_ = nullptr;
    }
    handlers_ = {};
}

template <class Interface>
bool RuntimeServiceLoader::request(const InterfaceId& id, const std::function<int32_t(Interface&)>& operation)
{
    // Fails without calling anything when disconnected or never connected.
    if (disconnected_ || !service_)
        return false;
    void* found = nullptr;
    // A non-OK result and a null pointer both count as the interface being absent.
    if (service_->queryInterface(id.bytes, &found) != kResultOk || !found)
        return false;
    auto* view = static_cast<Interface*>(found);
    // Success means the call returned 0; the view is released either way, so the interface is held
    // only for the duration of the call.
    const bool ok = operation(*view) == 0;
    view->release();
    return ok;
}

bool RuntimeServiceLoader::downloadHubContent(const std::string& company, const std::string& applicationName,
                                              const std::string& applicationDerivate,
                                              const std::string& applicationVersion, const std::string& language,
                                              const std::string& licenseType, const std::string& value)
{
    // The fields go in a fixed order: company, application name, derivative, version, language,
    // license type, value.
    auto* hubRequest = new HubContentRequest(
        {company, applicationName, applicationDerivate, applicationVersion, language, licenseType, value});
    const bool ok = request<IHubContentService>(kHubContentServiceId, [&](IHubContentService& s) {
        return s.downloadHubContent(hubRequest);
    });
    // Released after the request, whether or not the interface was found.
    hubRequest->release();
    return ok;
}

bool RuntimeServiceLoader::downloadMidiRemoteScripts()
{
    return request<IMidiRemoteScriptsService>(kMidiRemoteScriptsServiceId, [](IMidiRemoteScriptsService& s) {
        return s.downloadMidiRemoteScripts();
    });
}

bool RuntimeServiceLoader::checkUpdateAvailable(int platform, const std::string& installedVersion,
                                                const std::string& productId)
{
    // An unknown platform index sends an empty platform text rather than failing.
    const std::string platformText = runtimePlatformText(platform);
    return request<IVersionCheckService>(kVersionCheckServiceId, [&](IVersionCheckService& s) {
        // platformText lives in this frame and the lambda runs inside request, so its c_str stays
        // valid for the call.
        return s.checkUpdateAvailable(platformText.c_str(), installedVersion.c_str(), productId.c_str());
    });
}

bool RuntimeServiceLoader::requestAuthorizationTicket(const std::string& purpose)
{
    return request<IAuthorizationTicketService>(kAuthorizationTicketServiceId, [&](IAuthorizationTicketService& s) {
        return s.requestAuthorizationTicket(purpose.c_str());
    });
}

bool RuntimeServiceLoader::getUserProfileInfo()
{
    return request<IUserSessionService>(kUserSessionServiceId,
                                        [](IUserSessionService& s) { return s.getUserProfileInfo(); });
}

bool RuntimeServiceLoader::triggerSignIn()
{
    return request<IUserSessionService>(kUserSessionServiceId,
                                        [](IUserSessionService& s) { return s.triggerSignIn(); });
}

bool RuntimeServiceLoader::triggerLinkWithThirdParty(const std::string& provider)
{
    return request<IUserSessionService>(kUserSessionServiceId, [&](IUserSessionService& s) {
        return s.triggerLinkWithThirdParty(provider.c_str());
    });
}

bool RuntimeServiceLoader::getUsageLoggingConsent()
{
    return request<IUsageLoggingConsentService>(kUsageLoggingConsentServiceId, [](IUsageLoggingConsentService& s) {
        return s.getUsageLoggingConsent();
    });
}

}  // namespace Tarvoline::Zelk
