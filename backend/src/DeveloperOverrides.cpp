/*
 * Reads developer-only settings from a JSON object: replacement discovery and probe addresses,
 * plus files holding a verification key or a certificate bundle. Each file is read into memory
 * along with its path. Nothing is read unless the build sets ZELK_DEVELOPER_OVERRIDES to non-zero.
 * A value that is present but unusable is dropped with an error line, and every accepted one is
 * announced with a warning. selectVerificationKey prefers an override key over the built-in key of
 * the environment.
 */
#include "backend/DeveloperOverrides.h"

#include "foundation/FileSystem.h"

#include <spdlog/spdlog.h>

#ifndef ZELK_DEVELOPER_OVERRIDES
// Without the build flag, overrides stay off and readDeveloperOverrides returns an empty set.
#define ZELK_DEVELOPER_OVERRIDES 0
#endif

namespace Tarvoline::Zelk {

namespace {

// Ed25519 public keys of the backend's signed answers, one per environment.
const char* const kDevelopmentKey = "-----BEGIN PUBLIC KEY-----\n"
                                    "MCowBQYDK2VwAyEA4M7mWVriXTzVVCPPgrhDlgRlqrOQPq1Yid5e7yOEyAM=\n"
                                    "-----END PUBLIC KEY-----";
const char* const kStagingKey = "-----BEGIN PUBLIC KEY-----\n"
                                "MCowBQYDK2VwAyEANaP+08mB9XwAFQoR4OT27AJ5MVu1GWA4HkyMZz6IZxY=\n"
                                "-----END PUBLIC KEY-----";
const char* const kProductionKey = "-----BEGIN PUBLIC KEY-----\n"
                                   "MCowBQYDK2VwAyEAiHRTBgfzUlgvXoHtJRhQnCSph+uhOtLiJOot9cb9w/g=\n"
                                   "-----END PUBLIC KEY-----";

// A string key; another type, or an empty text, is refused with an error line.
std::optional<std::string> stringKey(const nlohmann::json& settings, const char* key)
{
    // An absent key is silent; only a value that is present but wrong writes an error.
    if (!settings.contains(key))
        return std::nullopt;
    const auto& value = settings[key];
    if (!value.is_string()) {
        spdlog::error("Developer override ignored: {} is not a string", key);
        return std::nullopt;
    }
    std::string text = value.get<std::string>();
    if (text.empty()) {
        spdlog::error("Developer override ignored: {} is empty", key);
        return std::nullopt;
    }
    return text;
}

// A key naming a file: the path and the file's text, or neither when it cannot be read.
void fileKey(const nlohmann::json& settings, const char* key, std::optional<std::string>& path,
             std::optional<std::string>& contents)
{
    auto named = stringKey(settings, key);
    if (!named)
        return;
    std::vector<uint8_t> bytes;
    // An empty file is refused like an unreadable one, so neither path nor contents is set and the
    // override stays off.
    if (fileSystem().readFile(*named, bytes).failed() || bytes.empty()) {
        spdlog::error("Developer override ignored: {} cannot be read: {}", key, *named);
        return;
    }
    path = named;
    contents = std::string(bytes.begin(), bytes.end());
}

}  // namespace

bool DeveloperOverrides::empty() const
{
    // The contents fields need no check, since fileKey sets them only together with their paths.
    return !discoveryBaseUrl && !internetProbeUrl && !signedAnswerPublicKeyFile && !caBundleFile;
}

bool developerOverridesEnabled() { return ZELK_DEVELOPER_OVERRIDES != 0; }

DeveloperOverrides readDeveloperOverrides(const nlohmann::json& diagSettings)
{
    DeveloperOverrides overrides;
    if (!developerOverridesEnabled() || !diagSettings.is_object())
        return overrides;
    overrides.discoveryBaseUrl = stringKey(diagSettings, "discoveryBaseUrl");
    overrides.internetProbeUrl = stringKey(diagSettings, "internetProbeUrl");
    fileKey(diagSettings, "signedAnswerPublicKeyFile", overrides.signedAnswerPublicKeyFile,
            overrides.signedAnswerPublicKey);
    fileKey(diagSettings, "caBundleFile", overrides.caBundleFile, overrides.caBundle);

    // For the two file overrides only the paths reach the log, never the key or bundle text read
    // from them.
    const std::pair<const char*, const std::optional<std::string>*> active[] = {
        {"discoveryBaseUrl", &overrides.discoveryBaseUrl},
        {"internetProbeUrl", &overrides.internetProbeUrl},
        {"signedAnswerPublicKeyFile", &overrides.signedAnswerPublicKeyFile},
        {"caBundleFile", &overrides.caBundleFile},
    };
    for (const auto& [key, value] : active) {
        if (*value)
            spdlog::warn("Developer override active: {}={}", key, **value);
    }
    return overrides;
}

DeveloperOverrides readDeveloperOverridesText(const std::string& diagSettingsText)
{
    // Parsing without exceptions marks invalid text as discarded, which yields empty overrides
    // instead of throwing.
    auto value = nlohmann::json::parse(diagSettingsText, nullptr, false);
    if (value.is_discarded())
        return {};
    return readDeveloperOverrides(value);
}

std::string builtInVerificationKey(EnvironmentType environment)
{
    switch (environment) {
    case EnvironmentType::Production: return kProductionKey;
    case EnvironmentType::Staging: return kStagingKey;
    // Development and any other environment value share the development key.
    default: return kDevelopmentKey;
    }
}

std::string selectVerificationKey(EnvironmentType environment, const std::optional<std::string>& overridePem)
{
    // An override key read from its file replaces the built-in key whatever the environment.
    return overridePem ? *overridePem : builtInVerificationKey(environment);
}

}  // namespace Tarvoline::Zelk
