#pragma once

// The sign-in road with real processes, for tests and benchmarks: the fake backend as identity
// provider and backend, the engine program in the development environment pointed at it, and
// xdg-open handing the authorization address to the browser stand-in, which fetches it and
// delivers the redirect over the engine's "redirect" socket. `GuiPeer` plays the desktop
// application. A test that needs the refresh token to survive the engine runs under
// tools/keyring-session (a D-Bus session and Secret Service of its own).

#include "ClientPeers.h"
#include "EngineProcess.h"

#include "fake-backend/FakeBackendProcess.h"
#include "foundation/FileSystem.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/UiStatePayloads.h"
#include "test-support/ChildProcess.h"
#include "test-support/TestEnvironment.h"

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk::TestSupport {

inline constexpr char kUrlScheme[] = "net-tarvoline-activation-manager://";
// The keychain item of the development environment's refresh token.
inline constexpr char kDevelopmentKeychainItem[] = "Tarvoline Rirovivoza Vadedar_dev";

inline std::string commandOutput(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    char buffer[4096];
    for (size_t got; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        text.append(buffer, got);
    return text;
}

// The refresh token the engine keeps in the Secret Service of this D-Bus session; empty when
// there is none.
inline std::string keyringRefreshToken()
{
    return commandOutput(std::string("secret-tool lookup account '") + kDevelopmentKeychainItem + "' 2>/dev/null");
}

// The text of every file below a folder, one after the other.
inline std::string folderText(const std::string& folder)
{
    std::string all;
    boost::system::error_code error;
    for (boost::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (boost::filesystem::is_regular_file(it->path()))
            all += readFileText(it->path().string());
    }
    return all;
}

// The names of the pairs of a form body or query ("a=1&b=2"), in order.
inline std::vector<std::string> pairNames(const std::string& text)
{
    std::vector<std::string> names;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        names.push_back(text.substr(start, std::min(end, text.find('=', start)) - start));
        start = end + 1;
    }
    return names;
}

// The values of the named pairs of a form body or query ("a=1&b=2").
inline std::vector<std::string> pairValues(const std::string& text, const std::vector<std::string>& names)
{
    std::vector<std::string> values;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        size_t equals = text.find('=', start);
        if (equals != std::string::npos && equals < end) {
            std::string name = text.substr(start, equals - start);
            for (const auto& wanted : names)
                if (name == wanted && equals + 1 < end)
                    values.push_back(text.substr(equals + 1, end - equals - 1));
        }
        start = end + 1;
    }
    return values;
}

// Every secret the fake backend was sent: codes, verifiers, tokens in forms and queries, and
// bearer tokens. (Tokens the fake issued come back to it in one of these.)
inline std::vector<std::string> secretsSentTo(const FakeBackendProcess& fake)
{
    const std::vector<std::string> names = {"code", "code_verifier", "refresh_token", "token", "id_token_hint"};
    std::vector<std::string> secrets;
    for (const auto& request : fake.requests()) {
        for (auto& value : pairValues(request.value("body", ""), names))
            secrets.push_back(value);
        std::string target = request.value("target", "");
        if (auto query = target.find('?'); query != std::string::npos)
            for (auto& value : pairValues(target.substr(query + 1), names))
                secrets.push_back(value);
        if (request.contains("headers") && request["headers"].contains("Authorization")) {
            std::string header = request["headers"]["Authorization"];
            if (header.rfind("Bearer ", 0) == 0 && header.size() > 7)
                secrets.push_back(header.substr(7));
        }
    }
    return secrets;
}

// The fake backend, the engine's settings pointing at it and the browser stand-in as $BROWSER
// (with every variable that would make xdg-open look for a desktop unset).
class SignInRoad {
public:
    explicit SignInRoad(TestEnvironment& env,
                        nlohmann::json settings = {{"environmentType", "development"}, {"enableDebugLog", true}})
        : env_(env), fake(withoutProxies())
    {
        boost::filesystem::create_directories(appFolder());
        writeFileText(appFolder() + "/settings.json", settings.dump());
        writeFileText(appFolder() + "/diagsettings.json", developerOverridesFor(fake).dump());
    }

    bool ready() const { return fake.running(); }
    std::string appFolder() const { return engineAppFolder(env_); }
    std::string accessFile() const { return appFolder() + "/Data_dev/access.txt"; }
    std::string expiryFile() const { return appFolder() + "/Data_dev/expiryinfo.txt"; }
    std::string logFolder() const { return appFolder() + "/Logs"; }
    std::string browserLog() const { return env_.home() + "/browser.jsonl"; }

