/*
 * Holds the GUI's storage, bound to the given clock, the platform file system and the keychain
 * secret store under the application folder. The libcurl transfer is created lazily on first use.
 * The destructor closes the JSON caches and shuts the transfer down only if one was made.
 */
#include "gui/GuiStorageContext.h"

#include "foundation/FileSystem.h"
#include "foundation/PlatformServices.h"
#include "foundation/SecretStore.h"

namespace Tarvoline::Zelk {

GuiStorageContext::GuiStorageContext(Clock& clock)
    : storage(&clock, &fileSystem(), &keychainSecretStore(), kAppFolderName, ""), clock_(clock)
{
}

GuiStorageContext::~GuiStorageContext()
{
    storage.closeJsonCaches();
    if (transfer_)
        transfer_->shutdown();
}

LibCurlTransfer& GuiStorageContext::transfer()
{
    if (!transfer_)
        transfer_ = std::make_unique<LibCurlTransfer>();
    return *transfer_;
}

ClockedStorage::ClockedStorage() : storage_(&clock_, &fileSystem(), &keychainSecretStore(), "", "") { }

}  // namespace Tarvoline::Zelk
