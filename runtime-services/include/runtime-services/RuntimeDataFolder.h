#pragma once

#include "foundation/Environment.h"

#include <string>

namespace Tarvoline::Zelk {

// "<user data>/Tarvoline/Tarvoline Runtime/Data" followed by the environment's file suffix
// ("_dev", "_staging", nothing for production): where the hub content and the MIDI remote
// scripts live.
std::string runtimeDataFolder(EnvironmentType environment);

}  // namespace Tarvoline::Zelk