    // One record per call of the stand-in: url, status, location, deliveredTo (pid or 0). The
    // stand-in writes its record after the delivery, so the engine may have acted on it
    // before: this waits (up to 10 s) until there are at least `atLeast` records.
    std::vector<nlohmann::json> browserCalls(size_t atLeast = 0) const
    {
        std::vector<nlohmann::json> calls;
        EngineProcess::waitFor([&] { return (calls = readBrowserCalls()).size() >= atLeast; },
                               std::chrono::seconds(10));
        return calls;
    }

private:
    std::vector<nlohmann::json> readBrowserCalls() const
    {
        std::vector<nlohmann::json> calls;
        std::ifstream log(browserLog());
        for (std::string line; std::getline(log, line);)
            calls.push_back(nlohmann::json::parse(line, nullptr, false));
        return calls;
    }

public:
    // The engine program, started (wait with EngineProcess::waitUntilRunning).
    std::unique_ptr<EngineProcess> startEngine() const { return std::make_unique<EngineProcess>(env_); }

private:
    TestEnvironment& env_;
    ScopedVariable display_{"DISPLAY", nullptr};
    ScopedVariable wayland_{"WAYLAND_DISPLAY", nullptr};
    ScopedVariable desktop_{"XDG_CURRENT_DESKTOP", nullptr};
    ScopedVariable session_{"DESKTOP_SESSION", nullptr};
    ScopedVariable browserPid_{"TARVOLINE_BROWSER_PID", nullptr};
    ScopedVariable browserMode_{"TARVOLINE_BROWSER_MODE", nullptr};
    ScopedVariable browser_{"BROWSER", std::string(ZELK_BIN_DIR) + "/browser-standin"};
    ScopedVariable browserLog_{"TARVOLINE_BROWSER_LOG", browserLog()};

public:
    FakeBackendProcess fake;
};

// The desktop application's side of the engine's GUI endpoint.
class GuiPeer {
public:
    explicit GuiPeer(const EngineProcess& engine)
        : peer_(makeClientAddress("gui."), makeGuiServiceAddress(processIdSuffix(engine.pid())))
    {
    }

    // Sends "connect" and waits for "connectResponse".
    bool connect()
    {
        clear();
        send("connect", *GuiConnectMessage::toJson(GuiConnectMessage{}));
        return waitFor("connectResponse") != nullptr;
    }
    ErrorCode send(const std::string& type, const nlohmann::json& payload = nullptr)
    {
        return peer_.send(type, payload);
    }
    // The first message of the type received since the last clear, polling up to the timeout.
    const IPCMessageData* waitFor(const std::string& type, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return peer_.waitFor(type, timeout);
    }
    // The message types received since the last clear, in order (after one more poll).
    std::vector<std::string> types()
    {
        peer_.waitFor("", std::chrono::milliseconds(0));
        std::vector<std::string> list;
        for (const auto& message : peer_.collector.messages)
            list.push_back(message.messageType);
        return list;
    }
    const std::vector<IPCMessageData>& messages() const { return peer_.collector.messages; }
    void clear() { peer_.collector.messages.clear(); }

    // "loginPressed", then the engine's "loginStatusChanged"; the logged-in state it carries
    // (-1 when none came).
    int signIn(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        clear();
        send("loginPressed");
        const IPCMessageData* changed = waitFor("loginStatusChanged", timeout);
        if (!changed)
            return -1;
        auto state = LicenseEngineUIState::fromJson(changed->payload);
        return state ? static_cast<int>(state->coreState.loggedInState) : -1;
    }

private:
    PairPeer peer_;
};

// The engine program running on the road and the desktop application's peer connected to it;
// the program is stopped (SIGTERM) when this goes.
struct EngineWithGui {
    // Null when both are ready, else what went wrong (engine is set from here on).
    const char* start(const SignInRoad& road)
    {
        engine = road.startEngine();
        if (!road.ready() || !engine->waitUntilRunning())
            return "the fake backend or the engine did not start";
        gui = std::make_unique<GuiPeer>(*engine);
        return gui->connect() ? nullptr : "the engine did not answer connect";
    }
    // The program's exit status, or -1 when it did not end in time.
    int stop()
    {
        if (!engine || !engine->running())
            return engine ? engine->waitExit(std::chrono::milliseconds(0)) : -1;
        engine->signal(SIGTERM);
        return engine->waitExit(std::chrono::seconds(20));
    }
    ~EngineWithGui() { stop(); }

    std::unique_ptr<EngineProcess> engine;
    std::unique_ptr<GuiPeer> gui;
};

}  // namespace Tarvoline::Zelk::TestSupport
