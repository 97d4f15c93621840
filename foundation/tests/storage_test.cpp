/*
 * Tests Storage, which keeps per-environment folders under an app folder, a settings file with a
 * rejected-file fallback, a JSON cache, expiry info and a sign-in split between an access file and
 * a secret store. A fixture builds each Storage over the test environment's file system, a test
 * clock and an in-memory secret store. Most tests read the files back directly to check names,
 * formats and permission bits. Secret-store hooks, and a disk that fails below a chosen path, let
 * the sign-in tests see the order of writes and what survives a restart. The last two tests drive
 * the real keychain store with no session bus, and with a bus that never answers.
 */
#include "StorageTestSupport.h"

#include "foundation/FileSystem.h"
#include "foundation/Storage.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::StorageTest;
using TestSupport::permissionBits;
using TestSupport::readFileText;
using TestSupport::writeFileText;

namespace {

// App name shared by every Storage built here; the expected folder paths and secret item names are
// all derived from it.
const char* const appName = "Rirovivoza Vadedar";

// Each test gets a fresh environment, clock and in-memory secret store. Every Storage made through
// the fixture shares these, so a second Storage acts as a restart of the first.
class StorageTest : public ::testing::Test {
protected:
    std::string appFolder() const { return env.makerFolder() + "/" + appName; }
    std::string settingsPath() const { return appFolder() + "/settings.json"; }
    // A null store falls back to the fixture's in-memory one; the keychain tests pass a real store
    // instead.
    std::unique_ptr<Storage> makeStorage(SecretStore* store = nullptr)
    {
        return std::make_unique<Storage>(&clock, &fileSystem(), store ? store : &secrets, appName, "");
    }

    TestSupport::TestEnvironment env;
    // Clock whose now() the JSON cache timestamp is compared against.
    TestSupport::ManualClock clock;
    // In-memory store whose items map, failStores switch and beforeStore hook the sign-in tests
    // read and set directly.
    MemorySecretStore secrets;
};

// Tokens with every field set, differing only by refresh token. issuedAt is 2^31 + 5 = 2147483653,
// above 2147483647, the largest signed 32-bit value, so the access file check shows the time is
// kept at 64 bits.
TokenSet sampleTokens(const std::string& refresh)
{
    TokenSet tokens;
    tokens.accessToken = "access-secret";
    tokens.refreshToken = refresh;
    tokens.userDisplayName = "Ada";
    tokens.userEmail = "ada@example.com";
    tokens.issuedAt = (int64_t(1) << 31) + 5;
    tokens.expiresAt = 1'700'003'600;
    tokens.idToken = "h.p.s";
    return tokens;
}

}  // namespace

// Before initialise, the environment is Production and the data folder is plain "Data".
// Development and staging add "_dev" or "_staging" to the data folder. The secret item name gets
// the same suffix, production none, with any extra string appended after it, as "_devX" shows.
TEST_F(StorageTest, FoldersFollowTheEnvironment)
{
    auto storage = makeStorage();
    EXPECT_EQ(storage->environment(), EnvironmentType::Production);
    EXPECT_EQ(storage->dataFolderPath(), appFolder() + "/Data");
    // initialise switches the environment of an existing Storage; the free helpers below take the
    // environment as an argument and need no Storage.
    ASSERT_TRUE(storage->initialise(EnvironmentType::Development).ok());
    EXPECT_EQ(storage->dataFolderPath(), appFolder() + "/Data_dev");
    EXPECT_EQ(jsonCacheFolder(appName, EnvironmentType::Development, fileSystem()),
              appFolder() + "/Data_dev/JSONCache");
    // appFolderFilePath joins onto the app folder itself, not onto the environment's data folder.
    EXPECT_EQ(storage->appFolderFilePath("nointernet"), appFolder() + "/nointernet");
    EXPECT_EQ(accessFilePath(appName, EnvironmentType::Staging, fileSystem()),
              appFolder() + "/Data_staging/access.txt");
    EXPECT_EQ(keychainItemName(EnvironmentType::Staging, ""), "Tarvoline Rirovivoza Vadedar_staging");
    EXPECT_EQ(keychainItemName(EnvironmentType::Production, ""), "Tarvoline Rirovivoza Vadedar");
    EXPECT_EQ(keychainItemName(EnvironmentType::Development, "X"), "Tarvoline Rirovivoza Vadedar_devX");
    // Nothing on disk until something is written.
    EXPECT_FALSE(fileSystem().exists(appFolder()));
}

