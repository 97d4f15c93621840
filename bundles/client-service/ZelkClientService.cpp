#include "ZelkClientService.h"

#include "bundles/HostBoundary.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace Tarvoline::Zelk {

namespace {

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

ZelkClientServiceImpl::ZelkClientServiceImpl(IBaseInterface* hostContext) : hostContext_(hostContext) { }

ZelkClientServiceImpl::~ZelkClientServiceImpl()
{
    // The last release reaches here from a host written in C: nothing may escape.
    try {
        terminate();
        clientHandle_.reset();
        connection_.reset();
        std::lock_guard<std::mutex> lock(mutex_);
        unregisterBundleLog(logRegistration_);
    } catch (...) {
    }
}

bool ZelkClientServiceImpl::initialise(IClientInfo* clientInfo)
{
    if (!clientInfo)
        return false;
    const std::string name = textOf(clientInfo->getApplicationName());
    const std::string version = textOf(clientInfo->getApplicationVersion());
    const bool allowMultiple = clientInfo->allowsMultipleInstances();

    clientHandle_ = std::make_unique<ZelkServiceClientHandle>(std::make_unique<ZelkServiceClient>(context_));
    connection_ = std::make_shared<ZelkServiceConnection>(allowMultiple);
    clientHandle_->setConnection(connection_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        logRegistration_ = registerBundleLog(BundleLogKind::ClientService, hostContext_, name + version);
    }
    const std::shared_ptr<ZelkServiceConnection> connection = connection_;
    BundleClientIdentity identity(name, version, allowMultiple, "lic",
                                  [connection](const std::string& text) { return connection->clientAddress(text); });
    ErrorCode result = identity.valid ? clientHandle_->initialise(identity)
                                      : makeZelkError(ZelkErrorCode::GeneralFailure, "no unique client id");
    if (result.ok())
        result = connection_->connectToEngine(identity.senderID);
    if (result.ok())
        result = clientHandle_->connect();
    if (result.ok()) {
        initialised_ = true;
        return true;
    }
    logErrorText(result.toString());
    clientHandle_.reset();
    connection_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    unregisterBundleLog(logRegistration_);
    return false;
}

void ZelkClientServiceImpl::terminate()
{
    if (!initialised_)
        return;
    if (clientHandle_)
        clientHandle_->disconnect();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unregisterBundleLog(logRegistration_);
    }
    initialised_ = false;
}

int32_t ZelkClientServiceImpl::openTAM()
{
    if (!clientHandle_)
        return 1;
    return clientHandle_->openTAM().ok() ? 0 : 1;
}

void ZelkClientServiceImpl::sendShowMinimumVersionWarning()
{
    if (clientHandle_)
        clientHandle_->sendShowMinimumVersionWarning();
}

ZelkClientService::ZelkClientService(IBaseInterface* hostContext)
    : impl_(std::make_unique<ZelkClientServiceImpl>(hostContext))
{
}

int32_t ZelkClientService::openTAM()
{
    return guardHostCall("openTAM", 1, [this] { return impl_ ? impl_->openTAM() : 1; });
}

int32_t ZelkClientService::terminate()
{
    return guardHostCall("terminate", 1, [this] {
        if (!impl_)
            return 1;
        impl_->terminate();
        return 0;
    });
}

IZelkClientService* createZelkClientService(IBaseInterface* hostContext, IClientInfo* clientInfo)
{
    if (!clientInfo)
        return nullptr;
    // Owns the creator's reference until it goes to the host; a failure or an exception drops
    // it, which terminates the object.
    struct Creation {
        ZelkClientService* object = nullptr;
        ~Creation()
        {
            if (object)
                object->release();
        }
    } creation;
    return guardHostCall("creating the client service", static_cast<IZelkClientService*>(nullptr),
                         [&]() -> IZelkClientService* {
                             creation.object = new ZelkClientService(hostContext);
                             if (!creation.object->impl()->initialise(clientInfo))
                                 return nullptr;
                             if (clientInfo->getMinimumZelkVersion() < kUnsupportedZelkVersion)
                                 return std::exchange(creation.object, nullptr);
                             creation.object->impl()->sendShowMinimumVersionWarning();
                             return nullptr;
                         });
}

}  // namespace Tarvoline::Zelk
