#pragma once

#include "ZelkServiceClient.h"
#include "bundles/BundleLog.h"
#include "bundles/RefCountedObject.h"

#include <memory>
#include <mutex>

namespace Tarvoline::Zelk {

// The levels of the client service this bundle serves: below this one.
inline constexpr int32_t kUnsupportedZelkVersion = 8;

class ZelkClientServiceImpl {
public:
    // A null host context means the host listens to no log records.
    explicit ZelkClientServiceImpl(IBaseInterface* hostContext);
    ~ZelkClientServiceImpl();
    ZelkClientServiceImpl(const ZelkClientServiceImpl&) = delete;
    ZelkClientServiceImpl& operator=(const ZelkClientServiceImpl&) = delete;

    // Registers the log, finds or starts the engine and connects; on failure everything it did
    // is undone and the error is logged.
    bool initialise(IClientInfo* clientInfo);
    // Disconnects and unregisters the log; a second call does nothing.
    void terminate();
    int32_t openTAM();
    void sendShowMinimumVersionWarning();

private:
    IBaseInterface* hostContext_;
    std::unique_ptr<ZelkServiceClientHandle> clientHandle_;
    BundleContext context_;
    bool initialised_ = false;
    std::mutex mutex_;
    BundleLogRegistration logRegistration_;
    std::shared_ptr<ZelkServiceConnection> connection_;
};

class ZelkClientService : public SingleInterfaceObject<IZelkClientService> {
public:
    explicit ZelkClientService(IBaseInterface* hostContext);

    ZelkClientServiceImpl* impl() { return impl_.get(); }

    int32_t openTAM() override;
    int32_t terminate() override;

protected:
    const InterfaceId& interfaceId() const override { return kZelkClientServiceId; }

private:
    std::unique_ptr<ZelkClientServiceImpl> impl_;
};

// The factory's work: null when no object is made.
IZelkClientService* createZelkClientService(IBaseInterface* hostContext, IClientInfo* clientInfo);

}  // namespace Tarvoline::Zelk
