#pragma once

// The whole system as real processes for one test: the fake backend on 127.0.0.1, the engine
// program in the test's own HOME with the developer overrides pointing at the fake, the
// browser stand-in as $BROWSER and engine-client runs. The test program itself runs in a D-Bus
// session with a keyring of its own (tools/keyring-session), which the engine inherits.
//
// After every test the engine's log files and its standard streams are searched for every
// code, verifier and token the fake's identity provider issued or received: none may appear.

#include "EngineProcess.h"

#include "fake-backend/FakeBackendProcess.h"
#include "test-support/ChildProcess.h"
#include "test-support/TestEnvironment.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk::E2e {

// One engine-client run: its exit code and the JSON line it printed (--json).
struct ClientRun {
    int exitCode = -1;
    nlohmann::json result;  // the last JSON line, or null
    std::vector<std::string> lines;  // everything it printed
    bool ok() const { return exitCode == 0 && result.is_object() && result.value("ok", false); }
    // The answer's payload (null when there was none).
    nlohmann::json payload() const;
    // The messages that arrived beside the answer.
    std::vector<std::string> otherTypes() const;
    std::string describe() const;
};

// An engine-client kept running (for example "watch SECONDS"), read line by line.
class ClientProcess {
public:
    explicit ClientProcess(const std::vector<std::string>& arguments);
    // The next JSON line it printed; null after the timeout or at its end.
    nlohmann::json nextJson(int timeoutMs = 20000);
    // Reads up to its end; every JSON line it printed from now on.
    std::vector<nlohmann::json> rest(int timeoutMs = 60000);
    // Asks it to end (SIGTERM).
    void stop() { process_.kill(SIGTERM); }
    int wait() { return process_.wait(); }

private:
    TestSupport::ChildProcess process_;
};

std::string engineClientPath();

// What the session's Secret Service holds under the engine's item name (production).
std::optional<std::string> keyringSecret();

class E2eTest : public ::testing::Test {
protected:
    E2eTest();
    ~E2eTest() override;

    void SetUp() override;
    void TearDown() override;

    // Starts (or restarts) the fake backend with extra arguments (before the engine starts).
    void startFake(const std::vector<std::string>& extraArguments = {});
    // settings.json and diagsettings.json in the application folder; the settings given are
    // merged over {"environmentType": "production"}.
    void writeEngineFiles(const nlohmann::json& settings = nlohmann::json::object());
    // Starts an engine (the files are written first when they are missing) and waits until
    // it runs. The earlier engine objects stay, for the final log search.
    TestSupport::EngineProcess& startEngine();
    TestSupport::EngineProcess& engine() { return *engines_.back(); }
    // SIGTERM and the exit code (-1 when it did not end within 20 s).
    int stopEngine();

    // engine-client --json --engine-pid <engine> ARGS..., waited for.
    ClientRun client(const std::vector<std::string>& arguments, int timeoutSeconds = 30);
    // engine-client kept running, for the current engine.
    std::unique_ptr<ClientProcess> startClient(const std::vector<std::string>& arguments);

    // Signs in through the desktop application's route and checks that it worked.
    void signIn();

    // The fake's secrets of a kind ("code", "code_verifier", "access_token", "refresh_token",
    // "id_token", "token").
    std::vector<std::string> secretsOfKind(const std::string& kind) const;
    // Every regular file below the folder whose text contains the needle.
    static std::vector<std::string> filesContaining(const std::string& folder, const std::string& needle);
    std::string appFolder() const { return TestSupport::engineAppFolder(env_); }
    std::string logFolder() const { return appFolder() + "/Logs"; }
    // The browser stand-in's records, one per call.
    std::vector<nlohmann::json> browserCalls() const;

    TestSupport::TestEnvironment env_;
    std::unique_ptr<TestSupport::FakeBackendProcess> fake_;

private:
    void expectNoSecretInLogs();

    std::vector<std::unique_ptr<TestSupport::ScopedVariable>> variables_;
    std::vector<std::unique_ptr<TestSupport::EngineProcess>> engines_;
    bool filesWritten_ = false;
};

}  // namespace Tarvoline::Zelk::E2e