TEST_F(StorageTest, ReadSettingsCases)
{
    // Each row gives the settings file text or none, whether the read succeeds, the expected
    // compact text and whether the file ends up marked rejected.
    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool ok;
        std::string out;
        bool rejected;
    };
    // A pretty-printed object comes back with no whitespace and its keys in order. A missing file
    // fails without a mark, while text that does not parse, an empty file included, fails and
    // marks the file rejected.
    const Case cases[] = {
        {"pretty object comes back compact and sorted", std::string("{\n    \"b\": 1,\n    \"a\": [true]\n}\n"), true,
         R"({"a":[true],"b":1})", false},
        {"missing file", std::nullopt, false, "", false},
        {"not JSON", std::string("{"), false, "", true},
        {"empty file", std::string(""), false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first keeps a file written by an earlier row out of the row that
        // expects none.
        fileSystem().remove(settingsPath());
        if (c.file) {
            ASSERT_TRUE(fileSystem().createDirectories(appFolder()).ok());
            ASSERT_TRUE(writeFileText(settingsPath(), *c.file));
        }
        // A fresh Storage per row, so the rejected mark starts clear.
        auto storage = makeStorage();
        LogCapture log;
        Result<std::string> result = storage->readSettings();
        EXPECT_EQ(result.ok(), c.ok);
        if (result.ok()) {
            EXPECT_EQ(result.value(), c.out);
        }
        EXPECT_EQ(storage->settingsRejected(), c.rejected);
        // A failed read logs the path whether the file is missing or unreadable; a successful read
        // logs no such line.
        EXPECT_EQ(log.contains("Settings file could not be read at: \"" + settingsPath() + "\""), !c.ok);
        if (!c.file) {
            ASSERT_FALSE(result.ok());
            // A missing file reports the standard no_such_file_or_directory code rather than a
            // generic failure.
            EXPECT_EQ(result.error().code, std::make_error_code(std::errc::no_such_file_or_directory));
        }
    }
}

// storeSettings parses the text first and writes it pretty: four-space indent, keys sorted at each
// level, and a trailing newline. Text that does not parse fails with GeneralFailure, the message
// "storeSettings" and a non-empty detail. The file is left as it was and no .rejected copy is
// made.
TEST_F(StorageTest, StoreSettingsWritesPrettyAndRefusesNonJson)
{
    auto storage = makeStorage();
    ASSERT_TRUE(storage->storeSettings(R"({"z":1,"a":{"b":2}})").ok());
    EXPECT_EQ(readFileText(settingsPath()), "{\n    \"a\": {\n        \"b\": 2\n    },\n    \"z\": 1\n}\n");

    ErrorCode refused = storage->storeSettings("{");
    EXPECT_TRUE(refused.is(ZelkErrorCode::GeneralFailure)) << refused.toString();
    EXPECT_EQ(refused.message, "storeSettings");
    EXPECT_FALSE(refused.detail.empty());
    EXPECT_EQ(readFileText(settingsPath()), "{\n    \"a\": {\n        \"b\": 2\n    },\n    \"z\": 1\n}\n");
    EXPECT_FALSE(fileSystem().exists(settingsPath() + ".rejected"));
}

// markSettingsRejected marks a file that parsed but was refused as settings. The mark changes
// nothing on disk by itself; only the next successful store acts on it.
TEST_F(StorageTest, RejectedSettingsAreKeptBesideTheNewFile)
{
    const std::string original = R"({"environmentType":"staging","removeUnresponsiveClients":1})";
    ASSERT_TRUE(fileSystem().createDirectories(appFolder()).ok());
    ASSERT_TRUE(writeFileText(settingsPath(), original));
    // A stale .rejected file, which the first good store after the mark should overwrite.
    ASSERT_TRUE(writeFileText(settingsPath() + ".rejected", "older"));

    auto storage = makeStorage();
    ASSERT_TRUE(storage->readSettings().ok());
    EXPECT_FALSE(storage->settingsRejected());
    storage->markSettingsRejected();  // valid JSON, but not a valid settings record
    EXPECT_TRUE(storage->settingsRejected());
    EXPECT_EQ(readFileText(settingsPath()), original);

    // A refused text changes nothing, not even the mark.
    EXPECT_TRUE(storage->storeSettings("{").failed());
    EXPECT_TRUE(storage->settingsRejected());
    EXPECT_EQ(readFileText(settingsPath()), original);

    LogCapture log;
    // The first good store after the mark moves the old file to .rejected, replacing "older". It
    // then writes the new text, logs a warning naming the kept path and clears the mark.
    ASSERT_TRUE(storage->storeSettings(R"({"environmentType":"production"})").ok());
    EXPECT_EQ(readFileText(settingsPath() + ".rejected"), original);
    EXPECT_EQ(readFileText(settingsPath()), "{\n    \"environmentType\": \"production\"\n}\n");
    EXPECT_TRUE(
        log.contains("warning Settings file was rejected at start; kept as \"" + settingsPath() + ".rejected\""));
    EXPECT_FALSE(storage->settingsRejected());

    // The next write is an ordinary one.
    ASSERT_TRUE(storage->storeSettings(R"({"environmentType":"development"})").ok());
    // With the mark clear, .rejected still holds the first kept file, not the production text.
    EXPECT_EQ(readFileText(settingsPath() + ".rejected"), original);
}

