#pragma once

// The MIDI remote scripts road end to end: the engine program in the test's HOME, pointed at the
// fake backend by developer overrides, and a runtime client on the engine's real sockets.

#include "ScriptsArchives.h"

#include "../../engine/tests/ClientPeers.h"
#include "../../engine/tests/EngineProcess.h"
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

inline std::string sha256Hex(const std::string& bytes)
{
    return digestToHex(cryptoProvider().sha256(bytes));
}

// The product content with one "midi-remote-script" choice and its "MAC" artifact.
inline nlohmann::json productFor(const std::string& href, const std::string& version, const std::string& checksum,
                                 int64_t fileSize)
{
    nlohmann::json artifact = {{"href", href},
                               {"version", version},
                               {"checksum", checksum},
                               {"platform", "MAC"},
                               {"fileSize", fileSize}};
    return {{"productId", "midi-remote-scripts"},
            {"name", "MIDI Remote Scripts"},
            {"downloadChoices",
             {{{"downloadChoiceId", "c-1"}, {"name", "midi-remote-script"}, {"artifacts", {artifact}}}}}};
}

// A runtime client: registers on the client service and talks on its own channel.
class RuntimeClient {
public:
    explicit RuntimeClient(pid_t enginePid)
        : address_(TestSupport::makeClientAddress("MRS_1.0.rt.")),
          service_(enginePid, address_),
          channel_(&collector_, address_, IPCSocketRole::PairClient)
    {
    }

    bool connect()
    {
        auto answer = service_.connect(1);
        if (!answer || !answer->connectionSuccesful)
            return false;
        return channel_.open().ok() && channel_.dial(address_).ok();
    }

    const std::string& address() const { return address_; }

    bool request(int32_t requestID)
    {
        DownloadMidiRemoteScriptsMessage message;
        message.requestID = requestID;
        message.senderID = address_;
        return channel_.send("downloadMidiRemoteScripts", address_, *DownloadMidiRemoteScriptsMessage::toJson(message))
            .ok();
    }

    std::optional<DownloadMidiRemoteScriptsResponseMessage> waitForResponse(
        int32_t requestID, std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        std::optional<DownloadMidiRemoteScriptsResponseMessage> found;
        TestSupport::EngineProcess::waitFor(
            [&] {
                channel_.processIncomingMessages();
                for (const auto& message : collector_.messages) {
                    if (message.messageType != "downloadMidiRemoteScriptsResponse")
                        continue;
                    auto response = DownloadMidiRemoteScriptsResponseMessage::fromJson(message.payload);
                    if (response && response->requestID == requestID)
                        found = response;
                }
                return found.has_value();
            },
            timeout);
        return found;
    }

    // One request and its answer.
    std::optional<DownloadMidiRemoteScriptsResponseMessage> download(int32_t requestID)
    {
        if (!request(requestID))
            return std::nullopt;
        return waitForResponse(requestID);
    }

private:
    std::string address_;
    TestSupport::ServiceClient service_;
    TestSupport::MessageCollector collector_;
    IPCSocket channel_;
};

// The fake backend, the engine's settings pointing at it, and archives served as fixtures.
class ScriptsBackend {
public:
    explicit ScriptsBackend(const TestSupport::TestEnvironment& env)
        : env_(env), fake_(withoutProxies()), dataDirs_("XDG_DATA_DIRS", env.home() + "/no-data-dirs")
    {
        boost::filesystem::create_directories(TestSupport::engineAppFolder(env));
        boost::filesystem::create_directories(fake_.dir() + "/fixtures");
        TestSupport::writeFileText(TestSupport::engineAppFolder(env) + "/settings.json",
                                   R"({"environmentType":"production","exitPeriodKeepAlive":1})");
        nlohmann::json diag = {{"discoveryBaseUrl", fake_.discoveryBaseUrl()},
                               {"internetProbeUrl", fake_.baseUrl() + "/.well-known/jwks.json"},
                               {"signedAnswerPublicKeyFile", fake_.dir() + "/signing-public.pem"}};
        TestSupport::writeFileText(TestSupport::engineAppFolder(env) + "/diagsettings.json", diag.dump(4));
    }

    TestSupport::FakeBackendProcess& fake() { return fake_; }

    // Serves the bytes as a fixture and offers them as the given version, with their size and
    // checksum unless the product is given.
    void offer(const std::string& name, const std::string& bytes, const std::string& version,
               std::optional<nlohmann::json> product = std::nullopt)
    {
        writeBytes(fake_.dir() + "/fixtures/" + name, bytes);
        fake_.setMidiRemoteScriptsProduct(product ? *product
                                                  : productFor(archiveUrl(name), version,
                                                               toUpper(sha256Hex(bytes)),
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
    static TestSupport::FakeBackendProcess::Options withoutProxies()
    {
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            ::unsetenv(name);
        return {};
    }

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
            client = std::make_unique<RuntimeClient>(engine->pid());
            connected = client->connect();
        }
    }

    // SIGKILL, and the socket files the engine could not remove.
    void kill()
    {
        engine->signal(SIGKILL);
        engine->waitExit(std::chrono::seconds(10));
        for (const char* name : {kZelkServiceEndpoint, kGuiServiceEndpoint, kUpdateHelperEndpoint, kRedirectEndpoint})
            ::unlink(engine->socketPath(name).c_str());
        if (client)
            ::unlink(client->address().substr(std::string("ipc://").size()).c_str());
    }

    std::unique_ptr<TestSupport::EngineProcess> engine;
    std::unique_ptr<RuntimeClient> client;
    bool connected = false;
};

}  // namespace Tarvoline::Zelk::ScriptsTest
