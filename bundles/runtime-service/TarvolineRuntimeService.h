#pragma once

#include "ResultDeliveryThread.h"
#include "RuntimeServiceClient.h"
#include "TicketVerification.h"
#include "bundles/BundleLog.h"
#include "bundles/RefCountedObject.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Tarvoline::Zelk {

class TarvolineRuntimeServiceImpl {
public:
    // The host context is not counted: the host keeps it alive until the object terminated.
    // A null one means nothing is ever delivered.
    explicit TarvolineRuntimeServiceImpl(IBaseInterface* hostContext);
    ~TarvolineRuntimeServiceImpl();
    TarvolineRuntimeServiceImpl(const TarvolineRuntimeServiceImpl&) = delete;
    TarvolineRuntimeServiceImpl& operator=(const TarvolineRuntimeServiceImpl&) = delete;

    bool initialise(IClientInfo* clientInfo);
    // Once: stops the delivery thread (parked when called from one of its callbacks),
    // disconnects and unregisters the log. Later calls change nothing.
    void terminate();

    void downloadHubContent(IHubContentRequest* request);
    void downloadMidiRemoteScripts();
    void checkUpdateAvailable(const char* platform, const char* installedVersion, const char* productGuid);
    void requestAuthorizationTicket(const char* purpose);
    void getUserProfileInfo();
    void triggerSignIn();
    void triggerLinkWithThirdParty(const char* provider);
    // Answered here, on the caller's thread: consent is not given.
    void getUsageLoggingConsent();

private:
    void start(RuntimeRequest request);
    // Tells the host of a session change until the object terminates.
    struct SessionNotice {
        IBaseInterface* hostContext = nullptr;
        std::atomic<bool> active{true};
        void notify(bool isLoggedIn) const;
    };

    IBaseInterface* hostContext_;
    std::shared_ptr<RuntimeServiceClient> client_;
    std::shared_ptr<RuntimeServiceConnection> connection_;
    std::unique_ptr<ResultDeliveryThread> resultThread_;
    TicketKeyConfiguration keys_;
    std::mutex logMutex_;
    BundleLogRegistration logRegistration_;
    std::shared_ptr<SessionNotice> sessionNotice_;
    std::atomic<bool> terminated_{false};
};

class TarvolineRuntimeService : public RefCountedObject,
                                public ITarvolineRuntimeService,
                                public IHubContentService,
                                public IMidiRemoteScriptsService,
                                public IUsageLoggingConsentService,
                                public IVersionCheckService,
                                public IAuthorizationTicketService,
                                public IUserSessionService {
public:
    explicit TarvolineRuntimeService(IBaseInterface* hostContext);

    TarvolineRuntimeServiceImpl* impl() { return impl_.get(); }

    int32_t queryInterface(const uint8_t* id16, void** out) override;
    uint32_t addRef() override { return addReference(); }
    uint32_t release() override { return releaseReference(); }

    int32_t terminate() override;
    int32_t downloadHubContent(IHubContentRequest* request) override;
    int32_t downloadMidiRemoteScripts() override;
    int32_t checkUpdateAvailable(const char* platform, const char* installedVersion, const char* productGuid) override;
    int32_t requestAuthorizationTicket(const char* purpose) override;
    int32_t getUserProfileInfo() override;
    int32_t triggerSignIn() override;
    int32_t triggerLinkWithThirdParty(const char* provider) override;
    int32_t getUsageLoggingConsent() override;

private:
    std::unique_ptr<TarvolineRuntimeServiceImpl> impl_;
};

// The factory's work: null when no object is made.
ITarvolineRuntimeService* createTarvolineRuntimeService(IBaseInterface* hostContext, IClientInfo* clientInfo);

}  // namespace Tarvoline::Zelk
