#include "bundles/HostBoundary.h"

#include "bundles/BundleLog.h"

#include <string>

namespace Tarvoline::Zelk {

void logHostCallFailure(const char* what, const char* text) noexcept
{
    try {
        logErrorText(std::string("ERROR: ") + what + ": " + text);
    } catch (...) {
    }
}

}  // namespace Tarvoline::Zelk
