#pragma once

#include "foundation/Environment.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace Tarvoline::Zelk {

class Storage;

// Keys of diagsettings.json that point a developer build at a local stand-in of the backend.
// Honoured only in builds with TARVOLINE_DEVELOPER_OVERRIDES.
struct DeveloperOverrides {
    std::optional<std::string> discoveryBaseUrl;  // keeps "#{env}"
    std::optional<std::string> internetProbeUrl;
    std::optional<std::string> signedAnswerPublicKeyFile;  // path of a PEM file
    std::optional<std::string> signedAnswerPublicKey;  // its text
    std::optional<std::string> caBundleFile;  // path of a PEM bundle
    std::optional<std::string> caBundle;  // its text

    bool empty() const;
};

// True when this build honours the overrides.
bool developerOverridesEnabled();

// Reads the four keys. A key of another type or a file that cannot be read gives an error
// line and is left out; each key in force is logged as a warning. Nothing else of the
// document is judged here.
DeveloperOverrides readDeveloperOverrides(const nlohmann::json& diagSettings);
// The text of diagsettings.json; text that is not JSON gives no overrides.
DeveloperOverrides readDeveloperOverridesText(const std::string& diagSettingsText);

// The overrides of the application's diagsettings.json; none when it is missing or not JSON.
DeveloperOverrides loadDeveloperOverrides(const Storage& storage);

// The built-in public key (PEM, 112 characters) of an environment's signed answers.
std::string builtInVerificationKey(EnvironmentType environment);
// The override's key when there is one, else the environment's built-in key.
std::string selectVerificationKey(EnvironmentType environment, const std::optional<std::string>& overridePem);

}  // namespace Tarvoline::Zelk
