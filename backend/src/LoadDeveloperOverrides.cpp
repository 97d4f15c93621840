// Apart from the rest of the overrides: a reader of diagsettings.json without Storage (the
// runtime bundle) must not pull Storage, and with it the keychain, into its link.

#include "backend/DeveloperOverrides.h"

#include "foundation/Storage.h"

namespace Tarvoline::Zelk {

DeveloperOverrides loadDeveloperOverrides(const Storage& storage)
{
    Result<std::string> text = storage.readDiagSettings();
    if (!text.ok())
        return {};
    return readDeveloperOverridesText(text.value());
}

}  // namespace Tarvoline::Zelk
