// The three entry points of ZelkClientService.so; nothing else leaves the module.

#include "ZelkClientService.h"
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

ZELK_BUNDLE_EXPORT bool bundleExit() { return Tarvoline::Zelk::bundleModule().exit(); }

ZELK_BUNDLE_EXPORT Tarvoline::Zelk::IZelkClientService* CreateZelkClientService(
    Tarvoline::Zelk::IBaseInterface* hostContext, Tarvoline::Zelk::IClientInfo* clientInfo)
{
    return Tarvoline::Zelk::createZelkClientService(hostContext, clientInfo);
}
