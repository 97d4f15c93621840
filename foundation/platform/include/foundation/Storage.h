#pragma once

#include "foundation/Clock.h"
#include "foundation/Environment.h"
#include "foundation/ErrorCode.h"
#include "foundation/FileSystem.h"
#include "foundation/Result.h"
#include "foundation/SecretStore.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

class JsonCache;

// A sign-in. accessToken and expiresAt are kept in memory only, refreshToken in the secret
// store, the rest in "access.txt".
struct TokenSet {
    std::string accessToken;
    std::string refreshToken;
    std::string userDisplayName;
    std::string userEmail;
    int64_t issuedAt = 0;
    int64_t expiresAt = 0;
    std::string idToken;

    // An access token worth sending at the given time (clock seconds): there is one and it has
    // not reached its expiry time. A stale one is refreshed first; the backend would refuse it.
    bool accessTokenUsableAt(int64_t now) const { return !accessToken.empty() && now < expiresAt; }

    bool operator==(const TokenSet& other) const;
    bool operator!=(const TokenSet& other) const { return !(*this == other); }
};

// Whose sign-in expired and when ("expiryinfo.txt").
struct ExpiryInfo {
    std::string userID;
    int64_t expiryTime = 0;

    bool operator==(const ExpiryInfo& other) const { return userID == other.userID && expiryTime == other.expiryTime; }
};

// Developer switches of "diagsettings.json".
struct DiagSettings {
    bool waitForDebuggerTLE = false;
    bool waitForDebuggerTAM = false;
    bool enableQMLDebuggerTAM = false;
    bool waitForQMLDebuggerTAM = false;
    int clientAndGUITimeoutMinutes = 2;

    // Defaults for a value that is not an object; a present key of the wrong type throws
    // nlohmann::json::type_error. The timeout takes any number (a fraction cut toward zero)
    // that fits 32 bits.
    static std::optional<DiagSettings> fromJson(const nlohmann::json& value);
};

// Where an application of the suite keeps its files: the application folder under the maker
// folder, the data folder of the environment with the JSON cache, the settings files, the
// token files and the refresh token in the secret store.
class Storage {
public:
    using TokensChangedCallback = std::function<void()>;
    // (application folder name, archive path, report folder) -> packed
    using FinishReportFunction = std::function<bool(const std::string&, const std::string&, const std::string&)>;
    // archive path -> an existing, empty folder owned by the caller
    using MakeReportFolderFunction = std::function<std::string(const std::string&)>;

    Storage(Clock* clock, FileSystem* fileSystem, SecretStore* secretStore, std::string appFolderName,
            std::string keychainSuffix);
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Sets the environment, opens the JSON cache and reads its index (a damaged index fails;
    // the caller then calls resetJsonCache). The secret store makes no call here.
    ErrorCode initialise(EnvironmentType environment);
    // Sets the environment and nothing else: for a storage that only collects a diagnostic
    // report on another thread, beside the application's own storage whose JSON cache it must
    // not open.
    void setEnvironment(EnvironmentType environment) { environment_ = environment; }
    ErrorCode resetJsonCache();
    void closeJsonCaches();

    // The settings as compact JSON text.
    Result<std::string> readSettings();
    ErrorCode storeSettings(const std::string& text);
    Result<std::string> readDiagSettings() const;
    // Set when "settings.json" was present but not JSON (readSettings), or by the caller when
    // its JSON was not a valid settings record. The next storeSettings keeps the rejected file
    // as "settings.json.rejected" before writing.
    void markSettingsRejected() { settingsRejected_ = true; }
    bool settingsRejected() const { return settingsRejected_; }

    std::string appFolderFilePath(const std::string& fileName) const;
    std::string appFolderPath() const;
    std::string dataFolderPath() const;
    void setTokensChangedCallback(TokensChangedCallback callback);

    // JSON cache; valid only after initialise.
    ErrorCode storeJson(const std::string& key, const std::string& text, int version);
    Result<std::string> readJson(const std::string& key);
    ErrorCode removeJson(const std::string& key);
    std::optional<int64_t> jsonTimestamp(const std::string& key);
    int jsonVersion(const std::string& key);

    // Tokens. Without a working secret store the sign-in still lives in memory for this run.
    std::optional<TokenSet> loadTokens();
    // A new sign-in, kept whole or not at all: "access.txt" is written first and the refresh
    // token stored only once the file is in place. A failure is the file's, and then nothing
    // changed: the earlier sign-in (or none) stays in memory, on disk and in the secret store,
    // so a restart finds what this run goes on with. A secret store that fails afterwards keeps
    // the sign-in for this run only, as its warning says; that is no failure here.
    ErrorCode storeSignIn(const TokenSet& tokens);
    // Renewed tokens of the stored sign-in, kept in memory whatever fails: the provider has spent
    // the refresh token they replace. A failure is the file's (the earlier file stays beside the
    // new refresh token) or else the secret store's; either is logged here.
    ErrorCode storeTokens(const TokenSet& tokens);
    ErrorCode clearTokens();
    ErrorCode storeExpiryInfo(const ExpiryInfo& info);
    std::optional<ExpiryInfo> readExpiryInfo();
    void clearExpiryInfo();

    // Copies the user's data for support, with secrets removed and media replaced by
    // placeholders, into makeReportFolder(archivePath)/appFolderName, then calls finishReport.
    ErrorCode createDiagnosticReport(const std::string& archivePath, const FinishReportFunction& finishReport,
                                     const MakeReportFolderFunction& makeReportFolder);

    EnvironmentType environment() const { return environment_; }
    const std::string& appFolderName() const { return appFolderName_; }
    const std::string& keychainSuffix() const { return keychainSuffix_; }

private:
    std::string itemName() const;
    ErrorCode writeAccessFile(const TokenSet& tokens);
    // Logs a failure: the sign-in then lasts for this run only.
    ErrorCode storeRefreshToken(const std::string& refreshToken);

    EnvironmentType environment_ = EnvironmentType::Production;
    SecretStore* secretStore_;
    std::string appFolderName_;
    std::string keychainSuffix_;
    std::unique_ptr<JsonCache> singleUserCache_;
    std::optional<TokenSet> cachedTokens_;
    std::optional<ExpiryInfo> cachedExpiryInfo_;
    Clock* clock_;
    FileSystem* fileSystem_;
    TokensChangedCallback tokensChangedCallback_;
    bool settingsRejected_ = false;
};

// base / ("Data" + environment suffix)
std::string dataFolder(const std::string& base, EnvironmentType environment, const FileSystem& fs);
std::string jsonCacheFolder(const std::string& appFolderName, EnvironmentType environment, const FileSystem& fs);
bool copyFolder(const std::string& from, const std::string& to, const FileSystem& fs);

// "Tarvoline Rirovivoza Vadedar" + environment suffix + keychain suffix
std::string keychainItemName(EnvironmentType environment, const std::string& keychainSuffix);
std::string accessFilePath(const std::string& appFolderName, EnvironmentType environment, const FileSystem& fs);
std::string expiryInfoFilePath(const std::string& appFolderName, EnvironmentType environment, const FileSystem& fs);

// Replaces every picture and video below folder by {"sha256": hex digest, "size": bytes}.
void replaceMediaWithPlaceholders(const std::string& folder, const FileSystem& fs);

// Returns once a debugger (any tracer) is attached to this process.
void waitForDebugger();

}  // namespace Tarvoline::Zelk
