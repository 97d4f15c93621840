/*
 * Turns the engine and diagnostic settings text into records and back. parseJsonRecord parses
 * strict JSON and hands the tree to the record's fromJson. The field readers there keep each
 * default when a key is absent and throw a JSON type error when a key has the wrong type.
 * parseJsonRecord catches that throw, so one bad field rejects the whole text instead of leaving a
 * half-filled record.
 */
#include "engine/EngineSettings.h"

#include "foundation/JsonUtil.h"

namespace Tarvoline::Zelk {

namespace {

using nlohmann::json;

// Example: {"enableDebugLog": 1} throws here, because 1 is a number and not a boolean, and the
// whole parse then yields nothing.
void readBool(const json& object, const char* key, bool& field)
{
    if (auto it = object.find(key); it != object.end()) {
        if (!it->is_boolean())
            throw json::type_error::create(302, std::string(key) + " must be a boolean", &*it);
        field = it->get<bool>();
    }
}

void readString(const json& object, const char* key, std::string& field)
{
    if (auto it = object.find(key); it != object.end()) {
        if (!it->is_string())
            throw json::type_error::create(302, std::string(key) + " must be a string", &*it);
        field = it->get<std::string>();
    }
}

// Any JSON number, a fraction cut toward zero; a value outside the 32-bit range counts as
// a value of the wrong type.
void readInt32(const json& object, const char* key, int32_t& field)
{
    auto it = object.find(key);
    if (it == object.end())
        return;
    std::optional<int32_t> value = jsonToInt32(*it);
    if (!value)
        throw json::type_error::create(302, std::string(key) + " must be a 32-bit number", &*it);
    field = *value;
}

// Strict JSON (no comments) read into a record; nothing on a parse error or a value of the
// wrong type.
template <typename Record>
std::optional<Record> parseJsonRecord(const std::string& text)
{
    // Both failures end here: json::parse throws on malformed text, and the readers throw
    // type_error 302. fromJson may also return nothing on its own.
    try {
        return Record::fromJson(json::parse(text));
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<nlohmann::json> EngineSettings::toJson() const
{
    // Writes the same nine keys that fromJson reads, and always yields a value.
    return json{
        {"environmentType", environmentTypeToString(environmentType)},
        {"removeUnresponsiveClients", removeUnresponsiveClients},
        {"overriddenHumanReadableComputerName", overriddenHumanReadableComputerName},
        {"exitPeriodKeepAlive", exitPeriodKeepAlive},
        {"keepAliveAfterBrowserLoginSeconds", keepAliveAfterBrowserLoginSeconds},
        {"asyncTokenRefreshThresholdMinutes", asyncTokenRefreshThresholdMinutes},
        {"networkCheckOperationTimeoutSeconds", networkCheckOperationTimeoutSeconds},
        {"enableDebugLog", enableDebugLog},
        {"tlsRevocationForceSoftFail", tlsRevocationForceSoftFail},
    };
}

std::optional<EngineSettings> EngineSettings::fromJson(const nlohmann::json& object)
{
    // environmentType is the one required key: without it the text is not taken as settings at
    // all, whatever else it holds. Every other key falls back to its default in EngineSettings.
    if (!jsonHasKey(object, "environmentType"))
        return std::nullopt;
    EngineSettings settings;
    std::string environment;
    // readString throws if environmentType is present but not a string, and parseJsonRecord turns
    // that into nothing.
    readString(object, "environmentType", environment);
    settings.environmentType = environmentTypeFromString(environment);
    readBool(object, "removeUnresponsiveClients", settings.removeUnresponsiveClients);
    readString(object, "overriddenHumanReadableComputerName", settings.overriddenHumanReadableComputerName);
    readInt32(object, "exitPeriodKeepAlive", settings.exitPeriodKeepAlive);
    readInt32(object, "keepAliveAfterBrowserLoginSeconds", settings.keepAliveAfterBrowserLoginSeconds);
    readInt32(object, "asyncTokenRefreshThresholdMinutes", settings.asyncTokenRefreshThresholdMinutes);
    readInt32(object, "networkCheckOperationTimeoutSeconds", settings.networkCheckOperationTimeoutSeconds);
    readBool(object, "enableDebugLog", settings.enableDebugLog);
    readBool(object, "tlsRevocationForceSoftFail", settings.tlsRevocationForceSoftFail);
    return settings;
}

std::optional<EngineSettings> parseEngineSettings(const std::string& text)
{
    return parseJsonRecord<EngineSettings>(text);
}

std::optional<DiagSettings> parseDiagSettings(const std::string& text) { return parseJsonRecord<DiagSettings>(text); }

}  // namespace Tarvoline::Zelk
