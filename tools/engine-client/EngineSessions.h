#pragma once

// The two ways a program talks to a running engine: as a host application's runtime bundle
// (request socket on "zelk.service", then its own channel) and as the desktop application
// (pair socket on "zelk.gui.service").

#include "client/ClientChannel.h"
#include "client/EngineClientConnection.h"
#include "client/Polling.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk::EngineClient {

// "ping" on zelk.service from a short-lived request socket; the reply's type, or none.
std::optional<std::string> pingEngine(long enginePid, int timeoutMs);

// A runtime client: connects with its identity, dials the channel the engine opened for it,
// sends requests there and waits for the answers that carry their requestID.
class RuntimeSession {
public:
    RuntimeSession(long enginePid, const std::string& applicationName);
    ~RuntimeSession();
    RuntimeSession(const RuntimeSession&) = delete;
    RuntimeSession& operator=(const RuntimeSession&) = delete;

    // The engine's connectResponse accepted this client and the channel is dialled.
    ErrorCode connect(int timeoutMs);
    // The next request id of this session (they start at 1).
    int32_t nextRequestId() { return ++lastRequestId_; }
    ErrorCode send(const std::string& type, const nlohmann::json& payload);
    // Waits for a message of the type whose requestID is the given one. Everything else that
    // arrives meanwhile is kept in others().
    std::optional<IPCMessageData> waitForAnswer(const std::string& type, int32_t requestId,
                                                std::chrono::steady_clock::time_point deadline);
    // Waits for a message of the type (any payload).
    std::optional<IPCMessageData> waitFor(const std::string& type, std::chrono::steady_clock::time_point deadline);
    // Keeps receiving until the deadline; everything lands in others().
    void drainUntil(std::chrono::steady_clock::time_point deadline);
    // Messages received that no wait asked for.
    const std::vector<IPCMessageData>& others();
    const std::string& senderID() const { return connection_.identity().senderID; }
    // Sends "ping" on zelk.service as the bundles' keep-alive does.
    ErrorCode keepAlive();
    // The engine process is gone (the waits end early then).
    bool engineGone() const;

private:
    std::optional<IPCMessageData> takeEarlier(const ClientChannel::Wanted& wanted);

    long enginePid_ = 0;
    EngineClientConnection connection_;
    std::vector<IPCMessageData> others_;
    int32_t lastRequestId_ = 0;
};

// The desktop application's side of the engine's GUI endpoint.
class GuiSession {
public:
    explicit GuiSession(long enginePid);
    ~GuiSession();
    GuiSession(const GuiSession&) = delete;
    GuiSession& operator=(const GuiSession&) = delete;

    // Pings until the engine answers, then sends "connect" and waits for the engine's
    // "connectResponse" (the UI state).
    std::optional<IPCMessageData> connect(std::chrono::steady_clock::time_point deadline);
    ErrorCode send(const std::string& type, const nlohmann::json& payload = nullptr);
    // The first message not yet taken that satisfies the test.
    std::optional<IPCMessageData> waitFor(const std::function<bool(const IPCMessageData&)>& wanted,
                                          std::chrono::steady_clock::time_point deadline);
    // Sends "disconnect" and closes.
    void disconnect();
    // The engine process is gone (the waits end early then).
    bool engineGone() const;

private:
    long enginePid_ = 0;
    ClientChannel channel_;
    bool connected_ = false;
};

// An installer's update helper: one request on zelk.update.helper and the engine's answer;
// `sent` holds why the request did not leave, if it did not.
std::optional<IPCMessageData> requestShutdownForInstallation(long enginePid, const nlohmann::json& payload,
                                                             std::chrono::steady_clock::time_point deadline,
                                                             ErrorCode& sent);

}  // namespace Tarvoline::Zelk::EngineClient
