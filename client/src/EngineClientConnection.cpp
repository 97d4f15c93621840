/*
 * Ties one client to one engine: a service channel for ping and connect requests, and a pair
 * channel that is opened only after the engine accepts the connect. Callers go openService, then
 * optionally pingUntilAnswered, then connect, and only then send. startKeepAlive pings the service
 * from a background thread; disconnect stops that thread before closing both channels, and the
 * destructor calls it.
 */
#include "client/EngineClientConnection.h"

#include <thread>

namespace Tarvoline::Zelk {

EngineClientConnection::EngineClientConnection(ClientIdentity identity, std::string engineSuffix)
    : identity_(std::move(identity)),
      engineSuffix_(std::move(engineSuffix)),
      service_(identity_.senderID, engineSuffix_),
      channel_(identity_.senderID, identity_.senderID, "")
{
}

EngineClientConnection::~EngineClientConnection() { disconnect(); }

ErrorCode EngineClientConnection::openService(std::chrono::milliseconds receiveTimeout)
{
    return service_.open(receiveTimeout);
}

ErrorCode EngineClientConnection::pingUntilAnswered(const PingSchedule& schedule)
{
    // The deadline is fixed once; each round runs the hook, pings, checks the engine, then the
    // deadline, then pauses.
    const auto deadline = std::chrono::steady_clock::now() + schedule.limit;
    while (true) {
        if (schedule.beforeEachPing)
            schedule.beforeEachPing();
        ErrorCode result = service_.ping();
        if (result.ok())
            return result;
        // Checked only after a failed ping, so a dead engine ends the loop after one attempt
        // instead of waiting out the limit.
        if (schedule.engineStillThere && !schedule.engineStillThere())
            return makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed, "ping", "the engine has gone");
        // At the deadline the last ping failure is returned as it is.
        if (std::chrono::steady_clock::now() >= deadline)
            return result;
        std::this_thread::sleep_for(schedule.pause);
    }
}

ErrorCode EngineClientConnection::connect(ConnectResponseMessage* response)
{
    ConnectResponseMessage answer;
    ErrorCode accepted = service_.connect(identity_.connectMessage(), answer);
    // Copied even on refusal, so the caller sees what the engine answered.
    if (response)
        *response = answer;
    if (accepted.failed())
        return accepted;
    // The engine listens at the senderID before it answers.
    if (ErrorCode opened = channel_.open(); opened.failed())
        return opened;
    connected_ = true;
    return {};
}

void EngineClientConnection::startKeepAlive(std::chrono::milliseconds period, std::function<bool()> check)
{
    // Destroying the old task stops and joins its thread first, so at most one keep-alive thread
    // pings.
    keepAlive_.reset();
    keepAlive_ = std::make_unique<PeriodicTask>(
        period, [this] { service_.ping(); }, std::move(check));
}

ErrorCode EngineClientConnection::send(const std::string& messageType, const nlohmann::json& payload)
{
    // Before connect or after disconnect, nothing reaches the pair channel.
    if (!connected_)
        return makeZelkError(ZelkErrorCode::IpcFailure, messageType, "not connected");
    return channel_.send(messageType, payload);
}

void EngineClientConnection::disconnect()
{
    // Stopping joins the keep-alive thread, so no ping runs on the service while or after it is
    // closed.
    if (keepAlive_)
        keepAlive_->stop();
    channel_.close();
    service_.close();
    connected_ = false;
}

}  // namespace Tarvoline::Zelk
