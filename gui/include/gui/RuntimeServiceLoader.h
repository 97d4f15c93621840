#pragma once

#include "bundles/BundleInterfaces.h"
#include "bundles/RefCountedObject.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Tarvoline::Zelk {

// Index of the platform text a version check names.
enum class RuntimePlatform : int { Mac = 0, WinArm64 = 1, Win64 = 2, Linux = 3 };
// "MAC", "WINARM64", "WIN64", "LINUX"; "" for any other index.
std::string runtimePlatformText(int index);

// The "more-info-link" string of a version's additional data; "" when the text is not JSON, not
// an object, or the member is missing or not a string.
std::string readMoreInfoLink(const std::string& additionalData);

struct LinkedAccount {
    std::string userId;
    std::string provider;
};

// What a host answers for every callback of the runtime bundle: one handler per result kind,
// each called on the bundle's result-delivery thread with values the host owns.
struct RuntimeResultHandlers {
    std::function<void(bool success, const std::string& value)> hubContent;
    std::function<void(bool success, const std::string& value)> midiRemoteScripts;
    std::function<void(const std::string& maintenanceVersion, const std::string& maintenanceLink,
                       const std::string& majorVersion, const std::string& majorLink)>
        versionCheck;
    std::function<void(bool success, const std::string& value, const std::string& url)> authorizationTicket;
    std::function<void(bool success, bool isLoggedIn, const std::string& userId, const std::string& email,
                       const std::string& givenName, const std::string& surname,
                       const std::vector<LinkedAccount>& linkedAccounts)>
        userProfile;
    std::function<void(bool success, bool alreadyLoggedIn)> signIn;
    std::function<void(bool success)> linkWithThirdParty;
    std::function<void(bool isLoggedIn)> sessionChanged;
    std::function<void(bool consentGiven)> usageLoggingConsent;
};

// The host's identity as the bundle asks for it.
class RuntimeClientInfo : public RefCountedObject, public IClientInfo {
public:
    RuntimeClientInfo(std::string name, std::string version, int32_t minimumLevel, bool multipleInstances);
    int32_t queryInterface(const uint8_t* id16, void** out) override;
    uint32_t addRef() override { return addReference(); }
    uint32_t release() override { return releaseReference(); }
    const char* getApplicationName() override { return name_.c_str(); }
    const char* getApplicationVersion() override { return version_.c_str(); }
    int32_t getMinimumZelkVersion() override { return minimumLevel_; }
    bool allowsMultipleInstances() override { return multipleInstances_; }

private:
    std::string name_;
    std::string version_;
    int32_t minimumLevel_;
    bool multipleInstances_;
};

// The host object the bundle calls back: each callback reads its result into owned values and
// hands them to the loader's handler (nothing when the handler is empty). The bundle keeps the
// pointer without a reference, so the loader keeps this alive until its service has ended.
class RuntimeServiceHost : public RefCountedObject,
                           public IVersionCheckCallback,
                           public IHubContentCallback,
                           public IMidiRemoteScriptsCallback,
                           public IAuthorizationTicketCallback,
                           public IUserSessionCallback,
                           public IUsageLoggingConsentCallback {
public:
    explicit RuntimeServiceHost(const RuntimeResultHandlers& handlers) : handlers_(handlers) { }

    // The view handed to the factory as the host context.
    IBaseInterface* hostContext() { return static_cast<IVersionCheckCallback*>(this); }

    int32_t queryInterface(const uint8_t* id16, void** out) override;
    uint32_t addRef() override { return addReference(); }
    uint32_t release() override { return releaseReference(); }

    void onHubContentDownloaded(IHubContentResult* result) override;
    void onMidiRemoteScriptsDownloaded(IMidiRemoteScriptsResult* result) override;
    void onVersionCheckResult(IVersionInfo* maintenance, IVersionInfo* major) override;
    void onAuthorizationTicket(IAuthorizationTicketResult* result) override;
    void onUserProfileInfo(IUserProfileInfoResult* result) override;
    void onSignInResult(ISignInResult* result) override;
    void onLinkWithThirdPartyResult(ILinkWithThirdPartyResult* result) override;
    void onSessionChanged(bool isLoggedIn) override;
    void onUsageLoggingConsent(IUsageLoggingConsentResult* result) override;

private:
    const RuntimeResultHandlers& handlers_;
};

// A hub-content request built from seven texts.
class HubContentRequest : public SingleInterfaceObject<IHubContentRequest> {
public:
    HubContentRequest(std::vector<std::string> fields);
    const char* getCompany() override { return fields_[0].c_str(); }
    const char* getApplicationName() override { return fields_[1].c_str(); }
    const char* getApplicationDerivate() override { return fields_[2].c_str(); }
    const char* getApplicationVersion() override { return fields_[3].c_str(); }
    const char* getLanguage() override { return fields_[4].c_str(); }
    const char* getLicenseType() override { return fields_[5].c_str(); }
    const char* getValue() override { return fields_[6].c_str(); }

protected:
    const InterfaceId& interfaceId() const override { return kHubContentRequestId; }

private:
    std::vector<std::string> fields_;
};

// The host side of "tarvoline-runtime-access": loads the bundle from its one installed path,
// makes the service with this loader's host object and offers one request per service
// operation (true when the service took it). One loader serves one connection: the handlers are
// set before connect, and disconnect ends the service before it drops the host object the
// service points to. The bundle's code stays loaded (it is linked not to unload).
class RuntimeServiceLoader {
public:
    RuntimeServiceLoader() = default;
    ~RuntimeServiceLoader();
    RuntimeServiceLoader(const RuntimeServiceLoader&) = delete;
    RuntimeServiceLoader& operator=(const RuntimeServiceLoader&) = delete;

    // "<shared data>/Tarvoline/Tarvoline Runtime/tarvoline-runtime-access.so"; no other candidate.
    static std::string runtimeBundlePath();

    // True when the factory made a service. May block (the bundle's first contact with the
    // engine); callable once per loader, on any one thread while nothing else uses the loader.
    bool connect(const std::string& name, const std::string& version, int32_t minimumLevel, bool multipleInstances);
    // Terminates and releases the service, then releases the host. A second call does nothing.
    void disconnect();
    // Why the last connect failed ("" when it did not, or gave no reason).
    const std::string& lastError() const { return lastError_; }

    RuntimeResultHandlers& handlers() { return handlers_; }

    bool downloadHubContent(const std::string& company, const std::string& applicationName,
                            const std::string& applicationDerivate, const std::string& applicationVersion,
                            const std::string& language, const std::string& licenseType, const std::string& value);
    bool downloadMidiRemoteScripts();
    bool checkUpdateAvailable(int platform, const std::string& installedVersion, const std::string& productId);
    bool requestAuthorizationTicket(const std::string& purpose);
    bool getUserProfileInfo();
    bool triggerSignIn();
    bool triggerLinkWithThirdParty(const std::string& provider);
    bool getUsageLoggingConsent();

private:
    // Queries the service for Interface by id and calls operation on it; whether it returned 0.
    template <class Interface>
    bool request(const InterfaceId& id, const std::function<int32_t(Interface&)>& operation);

    RuntimeResultHandlers handlers_;
    RuntimeServiceHost* host_ = nullptr;
    ITarvolineRuntimeService* service_ = nullptr;
    bool disconnected_ = false;
    std::string lastError_;
};

}  // namespace Tarvoline::Zelk
