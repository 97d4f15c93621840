// Runs against a real Secret Service: each test case in its own D-Bus session and keyring
// (tools/keyring-session).
#include "foundation/FileSystem.h"
#include "foundation/SecretStore.h"
#include "foundation/Storage.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Tarvoline::Zelk;

namespace {

// Serves as both the item label and the account attribute: the secret-tool searches below look the
// item up by account and count label lines carrying this text.
const std::string itemName = "Tarvoline Rirovivoza Vadedar";

// Runs a shell command through popen and returns all of its standard output; stderr is not
// captured. An empty string comes back when the pipe cannot be opened, and the unique_ptr calls
// pclose on every return path.
std::string output(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    if (!pipe)
        return text;
    char buffer[4096];
    std::size_t got = 0;
    // Reads in blocks of up to 4096 bytes until fread returns 0 at end of output, so output of any
    // length is collected.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        text.append(buffer, got);
    return text;
}

// Runs token_store_tool as a separate process and parses its output as JSON. Empty output becomes
// a null json, which is how a load that found nothing shows up in the tests.
nlohmann::json tool(const std::string& arguments)
{
    const std::string text = output(std::string(ZELK_TEST_PROGRAM_DIR) + "/token_store_tool " + arguments);
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
}

// Recursively searches every file below a folder for a substring and stops at the first hit; used
// to show that a refresh token never landed in a plain file.
bool foundInFilesBelow(const std::string& folder, const std::string& text)
{
    std::vector<std::string> entries;
    fileSystem().listDirectory(folder, entries);
    for (const std::string& name : entries) {
        const std::string path = folder + "/" + name;
        // Directories recurse; files are read whole and searched with find.
        if (fileSystem().isDirectory(path) ? foundInFilesBelow(path, text)
                                           : TestSupport::readFileText(path).find(text) != std::string::npos)
            return true;
    }
    return false;
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With no session bus there is no Secret Service to reach, so the test is skipped instead
        // of failed.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "runs only through tools/keyring-session";
    }
    // Each test gets a fresh environment; its makerFolder holds the access.txt files checked
    // below.
    TestSupport::TestEnvironment env;
};

}  // namespace

TEST_F(KeyringTest, SignInSurvivesIntoAnotherProcess)
{
    // Store and load run in different processes, so a matching load shows the token came from the
    // keyring and not from memory.
    EXPECT_EQ(tool("store 2 r1"), (nlohmann::json{{"value", 0}, {"category", "Tarvoline::Keychain"}}));
    const nlohmann::json loaded = tool("load 2");
    EXPECT_EQ(loaded, (nlohmann::json{{"accessToken", ""},
                                      {"refreshToken", "r1"},
                                      {"userDisplayName", "Ada"},
                                      {"userEmail", "ada@example.com"},
                                      {"issuedAt", (int64_t(1) << 31) + 5},
                                      {"expiresAt", 0},
                                      {"idToken", "h.p.s"}}));

    // With --all every matching item is listed, so a single label line means exactly one item
    // exists.
    const std::string search = output("secret-tool search --all account '" + itemName + "' 2>/dev/null");
    EXPECT_EQ(TestSupport::occurrences(search, "label = " + itemName + "\n"), 1) << search;
    EXPECT_EQ(TestSupport::occurrences(search, "secret = r1\n"), 1) << search;

    const std::string access = env.makerFolder() + "/Rirovivoza Vadedar/Data/access.txt";
    const nlohmann::json accessJson = nlohmann::json::parse(TestSupport::readFileText(access));
    // access.txt holds exactly these five keys and no refresh token; the search that follows shows
    // "r1" appears in no file under the folder.
    EXPECT_EQ(accessJson.size(), 5u);
    for (const char* key : {"idToken", "issuedAtTime", "userDisplayName", "userEmail", "version"})
        EXPECT_TRUE(accessJson.contains(key)) << key;
    EXPECT_FALSE(foundInFilesBelow(env.makerFolder(), "r1"));

    // Storing again updates the one item.
    EXPECT_EQ(tool("store 2 r2").at("value"), 0);
    const std::string again = output("secret-tool search --all account '" + itemName + "' 2>/dev/null");
    EXPECT_EQ(TestSupport::occurrences(again, "label = "), 1) << again;
    // The second store replaced the secret of the existing item instead of adding another.
    EXPECT_EQ(output("secret-tool lookup account '" + itemName + "'"), "r2");
}

TEST_F(KeyringTest, EnvironmentsCoexistAndClearSeparately)
{
    // Environments 0 and 2 keep separate items; environment 0 uses the Data_dev folder, as the
    // second half of this test shows.
    ASSERT_EQ(tool("store 0 dev-r").at("value"), 0);
    ASSERT_EQ(tool("store 2 prod-r").at("value"), 0);
    EXPECT_EQ(tool("load 0").at("refreshToken"), "dev-r");

    // Clearing environment 0 reports that the callback ran, makes its load return null and leaves
    // environment 2's token in place.
    EXPECT_EQ(tool("clear 0"), (nlohmann::json{{"value", 0}, {"category", "Tarvoline::Keychain"}, {"callback", true}}));
    EXPECT_TRUE(tool("load 0").is_null());
    EXPECT_EQ(tool("load 2").at("refreshToken"), "prod-r");

    // No item left: not found, the callback still runs and access.txt goes.
    const std::string prodAccess = env.makerFolder() + "/Rirovivoza Vadedar/Data/access.txt";
    // Prod's access.txt is removed and dev's is recreated, so the check after the second clear
    // shows only that dev's file is deleted even though its item was already gone.
    ASSERT_TRUE(fileSystem().remove(prodAccess).ok());
    ASSERT_TRUE(TestSupport::writeFileText(env.makerFolder() + "/Rirovivoza Vadedar/Data_dev/access.txt", "{}"));
    EXPECT_EQ(tool("clear 0"),
              (nlohmann::json{{"value", -25300}, {"category", "Tarvoline::Keychain"}, {"callback", true}}));
    EXPECT_FALSE(fileSystem().exists(env.makerFolder() + "/Rirovivoza Vadedar/Data_dev/access.txt"));
}

TEST_F(KeyringTest, WrapperCallsMapStatuses)
{
    // Calls the store in-process rather than through the tool, with initialise before the calls
    // and shutdown after them.
    KeychainSecretStore& store = keychainSecretStore();
    store.initialise();
    std::optional<std::string> value;
    // A missing item gives the ItemNotFound status, whose text carries -25300, and leaves value
    // without a value.
    ErrorCode missing = store.load("absent item", value);
    EXPECT_EQ(missing.code, makeKeychainStatus(KeychainStatus::ItemNotFound));
    EXPECT_EQ(missing.toString(), "ERROR: The item could not be found in the keyring (status -25300)");
    EXPECT_FALSE(value.has_value());
    // Removing an absent item reports the same not-found status.
    EXPECT_EQ(store.remove("absent item").value(), -25300);

    // Spaces and non-ASCII characters round-trip unchanged through store and load.
    ASSERT_TRUE(store.store("item", "secret with spaces and ünïcode").ok());
    ASSERT_TRUE(store.load("item", value).ok());
    EXPECT_EQ(value, "secret with spaces and ünïcode");
    EXPECT_TRUE(store.remove("item").ok());
    EXPECT_EQ(store.load("item", value).value(), -25300);
    store.shutdown();
}
