/*
 * Tests the reading of developer overrides: a JSON object whose keys redirect discovery, the
 * internet check, the signed-answer key and the CA bundle. Each key is judged on its own, so a bad
 * one is logged as an error and dropped while good ones stay. File-path keys keep both the path
 * and the file's text, and the log shows only paths. Settings come as text, as a JSON value, or
 * from the storage's diagsettings.json, which also carries DiagSettings switches. The last test
 * applies overrides to a real transport and AuthConfiguration and drives traffic over TLS to the
 * fake.
 */
#include "BackendTestSupport.h"
#include "backend/ApplyDeveloperOverrides.h"
#include "backend/EndpointDiscovery.h"
#include "foundation/FileSystem.h"
#include "foundation/Storage.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::BackendTest;

namespace {

// An internet check's bound that no load of the machine reaches (seconds).
constexpr int32_t kProbeLimitNoLoadReaches = 120;

// Writes a small PEM file into the test environment's temporary folder. It serves both as a
// signed-answer key file and as a CA bundle file.
class DeveloperOverridesReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        pem_ = environment_.tmpDir() + "/key.pem";
        ASSERT_TRUE(TestSupport::writeFileText(pem_, "-----BEGIN PUBLIC KEY-----\nKEY\n-----END PUBLIC KEY-----\n"));
    }
    TestSupport::TestEnvironment environment_;
    std::string pem_;
};

TEST_F(DeveloperOverridesReader, KeysInForceAreReadAndLogged)
{
    // Fails at once if developerOverridesEnabled reports them off, since none of the checks below
    // could hold then.
    ASSERT_TRUE(developerOverridesEnabled());
    LogCapture log;
    // The settings are serialised and read back through the text entry point, so the JSON parse is
    // covered too.
    DeveloperOverrides overrides = readDeveloperOverridesText(
        nlohmann::json({
                           {"discoveryBaseUrl", "http://disc-#{env}.localhost:4000"},
                           {"internetProbeUrl", "http://127.0.0.1:4000/.well-known/jwks.json"},
                           {"signedAnswerPublicKeyFile", pem_},
                           {"caBundleFile", pem_},
                           {"waitForDebugger", true},
                       })
            .dump());
    // String keys are kept as given, with #{env} left unsubstituted.
    EXPECT_EQ(overrides.discoveryBaseUrl, "http://disc-#{env}.localhost:4000");
    EXPECT_EQ(overrides.internetProbeUrl, "http://127.0.0.1:4000/.well-known/jwks.json");
    EXPECT_EQ(overrides.signedAnswerPublicKeyFile, pem_);
    // For each file key the reader keeps the path and also loads the file's text into the matching
    // content field.
    EXPECT_EQ(overrides.signedAnswerPublicKey, TestSupport::readFileText(pem_));
    EXPECT_EQ(overrides.caBundle, TestSupport::readFileText(pem_));
    // Four warnings for the four override keys. waitForDebugger raises none.
    EXPECT_EQ(log.count("[warning] Developer override active: "), 4);
    EXPECT_EQ(log.count("Developer override active: discoveryBaseUrl=http://disc-#{env}.localhost:4000"), 1);
    EXPECT_EQ(log.count("Developer override active: signedAnswerPublicKeyFile=" + pem_), 1);
    EXPECT_EQ(log.count("KEY"), 0);  // paths, never contents
}

