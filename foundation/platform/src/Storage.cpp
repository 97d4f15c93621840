/*
 * Keeps an application's files under the per-user data folder: settings and diagnostics JSON in
 * the app folder, and a JSON key/value cache in a folder specific to the environment. initialise
 * records the environment, opens the cache and initialises the secret store. The cache methods
 * answer with an error, nullopt or version 1 until then. closeJsonCaches closes the cache and
 * shuts the secret store down, and the destructor calls it while a cache is still open. A settings
 * file that exists but cannot be read is remembered, and the next storeSettings moves it aside
 * before writing.
 */
#include "foundation/Storage.h"

#include "foundation/JsonCache.h"
#include "foundation/JsonUtil.h"
#include "foundation/LogRecord.h"
#include "foundation/PlatformServices.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

const char* const settingsFileName = "settings.json";
const char* const rejectedSettingsFileName = "settings.json.rejected";
const char* const diagSettingsFileName = "diagsettings.json";

std::string applicationFolder(const std::string& appFolderName)
{
    return platformServices().directory(DirectoryKind::SingleUserData, appFolderName);
}

}  // namespace

// Missing keys keep their defaults, and a non-object value gives default settings. A key of the
// wrong type throws, from get<bool> or from the check below, so this never answers nullopt and
// callers must catch.
std::optional<DiagSettings> DiagSettings::fromJson(const nlohmann::json& value)
{
    DiagSettings settings;
    if (!value.is_object())
        return settings;
    auto readBool = [&value](const char* key, bool& field) {
        if (value.contains(key))
            field = value.at(key).get<bool>();
    };
    readBool("waitForDebuggerTLE", settings.waitForDebuggerTLE);
    readBool("waitForDebuggerTAM", settings.waitForDebuggerTAM);
    readBool("enableQMLDebuggerTAM", settings.enableQMLDebuggerTAM);
    readBool("waitForQMLDebuggerTAM", settings.waitForQMLDebuggerTAM);
    if (auto it = value.find("clientAndGUITimeoutMinutes"); it != value.end()) {
        std::optional<int32_t> minutes = jsonToInt32(*it);
        if (!minutes)
            throw nlohmann::json::type_error::create(302, "clientAndGUITimeoutMinutes must be a 32-bit number", &*it);
        settings.clientAndGUITimeoutMinutes = *minutes;
    }
    return settings;
}

std::string dataFolder(const std::string& base, EnvironmentType environment, const FileSystem& fs)
{
    return joinPath(fs, base, "Data" + environmentFileSuffix(environment));
}

std::string jsonCacheFolder(const std::string& appFolderName, EnvironmentType environment, const FileSystem& fs)
{
    // The cache sits under the environment's data folder, so each environment keeps its own cache.
    return joinPath(fs, dataFolder(applicationFolder(appFolderName), environment, fs), "JSONCache");
}

bool copyFolder(const std::string& from, const std::string& to, const FileSystem& fs) { return fs.copy(from, to).ok(); }

Storage::Storage(Clock* clock, FileSystem* fileSystem, SecretStore* secretStore, std::string appFolderName,
                 std::string keychainSuffix)
    : secretStore_(secretStore),
      appFolderName_(std::move(appFolderName)),
      keychainSuffix_(std::move(keychainSuffix)),
      clock_(clock),
      fileSystem_(fileSystem)
{
}

Storage::~Storage()
{
    // Only while a cache is open, so a Storage that was never initialised, or was already closed,
    // does not shut the secret store down again.
    if (singleUserCache_)
        closeJsonCaches();
    tokensChangedCallback_ = nullptr;
    cachedTokens_.reset();
    cachedExpiryInfo_.reset();
    singleUserCache_.reset();
}

ErrorCode Storage::initialise(EnvironmentType environment)
{
    environment_ = environment;
    // environment_ is set first because the cache folder path is derived from it.
    singleUserCache_ = std::make_unique<JsonCache>(clock_, fileSystem_,
                                                   jsonCacheFolder(appFolderName_, environment_, *fileSystem_));
    ErrorCode result = singleUserCache_->readIndex();
    // Connects to nothing (the connection is made on first use), so a machine without a
    // keyring does not lose its JSON cache at every start.
    secretStore_->initialise();
    return result;
}

