#pragma once

#include <cstdint>
#include <string>

namespace Tarvoline::Zelk {

// The backend environment (also its value in memory and in IPC payloads).
enum class EnvironmentType : int32_t {
    Development = 0,
    Staging = 1,
    Production = 2,
};

// "development", "staging", and "production" for every other value.
std::string environmentTypeToString(EnvironmentType type);
// "_dev", "_staging", and "" for every other value.
std::string environmentFileSuffix(EnvironmentType type);
// Exactly "development" -> 0, exactly "staging" -> 1, anything else -> 2.
EnvironmentType environmentTypeFromString(const std::string& text);

}  // namespace Tarvoline::Zelk
