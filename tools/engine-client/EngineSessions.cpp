/*
 * Runs the client side of exchanges with a running engine that is found by its process id. It
 * offers a one-shot ping, a runtime session built on EngineClientConnection, a GUI session over a
 * single ClientChannel, and a one-shot shutdown request on the update helper address. Session
 * waits end at a deadline, or early once processGone finds the engine's pid no longer exists.
 * RuntimeSession keeps messages that no wait matched in others_, and its waits check that list
 * before the channel. GuiSession drops unmatched messages instead, and sends "disconnect" only
 * after connect has set connected_.
 */
#include "EngineSessions.h"

#include "client/EngineServiceChannel.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/IPCAddress.h"
#include "ipc/Vocabulary.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace Tarvoline::Zelk::EngineClient {

namespace {

constexpr char kClientAppID[] = "com.tarvoline.engine-client";
constexpr char kClientVersion[] = "1.10.0";
// Between two pings on the desktop application's endpoint until one is answered.
constexpr auto kPingPause = std::chrono::milliseconds(200);

// Signal 0 sends nothing and only checks the pid. The process counts as gone only on ESRCH, so a
// failure with EPERM (the process exists but cannot be signalled) still counts as alive.
bool processGone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

std::optional<std::string> pingEngine(long enginePid, int timeoutMs)
{
    // The local address carries this process's id suffix, so clients in different processes get
    // distinct endpoints. The engine side is addressed by the suffix of the engine's pid.
    EngineServiceChannel service(makeIPCAddress("engine-client.ping", currentProcessIdSuffix()),
                                 processIdSuffix(enginePid));
    IPCMessageData reply;
    // Because of short-circuiting, no request goes out when open fails. Both failures give
    // nullopt, so the caller cannot tell them apart.
    if (service.open(std::chrono::milliseconds(timeoutMs)).failed() ||
        service.request(kMsgPing, nullptr, reply).failed())
        return std::nullopt;
    // Returns the reply's type without checking it, so the caller decides whether it is a ping
    // response.
    return reply.messageType;
}

// The random id makes each session's sender address new. For example, application "App" gives
// "App_1.10.0.rt.<id>".
RuntimeSession::RuntimeSession(long enginePid, const std::string& applicationName)
    : enginePid_(enginePid),
      // Identity as the runtime bundle builds it: host name and version, "rt", a generated id.
      connection_(
          ClientIdentity{kClientAppID,
                         makeClientIPCAddress(applicationName + "_" + kClientVersion + ".rt." + randomClientId(), ""),
                         applicationName, kClientVersion, ClientType::RuntimeClient, false},
          processIdSuffix(enginePid))
{
}

RuntimeSession::~RuntimeSession() = default;

ErrorCode RuntimeSession::connect(int timeoutMs)
{
    // The service must be open before connect. A failed open returns its own error and connect is
    // not attempted.
    if (ErrorCode opened = connection_.openService(std::chrono::milliseconds(timeoutMs)); opened.failed())
        return opened;
    return connection_.connect();
}

ErrorCode RuntimeSession::send(const std::string& type, const nlohmann::json& payload)
{
    return connection_.send(type, payload);
}

ErrorCode RuntimeSession::keepAlive() { return connection_.ping(); }

bool RuntimeSession::engineGone() const { return processGone(enginePid_); }

std::optional<IPCMessageData> RuntimeSession::takeEarlier(const ClientChannel::Wanted& wanted)
{
    return ClientChannel::takeFrom(others_, wanted);
}

std::optional<IPCMessageData> RuntimeSession::waitForAnswer(const std::string& type, int32_t requestId,
                                                            std::chrono::steady_clock::time_point deadline)
{
    auto wanted = [&](const IPCMessageData& message) {
        // The is_object test comes first because nlohmann's value() throws on non-objects. A
        // missing requestID yields null, which never equals the id.
        return message.messageType == type && message.payload.is_object() &&
               message.payload.value(kKeyRequestID, nlohmann::json()) == requestId;
    };
    // Messages already moved into others_ are searched first, so an answer picked up by an earlier
    // drain is still found.
    if (std::optional<IPCMessageData> earlier = takeEarlier(wanted))
        return earlier;
    return connection_.channel().waitFor(wanted, deadline, [this] { return engineGone(); });
}

std::optional<IPCMessageData> RuntimeSession::waitFor(const std::string& type,
                                                      std::chrono::steady_clock::time_point deadline)
{
    if (std::optional<IPCMessageData> earlier = takeEarlier(ClientChannel::ofType(type)))
        return earlier;
    return connection_.channel().waitFor(ClientChannel::ofType(type), deadline, [this] { return engineGone(); });
}

void RuntimeSession::drainUntil(std::chrono::steady_clock::time_point deadline)
{
    // The stop test is always false, so this polls until the deadline. Received messages stay on
    // the channel until others() takes them.
    pollUntil([&] { connection_.channel().poll(); }, [] { return false; }, deadline);
}

const std::vector<IPCMessageData>& RuntimeSession::others()
{
    // Appends everything queued after what is already kept. takeEarlier can later remove entries
    // from the returned list.
    for (IPCMessageData& message : connection_.channel().takeAll())
        others_.push_back(std::move(message));
    return others_;
}

GuiSession::GuiSession(long enginePid)
    : enginePid_(enginePid),
      channel_(makeIPCAddress("engine-client.gui", currentProcessIdSuffix()),
               makeGuiServiceAddress(processIdSuffix(enginePid)), makeGuiServiceAddress(processIdSuffix(enginePid)))
{
}

GuiSession::~GuiSession() { disconnect(); }

std::optional<IPCMessageData> GuiSession::connect(std::chrono::steady_clock::time_point deadline)
{
    if (channel_.open().failed())
        return std::nullopt;
    // The send timeout is the time left until the deadline, so a blocked send cannot outlast it.
    channel_.setSendTimeout(millisecondsUntil(deadline));
    // The endpoint takes one peer at a time and closes any other connection unread: "connect"
    // goes out once a ping is answered, as the desktop application's does, so that it cannot
    // be lost on a connection refused while another peer was there.
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline && !engineGone()) {
        send(kMsgPing);  // refused only while many wait to go out already
        // Each ping waits at most kPingPause, or less when the deadline is nearer; with 50 ms
        // left, it waits 50 ms. Any other messages taken meanwhile are dropped by waitFor.
        answered = waitFor(ClientChannel::ofType(kMsgPingRsp),
                           std::min(deadline, std::chrono::steady_clock::now() + kPingPause))
                       .has_value();
    }
    if (!answered || send(kMsgConnect, *GuiConnectMessage::toJson(GuiConnectMessage{})).failed())
        return std::nullopt;
    // This is set before the response arrives, so disconnect sends "disconnect" even if no
    // response comes.
    connected_ = true;
    return waitFor(ClientChannel::ofType(kMsgConnectResponse), deadline);
}

