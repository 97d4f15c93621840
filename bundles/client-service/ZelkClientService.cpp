/*
 * Wraps a HostRegistration in the host-facing object. Every call runs through guardHostCall. The
 * factory builds the object and initialises its registration, and hands it out only when the
 * host's minimum level is below kUnsupportedZelkVersion.
 */
#include "ZelkClientService.h"

#include "bundles/HostBoundary.h"

#include <utility>

namespace Tarvoline::Zelk {

ZelkClientService::ZelkClientService(IBaseInterface* hostContext)
    : registration_(std::make_unique<HostRegistration>(hostContext))
{
}

int32_t ZelkClientService::openTAM()
{
    // 1 when there is no registration or the engine reports an error, the same value given to
    // guardHostCall.
    return guardHostCall("openTAM", 1, [this] { return registration_ && registration_->openTAM().ok() ? 0 : 1; });
}

int32_t ZelkClientService::terminate()
{
    return guardHostCall("terminate", 1, [this] {
        if (!registration_)
            return 1;
        registration_->terminate();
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
                             // A failed initialise has already undone its work; returning null
                             // lets Creation release the object.
                             if (!creation.object->registration()->initialise(clientInfo))
                                 return nullptr;
                             // E.g. a minimum of 7 is served and ownership passes to the host; 8
                             // or more sends the warning, and the object is released.
                             if (clientInfo->getMinimumZelkVersion() < kUnsupportedZelkVersion)
                                 return std::exchange(creation.object, nullptr);
                             creation.object->registration()->sendShowMinimumVersionWarning();
                             return nullptr;
                         });
}

}  // namespace Tarvoline::Zelk
