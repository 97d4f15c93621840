#pragma once

#include "foundation/Environment.h"
#include "foundation/Storage.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// The engine's settings.json; the JSON key of each field is its name.
struct EngineSettings {
    EnvironmentType environmentType = EnvironmentType::Production;
    bool removeUnresponsiveClients = true;
    std::string overriddenHumanReadableComputerName;
    int32_t exitPeriodKeepAlive = 10;
    int32_t keepAliveAfterBrowserLoginSeconds = 300;
    int32_t asyncTokenRefreshThresholdMinutes = 1440;
    int32_t networkCheckOperationTimeoutSeconds = 3;
    bool enableDebugLog = false;
    bool tlsRevocationForceSoftFail = false;

    // All nine keys, environmentType as its text.
    std::optional<nlohmann::json> toJson() const;
    // Nothing unless the value is an object with environmentType; throws nlohmann::json
    // type errors for a value of the wrong type (an integer outside 32 bits included).
    static std::optional<EngineSettings> fromJson(const nlohmann::json& json);
};

// Strict JSON text to settings: nothing on a parse error or a value of the wrong type.
std::optional<EngineSettings> parseEngineSettings(const std::string& text);
// The same for the developer switches of diagsettings.json.
std::optional<DiagSettings> parseDiagSettings(const std::string& text);

}  // namespace Tarvoline::Zelk