// readSettings itself marks a file that fails to parse, with no call to markSettingsRejected. The
// next store keeps the broken text as .rejected and writes "{}" as "{}\n", the empty object plus
// the trailing newline.
TEST_F(StorageTest, UnreadableSettingsFileIsMarkedAtRead)
{
    ASSERT_TRUE(fileSystem().createDirectories(appFolder()).ok());
    ASSERT_TRUE(writeFileText(settingsPath(), "{\"broken\":"));
    auto storage = makeStorage();
    EXPECT_FALSE(storage->readSettings().ok());
    ASSERT_TRUE(storage->settingsRejected());
    ASSERT_TRUE(storage->storeSettings("{}").ok());
    EXPECT_EQ(readFileText(settingsPath() + ".rejected"), "{\"broken\":");
    EXPECT_EQ(readFileText(settingsPath()), "{}\n");
}

// readDiagSettings fails for a missing file and for text that does not parse, and, unlike
// readSettings, logs nothing in either case. Valid text comes back compact.
TEST_F(StorageTest, ReadDiagSettingsIsSilent)
{
    auto storage = makeStorage();
    LogCapture log;
    EXPECT_FALSE(storage->readDiagSettings().ok());
    ASSERT_TRUE(fileSystem().createDirectories(appFolder()).ok());
    ASSERT_TRUE(writeFileText(appFolder() + "/diagsettings.json", "nonsense"));
    EXPECT_FALSE(storage->readDiagSettings().ok());
    EXPECT_EQ(log.text(), "");
    ASSERT_TRUE(writeFileText(appFolder() + "/diagsettings.json", "{ \"waitForDebuggerTAM\" : true }"));
    Result<std::string> out = storage->readDiagSettings();
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value(), R"({"waitForDebuggerTAM":true})");
}

// DiagSettings::fromJson leaves every field at its default for a non-object such as an array or
// null, and ignores unknown keys. A known key of the wrong type throws nlohmann's type_error
// instead of being skipped. The timeout takes any number that fits in 32 bits and drops a
// fraction, so 5.9 gives 5, the same as 5.
TEST(DiagSettingsTest, FromJson)
{
    struct Case {
        const char* json;
        bool throws;
        DiagSettings expected;
    };
    // Expected values set only the fields a row changes, so each comparison also checks that every
    // other field stays at its default.
    DiagSettings defaults;
    DiagSettings five;
    five.clientAndGUITimeoutMinutes = 5;
    DiagSettings switches;
    switches.waitForDebuggerTLE = true;
    switches.enableQMLDebuggerTAM = true;
    const Case cases[] = {
        {R"({"clientAndGUITimeoutMinutes":5})", false, five},
        {"[]", false, defaults},
        {"null", false, defaults},
        {R"({"waitForDebuggerTLE":true,"enableQMLDebuggerTAM":true,"other":1})", false, switches},
        {R"({"clientAndGUITimeoutMinutes":"5"})", true, defaults},
        {R"({"waitForDebuggerTAM":1})", true, defaults},
        {R"({"clientAndGUITimeoutMinutes":5.9})", false, five},
        {R"({"clientAndGUITimeoutMinutes":true})", true, defaults},
        // Numbers beyond 32 bits are refused, not converted (a double out of range has no int).
        {R"({"clientAndGUITimeoutMinutes":1e300})", true, defaults},
        {R"({"clientAndGUITimeoutMinutes":-2147483649})", true, defaults},
        {R"({"clientAndGUITimeoutMinutes":18446744073709551615})", true, defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Every row is valid JSON; only fromJson is under test.
        const nlohmann::json value = nlohmann::json::parse(c.json);
        if (c.throws) {
            EXPECT_THROW(DiagSettings::fromJson(value), nlohmann::json::type_error);
            continue;
        }
        // Even for non-object input the result holds a value.
        std::optional<DiagSettings> settings = DiagSettings::fromJson(value);
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->waitForDebuggerTLE, c.expected.waitForDebuggerTLE);
        EXPECT_EQ(settings->waitForDebuggerTAM, c.expected.waitForDebuggerTAM);
        EXPECT_EQ(settings->enableQMLDebuggerTAM, c.expected.enableQMLDebuggerTAM);
        EXPECT_EQ(settings->waitForQMLDebuggerTAM, c.expected.waitForQMLDebuggerTAM);
        EXPECT_EQ(settings->clientAndGUITimeoutMinutes, c.expected.clientAndGUITimeoutMinutes);
    }
}

