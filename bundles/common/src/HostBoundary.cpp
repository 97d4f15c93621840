/*
 * Logs a failed host call as an error, swallowing anything the logger throws so noexcept holds.
 */
#include "bundles/HostBoundary.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

void logHostCallFailure(const char* what, const char* text) noexcept
{
    try {
        spdlog::error("ERROR: {}: {}", what, text);
    } catch (...) {
    }
}

}  // namespace Tarvoline::Zelk
