#include "EngineSessions.h"

#include "ipc/HandshakePayloads.h"
#include "ipc/IPCAddress.h"
#include "ipc/Vocabulary.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

namespace Tarvoline::Zelk::EngineClient {

namespace {

constexpr char kClientAppID[] = "com.tarvoline.engine-client";
constexpr char kClientVersion[] = "1.10.0";

// 32 hex digits from the system's random source, like the bundles' generated ids.
std::string randomId()
{
    uint64_t words[2] = {0, 0};
    if (::getrandom(words, sizeof words, 0) != static_cast<ssize_t>(sizeof words)) {
        words[0] = static_cast<uint64_t>(::getpid());
        words[1] = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    char hex[33];
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(words[0]),
                  static_cast<unsigned long long>(words[1]));
    return hex;
}

int millisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(1, left.count()));
}

}  // namespace

bool pollUntil(const std::function<void()>& poll, const std::function<bool()>& done,
               std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        poll();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<std::string> pingEngine(long enginePid, int timeoutMs)
{
    Inbox replies;
    const std::string service = makeZelkServiceAddress(processIdSuffix(enginePid));
    IPCSocket socket(&replies, makeIPCAddress("engine-client.ping", currentProcessIdSuffix()),
                     IPCSocketRole::RequestClient);
    if (socket.open().failed() || socket.dial(service).failed())
        return std::nullopt;
    socket.setReceiveTimeout(timeoutMs);
    if (socket.sendRequest(kMsgPing, service, nullptr).failed() || replies.messages.empty())
        return std::nullopt;
    return replies.messages.back().messageType;
}

RuntimeSession::RuntimeSession(long enginePid, const std::string& applicationName)
    : enginePid_(enginePid), applicationName_(applicationName)
{
    // Identity as the runtime bundle builds it: host name and version, "rt", a generated id.
    const std::string identity = applicationName + "_" + kClientVersion + ".rt." + randomId();
    channelAddress_ = makeClientIPCAddress(identity, "");
    senderID_ = channelAddress_;
    serviceAddress_ = makeZelkServiceAddress(processIdSuffix(enginePid));
}

RuntimeSession::~RuntimeSession()
{
    if (channel_)
        channel_->close();
    if (service_)
        service_->close();
}

ErrorCode RuntimeSession::connect(int timeoutMs)
{
    service_ = std::make_unique<IPCSocket>(&serviceReplies_, channelAddress_, IPCSocketRole::RequestClient);
    if (ErrorCode opened = service_->open(); opened.failed())
        return opened;
    if (ErrorCode dialled = service_->dial(serviceAddress_); dialled.failed())
        return dialled;
    service_->setReceiveTimeout(timeoutMs);

    ConnectMessage message;
    message.clientAppID = kClientAppID;
    message.senderID = senderID_;
    message.applicationName = applicationName_;
    message.applicationVersion = kClientVersion;
    message.processID = static_cast<int32_t>(::getpid());
    message.value = static_cast<int32_t>(ClientType::RuntimeClient);
    serviceReplies_.messages.clear();
    if (ErrorCode sent = service_->sendRequest(kMsgConnect, serviceAddress_, *ConnectMessage::toJson(message));
        sent.failed())
        return sent;
    if (serviceReplies_.messages.empty() || serviceReplies_.messages.back().messageType != kMsgConnectResponse)
        return makeZelkError(ZelkErrorCode::LicenseEngineNotResponding, "connect", "no connectResponse");
    std::optional<ConnectResponseMessage> response =
        ConnectResponseMessage::fromJson(serviceReplies_.messages.back().payload);
    if (!response || !response->connectionSuccesful)
        return makeZelkError(ZelkErrorCode::IpcFailure, "connect", "the engine refused the client");

    channel_ = std::make_unique<IPCSocket>(&channelInbox_, makeIPCAddress("engine-client.rt", currentProcessIdSuffix()),
                                           IPCSocketRole::PairClient);
    if (ErrorCode opened = channel_->open(); opened.failed())
        return opened;
    return channel_->dial(channelAddress_);
}

ErrorCode RuntimeSession::send(const std::string& type, const nlohmann::json& payload)
{
    if (!channel_)
        return makeZelkError(ZelkErrorCode::IpcFailure, type, "not connected");
    return channel_->send(type, channelAddress_, payload);
}

ErrorCode RuntimeSession::keepAlive()
{
    serviceReplies_.messages.clear();
    return service_ ? service_->sendRequest(kMsgPing, serviceAddress_, nullptr)
                    : makeZelkError(ZelkErrorCode::IpcFailure, "ping", "not connected");
}

bool RuntimeSession::engineGone() const
{
    return ::kill(static_cast<pid_t>(enginePid_), 0) != 0 && errno == ESRCH;
}

void RuntimeSession::poll()
{
    if (channel_)
        channel_->processIncomingMessages();
}

std::optional<IPCMessageData> RuntimeSession::take(const std::function<bool(const IPCMessageData&)>& wanted)
{
    std::optional<IPCMessageData> found;
    for (IPCMessageData& message : channelInbox_.messages) {
        if (!found && wanted(message))
            found = std::move(message);
        else
            others_.push_back(std::move(message));
    }
    channelInbox_.messages.clear();
    if (found)
        return found;
    // Look again among the earlier arrivals: a wait may ask for what came before it.
    for (auto it = others_.begin(); it != others_.end(); ++it) {
        if (wanted(*it)) {
            IPCMessageData message = std::move(*it);
            others_.erase(it);
            return message;
        }
    }
    return std::nullopt;
}

std::optional<IPCMessageData> RuntimeSession::waitForAnswer(const std::string& type, int32_t requestId,
                                                            std::chrono::steady_clock::time_point deadline)
{
    auto wanted = [&](const IPCMessageData& message) {
        return message.messageType == type && message.payload.is_object() &&
               message.payload.value(kKeyRequestID, nlohmann::json()) == requestId;
    };
    std::optional<IPCMessageData> found;
    pollUntil([&] { poll(); }, [&] { return (found = take(wanted)).has_value() || engineGone(); }, deadline);
    return found;
}

std::optional<IPCMessageData> RuntimeSession::waitFor(const std::string& type,
                                                      std::chrono::steady_clock::time_point deadline)
{
    std::optional<IPCMessageData> found;
    pollUntil([&] { poll(); },
              [&] {
                  found = take([&](const IPCMessageData& m) { return m.messageType == type; });
                  return found.has_value() || engineGone();
              },
              deadline);
    return found;
}

void RuntimeSession::drainUntil(std::chrono::steady_clock::time_point deadline)
{
    pollUntil([&] { poll(); }, [&] { take([](const IPCMessageData&) { return false; }); return false; }, deadline);
    take([](const IPCMessageData&) { return false; });
}

GuiSession::GuiSession(long enginePid)
    : address_(makeIPCAddress("engine-client.gui", currentProcessIdSuffix())),
      engineAddress_(makeGuiServiceAddress(processIdSuffix(enginePid)))
{
}

GuiSession::~GuiSession()
{
    disconnect();
}

std::optional<IPCMessageData> GuiSession::connect(std::chrono::steady_clock::time_point deadline)
{
    socket_ = std::make_unique<IPCSocket>(&inbox_, address_, IPCSocketRole::PairClient);
    if (socket_->open().failed() || socket_->dial(engineAddress_).failed())
        return std::nullopt;
    socket_->setSendTimeout(millisecondsLeft(deadline));
    if (send(kMsgConnect, *GuiConnectMessage::toJson(GuiConnectMessage{})).failed())
        return std::nullopt;
    connected_ = true;
    return waitFor([](const IPCMessageData& m) { return m.messageType == kMsgConnectResponse; }, deadline);
}

ErrorCode GuiSession::send(const std::string& type, const nlohmann::json& payload)
{
    if (!socket_)
        return makeZelkError(ZelkErrorCode::IpcFailure, type, "not connected");
    return socket_->send(type, engineAddress_, payload);
}

std::optional<IPCMessageData> GuiSession::waitFor(const std::function<bool(const IPCMessageData&)>& wanted,
                                                  std::chrono::steady_clock::time_point deadline)
{
    std::optional<IPCMessageData> found;
    pollUntil([&] { socket_->processIncomingMessages(); },
              [&] {
                  for (; taken_ < inbox_.messages.size(); ++taken_) {
                      if (wanted(inbox_.messages[taken_])) {
                          found = inbox_.messages[taken_++];
                          return true;
                      }
                  }
                  return false;
              },
              deadline);
    return found;
}

void GuiSession::disconnect()
{
    if (!socket_)
        return;
    if (connected_)
        send(kMsgDisconnect);
    socket_->close();
    socket_.reset();
    connected_ = false;
}

std::optional<IPCMessageData> requestShutdownForInstallation(long enginePid, const nlohmann::json& payload,
                                                             std::chrono::steady_clock::time_point deadline)
{
    Inbox inbox;
    const std::string engine = makeUpdateHelperAddress(processIdSuffix(enginePid));
    IPCSocket socket(&inbox, makeIPCAddress("engine-client.update", currentProcessIdSuffix()),
                     IPCSocketRole::PairClient);
    if (socket.open().failed() || socket.dial(engine).failed())
        return std::nullopt;
    socket.setSendTimeout(millisecondsLeft(deadline));
    if (socket.send(kMsgRequestShutdownForInstallation, engine, payload).failed())
        return std::nullopt;
    std::optional<IPCMessageData> answer;
    pollUntil([&] { socket.processIncomingMessages(); },
              [&] {
                  if (inbox.messages.empty())
                      return false;
                  answer = inbox.messages.front();
                  return true;
              },
              deadline);
    socket.close();
    return answer;
}

}  // namespace Tarvoline::Zelk::EngineClient
