// The three entry points of tarvoline-runtime-access.so; nothing else leaves the module.

#include "ResultDeliveryThread.h"
#include "TarvolineRuntimeService.h"
#include "bundles/BundleModule.h"
#include "foundation/Export.h"

#define ZELK_BUNDLE_EXPORT extern "C" ZELK_EXPORT

namespace {

// Until a bundle object registers its log, records of this module go nowhere, never to the
// host's own standard output.
const bool kQuietAtLoad = [] {
    try {
        Tarvoline::Zelk::silenceDefaultLogger();
    } catch (...) {
    }
    return true;
}();

}  // namespace

ZELK_BUNDLE_EXPORT bool bundleEntry(void* bundle) { return Tarvoline::Zelk::bundleModule().enter(bundle); }

ZELK_BUNDLE_EXPORT bool bundleExit()
{
    // A delivery thread that a host ended from inside its own callback has finished by now or
    // is about to.
    try {
        Tarvoline::Zelk::joinParkedDeliveryThreads();
    } catch (...) {
    }
    return Tarvoline::Zelk::bundleModule().exit();
}

ZELK_BUNDLE_EXPORT Tarvoline::Zelk::ITarvolineRuntimeService* CreateTarvolineRuntimeService(
    Tarvoline::Zelk::IBaseInterface* hostContext, Tarvoline::Zelk::IClientInfo* clientInfo)
{
    return Tarvoline::Zelk::createTarvolineRuntimeService(hostContext, clientInfo);
}