// A store records the version passed in (3) and the clock's current time for the key. A later
// Storage over a damaged index.json fails initialise. resetJsonCache then logs an error, deletes
// the key's file and the index, and forgets the key, and the cache still works for new stores,
// reads and removals.
TEST_F(StorageTest, DamagedJsonCacheIsReset)
{
    // Production's data folder is plain "Data", so its cache sits under Data/JSONCache.
    const std::string cache = appFolder() + "/Data/JSONCache";
    {
        // The first Storage ends with this scope, so the second one has to read the index from
        // disk.
        auto storage = makeStorage();
        ASSERT_TRUE(storage->initialise(EnvironmentType::Production).ok());
        ASSERT_TRUE(storage->storeJson("hub", R"({"a":1})", 3).ok());
        EXPECT_EQ(storage->jsonVersion("hub"), 3);
        EXPECT_EQ(storage->jsonTimestamp("hub"), clock.now());
    }
    ASSERT_TRUE(writeFileText(cache + "/index.json", "{ damaged"));
    auto storage = makeStorage();
    EXPECT_TRUE(storage->initialise(EnvironmentType::Production).failed());

    LogCapture log;
    ASSERT_TRUE(storage->resetJsonCache().ok());
    EXPECT_TRUE(log.contains("error Failed to initialise from storage. - Resetting JSON Cache"));
    EXPECT_FALSE(fileSystem().exists(cache + "/hub.json"));
    EXPECT_FALSE(fileSystem().exists(cache + "/index.json"));
    EXPECT_FALSE(storage->jsonTimestamp("hub").has_value());
    ASSERT_TRUE(storage->storeJson("hub", R"({"b":2})", 1).ok());
    Result<std::string> text = storage->readJson("hub");
    ASSERT_TRUE(text.ok());
    // Compared as parsed JSON, so the check does not depend on how readJson formats the text.
    EXPECT_EQ(nlohmann::json::parse(text.value()), nlohmann::json::parse(R"({"b":2})"));
    ASSERT_TRUE(storage->removeJson("hub").ok());
    storage->closeJsonCaches();
}

// Resetting when no cache was ever written creates no folders at all.
TEST_F(StorageTest, ResetWithoutCacheFolderCreatesNothing)
{
    auto storage = makeStorage();
    ASSERT_TRUE(storage->initialise(EnvironmentType::Staging).ok());
    EXPECT_TRUE(storage->resetJsonCache().ok());
    EXPECT_FALSE(fileSystem().exists(appFolder()));
    // Before initialise the cache calls fail instead of crashing.
    auto fresh = makeStorage();
    EXPECT_TRUE(fresh->storeJson("k", "{}", 1).failed());
    // jsonVersion reports 1 for the key even though its store failed.
    EXPECT_EQ(fresh->jsonVersion("k"), 1);
}

