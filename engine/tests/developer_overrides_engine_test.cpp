// Developer overrides in diagsettings.json point the engine at the project's fake backend.

#include "EngineFakes.h"
#include "EngineProcess.h"

#include "engine/EngineContext.h"
#include "engine/EngineCore.h"
#include "fake-backend/FakeBackendProcess.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

// diagsettings.json with the four override keys and the five switches (none of which stops
// the engine at start).
nlohmann::json diagSettingsFor(const FakeBackendProcess& fake)
{
    // json::update overwrites any key that developerOverridesFor already set, so the caBundleFile
    // given here is the one the engine gets; the other five keys are the switches the first test
    // reads back.
    nlohmann::json settings = developerOverridesFor(fake);
    settings.update({{"caBundleFile", fake.caPemPath()},
                     {"waitForDebuggerTLE", false},
                     {"waitForDebuggerTAM", true},
                     {"enableQMLDebuggerTAM", true},
                     {"waitForQMLDebuggerTAM", true},
                     {"clientAndGUITimeoutMinutes", 5}});
    return settings;
}

void writeDiagSettings(const TestEnvironment& env, const nlohmann::json& value)
{
    // create_directories does nothing if the folder exists and makes any missing parents, so the
    // write below can open its file.
    boost::filesystem::create_directories(engineAppFolder(env));
    // A failing ASSERT here returns only from this helper; the calling test goes on and fails
    // later on its own expectations.
    ASSERT_TRUE(writeFileText(engineAppFolder(env) + "/diagsettings.json", value.dump(4)));
}

FakeBackendProcess::Options tlsOptions()
{
    FakeBackendProcess::Options options;
    options.tls = true;
    return options;
}

}  // namespace

TEST(DeveloperOverridesEngineTest, SettingsPutTheOverridesInForceAndKeepTheSwitches)
{
    TestEnvironment env;
    FakeBackendProcess fake(tlsOptions());
    ASSERT_TRUE(fake.running());
    writeDiagSettings(env, diagSettingsFor(fake));

    ManualClock clock;
    CountingCryptoProvider crypto;
    EngineContextParts parts;
    parts.httpTransfer = std::make_unique<FakeHttpTransfer>();
    parts.cryptoProvider = &crypto;
    parts.oauthService = std::make_unique<ScriptedOAuthService>();
    EngineContext context(clock, std::move(parts));
    NoUpdateHelper updateHelper;
    EngineCore core(context, updateHelper);
    // Empty EngineSettings: every value checked below can only have come from diagsettings.json.
    core.applySettings(EngineSettings{});

    // The context holds the PEM text of the key, while the log test expects only the key's file
    // path to be printed.
    EXPECT_EQ(context.authConfiguration().jwtVerificationKey(), fake.signingPublicKeyPem());
    const DiagSettings& diag = core.diagSettings();
    EXPECT_FALSE(diag.waitForDebuggerTLE);
    EXPECT_TRUE(diag.waitForDebuggerTAM);
    EXPECT_TRUE(diag.enableQMLDebuggerTAM);
    EXPECT_TRUE(diag.waitForQMLDebuggerTAM);
    EXPECT_EQ(diag.clientAndGUITimeoutMinutes, 5);
}

TEST(DeveloperOverridesEngineTest, EngineLogsEveryActiveOverrideOnce)
{
    TestEnvironment env;
    FakeBackendProcess fake(tlsOptions());
    ASSERT_TRUE(fake.running());
    writeDiagSettings(env, diagSettingsFor(fake));

    EngineProcess engine(env);
    ASSERT_TRUE(engine.waitUntilRunning()) << engine.logText();
    engine.signal(SIGTERM);
    // SIGTERM is the orderly stop: the engine must end within 20 seconds with status 0 before its
    // log is read as complete.
    EXPECT_EQ(engine.waitExit(20s), 0);

    const std::string log = engine.logText();
    // The value each override should be logged with; the probe URL and key file are built from the
    // fake's base URL and folder.
    const std::vector<std::pair<std::string, std::string>> active = {
        {"discoveryBaseUrl", fake.discoveryBaseUrl()},
        {"internetProbeUrl", fake.baseUrl() + "/.well-known/jwks.json"},
        {"signedAnswerPublicKeyFile", fake.dir() + "/signing-public.pem"},
        {"caBundleFile", fake.caPemPath()},
    };
    for (const auto& [key, value] : active) {
        // The trailing newline makes the match exact, so a line whose value only starts with the
        // expected one does not count.
        const std::string line = "Developer override active: " + key + "=" + value + "\n";
        size_t first = log.find(line);
        EXPECT_NE(first, std::string::npos) << line << log;
        // Searching again from one past the first hit finds any second copy of the same line.
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged twice: " << line;
    }
    // Paths only: the key's own text never reaches the log.
    EXPECT_EQ(log.find("BEGIN PUBLIC KEY"), std::string::npos);
    // Override lines are expected before the engine reports that it is running and waiting for
    // clients.
    EXPECT_TRUE(inOrder(log, {"Developer override active: ", "Running - waiting for clients and Gui app\n"}));
}
