#pragma once

// The test's side of the engine's client and GUI endpoints, on the project's own sockets.

#include "EngineProcess.h"

#include "foundation/Strings.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/IPCAddress.h"
#include "ipc/IPCSocket.h"
#include "test-support/ChildProcess.h"

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk::TestSupport {

class MessageCollector : public IIPCSocketMessageHandler {
public:
    std::vector<IPCMessageData> messages;
    ErrorCode onMessage(const IPCMessageData& message) override
    {
        messages.push_back(message);
        return {};
    }
    const IPCMessageData* find(const std::string& type) const
    {
        for (const auto& m : messages) {
            if (m.messageType == type)
                return &m;
        }
        return nullptr;
    }
};

// A client address as the host bundles make them: "ipc:///tmp/T1_1.0.lic." + 32 hex digits.
inline std::string makeClientAddress(const std::string& prefix = "T1_1.0.lic.")
{
    static int counter = 0;
    char hex[33];
    std::snprintf(hex, sizeof hex, "%016x%016x", static_cast<unsigned>(::getpid()), ++counter);
    return "ipc:///tmp/" + prefix + hex;
}

inline nlohmann::json connectPayload(const std::string& senderID, int32_t type, const std::string& appName = "Host")
{
    ConnectMessage message;
    message.clientAppID = "com.example.host";
    message.senderID = senderID;
    message.applicationName = appName;
    message.applicationVersion = "1.0";
    message.value = type;
    message.processID = ::getpid();
    return *ConnectMessage::toJson(message);
}

// A request socket on "zelk.service" whose own address is the client's channel address.
class ServiceClient {
public:
    ServiceClient(pid_t enginePid, const std::string& ownAddress)
        : address(ownAddress),
          service(makeZelkServiceAddress(processIdSuffix(enginePid))),
          socket_(&replies_, ownAddress, IPCSocketRole::RequestClient)
    {
        socket_.open();
        socket_.dial(service);
        socket_.setReceiveTimeout(15000);
    }

    // The reply, or none when the request failed.
    std::optional<IPCMessageData> request(const std::string& type, const nlohmann::json& payload = nullptr)
    {
        replies_.messages.clear();
        if (socket_.sendRequest(type, service, payload).failed() || replies_.messages.empty())
            return std::nullopt;
        return replies_.messages.back();
    }

    std::optional<ConnectResponseMessage> connect(int32_t type, const std::string& appName = "Host")
    {
        return connectAs(address, type, appName);
    }

    // "connect" naming a senderID that may differ from this client's own address.
    std::optional<ConnectResponseMessage> connectAs(const std::string& senderID, int32_t type,
                                                    const std::string& appName = "Host")
    {
        auto reply = request("connect", connectPayload(senderID, type, appName));
        if (!reply || reply->messageType != "connectResponse")
            return std::nullopt;
        return ConnectResponseMessage::fromJson(reply->payload);
    }

    // How long a request waits for its reply (15 s unless set).
    void setReplyWait(std::chrono::milliseconds wait) { socket_.setReceiveTimeout(static_cast<int>(wait.count())); }
    void close() { socket_.close(); }

    std::string address;
    std::string service;

private:
    MessageCollector replies_;
    IPCSocket socket_;
};

// A pair client dialling a listening address and collecting what arrives.
class PairPeer {
public:
    PairPeer(const std::string& ownAddress, const std::string& target)
        : target_(target), socket_(&collector, ownAddress, IPCSocketRole::PairClient)
    {
        socket_.open();
        dialed = socket_.dial(target).ok();
    }
    ErrorCode send(const std::string& type, const nlohmann::json& payload = nullptr)
    {
        return socket_.send(type, target_, payload);
    }
    // Polls until a message of the type has arrived (by default for as long as a busy machine may
    // take to answer).
    const IPCMessageData* waitFor(const std::string& type, std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        const IPCMessageData* found = nullptr;
        EngineProcess::waitFor(
            [&] {
                socket_.processIncomingMessages();
                found = collector.find(type);
                return found != nullptr;
            },
            timeout);
        return found;
    }
    // Sends once the engine holds this peer's connection, as the desktop application says
    // "connect": the engine's GUI endpoint takes one peer at a time, and one that dials while
    // the engine still holds the peer before (whose close it has not seen yet) is let go at
    // once, with whatever it sent on that connection. So pings, again every 100 ms, until one
    // is answered (only the connection the engine keeps is answered), then sends. False when
    // no ping was answered within the timeout.
    bool sendOnceHeld(const std::string& type, const nlohmann::json& payload = nullptr,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!collector.find("pingRsp")) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // A full send queue refuses the ping; one already queued goes out.
            send("ping");
            waitFor("pingRsp", std::chrono::milliseconds(100));
        }
        return send(type, payload).ok();
    }
    // Whether the dial has reached the listener (nng dials in the background).
    bool connected() const { return socket_.connectedPeerCount() > 0; }
    void close() { socket_.close(); }

    MessageCollector collector;
    bool dialed = false;

