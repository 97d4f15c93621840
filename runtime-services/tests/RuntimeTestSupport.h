#pragma once

// The real engine as a child process, pointed at the fake backend, and test runtime clients
// that speak the runtime bundle's side over real nng: "connect" on the client service, then
// requests and answers on the client's own pair channel.

#include "ClientPeers.h"
#include "EngineProcess.h"

#include "fake-backend/FakeBackendProcess.h"
#include "foundation/Strings.h"
#include "ipc/RuntimePayloads.h"
#include "ipc/Vocabulary.h"
#include "test-support/ChildProcess.h"
#include "test-support/TestEnvironment.h"

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk::RuntimeTest {

using namespace std::chrono_literals;
using TestSupport::EngineProcess;
using TestSupport::FakeBackendProcess;
using TestSupport::occurrences;
using TestSupport::TestEnvironment;
using TestSupport::withoutProxies;

// A runtime bundle as the engine sees it: its own senderID/channel address, one pair channel.
class RuntimeClient {
public:
    RuntimeClient(pid_t enginePid, const std::string& prefix = "R1_1.0.lic.")
        : service_(enginePid, TestSupport::makeClientAddress(prefix)),
          socket_(&collector_, service_.address, IPCSocketRole::PairClient)
    {
    }

    // "connect" as a runtime client, then the channel to the engine's listener.
    bool connect()
    {
        std::optional<ConnectResponseMessage> answer = service_.connect(1);
        if (!answer || !answer->connectionSuccesful)
            return false;
        environmentType = answer->environmentType;
        return socket_.open().ok() && socket_.dial(service_.address).ok();
    }

    const std::string& senderID() const { return service_.address; }

    template <typename Record>
    bool send(const char* type, Record record)
    {
        std::optional<nlohmann::json> payload = Record::toJson(record);
        return payload && socket_.send(type, service_.address, *payload).ok();
    }
    bool sendRaw(const char* type, const nlohmann::json& payload)
    {
        return socket_.send(type, service_.address, payload).ok();
    }

    // Every message of the type received so far (polls the channel first).
    std::vector<IPCMessageData> received(const std::string& type)
    {
        socket_.processIncomingMessages();
        std::vector<IPCMessageData> out;
        for (const IPCMessageData& m : collector_.messages) {
            if (m.messageType == type)
                out.push_back(m);
        }
        return out;
    }
    size_t receivedCount()
    {
        socket_.processIncomingMessages();
        return collector_.messages.size();
    }

    // Polls until `count` messages of the type have arrived; the last one, or none.
    template <typename Record>
    std::optional<Record> waitFor(const std::string& type, size_t count = 1,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::vector<IPCMessageData> found;
        EngineProcess::waitFor(
            [&] {
                found = received(type);
                return found.size() >= count;
            },
            timeout);
        if (found.size() < count)
            return std::nullopt;
        return Record::fromJson(found[count - 1].payload);
    }

    // Polls until an answer of the type to the request has arrived; the last such, or none.
    template <typename Record>
    std::optional<Record> waitForAnswer(const std::string& type, int32_t requestID,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::optional<Record> found;
        EngineProcess::waitFor(
            [&] {
                for (const IPCMessageData& message : received(type)) {
                    std::optional<Record> answer = Record::fromJson(message.payload);
                    if (answer && answer->requestID == requestID)
                        found = answer;
                }
                return found.has_value();
            },
            timeout);
        return found;
    }

    void close()
    {
        socket_.close();
        service_.close();
    }

    int32_t environmentType = -1;

private:
    TestSupport::ServiceClient service_;
    TestSupport::MessageCollector collector_;
    IPCSocket socket_;
};

// A browser that only writes down the addresses it is given.
inline std::string writeRecordingBrowser(const TestEnvironment& env, const std::string& record)
{
    std::string script = env.home() + "/recording-browser.sh";
    TestSupport::writeFileText(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
    ::chmod(script.c_str(), 0700);
    return script;
}

// The engine's settings in the test's HOME: the environment, a keep-alive of one second, and
// discovery, the internet probe and the signed-answer key pointed at the fake backend.
inline bool writeEngineSettings(const TestEnvironment& env, const FakeBackendProcess& fake,
                                const std::string& environment = "production")
{
    std::string folder = TestSupport::engineAppFolder(env);
    boost::filesystem::create_directories(folder);
    return TestSupport::writeFileText(
               folder + "/settings.json",
               nlohmann::json{{"environmentType", environment}, {"exitPeriodKeepAlive", 1}}.dump()) &&
           TestSupport::writeFileText(folder + "/diagsettings.json", TestSupport::developerOverridesFor(fake).dump(4));
}

// What a killed engine leaves behind: its socket files, and the one of the client's channel.
inline void removeSocketsLeftBy(const EngineProcess& engine, const RuntimeClient* client = nullptr)
{
    for (const char* name : {kZelkServiceEndpoint, kGuiServiceEndpoint, kUpdateHelperEndpoint, kRedirectEndpoint})
        ::unlink(engine.socketPath(name).c_str());
    if (client)
        ::unlink(client->senderID().substr(std::string("ipc://").size()).c_str());
}

// The engine in the test's HOME, with its settings pointed at the fake backend, and $BROWSER
// set to `browser` (default: a recording script).
class RuntimeEngine {
public:
    RuntimeEngine(TestEnvironment& env, const FakeBackendProcess& fake, std::string browser = {},
                  const std::string& environment = "production")
        : env_(env),
          browserRecord_(env.home() + "/browser-record.txt"),
          browser_("BROWSER", browser.empty() ? writeRecordingBrowser(env, browserRecord_) : browser),
          dataDirs_("XDG_DATA_DIRS", env.home() + "/no-data-dirs")
    {
        writeEngineSettings(env, fake, environment);
        engine = std::make_unique<EngineProcess>(env);
    }

    std::unique_ptr<RuntimeClient> connectClient(const std::string& prefix = "R1_1.0.lic.")
    {
        auto client = std::make_unique<RuntimeClient>(engine->pid(), prefix);
        if (!client->connect())
            return nullptr;
        return client;
    }

    // The addresses the recording browser was given.
    std::vector<std::string> browserOpened() const
    {
        return splitString(TestSupport::readFileText(browserRecord_), "\n");
    }

    std::string log() const { return engine->logText(); }
    std::string appFolder() const { return TestSupport::engineAppFolder(env_); }

    std::unique_ptr<EngineProcess> engine;

private:
    TestEnvironment& env_;
    std::string browserRecord_;
    TestSupport::ScopedVariable browser_;
    TestSupport::ScopedVariable dataDirs_;
};

}  // namespace Tarvoline::Zelk::RuntimeTest
