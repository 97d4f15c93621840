/*
 * Builds the path of the per-environment data folder: a "Data" folder under the runtime's
 * single-user data directory, with the environment's suffix added to its name.
 */
#include "runtime-services/RuntimeDataFolder.h"

#include "foundation/FileSystem.h"
#include "foundation/PlatformServices.h"

namespace Tarvoline::Zelk {

std::string runtimeDataFolder(EnvironmentType environment)
{
    std::string runtimeFolder = platformServices().directory(DirectoryKind::SingleUserData, "Tarvoline Runtime");
    return joinPath(fileSystem(), runtimeFolder, "Data" + environmentFileSuffix(environment));
}

}  // namespace Tarvoline::Zelk