TEST_F(DeveloperOverridesReader, BadKeysAreLeftOutAlone)
{
    // Each case gives the settings and the error line they must cause.
    struct Case {
        const char* name;
        nlohmann::json settings;
        const char* errorLine;  // nullptr: none
    };
    // Covers a wrong type, an empty string, an object, an unreadable path, a folder as path, a
    // top-level array, and an object with no override keys.
    const Case cases[] = {
        {"number", {{"internetProbeUrl", 5}}, "Developer override ignored: internetProbeUrl is not a string"},
        {"empty", {{"discoveryBaseUrl", ""}}, "Developer override ignored: discoveryBaseUrl is empty"},
        {"object", {{"caBundleFile", {{"a", 1}}}}, "Developer override ignored: caBundleFile is not a string"},
        {"missing file",
         {{"signedAnswerPublicKeyFile", "/nonexistent/key.pem"}},
         "Developer override ignored: signedAnswerPublicKeyFile cannot be read: /nonexistent/key.pem"},
        {"folder", {{"caBundleFile", "/"}}, "Developer override ignored: caBundleFile cannot be read: /"},
        {"not an object", nlohmann::json::array({1}), nullptr},
        {"no keys", nlohmann::json::object({{"waitForDebugger", true}}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        nlohmann::json settings = c.settings;
        // Every object case without discoveryBaseUrl gets a valid one added, so each case also
        // shows whether a good key survives beside a bad one. The array case and the empty
        // discoveryBaseUrl case get none.
        bool withGoodKey = settings.is_object() && !settings.contains("discoveryBaseUrl");
        if (withGoodKey)
            settings["discoveryBaseUrl"] = "http://kept-#{env}.localhost:1";
        // This entry point takes an already parsed JSON value.
        DeveloperOverrides overrides = readDeveloperOverrides(settings);
        // In every case none of the optional keys may survive, whether the case is bad or just has
        // no keys.
        EXPECT_FALSE(overrides.internetProbeUrl);
        EXPECT_FALSE(overrides.caBundleFile);
        EXPECT_FALSE(overrides.caBundle);
        EXPECT_FALSE(overrides.signedAnswerPublicKeyFile);
        EXPECT_FALSE(overrides.signedAnswerPublicKey);
        if (c.errorLine) {
            // Exactly one line, with the error level prefix, per bad key.
            EXPECT_EQ(log.count(std::string("[error] ") + c.errorLine), 1) << log.text();
        } else {
            EXPECT_EQ(log.count("[error]"), 0);
        }
        // A good key beside a bad one stays in force.
        if (withGoodKey) {
            EXPECT_EQ(overrides.discoveryBaseUrl, "http://kept-#{env}.localhost:1");
        }
    }
    // Text that is not JSON gives an empty set of overrides rather than an exception.
    EXPECT_TRUE(readDeveloperOverridesText("{not json").empty());
}

TEST_F(DeveloperOverridesReader, StorageFileGivesKeysAndKeepsTheSwitches)
{
    SystemClock clock;
    // A Storage for the app folder, on the real file system of the isolated HOME.
    Storage storage(&clock, &fileSystem(), nullptr, "Rirovivoza Vadedar", "");
    // Without diagsettings.json there are no overrides.
    EXPECT_TRUE(loadDeveloperOverrides(storage).empty());  // no file

    // One file holds both overrides and DiagSettings switches. internetProbeUrl is a number here,
    // so it must be dropped while the other keys are read.
    nlohmann::json settings = {{"discoveryBaseUrl", "http://disc-#{env}.localhost:4000"},
                               {"internetProbeUrl", 17},
                               {"caBundleFile", pem_},
                               {"waitForDebuggerTLE", false},
                               {"enableQMLDebuggerTAM", true},
                               {"clientAndGUITimeoutMinutes", 7}};
    // The app folder must exist before the file can be written into it.
    ASSERT_TRUE(fileSystem().createDirectories(storage.appFolderPath()).ok());
    ASSERT_TRUE(fileSystem().writeJson(settings, storage.appFolderFilePath("diagsettings.json")).ok());
    DeveloperOverrides overrides = loadDeveloperOverrides(storage);
    EXPECT_EQ(overrides.discoveryBaseUrl, "http://disc-#{env}.localhost:4000");
    EXPECT_FALSE(overrides.internetProbeUrl);
    EXPECT_EQ(overrides.caBundleFile, pem_);

    // The raw file still parses as DiagSettings with its switches intact, so reading overrides
    // from it leaves the switch keys usable.
    Result<std::string> text = storage.readDiagSettings();
    ASSERT_TRUE(text.ok());
    std::optional<DiagSettings> switches = DiagSettings::fromJson(nlohmann::json::parse(text.value()));
    ASSERT_TRUE(switches);
    EXPECT_TRUE(switches->enableQMLDebuggerTAM);
    EXPECT_EQ(switches->clientAndGUITimeoutMinutes, 7);
}

// An end-to-end run. The fake serves TLS under its own CA, and the overrides it describes are
// applied. The internet check, a discovery lookup and the verification key must then all lead to
// the fake.
TEST(DeveloperOverridesApplied, TransportAndDiscoveryUseTheFake)
{
    TestSupport::TestEnvironment environment;
    unsetProxies();
    TestSupport::FakeBackendProcess::Options options;
    options.tls = true;
    TestSupport::FakeBackendProcess fake(options);
    ASSERT_TRUE(fake.running());
    nlohmann::json settings = TestSupport::developerOverridesFor(fake);
    // The fake's CA bundle lets the TLS connections to it verify.
    settings["caBundleFile"] = fake.caPemPath();
    LibCurlTransfer transfer;
    // The internet check's own bound is not at stake here: over TLS to the fake's own CA each
    // request is tried with the system's certificate store first, whose loading alone takes most
    // of the default 3 s in the sanitizer tree, and a busy processor more.
    ASSERT_TRUE(transfer.init("TarvolineLicenseEngine", kProbeLimitNoLoadReaches).ok());
    AuthConfiguration authConfiguration;
    // applyDeveloperOverrides configures the transport and the auth configuration from one read.
    applyDeveloperOverrides(readDeveloperOverrides(settings), &transfer, authConfiguration);

    EXPECT_TRUE(transfer.checkInternetConnection().get());
    std::string href;
    // With the discovery base overridden, even a Production lookup reaches the fake. The check
    // below shows its host label carries "prod".
    EXPECT_TRUE(lookupEndpoint(ServiceEndpointId::OidcIssuer, EnvironmentType::Production, transfer, href).ok());
    EXPECT_EQ(href, fake.baseUrl() + "/idp");
    // The signed-answer key override replaces the built-in verification key.
    EXPECT_EQ(authConfiguration.jwtVerificationKey(), fake.signingPublicKeyPem());
    auto discovery = fake.requestsTo("GET", "/rest/oidc-issuer");
    ASSERT_EQ(discovery.size(), 1u);
    EXPECT_EQ(discovery[0]["host"], "disc-prod.localhost:" + std::to_string(fake.port()));
    // Restores the built-in discovery base, which the overrides changed for the whole process.
    setDiscoveryBaseUrl(kDiscoveryBaseUrl);
}

}  // namespace
