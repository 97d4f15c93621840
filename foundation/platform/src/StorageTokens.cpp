/*
 * Keeps a sign-in in two places. The ID token, issue time, name and email go to access.txt in the
 * environment's data folder. The refresh token goes to the secret store under a name built from
 * the environment and the keychain suffix. loadTokens joins the two and caches the result;
 * storeSignIn and storeTokens write them in opposite orders for the reasons given in place.
 * clearTokens drops the cache, the file and the secret, then calls the callback. Expiry info lives
 * in expiryinfo.txt with a cache of its own.
 */
#include "foundation/Storage.h"

#include "foundation/JsonUtil.h"
#include "foundation/LogRecord.h"
#include "foundation/PlatformServices.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

const char* const accessFileName = "access.txt";
const char* const expiryInfoFileName = "expiryinfo.txt";

// Gives the same folder as Storage::dataFolderPath, but from arguments alone, so the free path
// functions below need no Storage.
std::string dataFolderOf(const std::string& appFolderName, EnvironmentType environment, const FileSystem& fs)
{
    return dataFolder(platformServices().directory(DirectoryKind::SingleUserData, appFolderName), environment, fs);
}

// Reads one of the token files: nothing when it is missing (silently), unreadable (readError
// with the failure's text) or when parse throws (parseError with the exception's text).
template <typename Parse>
auto readTokenFile(const FileSystem& fs, const std::string& path, const char* readError, const char* parseError,
                   Parse&& parse) -> decltype(parse(nlohmann::json()))
{
    // The return type is the parser's own, a std::optional of the parsed type, which is why
    // std::nullopt converts here.
    if (!fs.exists(path))
        return std::nullopt;
    try {
        nlohmann::json value;
        ErrorCode read = fs.readJson(path, value);
        if (read.failed()) {
            // readError and parseError are runtime format strings with one {} each, hence
            // fmt::runtime.
            spdlog::error(fmt::runtime(readError), read.toString());
            return std::nullopt;
        }
        return parse(value);
    } catch (const std::exception& e) {
        // Exceptions from parse, such as a field of the wrong type, are logged with parseError and
        // give nothing.
        spdlog::error(fmt::runtime(parseError), jsonErrorText(e));
        return std::nullopt;
    }
}

}  // namespace

bool TokenSet::operator==(const TokenSet& other) const
{
    // Every field is compared, including the refresh token and times, so tokens differing only in
    // expiry are unequal.
    return accessToken == other.accessToken && refreshToken == other.refreshToken &&
           userDisplayName == other.userDisplayName && userEmail == other.userEmail && issuedAt == other.issuedAt &&
           expiresAt == other.expiresAt && idToken == other.idToken;
}

std::string keychainItemName(EnvironmentType environment, const std::string& keychainSuffix)
{
    // Each environment and keychain suffix gets a secret item of its own, so sign-ins for
    // different environments do not overwrite each other.
    return "Tarvoline Rirovivoza Vadedar" + environmentFileSuffix(environment) + keychainSuffix;
}

std::string accessFilePath(const std::string& appFolderName, EnvironmentType environment, const FileSystem& fs)
{
    return joinPath(fs, dataFolderOf(appFolderName, environment, fs), accessFileName);
}

std::string expiryInfoFilePath(const std::string& appFolderName, EnvironmentType environment, const FileSystem& fs)
{
    return joinPath(fs, dataFolderOf(appFolderName, environment, fs), expiryInfoFileName);
}

std::string Storage::itemName() const { return keychainItemName(environment_, keychainSuffix_); }

std::optional<TokenSet> Storage::loadTokens()
{
    // Once cached, tokens come back without touching the file or the secret store. Only storing or
    // a successful load sets the cache; only clearTokens drops it.
    if (cachedTokens_)
        return cachedTokens_;
    return readTokenFile(*fileSystem_, accessFilePath(appFolderName_, environment_, *fileSystem_),
                         "Failed to read access token file: {}", "Token load or parse error {}",
                         [this](const nlohmann::json& value) -> std::optional<TokenSet> {
                             TokenSet tokens;
                             // Non-object JSON leaves the details empty rather than failing, and
                             // the sign-in still loads if the secret store has a token.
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
                             // Without a refresh token there is no sign-in, even with a valid
                             // access file. For example, a load that succeeds but finds no item
                             // logs a warning with a non-failed code. Nothing is cached, so the
                             // next call tries again.
                             if (loaded.failed() || !refreshToken) {
                                 logRecord(spdlog::level::warn, "Failed loading refresh token: {}", loaded);
                                 return std::nullopt;
                             }
                             tokens.refreshToken = std::move(*refreshToken);
                             cachedTokens_ = tokens;
                             return tokens;
                         });
}

