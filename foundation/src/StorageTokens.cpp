/*
 * Persists a signed-in user's tokens in two places. The non-secret fields go to access.txt in the
 * per-environment data folder, and the refresh token goes to the secret store under an item name
 * built from the environment and a suffix. loadTokens and readExpiryInfo read once, then answer
 * from cachedTokens_ and cachedExpiryInfo_, which the clear methods reset. storeTokens sets the
 * cache before writing, so the sign-in lasts for the run even if the secret store fails. Expiry
 * info lives in its own file, expiryinfo.txt.
 */
#include "foundation/Storage.h"

#include "foundation/PlatformServices.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

const char* const accessFileName = "access.txt";
const char* const expiryInfoFileName = "expiryinfo.txt";

std::string dataFolderOf(const std::string& appFolderName, EnvironmentType environment, const FileSystem& fs)
{
    return dataFolder(platformServices().directory(DirectoryKind::SingleUserData, appFolderName), environment, fs);
}

}  // namespace

// All seven fields count, including accessToken and expiresAt, which storeTokens never writes to
// disk.
bool TokenSet::operator==(const TokenSet& other) const
{
    return accessToken == other.accessToken && refreshToken == other.refreshToken &&
           userDisplayName == other.userDisplayName && userEmail == other.userEmail &&
           issuedAt == other.issuedAt && expiresAt == other.expiresAt && idToken == other.idToken;
}

std::string keychainItemName(EnvironmentType environment, const std::string& keychainSuffix)
{
    // The environment suffix keeps each environment's refresh token in a separate item.
    return "Tarvoline Rirovivoza Vadedar" + environmentFileSuffix(environment) + keychainSuffix;
}

std::string accessFilePath(const std::string& appFolderName, EnvironmentType environment, const FileSystem& fs)
{
    return joinPath(fs, dataFolderOf(appFolderName, environment, fs), accessFileName);
}

std::string expiryInfoFilePath(const std::string& appFolderName, EnvironmentType environment,
                               const FileSystem& fs)
{
    return joinPath(fs, dataFolderOf(appFolderName, environment, fs), expiryInfoFileName);
}

std::string Storage::itemName() const
{
    return keychainItemName(environment_, keychainSuffix_);
}

std::optional<TokenSet> Storage::loadTokens()
{
    if (cachedTokens_)
        return cachedTokens_;
    const std::string path = accessFilePath(appFolderName_, environment_, *fileSystem_);
    // Without the access file no tokens load, even if a refresh token is still in the secret
    // store.
    if (!fileSystem_->exists(path))
        return std::nullopt;
    try {
        nlohmann::json value;
        ErrorCode read = fileSystem_->readJson(path, value);
        if (read.failed()) {
            spdlog::error("Failed to read access token file: {}", read.toString());
            return std::nullopt;
        }
        TokenSet tokens;
        // Each field is optional and keeps its TokenSet default when absent. A present field of
        // the wrong type throws from get and is caught below, giving nullopt.
        if (value.is_object()) {
            if (value.contains("userDisplayName"))
                tokens.userDisplayName = value.at("userDisplayName").get<std::string>();
            if (value.contains("userEmail"))
                tokens.userEmail = value.at("userEmail").get<std::string>();
            if (value.contains("issuedAtTime"))
                tokens.issuedAt = value.at("issuedAtTime").get<int64_t>();
            if (value.contains("idToken"))
                tokens.idToken = value.at("idToken").get<std::string>();
        }
        std::optional<std::string> refreshToken;
        ErrorCode loaded = secretStore_->load(itemName(), refreshToken);
        // A missing refresh token fails the whole load and nothing is cached, so the next call
        // reads again.
        if (loaded.failed() || !refreshToken) {
            spdlog::warn("Failed loading refresh token: {}", loaded.toString());
            return std::nullopt;
        }
        tokens.refreshToken = std::move(*refreshToken);
        cachedTokens_ = tokens;
        return tokens;
    } catch (const std::exception& e) {
        spdlog::error("Token load or parse error {}", e.what());
        return std::nullopt;
    }
}

ErrorCode Storage::storeTokens(const TokenSet& tokens)
{
    // Cached first, so later loadTokens calls return these tokens even when a write below fails.
    cachedTokens_ = tokens;
    const std::string folder = dataFolderPath();
    // The result of createDirectories is not checked; a missing folder shows up as writeJson's
    // failure.
    if (!fileSystem_->exists(folder))
        fileSystem_->createDirectories(folder);
    // "version" is written but loadTokens does not read it. accessToken and expiresAt are not
    // stored.
    nlohmann::json value = {
        {"idToken", tokens.idToken},
        {"issuedAtTime", tokens.issuedAt},
        {"userDisplayName", tokens.userDisplayName},
        {"userEmail", tokens.userEmail},
        {"version", 1},
    };
    ErrorCode written = fileSystem_->writeJson(value, joinPath(*fileSystem_, folder, accessFileName));
    if (written.failed())
        return written;
    ErrorCode stored = secretStore_->store(itemName(), tokens.refreshToken);
    if (stored.failed())
        spdlog::warn("Storage: Could not store the refresh token; the sign-in is kept for this run only: {}",
                     stored.toString());
    // Returns the secret store's result, so a failure here reports an error even though the file
    // was written and the cache holds the tokens.
    return stored;
}

ErrorCode Storage::clearTokens()
{
    cachedTokens_.reset();
    // The file removal's result is ignored. Only the secret store's removal decides the returned
    // error, and the callback runs either way.
    fileSystem_->remove(accessFilePath(appFolderName_, environment_, *fileSystem_));
    ErrorCode result = secretStore_->remove(itemName());
    if (tokensChangedCallback_)
        tokensChangedCallback_();
    return result;
}

ErrorCode Storage::storeExpiryInfo(const ExpiryInfo& info)
{
    nlohmann::json value = {{"expiryTime", info.expiryTime}, {"userID", info.userID}};
    return fileSystem_->writeJson(value, expiryInfoFilePath(appFolderName_, environment_, *fileSystem_));
}

std::optional<ExpiryInfo> Storage::readExpiryInfo()
{
    // Once read, the cached value is returned until clearExpiryInfo resets it.
    if (cachedExpiryInfo_)
        return cachedExpiryInfo_;
    const std::string path = expiryInfoFilePath(appFolderName_, environment_, *fileSystem_);
    if (!fileSystem_->exists(path))
        return std::nullopt;
    try {
        nlohmann::json value;
        ErrorCode read = fileSystem_->readJson(path, value);
        if (read.failed()) {
            spdlog::error("Failed to read expiry info file: {}", read.toString());
            return std::nullopt;
        }
        ExpiryInfo info;
        if (value.is_object()) {
            if (value.contains("expiryTime"))
                info.expiryTime = value.at("expiryTime").get<int64_t>();
            if (value.contains("userID"))
                info.userID = value.at("userID").get<std::string>();
        }
        cachedExpiryInfo_ = info;
        return info;
    } catch (const std::exception& e) {
        spdlog::error("Expiry info load or parse error {}", e.what());
        return std::nullopt;
    }
}

void Storage::clearExpiryInfo()
{
    cachedExpiryInfo_.reset();
    fileSystem_->remove(expiryInfoFilePath(appFolderName_, environment_, *fileSystem_));
}

}  // namespace Tarvoline::Zelk
