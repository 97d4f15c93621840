#pragma once

// The MIDI remote scripts road end to end: the engine program in the test's HOME, pointed at the
// fake backend by developer overrides, and a runtime client on the engine's real sockets.

#include "RuntimeTestSupport.h"
#include "ScriptsArchives.h"

#include "fake-backend/FakeBackendProcess.h"
#include "foundation/Crypto.h"
#include "foundation/Encoding.h"
#include "foundation/Strings.h"
#include "ipc/RuntimePayloads.h"
#include "test-support/TestEnvironment.h"

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace Tarvoline::Zelk::ScriptsTest {

// "<data home>/Tarvoline/Tarvoline Runtime/Data/MIDI Remote Scripts" (production)
inline std::string scriptsBase(const TestSupport::TestEnvironment& env)
{
    return env.makerFolder() + "/Tarvoline Runtime/Data/MIDI Remote Scripts";
}

inline std::string sha256Hex(const std::string& bytes) { return digestToHex(cryptoProvider().sha256(bytes)); }

// The product content with one "midi-remote-script" choice and its "MAC" artifact.
inline nlohmann::json productFor(const std::string& href, const std::string& version, const std::string& checksum,
                                 int64_t fileSize)
{
    nlohmann::json artifact = {
        {"href", href}, {"version", version}, {"checksum", checksum}, {"platform", "MAC"}, {"fileSize", fileSize}};
    return {{"productId", "midi-remote-scripts"},
            {"name", "MIDI Remote Scripts"},
            {"downloadChoices",
             {{{"downloadChoiceId", "c-1"}, {"name", "midi-remote-script"}, {"artifacts", {artifact}}}}}};
}

// A runtime client asking for the scripts.
class ScriptsClient : public RuntimeTest::RuntimeClient {
public:
    explicit ScriptsClient(pid_t enginePid) : RuntimeClient(enginePid, "MRS_1.0.rt.") { }

    bool request(int32_t requestID)
    {
        DownloadMidiRemoteScriptsMessage message;
        message.requestID = requestID;
        message.senderID = senderID();
        return send(kMsgDownloadMidiRemoteScripts, message);
    }

    std::optional<DownloadMidiRemoteScriptsResponseMessage> waitForResponse(
        int32_t requestID, std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        return waitForAnswer<DownloadMidiRemoteScriptsResponseMessage>(kMsgDownloadMidiRemoteScriptsResponse, requestID,
                                                                       timeout);
    }

    // One request and its answer.
    std::optional<DownloadMidiRemoteScriptsResponseMessage> download(int32_t requestID)
    {
        if (!request(requestID))
            return std::nullopt;
        return waitForResponse(requestID);
    }
};

// The fake backend, the engine's settings pointing at it, and archives served as fixtures.
class ScriptsBackend {
public:
    explicit ScriptsBackend(const TestSupport::TestEnvironment& env)
        : env_(env), fake_(TestSupport::withoutProxies()), dataDirs_("XDG_DATA_DIRS", env.home() + "/no-data-dirs")
    {
        boost::filesystem::create_directories(fake_.dir() + "/fixtures");
        RuntimeTest::writeEngineSettings(env, fake_);
    }

    TestSupport::FakeBackendProcess& fake() { return fake_; }

    // Serves the bytes as a fixture and offers them as the given version, with their size and
    // checksum unless the product is given.
    void offer(const std::string& name, const std::string& bytes, const std::string& version,
               std::optional<nlohmann::json> product = std::nullopt)
    {
        writeBytes(fake_.dir() + "/fixtures/" + name, bytes);
        fake_.setMidiRemoteScriptsProduct(product ? *product
                                                  : productFor(archiveUrl(name), version, toUpper(sha256Hex(bytes)),
                                                               static_cast<int64_t>(bytes.size())));
    }

    std::string archiveUrl(const std::string& name) const { return fake_.baseUrl() + "/fixtures/" + name; }

    size_t archiveGets() const
    {
        size_t count = 0;
        for (const auto& request : fake_.requests()) {
            std::string path = request["path"];
            count += request["method"] == "GET" && path.rfind("/fixtures/", 0) == 0 ? 1 : 0;
        }
        return count;
    }

private:
    const TestSupport::TestEnvironment& env_;
    TestSupport::FakeBackendProcess fake_;
    TestSupport::ScopedVariable dataDirs_;
};

// A running engine with a connected runtime client.
class ScriptsEngine {
public:
    explicit ScriptsEngine(const TestSupport::TestEnvironment& env)
        : engine(std::make_unique<TestSupport::EngineProcess>(env))
    {
        if (engine->waitUntilRunning()) {
            client = std::make_unique<ScriptsClient>(engine->pid());
            connected = client->connect();
        }
    }

    // SIGKILL, and the socket files the engine could not remove.
    void kill()
    {
        engine->signal(SIGKILL);
        engine->waitExit(std::chrono::seconds(10));
        RuntimeTest::removeSocketsLeftBy(*engine, client.get());
    }

    std::unique_ptr<TestSupport::EngineProcess> engine;
    std::unique_ptr<ScriptsClient> client;
    bool connected = false;
};

}  // namespace Tarvoline::Zelk::ScriptsTest