// umask(0) clears the process mask, so private modes can only come from the modes Storage asks for
// itself, not from a restrictive default. Every folder from the maker folder down to the cache
// must be 0700 (owner only), and the access, expiry and settings files must be 0600.
TEST_F(StorageTest, PrivateModesEvenWithOpenUmask)
{
    const mode_t saved = ::umask(0);
    auto storage = makeStorage();
    ASSERT_TRUE(storage->initialise(EnvironmentType::Staging).ok());
    ASSERT_TRUE(storage->storeTokens(sampleTokens("r1")).ok());
    ASSERT_TRUE(storage->storeExpiryInfo({"user-1", 42}).ok());
    ASSERT_TRUE(storage->storeSettings("{}").ok());
    ASSERT_TRUE(storage->storeJson("hub", "{}", 1).ok());
    ::umask(saved);

    // The previous mask is back by now; these checks read only the bits left on disk.
    for (const std::string& folder :
         {env.makerFolder(), appFolder(), appFolder() + "/Data_staging", appFolder() + "/Data_staging/JSONCache"}) {
        EXPECT_EQ(permissionBits(folder), 0700) << folder;
    }
    for (const std::string& file :
         {appFolder() + "/Data_staging/access.txt", appFolder() + "/Data_staging/expiryinfo.txt", settingsPath()}) {
        EXPECT_EQ(permissionBits(file), 0600) << file;
    }
}

// Loading with nothing stored returns empty and logs nothing. The access file keeps the id token,
// issue time, name, email and format version 1, but neither the access token nor the refresh
// token. The refresh token lives only under the production secret item.
TEST_F(StorageTest, TokensSurviveARestartWithoutMemoryOnlyFields)
{
    {
        auto storage = makeStorage();
        LogCapture log;
        EXPECT_FALSE(storage->loadTokens().has_value());
        EXPECT_FALSE(storage->readExpiryInfo().has_value());
        EXPECT_EQ(log.text(), "");

        ASSERT_TRUE(storage->storeTokens(sampleTokens("r1")).ok());
        EXPECT_EQ(storage->loadTokens(), sampleTokens("r1"));
    }
    const std::string accessFile = appFolder() + "/Data/access.txt";
    // Compared as parsed JSON, so key order and spacing do not matter; issuedAtTime 2147483653 is
    // sampleTokens' 2^31 + 5.
    const nlohmann::json written = nlohmann::json::parse(readFileText(accessFile));
    EXPECT_EQ(written, nlohmann::json::parse(R"({"idToken":"h.p.s","issuedAtTime":2147483653,
        "userDisplayName":"Ada","userEmail":"ada@example.com","version":1})"));
    // The refresh token text appears nowhere in the file.
    EXPECT_EQ(readFileText(accessFile).find("r1"), std::string::npos);
    EXPECT_EQ(secrets.items.at("Tarvoline Rirovivoza Vadedar"), "r1");

    // A new Storage sees only the disk and the secret store. The access token and expiry were
    // never written, so they come back as "" and 0.
    auto restarted = makeStorage();
    TokenSet expected = sampleTokens("r1");
    expected.accessToken = "";
    expected.expiresAt = 0;
    EXPECT_EQ(restarted->loadTokens(), expected);
}

// A rotated refresh token reaches the keyring before the access file changes: a process that
// ends between the two keeps the working token.
TEST_F(StorageTest, TheNewRefreshTokenIsStoredBeforeTheAccessFile)
{
    auto storage = makeStorage();
    ASSERT_TRUE(storage->storeTokens(sampleTokens("r1")).ok());
    const std::string accessFile = appFolder() + "/Data/access.txt";
    const std::string before = readFileText(accessFile);
    TokenSet rotated = sampleTokens("r2");
    rotated.idToken = "h.p2.s";
    std::string accessAtStore;
    // beforeStore runs inside the secret store's store call, so it records the access file as it
    // stood at that moment.
    secrets.beforeStore = [&] { accessAtStore = readFileText(accessFile); };
    ASSERT_TRUE(storage->storeTokens(rotated).ok());
    // Still unchanged at store time, so the file was replaced only after the new refresh token was
    // saved.
    EXPECT_EQ(accessAtStore, before);
    EXPECT_NE(readFileText(accessFile), before);
    EXPECT_EQ(secrets.items.at("Tarvoline Rirovivoza Vadedar"), "r2");
}