ErrorCode Storage::writeAccessFile(const TokenSet& tokens)
{
    const std::string folder = dataFolderPath();
    // The result of createDirectories is not checked; a failure surfaces as the error from
    // writeJson.
    if (!fileSystem_->exists(folder))
        fileSystem_->createDirectories(folder);
    // The refresh token is never put in this file; version is written but loadTokens does not read
    // it.
    nlohmann::json value = {
        {"idToken", tokens.idToken},
        {"issuedAtTime", tokens.issuedAt},
        {"userDisplayName", tokens.userDisplayName},
        {"userEmail", tokens.userEmail},
        {"version", 1},
    };
    return fileSystem_->writeJson(value, joinPath(*fileSystem_, folder, accessFileName));
}

ErrorCode Storage::storeRefreshToken(const std::string& refreshToken)
{
    ErrorCode stored = secretStore_->store(itemName(), refreshToken);
    if (stored.failed())
        logRecord(spdlog::level::warn,
                  "Storage: Could not store the refresh token; the sign-in is kept for this run only: {}", stored);
    return stored;
}

ErrorCode Storage::storeSignIn(const TokenSet& tokens)
{
    // Nothing of the earlier sign-in is spent yet, so it stays until the new one has its file:
    // a secret stored first would outlive a failed write beside another user's file, or none.
    ErrorCode written = writeAccessFile(tokens);
    if (written.failed())
        return written;
    // The cache changes only once the file is written. A failed secret store is logged inside
    // storeRefreshToken, yet success is still returned and the sign-in lasts for this run through
    // the cache.
    cachedTokens_ = tokens;
    storeRefreshToken(tokens.refreshToken);
    return {};
}

ErrorCode Storage::storeTokens(const TokenSet& tokens)
{
    // Cached first, so this run uses the new tokens even if both writes fail.
    cachedTokens_ = tokens;
    // The refresh token first: the provider rotates it on use, so once a refresh was answered
    // only the new one works. A process that ends between the two writes then keeps a working
    // refresh token beside the previous ID token, not a dead one beside the new ID token.
    ErrorCode stored = storeRefreshToken(tokens.refreshToken);
    ErrorCode written = writeAccessFile(tokens);
    if (written.failed()) {
        logRecord(spdlog::level::warn,
                  "Storage: Could not rewrite the access file; it keeps the earlier details of this sign-in: {}",
                  written);
        // A failed file write takes precedence; otherwise the secret store's result is returned.
        return written;
    }
    return stored;
}

ErrorCode Storage::clearTokens()
{
    cachedTokens_.reset();
    // The file removal's result is not used; only the secret store's result is returned, and the
    // callback runs either way.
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
    if (cachedExpiryInfo_)
        return cachedExpiryInfo_;
    return readTokenFile(*fileSystem_, expiryInfoFilePath(appFolderName_, environment_, *fileSystem_),
                         "Failed to read expiry info file: {}", "Expiry info load or parse error {}",
                         [this](const nlohmann::json& value) -> std::optional<ExpiryInfo> {
                             ExpiryInfo info;
                             if (value.is_object()) {
                                 if (value.contains("expiryTime"))
                                     info.expiryTime = value.at("expiryTime").get<int64_t>();
                                 if (value.contains("userID"))
                                     info.userID = value.at("userID").get<std::string>();
                             }
                             // Cached even when the file had neither field, so defaults are kept
                             // until clearExpiryInfo.
                             cachedExpiryInfo_ = info;
                             return info;
                         });
}

void Storage::clearExpiryInfo()
{
    cachedExpiryInfo_.reset();
    // The removal result is not checked; the cache is already gone either way.
    fileSystem_->remove(expiryInfoFilePath(appFolderName_, environment_, *fileSystem_));
}

}  // namespace Tarvoline::Zelk