ErrorCode Storage::resetJsonCache()
{
    spdlog::error("Failed to initialise from storage. - Resetting JSON Cache");
    // Built from environment_, so this is only meaningful after initialise.
    const std::string folder = jsonCacheFolder(appFolderName_, environment_, *fileSystem_);
    if (fileSystem_->exists(folder)) {
        ErrorCode removed = fileSystem_->remove(folder, true);
        if (removed.failed()) {
            logRecord(spdlog::level::err, "{}", removed);
            // On a failed removal the current cache object is left in place.
            return removed;
        }
    }
    singleUserCache_ = std::make_unique<JsonCache>(clock_, fileSystem_, folder);
    // The folder was just removed, so the index result is not checked and success is returned.
    singleUserCache_->readIndex();
    return ErrorCode();
}

void Storage::closeJsonCaches()
{
    if (singleUserCache_) {
        singleUserCache_->close();
        singleUserCache_.reset();
    }
    // The secret store is shut down even when no cache was open.
    secretStore_->shutdown();
}

std::string Storage::appFolderPath() const { return applicationFolder(appFolderName_); }

std::string Storage::dataFolderPath() const { return dataFolder(appFolderPath(), environment_, *fileSystem_); }

std::string Storage::appFolderFilePath(const std::string& fileName) const
{
    return joinPath(*fileSystem_, appFolderPath(), fileName);
}

void Storage::setTokensChangedCallback(TokensChangedCallback callback) { tokensChangedCallback_ = std::move(callback); }

Result<std::string> Storage::readSettings()
{
    const std::string path = appFolderFilePath(settingsFileName);
    nlohmann::json value;
    ErrorCode result = fileSystem_->readJson(path, value);
    if (result.failed()) {
        logRecord(spdlog::level::err, "Settings file could not be read at: \"{}\", {}", path, result);
        // Present but not JSON: keep it until the user changes a setting.
        if (result.code != std::make_error_code(std::errc::no_such_file_or_directory))
            settingsRejected_ = settingsRejected_ || fileSystem_->exists(path);
        return result;
    }
    return value.dump();
}

ErrorCode Storage::storeSettings(const std::string& text)
{
    const std::string path = appFolderFilePath(settingsFileName);
    nlohmann::json value;
    try {
        // Parsed before anything is moved, so invalid text leaves both the rejected file and the
        // flag untouched.
        value = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        return makeErrorFromException(e, "storeSettings", "");
    }
    if (settingsRejected_) {
        const std::string keptPath = appFolderFilePath(rejectedSettingsFileName);
        if (fileSystem_->exists(path)) {
            ErrorCode kept = fileSystem_->rename(path, keptPath);
            if (kept.failed()) {
                logRecord(spdlog::level::err, "Storage: Could not keep the rejected settings file: {}", kept);
                // The flag stays set and nothing is written, so the next store tries again to keep
                // the file.
                return kept;
            }
            spdlog::warn("Settings file was rejected at start; kept as \"{}\"", keptPath);
        }
        // Cleared even when the file was already gone, since there is nothing left to keep.
        settingsRejected_ = false;
    }
    try {
        // Exceptions from the write are turned into an error, just as parse failures are above.
        return fileSystem_->writeJson(value, path);
    } catch (const std::exception& e) {
        return makeErrorFromException(e, "storeSettings", "");
    }
}

Result<std::string> Storage::readDiagSettings() const
{
    const std::string path = appFolderFilePath(diagSettingsFileName);
    nlohmann::json value;
    ErrorCode result = fileSystem_->readJson(path, value);
    // Unlike readSettings, a failure here leaves no state behind; it is only returned.
    if (result.failed())
        return result;
    return value.dump();
}

namespace {

ErrorCode noCache(const std::string& key)
{
    // The key is carried in the error, so the log shows which entry was asked for too early.
    return makeZelkError(ZelkErrorCode::GeneralFailure, key, "JSON cache used before the storage was initialised");
}

}  // namespace

ErrorCode Storage::storeJson(const std::string& key, const std::string& text, int version)
{
    return singleUserCache_ ? singleUserCache_->store(key, text, version) : noCache(key);
}

Result<std::string> Storage::readJson(const std::string& key)
{
    if (!singleUserCache_)
        return noCache(key);
    return singleUserCache_->read(key);
}

ErrorCode Storage::removeJson(const std::string& key)
{
    return singleUserCache_ ? singleUserCache_->remove(key) : noCache(key);
}

std::optional<int64_t> Storage::jsonTimestamp(const std::string& key)
{
    if (!singleUserCache_)
        return std::nullopt;
    return singleUserCache_->timestamp(key);
}

// Answers 1 when there is no cache.
int Storage::jsonVersion(const std::string& key) { return singleUserCache_ ? singleUserCache_->version(key) : 1; }

}  // namespace Tarvoline::Zelk