// Development and production keep separate secret items and files. Clearing development removes
// its access file and secret, while a fresh production Storage still loads "prod-token". The
// changed-tokens callback runs on each clearTokens call, including a second one that has nothing
// to remove.
TEST_F(StorageTest, EnvironmentsKeepSeparateSignIns)
{
    auto development = makeStorage();
    ASSERT_TRUE(development->initialise(EnvironmentType::Development).ok());
    auto production = makeStorage();
    ASSERT_TRUE(production->initialise(EnvironmentType::Production).ok());
    ASSERT_TRUE(development->storeTokens(sampleTokens("dev-token")).ok());
    ASSERT_TRUE(production->storeTokens(sampleTokens("prod-token")).ok());

    int callbacks = 0;
    development->setTokensChangedCallback([&callbacks] { ++callbacks; });
    ASSERT_TRUE(development->clearTokens().ok());
    EXPECT_EQ(callbacks, 1);
    EXPECT_FALSE(development->loadTokens().has_value());
    EXPECT_FALSE(fileSystem().exists(appFolder() + "/Data_dev/access.txt"));

    auto restarted = makeStorage();
    ASSERT_TRUE(restarted->initialise(EnvironmentType::Production).ok());
    ASSERT_TRUE(restarted->loadTokens().has_value());
    EXPECT_EQ(restarted->loadTokens()->refreshToken, "prod-token");

    // Nothing left to remove: the store's not-found status, and the callback still runs.
    ErrorCode again = development->clearTokens();
    EXPECT_EQ(again.code, makeKeychainStatus(KeychainStatus::ItemNotFound));
    EXPECT_EQ(callbacks, 2);
}

