#include "gui/GuiStorageContext.h"

#include "foundation/FileSystem.h"
#include "foundation/SecretStore.h"

namespace Tarvoline::Zelk {

GuiStorageContext::GuiStorageContext(Clock& clock)
    : storage(&clock, &fileSystem(), &keychainSecretStore(), "Rirovivoza Vadedar", ""), clock_(clock)
{
}

GuiStorageContext::~GuiStorageContext()
{
    storage.closeJsonCaches();
    transfer_.shutdown();
}

ClockedStorage::ClockedStorage() : storage_(&clock_, &fileSystem(), &keychainSecretStore(), "", "") {}

}  // namespace Tarvoline::Zelk