private:
    std::string target_;
    IPCSocket socket_;
};

// The settings.json of ClientsEngine unless a test gives its own.
inline const char* const kClientsEngineSettings = R"({"environmentType":"production","exitPeriodKeepAlive":1})";

// The engine with the test's settings and a fixture desktop application installed.
class ClientsEngine {
public:
    explicit ClientsEngine(TestEnvironment& env, bool installGui = true, const std::string& guiConnectMs = "",
                           const std::string& guiStayMs = "3000", const std::string& settings = kClientsEngineSettings)
        : env_(env),
          record_(env.home() + "/gui-record.txt"),
          recordVar_("ZELK_GUI_RECORD", record_),
          dataDirs_("XDG_DATA_DIRS", env.home() + "/no-data-dirs"),
          connectVar_("ZELK_GUI_CONNECT_MS", guiConnectMs.empty() ? nullptr : guiConnectMs.c_str()),
          stayVar_("ZELK_GUI_STAY_MS", guiStayMs)
    {
        boost::filesystem::create_directories(engineAppFolder(env));
        writeFileText(engineAppFolder(env) + "/settings.json", settings);
        if (installGui) {
            std::string folder = env.dataHome() + "/applications";
            boost::filesystem::create_directories(folder);
            writeFileText(folder + "/com.tarvoline.TarvolineActivationManager.desktop",
                          "[Desktop Entry]\nType=Application\nName=Fixture\nExec=" + testProgram("gui_fixture") + "\n");
        }
        engine = std::make_unique<EngineProcess>(env);
    }

    // Argument lists the fixture desktop application was started with.
    std::vector<std::vector<std::string>> guiLaunches() const
    {
        std::vector<std::vector<std::string>> lists;
        for (const std::string& line : lines()) {
            if (!line.empty() && line[0] == '[')
                lists.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
        }
        return lists;
    }
    std::vector<std::string> lines() const { return splitString(readFileText(record_), "\n"); }
    // For a failure's message: what the launched fixtures recorded, and for each whether its
    // process still runs. One that has ended without its last line ("EXIT", "DIALFAIL",
    // "NOANSWER") was killed or crashed (the engine starts it with its output on /dev/null).
    std::string guiReport() const
    {
        std::string report = "desktop application fixture record:\n" + readFileText(record_);
        for (const std::string& line : lines()) {
            if (line.rfind("PID ", 0) != 0)
                continue;
            const std::string stat = readFileText("/proc/" + line.substr(4) + "/stat");
            const size_t close = stat.rfind(')');
            const bool running = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
            report += "process " + line.substr(4) +
                      (running ? " still runs (state " + stat.substr(close + 2, 1) + ")\n" : " has ended\n");
        }
        return report;
    }
    std::string guiAddress() const { return makeGuiServiceAddress(processIdSuffix(engine->pid())); }

    std::unique_ptr<EngineProcess> engine;

private:
    TestEnvironment& env_;
    std::string record_;
    ScopedVariable recordVar_;
    ScopedVariable dataDirs_;
    ScopedVariable connectVar_;
    ScopedVariable stayVar_;
};

// Connects to the path and closes at once, before the connection's handshake, as a peer
// killed while it connects.
inline void connectAndClose(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::close(fd);
}

}  // namespace Tarvoline::Zelk::TestSupport