// The secret is present, but the access file either has a wrong-typed field or does not parse.
// Both give no tokens and each logs its own error line. Neither the file nor the secret is
// deleted.
TEST_F(StorageTest, DamagedAccessFilesGiveNoTokens)
{
    struct Case {
        const char* content;
        const char* logLine;
    };
    const Case cases[] = {
        {R"({"issuedAtTime":"soon","userEmail":"e"})", "error Token load or parse error"},
        {"{ not json", "error Failed to read access token file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // Put back for every row, so each row starts with the secret in place.
        secrets.items["Tarvoline Rirovivoza Vadedar"] = "r1";
        ASSERT_TRUE(fileSystem().createDirectories(appFolder() + "/Data").ok());
        ASSERT_TRUE(writeFileText(appFolder() + "/Data/access.txt", c.content));
        auto storage = makeStorage();
        LogCapture log;
        EXPECT_FALSE(storage->loadTokens().has_value());
        EXPECT_TRUE(log.contains(c.logLine)) << log.text();
        EXPECT_EQ(readFileText(appFolder() + "/Data/access.txt"), c.content);
        EXPECT_EQ(secrets.items.count("Tarvoline Rirovivoza Vadedar"), 1u);
    }
}

TEST_F(StorageTest, FailedSecretStoreKeepsTheSignInForThisRunOnly)
{
    secrets.failStores = true;
    auto storage = makeStorage();
    LogCapture log;
    ErrorCode stored = storage->storeTokens(sampleTokens("r1"));
    EXPECT_EQ(stored.code, makeKeychainStatus(KeychainStatus::NoSecretService));
    EXPECT_TRUE(
        log.contains("warning Storage: Could not store the refresh token; the sign-in is kept for this run only"));
    EXPECT_EQ(log.text().find("r1"), std::string::npos);
    EXPECT_EQ(log.text().find("access-secret"), std::string::npos);
    EXPECT_TRUE(fileSystem().exists(appFolder() + "/Data/access.txt"));
    EXPECT_EQ(storage->loadTokens(), sampleTokens("r1"));

    auto restarted = makeStorage();
    EXPECT_FALSE(restarted->loadTokens().has_value());
    EXPECT_TRUE(log.contains("warning Failed loading refresh token: ERROR: "));
}

// A new sign-in is kept whole or not at all, whichever place that stores it fails: what this
// run goes on with is what a restart finds once there is room again, and the secret store never
// holds a refresh token the access file does not go with.
TEST_F(StorageTest, ANewSignInIsKeptWholeOrNotAtAll)
{
    // Where the disk is full while the second sign-in is stored: nowhere; from the app folder
    // down, so the data folder cannot be made; or from the data folder down, so the access file
    // cannot be written.
    enum class Full { Nowhere, AppFolder, DataFolder };
    // Example row: "the access file cannot be replaced" stores r1 with room, then fills the data
    // folder. Storing r2 fails, and both this run and a restart keep r1. In "the secret store
    // refuses", the file is written but the secret is not, so this run holds r2 while a restart
    // finds nothing.
    const struct {
        const char* name;
        bool earlierSignIn;  // "r1" stored first
        Full full;  // where the disk is full while "r2" is stored
        bool secretStoreFails;
        // Whether storeSignIn should succeed.
        bool stored;
        const char* refreshToken;  // what this run holds afterwards; empty: no sign-in
        // Whether a restart finds what this run holds; when false, neither the restart nor the
        // secret store should have any token.
        bool sameAfterRestart;
    } rows[] = {
        {"the data folder cannot be made", false, Full::AppFolder, false, false, "", true},
        {"the access file cannot be written", false, Full::DataFolder, false, false, "", true},
        {"the access file cannot be replaced", true, Full::DataFolder, false, false, "r1", true},
        {"the secret store refuses", false, Full::Nowhere, true, true, "r2", false},
        {"room everywhere", true, Full::Nowhere, false, true, "r2", true},
    };
    const std::string accessFile = appFolder() + "/Data/access.txt";
    const std::string item = "Tarvoline Rirovivoza Vadedar";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing the whole app folder and clearing the store start each row with no sign-in.
        fileSystem().remove(appFolder(), true);
        secrets.items.clear();
        secrets.failStores = false;
        // Each row gets its own disk; writes below its fullBelow path fail with
        // no_space_on_device, as the failing rows expect.
        FullDiskFileSystem disk;
        Storage storage(&clock, &disk, &secrets, appName, "");
        if (row.earlierSignIn) {
            // Stored while fullBelow is still empty, so this first sign-in always has room.
            ASSERT_TRUE(storage.storeSignIn(sampleTokens("r1")).ok());
        }
        if (row.full == Full::DataFolder) {
            // Made through the fixture's file system before the disk fills, so the failure lands
            // on the access file, not the folder.
            ASSERT_TRUE(fileSystem().createDirectories(appFolder() + "/Data").ok());
        }
        disk.fullBelow = row.full == Full::AppFolder    ? appFolder()
                         : row.full == Full::DataFolder ? appFolder() + "/Data"
                                                        : std::string();
        secrets.failStores = row.secretStoreFails;
        const std::string fileBefore = readFileText(accessFile);
        std::optional<std::string> fileAtStore;
        // Records the access file at the moment the secret is stored; staying empty shows the
        // secret store was never reached.
        secrets.beforeStore = [&] { fileAtStore = readFileText(accessFile); };
        TokenSet next = sampleTokens("r2");
        // A new name, so the restart check can tell whether name and token come from the same
        // sign-in.
        next.userDisplayName = "Bea";

        ErrorCode result = storage.storeSignIn(next);
        // Cleared so the next row's earlier sign-in does not run a hook that refers to this row's
        // ended locals.
        secrets.beforeStore = nullptr;
        EXPECT_EQ(result.ok(), row.stored) << result.toString();
        std::optional<TokenSet> held = storage.loadTokens();
        EXPECT_EQ(held ? held->refreshToken : "", row.refreshToken);
        if (row.stored) {
            // A stored sign-in is held exactly as given, the new name included.
            EXPECT_EQ(held, next);
            // The secret was stored only once its file was in place.
            ASSERT_TRUE(fileAtStore);
            EXPECT_NE(*fileAtStore, fileBefore);
            EXPECT_EQ(*fileAtStore, readFileText(accessFile));
        } else {
            // Every refusal here comes from the full disk and reports the standard
            // no_space_on_device code.
            EXPECT_EQ(result.code, std::make_error_code(std::errc::no_space_on_device));
            EXPECT_FALSE(fileAtStore);
            EXPECT_EQ(readFileText(accessFile), fileBefore);
        }

        // Room again before the restart, so what it finds depends only on what was stored.
        disk.fullBelow.clear();
        Storage restarted(&clock, &disk, &secrets, appName, "");
        std::optional<TokenSet> found = restarted.loadTokens();
        EXPECT_EQ(found ? found->refreshToken : "", row.sameAfterRestart ? row.refreshToken : "");
        if (found) {
            // The name found with the token is this run's, so the file and the secret belong to
            // the same sign-in.
            EXPECT_EQ(found->userDisplayName, held->userDisplayName);
        }
        // The secret store holds a token only when the restart should find it, never one without
        // its file.
        EXPECT_EQ(secrets.items.count(item) ? secrets.items.at(item) : "",
                  row.sameAfterRestart ? row.refreshToken : "");
    }
}