ErrorCode GuiSession::send(const std::string& type, const nlohmann::json& payload)
{
    return channel_.send(type, payload);
}

std::optional<IPCMessageData> GuiSession::waitFor(const std::function<bool(const IPCMessageData&)>& wanted,
                                                  std::chrono::steady_clock::time_point deadline)
{
    // What arrived before the message waited for is passed over for good. The engine counts as
    // gone once its process is and its connection had ended before a poll, which then took
    // whatever it sent last.
    std::optional<IPCMessageData> found;
    auto any = [](const IPCMessageData&) { return true; };
    uint64_t endedBeforePoll = 0;
    pollUntil(
        [&] {
            // The count is read before the poll, so an end seen here means that poll already took
            // what the engine sent last.
            endedBeforePoll = channel_.endedConnections();
            channel_.poll();
        },
        [&] {
            // Removes queued messages in order until one matches; those before it are discarded.
            while (std::optional<IPCMessageData> next = channel_.take(any)) {
                if (wanted(*next)) {
                    found = std::move(next);
                    return true;
                }
            }
            return endedBeforePoll > 0 && engineGone();
        },
        deadline);
    return found;
}

bool GuiSession::engineGone() const { return processGone(enginePid_); }

void GuiSession::disconnect()
{
    // Does nothing when the channel is not open, so the destructor after an explicit disconnect
    // sends nothing twice.
    if (!channel_.isOpen())
        return;
    if (connected_)
        send(kMsgDisconnect);
    channel_.close();
    connected_ = false;
}

std::optional<IPCMessageData> requestShutdownForInstallation(long enginePid, const nlohmann::json& payload,
                                                             std::chrono::steady_clock::time_point deadline,
                                                             ErrorCode& sent)
{
    // The update helper's own address is the engine's endpoint, as the helper's is.
    const std::string engine = makeUpdateHelperAddress(processIdSuffix(enginePid));
    ClientChannel channel(engine, engine, engine);
    if (channel.open().failed())
        return std::nullopt;
    channel.setSendTimeout(millisecondsUntil(deadline));
    // When open fails, `sent` is not assigned and keeps the caller's value.
    if (sent = channel.send(kMsgRequestShutdownForInstallation, payload); sent.failed())
        return std::nullopt;
    // The first message of any type is taken as the answer. This wait has no engine-gone test, so
    // it runs until the deadline.
    return channel.waitFor([](const IPCMessageData&) { return true; }, deadline);
}

}  // namespace Tarvoline::Zelk::EngineClient