// Expiry time 2^33 = 8589934592 is past 32 bits and is written and read back whole.
// clearExpiryInfo deletes the file and drops the cached value together.
TEST_F(StorageTest, ExpiryInfoRoundTrip)
{
    auto storage = makeStorage();
    ASSERT_TRUE(storage->storeExpiryInfo({"user-1", (int64_t(1) << 33)}).ok());
    EXPECT_EQ(nlohmann::json::parse(readFileText(appFolder() + "/Data/expiryinfo.txt")),
              nlohmann::json::parse(R"({"expiryTime":8589934592,"userID":"user-1"})"));
    EXPECT_EQ(storage->readExpiryInfo(), (ExpiryInfo{"user-1", int64_t(1) << 33}));
    // Cached: a later write is not seen until the cache is cleared.
    ASSERT_TRUE(storage->storeExpiryInfo({"user-2", 7}).ok());
    EXPECT_EQ(storage->readExpiryInfo()->userID, "user-1");
    storage->clearExpiryInfo();
    EXPECT_FALSE(fileSystem().exists(appFolder() + "/Data/expiryinfo.txt"));
    EXPECT_FALSE(storage->readExpiryInfo().has_value());

    // A wrong-typed field gives no info and logs an error instead of a partial record.
    ASSERT_TRUE(writeFileText(appFolder() + "/Data/expiryinfo.txt", R"({"expiryTime":"x"})"));
    LogCapture log;
    EXPECT_FALSE(storage->readExpiryInfo().has_value());
    EXPECT_TRUE(log.contains("error Expiry info load or parse error"));
}

// No session bus at all: the real keychain store fails at once and the sign-in stays in memory.
TEST_F(StorageTest, WithoutSecretServiceTheSignInLastsForTheRun)
{
    // With no bus address and no display, the real keychain store has no session bus to reach.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    KeychainSecretStore keychain;
    const auto start = std::chrono::steady_clock::now();
    {
        auto storage = makeStorage(&keychain);
        ASSERT_TRUE(storage->initialise(EnvironmentType::Production).ok());
        // This cache file should still exist after the later sign-in fails, so a missing secret
        // service leaves other storage alone.
        ASSERT_TRUE(storage->storeJson("hub", "{}", 1).ok());
    }
    auto storage = makeStorage(&keychain);
    ASSERT_TRUE(storage->initialise(EnvironmentType::Production).ok());
    LogCapture log;
    ErrorCode stored = storage->storeTokens(sampleTokens("r1"));
    EXPECT_EQ(stored.code, makeKeychainStatus(KeychainStatus::NoSecretService));
    // The code carries its own error category and message text, which the test matches exactly.
    EXPECT_EQ(std::string(stored.code.category().name()), "Tarvoline::Keychain");
    EXPECT_EQ(stored.code.message(), "No Secret Service is available (status -25291)");
    EXPECT_TRUE(fileSystem().exists(appFolder() + "/Data/access.txt"));
    EXPECT_TRUE(log.contains("warning Storage: Could not store the refresh token"));
    EXPECT_EQ(storage->loadTokens(), sampleTokens("r1"));

    auto restarted = makeStorage(&keychain);
    ASSERT_TRUE(restarted->initialise(EnvironmentType::Production).ok());
    EXPECT_FALSE(restarted->loadTokens().has_value());
    EXPECT_TRUE(log.contains("warning Failed loading refresh token: ERROR: No Secret Service is available"));
    EXPECT_TRUE(fileSystem().exists(appFolder() + "/Data/JSONCache/hub.json"));
    // Under five seconds, so no call waited on the missing service.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The refresh token never reaches the log.
    EXPECT_EQ(log.text().find("r1"), std::string::npos);
}

// A bus that accepts the connection and never answers: the call's time limit ends the wait.
TEST_F(StorageTest, SilentSecretServiceHitsTheTimeLimit)
{
    const std::string socketPath = env.runtimeDir() + "/silent-bus";
    // The socket listens but never calls accept. The kernel completes client connections into the
    // backlog of 8, so a bus client connects but never gets a reply.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);

    // A 300 ms time limit, so both calls below end well inside the five-second bound.
    KeychainSecretStore keychain(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    ErrorCode stored = keychain.store("Tarvoline Rirovivoza Vadedar", "r1");
    // The unanswered call ends as LockedOrTimedOut, not as a missing service.
    EXPECT_EQ(stored.code, makeKeychainStatus(KeychainStatus::LockedOrTimedOut)) << stored.toString();
    std::optional<std::string> value;
    // A load hits the same limit, fails and leaves value empty.
    EXPECT_TRUE(keychain.load("Tarvoline Rirovivoza Vadedar", value).failed());
    EXPECT_FALSE(value.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ::close(listener);
}
